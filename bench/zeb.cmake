add_executable(zeb_vertex_bench ${CMAKE_CURRENT_LIST_DIR}/zeb_vertex_bench.cpp)
target_include_directories(zeb_vertex_bench PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../video/gl/src/extensions/server/zeb/src)
target_compile_options(zeb_vertex_bench PRIVATE -fno-strict-aliasing)
# Mesa's offscreen renderer is the benchmark's anchor.
pkg_check_modules(ZEB_BENCH_OSMESA REQUIRED IMPORTED_TARGET osmesa)
target_link_libraries(zeb_vertex_bench PRIVATE zeb qxengine PkgConfig::ZEB_BENCH_OSMESA)
