# The file manager behind "Open in Explorer" and the large-file reveal.
target_sources(quillox_engine PRIVATE ${CMAKE_CURRENT_LIST_DIR}/shell_${QUILLOX_PLATFORM_SUFFIX}.cpp)
if(NOT WIN32)
  # Where xdg-open is missing, GLib's default-application launch opens the
  # folder, as the desktop's own file dialogs and file managers do.
  pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
  target_link_libraries(quillox_engine PUBLIC PkgConfig::GIO)
endif()
