# Selection and feedback through the whole stack against drawing the same scene.
add_executable(pick_bench ${CMAKE_CURRENT_LIST_DIR}/pick_bench.cpp)
target_link_libraries(pick_bench PRIVATE qxp_core qxboard opengl32 qxwin32 glproto)
target_link_options(pick_bench PRIVATE -Wl,--allow-shlib-undefined)
add_dependencies(pick_bench qxglclt)
