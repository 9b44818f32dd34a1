# Benchmarks of the cleaning tools: what the Ram tab reads every frame and how
# fast a disposable folder is measured.
add_executable(bench_tools ${CMAKE_CURRENT_LIST_DIR}/tools_bench.cpp)
target_link_libraries(bench_tools PRIVATE benchmark::benchmark quillox_ui)
