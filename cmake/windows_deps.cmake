# The libraries of the Windows build, made from Debian's own sources, because
# Debian packages none of them for MinGW:
#   - Dear ImGui and GLFW from their source packages (`apt-get source imgui
#     glfw3`, unpacked by scripts/test-windows), the same versions as the
#     Linux build's libimgui-dev and libglfw3-dev;
#   - SQLite from its source package (`apt-get source sqlite3`), whose
#     single-file amalgamation (sqlite3.c, sqlite3.h) scripts/test-windows
#     generates with the package's own tools, since the package ships none;
#   - GoogleTest from the sources the googletest package installs;
#   - the JSON library, header-only, from nlohmann-json3-dev.
# Dear ImGui and GLFW get the names that pkg-config gives them in the Linux
# build, so every build list links the same names on both systems.

set(QUILLOX_IMGUI_SOURCE_DIR "" CACHE PATH "Unpacked Debian source package of Dear ImGui 1.86")
set(QUILLOX_GLFW_SOURCE_DIR "" CACHE PATH "Unpacked Debian source package of GLFW 3")
set(QUILLOX_SQLITE_AMALGAMATION_DIR "" CACHE PATH "sqlite3.c and sqlite3.h generated from Debian's SQLite source package")
set(QUILLOX_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources (Debian's googletest package)")
set(QUILLOX_JSON_PREFIX /usr CACHE PATH "Prefix of the header-only JSON library (nlohmann-json3-dev)")

if(NOT EXISTS "${QUILLOX_IMGUI_SOURCE_DIR}/imgui.h")
  message(FATAL_ERROR "QUILLOX_IMGUI_SOURCE_DIR must name the Dear ImGui sources; scripts/test-windows fetches them")
endif()
file(STRINGS "${QUILLOX_IMGUI_SOURCE_DIR}/imgui.h" QUILLOX_IMGUI_VERSION_LINE REGEX "^#define IMGUI_VERSION ")
if(NOT QUILLOX_IMGUI_VERSION_LINE MATCHES "\"1\\.86\"")
  message(FATAL_ERROR "The Windows build needs Dear ImGui 1.86, as the Linux build; found: ${QUILLOX_IMGUI_VERSION_LINE}")
endif()
if(NOT EXISTS "${QUILLOX_GLFW_SOURCE_DIR}/include/GLFW/glfw3.h")
  message(FATAL_ERROR "QUILLOX_GLFW_SOURCE_DIR must name the GLFW sources; scripts/test-windows fetches them")
endif()

if(NOT EXISTS "${QUILLOX_SQLITE_AMALGAMATION_DIR}/sqlite3.c" OR NOT EXISTS "${QUILLOX_SQLITE_AMALGAMATION_DIR}/sqlite3.h")
  message(FATAL_ERROR "QUILLOX_SQLITE_AMALGAMATION_DIR must hold sqlite3.c and sqlite3.h; scripts/test-windows makes them")
endif()

# GLFW: the static library alone.
set(GLFW_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(GLFW_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(GLFW_BUILD_DOCS OFF CACHE BOOL "" FORCE)
set(GLFW_INSTALL OFF CACHE BOOL "" FORCE)
add_subdirectory(${QUILLOX_GLFW_SOURCE_DIR} ${CMAKE_BINARY_DIR}/deps/glfw EXCLUDE_FROM_ALL)
# Its warnings are not ours to fix.
target_compile_options(glfw PRIVATE -w)
add_library(PkgConfig::GLFW ALIAS glfw)

# Dear ImGui: the library with the two backends the program uses. Its own
# copies of the stb font and rectangle packers are compiled in (the Linux
# package takes them from libstb instead).
set(QUILLOX_IMGUI_SOURCES imgui.cpp imgui_draw.cpp imgui_tables.cpp imgui_widgets.cpp
    backends/imgui_impl_glfw.cpp backends/imgui_impl_opengl3.cpp)
list(TRANSFORM QUILLOX_IMGUI_SOURCES PREPEND ${QUILLOX_IMGUI_SOURCE_DIR}/)
add_library(quillox_imgui STATIC ${QUILLOX_IMGUI_SOURCES})
target_include_directories(quillox_imgui SYSTEM PUBLIC ${QUILLOX_IMGUI_SOURCE_DIR})
target_link_libraries(quillox_imgui PRIVATE glfw)
# The OpenGL 3 backend loads its functions at run time; it links no loader.
target_link_libraries(quillox_imgui PUBLIC opengl32)
target_compile_options(quillox_imgui PRIVATE -w)
add_library(PkgConfig::IMGUI ALIAS quillox_imgui)

# SQLite: the amalgamation as a static library, with the same name as the
# Linux build's pkg-config target. Loading extensions is not needed.
enable_language(C)
add_library(quillox_sqlite STATIC ${QUILLOX_SQLITE_AMALGAMATION_DIR}/sqlite3.c)
target_include_directories(quillox_sqlite SYSTEM PUBLIC ${QUILLOX_SQLITE_AMALGAMATION_DIR})
target_compile_definitions(quillox_sqlite PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION SQLITE_DQS=0)
target_compile_options(quillox_sqlite PRIVATE -w)
add_library(PkgConfig::SQLITE3 ALIAS quillox_sqlite)

# GoogleTest, built like any other library of this build.
if(QUILLOX_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${QUILLOX_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/deps/googletest EXCLUDE_FROM_ALL)
endif()

# The JSON library's own package files and headers, staged under the build
# folder: its include folder is then a folder of its own, and the Linux
# host's /usr/include never reaches the cross compiler.
set(QUILLOX_JSON_STAGE ${CMAKE_BINARY_DIR}/deps/json)
file(COPY ${QUILLOX_JSON_PREFIX}/include/nlohmann DESTINATION ${QUILLOX_JSON_STAGE}/include)
file(COPY ${QUILLOX_JSON_PREFIX}/share/cmake/nlohmann_json DESTINATION ${QUILLOX_JSON_STAGE}/share/cmake)
set(nlohmann_json_DIR ${QUILLOX_JSON_STAGE}/share/cmake/nlohmann_json CACHE PATH "" FORCE)
