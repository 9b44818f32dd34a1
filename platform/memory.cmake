# Memory figures and process trimming for the Ram tab; the disposable folders,
# their safety list and the link-safe removal for the Cleanup tab.
target_sources(quillox_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/memory_${QUILLOX_PLATFORM_SUFFIX}.cpp
  ${CMAKE_CURRENT_LIST_DIR}/proc_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/junk_locations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/junk_locations_${QUILLOX_PLATFORM_SUFFIX}.cpp
)
