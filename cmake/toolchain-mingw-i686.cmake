# Cross-compiling for 32-bit Windows with MinGW-w64 (Debian:
# g++-mingw-w64-i686). The shipped KVPRE32.dll is built with the win32
# threading flavour of the compilers: the library starts no threads, and it
# keeps the DLL free of the winpthread runtime.
set(KVPRE32_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
