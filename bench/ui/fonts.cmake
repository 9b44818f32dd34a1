# The fonts: gathering the characters of a large tree's names, and building
# an atlas with thousands of CJK glyphs from the system's fonts.
add_executable(bench_fonts ${CMAKE_CURRENT_LIST_DIR}/fonts_bench.cpp)
target_link_libraries(bench_fonts PRIVATE benchmark::benchmark quillox_ui)
