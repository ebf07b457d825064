# Fails unless the dynamic symbol table of LIBRARY defines exactly the
# functions ImageType and PreProcess.
execute_process(COMMAND nm -D --defined-only "${LIBRARY}"
                OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(functions "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* ([TtWwiV]) (.+)$")
    list(APPEND functions "${CMAKE_MATCH_2}")
  endif()
endforeach()
list(SORT functions)
if(NOT functions STREQUAL "ImageType;PreProcess")
  message(FATAL_ERROR "exported functions are [${functions}], expected [ImageType;PreProcess]")
endif()
message(STATUS "exports: ${functions}")
