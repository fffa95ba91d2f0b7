# Cross-compiles the 32-bit Windows console program with Debian's MinGW-w64 and runs what it
# builds under Wine. The program uses the Win32 threads variant of the compilers: it has one
# thread, and the POSIX threads variant imports functions that Windows XP lacks. GoogleTest needs
# std::mutex, which only the POSIX threads variant has, so the test suites are built with that.
set(ZORVO_MINGW_THREADS win32 CACHE STRING "Threads variant of the MinGW-w64 compilers: win32 or posix")

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
# Windows XP SP3 (NT 5.1) is the oldest system the program is for.
set(CMAKE_SYSTEM_VERSION 5.1)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-${ZORVO_MINGW_THREADS})
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-${ZORVO_MINGW_THREADS})
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
