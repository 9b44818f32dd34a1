# Moving to the wastebasket: the freedesktop trash written by hand on POSIX
# systems, the shell's file operation on Windows.
target_sources(quillox_engine PRIVATE ${CMAKE_CURRENT_LIST_DIR}/trash_${QUILLOX_PLATFORM_SUFFIX}.cpp)
if(WIN32)
  target_link_libraries(quillox_engine PUBLIC ole32 shell32 uuid)
endif()
