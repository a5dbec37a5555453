# Text and line throughput: the driver's board path against the engine's own drawing.
add_executable(text_bench ${CMAKE_CURRENT_LIST_DIR}/text_bench.cpp)
target_link_libraries(text_bench PRIVATE qxp_core qxboard qxengine)
