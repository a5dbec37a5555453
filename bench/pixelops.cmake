# The pixel operations through the whole stack against Mesa's offscreen renderer in
# child processes and memcpy bandwidth.
add_executable(pixelops_bench ${CMAKE_CURRENT_LIST_DIR}/pixelops_bench.cpp)
target_link_libraries(pixelops_bench PRIVATE qxp_core qxboard opengl32 qxwin32 glproto)
target_link_options(pixelops_bench PRIVATE -Wl,--allow-shlib-undefined)
pkg_check_modules(PIXELOPS_BENCH_OSMESA REQUIRED IMPORTED_TARGET osmesa)
add_executable(pixelops_bench_mesa ${CMAKE_CURRENT_LIST_DIR}/pixelops_bench_mesa.cpp)
target_link_libraries(pixelops_bench_mesa PRIVATE PkgConfig::PIXELOPS_BENCH_OSMESA)
target_compile_definitions(pixelops_bench PRIVATE QX_PIXELOPS_BENCH_MESA="$<TARGET_FILE:pixelops_bench_mesa>")
add_dependencies(pixelops_bench pixelops_bench_mesa qxglclt)
