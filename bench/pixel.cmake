# The board's pixel unit: interpreter against the compiled executor.
add_executable(pixel_bench ${CMAKE_CURRENT_LIST_DIR}/pixel_bench.cpp)
target_link_libraries(pixel_bench PRIVATE qxboard)
