# Fails unless the dynamic symbol table of LIBRARY defines exactly the
# functions in EXPECTED (sorted, comma-separated; the library's ImageType
# and PreProcess when not given), and nothing of thread-local storage.
if(NOT DEFINED EXPECTED)
  set(EXPECTED "ImageType,PreProcess")
endif()
string(REPLACE "," ";" EXPECTED "${EXPECTED}")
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
if(NOT functions STREQUAL EXPECTED)
  message(FATAL_ERROR "exported functions are [${functions}], expected [${EXPECTED}]")
endif()
message(STATUS "exports: ${functions}")

# A shipped library keeps no state: no thread-local storage, which a
# library loaded at run time would get from the heap on a thread's first
# call (and abort the process when that fails).
execute_process(COMMAND readelf -lW "${LIBRARY}" OUTPUT_VARIABLE segments RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${LIBRARY}")
endif()
if(segments MATCHES "[ \t]TLS[ \t]")
  message(FATAL_ERROR "${LIBRARY} has a thread-local storage segment")
endif()
