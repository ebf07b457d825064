# What the MinGW-w64 toolchain files share; they set KVPRE32_MINGW_TRIPLE
# and CMAKE_SYSTEM_PROCESSOR first. KVPRE32_MINGW_FLAVOUR picks the
# threading flavour: win32 (the default, what the DLL ships with) or posix,
# which the test suite needs (GCC 12's win32 flavour has no std::thread
# and no std::mutex).
set(CMAKE_SYSTEM_NAME Windows)

if(NOT DEFINED KVPRE32_MINGW_FLAVOUR)
  set(KVPRE32_MINGW_FLAVOUR "$ENV{KVPRE32_MINGW_FLAVOUR}")
endif()
if(KVPRE32_MINGW_FLAVOUR STREQUAL "")
  set(KVPRE32_MINGW_FLAVOUR win32)
endif()
if(NOT KVPRE32_MINGW_FLAVOUR MATCHES "^(win32|posix)$")
  message(FATAL_ERROR "KVPRE32_MINGW_FLAVOUR is win32 or posix, not '${KVPRE32_MINGW_FLAVOUR}'")
endif()
# Try-compile projects read the toolchain again: pass the choice on.
set(ENV{KVPRE32_MINGW_FLAVOUR} ${KVPRE32_MINGW_FLAVOUR})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KVPRE32_MINGW_FLAVOUR)

set(_kvpre32_cc ${KVPRE32_MINGW_TRIPLE}-gcc-${KVPRE32_MINGW_FLAVOUR})
set(_kvpre32_cxx ${KVPRE32_MINGW_TRIPLE}-g++-${KVPRE32_MINGW_FLAVOUR})
if(KVPRE32_MINGW_FLAVOUR STREQUAL "win32")
  # The plain names are the win32 flavour unless the alternatives were changed.
  find_program(CMAKE_C_COMPILER NAMES ${_kvpre32_cc} ${KVPRE32_MINGW_TRIPLE}-gcc REQUIRED)
  find_program(CMAKE_CXX_COMPILER NAMES ${_kvpre32_cxx} ${KVPRE32_MINGW_TRIPLE}-g++ REQUIRED)
else()
  find_program(CMAKE_C_COMPILER NAMES ${_kvpre32_cc} REQUIRED)
  find_program(CMAKE_CXX_COMPILER NAMES ${_kvpre32_cxx} REQUIRED)
endif()
find_program(CMAKE_RC_COMPILER NAMES ${KVPRE32_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KVPRE32_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
