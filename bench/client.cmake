add_executable(client_bench ${CMAKE_CURRENT_LIST_DIR}/client_bench.cpp)
target_link_libraries(client_bench PRIVATE opengl32 qxwin32 glproto)
add_dependencies(client_bench qxglclt)
