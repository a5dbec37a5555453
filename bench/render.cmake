add_executable(render_bench ${CMAKE_CURRENT_LIST_DIR}/render_bench.cpp)
target_include_directories(render_bench PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../video/gl/src/extensions/server/zeb/src ${CMAKE_CURRENT_LIST_DIR}/../tools)
target_compile_options(render_bench PRIVATE -fno-strict-aliasing)
# Mesa's offscreen renderer (found by zeb.cmake) draws the comparison rows.
target_link_libraries(render_bench PRIVATE zeb qxengine qxboard qxhw PkgConfig::ZEB_BENCH_OSMESA)
