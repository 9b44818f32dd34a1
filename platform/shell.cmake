# The file manager behind "Open in Explorer" and the large-file reveal.
target_sources(quillox_engine PRIVATE ${CMAKE_CURRENT_LIST_DIR}/shell_${QUILLOX_PLATFORM_SUFFIX}.cpp)
