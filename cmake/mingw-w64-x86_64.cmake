# Cross-builds for 64-bit Windows with Debian's MinGW-w64 compilers.
#
# The posix thread model is the one whose C++ library has std::thread and
# std::mutex; the win32 model has neither. Everything is linked statically,
# so the executables need nothing beside them but Windows' own DLLs.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUILLOX_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUILLOX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUILLOX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUILLOX_MINGW_TRIPLET}-windres)

# Only the cross toolchain's own tree: a library or header of the Linux host
# must never end up in a Windows executable.
set(CMAKE_FIND_ROOT_PATH /usr/${QUILLOX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
