# Settings of the 32-bit Windows build (toolchain-mingw-i686.cmake, preset "windows").
#
# Every binary links the compiler's runtime statically, so the component DLL, vozwin.dll and the
# programs need nothing beyond the system's own DLLs and each other. Host and component must still
# share one C++ toolchain wherever a std::string crosses between them, as on Linux.
add_link_options(-static -static-libgcc -static-libstdc++)
# Windows headers: Unicode entry points by default, no min/max macros, Vista and later
# (GetTickCount64, condition variables).
add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0600)

# nlohmann/json is header-only and architecture-independent: take Debian's headers, but through a
# folder of their own, since the cross compiler must never search the host's /usr/include.
find_path(VOZ_NLOHMANN_JSON_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
    NO_DEFAULT_PATH REQUIRED)
set(voz_json_include ${CMAKE_BINARY_DIR}/third-party-include)
file(MAKE_DIRECTORY ${voz_json_include})
file(CREATE_LINK ${VOZ_NLOHMANN_JSON_DIR}/nlohmann ${voz_json_include}/nlohmann SYMBOLIC)
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${voz_json_include})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

# GoogleTest and GoogleMock built by the cross compiler from the sources Debian ships in its
# googletest package.
macro(voz_windows_gtest)
    set(VOZ_GTEST_SOURCE /usr/src/googletest)
    if(NOT EXISTS ${VOZ_GTEST_SOURCE}/CMakeLists.txt)
        message(FATAL_ERROR "GoogleTest sources not found in ${VOZ_GTEST_SOURCE} "
                            "(scripts/install-windows-deps.sh installs them)")
    endif()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${VOZ_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endmacro()
