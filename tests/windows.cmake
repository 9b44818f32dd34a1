# The Windows test build (cross-built, run under Wine by scripts/test-windows).

# The ThreadSanitizer program is a Linux check.
set_target_properties(quillox_scan_threads_tests PROPERTIES EXCLUDE_FROM_ALL ON)
