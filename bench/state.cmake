set(GLX_TESTS ${CMAKE_CURRENT_LIST_DIR}/../tests/video/gl/src/extensions/server/glx)
add_executable(glx_state_bench ${CMAKE_CURRENT_LIST_DIR}/glx_state_bench.cpp ${GLX_TESTS}/glstack.cpp)
target_include_directories(glx_state_bench PRIVATE ${GLX_TESTS})
target_link_libraries(glx_state_bench PRIVATE qxp_core qxboard)
# The same state loops through the whole stack and on Mesa's offscreen library, which
# the first runs for its ratios.
add_executable(state_bench_reference ${CMAKE_CURRENT_LIST_DIR}/state_bench.cpp)
target_compile_definitions(state_bench_reference PRIVATE STATE_BENCH_OSMESA)
pkg_check_modules(STATE_BENCH_OSMESA REQUIRED IMPORTED_TARGET osmesa)
target_link_libraries(state_bench_reference PRIVATE PkgConfig::STATE_BENCH_OSMESA)
add_executable(state_bench ${CMAKE_CURRENT_LIST_DIR}/state_bench.cpp)
target_compile_definitions(state_bench PRIVATE STATE_BENCH_REFERENCE="$<TARGET_FILE:state_bench_reference>")
target_link_libraries(state_bench PRIVATE opengl32 qxwin32)
add_dependencies(state_bench qxp qxglclt state_bench_reference)
