# Warning flags shared by every target of the project.
add_library(kvpre32_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(kvpre32_warnings INTERFACE -Wall -Wextra -Wpedantic)
  if(KVPRE32_WERROR)
    target_compile_options(kvpre32_warnings INTERFACE -Werror)
  endif()
endif()
