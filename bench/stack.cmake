# The whole stack against Mesa's offscreen renderer in child processes.
add_executable(stack_bench ${CMAKE_CURRENT_LIST_DIR}/stack_bench.cpp)
target_link_libraries(stack_bench PRIVATE qxp_core qxboard opengl32 qxwin32 glproto qxglscene)
target_link_options(stack_bench PRIVATE -Wl,--allow-shlib-undefined)
pkg_check_modules(STACK_BENCH_OSMESA REQUIRED IMPORTED_TARGET osmesa)
add_executable(stack_bench_mesa ${CMAKE_CURRENT_LIST_DIR}/stack_bench_mesa.cpp)
target_link_libraries(stack_bench_mesa PRIVATE PkgConfig::STACK_BENCH_OSMESA)
target_compile_definitions(stack_bench PRIVATE QX_STACK_BENCH_MESA="$<TARGET_FILE:stack_bench_mesa>")
add_dependencies(stack_bench stack_bench_mesa qxglclt)
