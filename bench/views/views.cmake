# Benchmarks of the view tabs: one headless interface frame each.
add_executable(bench_views ${CMAKE_CURRENT_LIST_DIR}/views_bench.cpp)
target_link_libraries(bench_views PRIVATE benchmark::benchmark quillox_ui)
# The Overview with the file map of a million files.
add_executable(bench_map ${CMAKE_CURRENT_LIST_DIR}/map_bench.cpp)
target_link_libraries(bench_map PRIVATE benchmark::benchmark quillox_ui)
