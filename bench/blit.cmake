# Board fills and copies through DrvBitBlt against pixman's on the same machine.
add_executable(blit_bench ${CMAKE_CURRENT_LIST_DIR}/blit_bench.cpp)
target_link_libraries(blit_bench PRIVATE qxboard qxengine PkgConfig::PIXMAN)
add_dependencies(blit_bench qxp)
