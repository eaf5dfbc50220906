# Cross-compiles for 32-bit Windows with Debian's mingw-w64 (package g++-mingw-w64-i686).
# The -posix compilers are the ones whose standard library has std::thread and std::mutex; the
# plain names point to the -win32 variant, which has neither.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(VOZ_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${VOZ_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VOZ_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VOZ_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VOZ_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs and build-time tools of the target run under wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
