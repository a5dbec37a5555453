set(GLX_TESTS ${CMAKE_CURRENT_LIST_DIR}/../tests/video/gl/src/extensions/server/glx)
add_executable(glx_state_bench ${CMAKE_CURRENT_LIST_DIR}/glx_state_bench.cpp ${GLX_TESTS}/glstack.cpp)
target_include_directories(glx_state_bench PRIVATE ${GLX_TESTS})
target_link_libraries(glx_state_bench PRIVATE qxp_core qxboard)
