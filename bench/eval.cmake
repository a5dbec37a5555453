# The evaluators through the whole stack against Mesa's offscreen renderer in child processes.
add_executable(eval_bench ${CMAKE_CURRENT_LIST_DIR}/eval_bench.cpp)
target_link_libraries(eval_bench PRIVATE qxp_core qxboard opengl32 qxwin32 glproto)
target_link_options(eval_bench PRIVATE -Wl,--allow-shlib-undefined)
pkg_check_modules(EVAL_BENCH_OSMESA REQUIRED IMPORTED_TARGET osmesa)
add_executable(eval_bench_mesa ${CMAKE_CURRENT_LIST_DIR}/eval_bench_mesa.cpp)
target_link_libraries(eval_bench_mesa PRIVATE PkgConfig::EVAL_BENCH_OSMESA)
target_compile_definitions(eval_bench PRIVATE QX_EVAL_BENCH_MESA="$<TARGET_FILE:eval_bench_mesa>")
add_dependencies(eval_bench eval_bench_mesa qxglclt)
