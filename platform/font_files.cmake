# Where the interface's fonts are: fontconfig on Linux, the Fonts folder on
# Windows. Part of the interface library, so the command-line tool does not
# link fontconfig.
target_sources(quillox_ui PRIVATE ${CMAKE_CURRENT_LIST_DIR}/font_files_${QUILLOX_PLATFORM_SUFFIX}.cpp)
if(NOT WIN32)
  pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
  target_link_libraries(quillox_ui PUBLIC PkgConfig::FONTCONFIG)
endif()
