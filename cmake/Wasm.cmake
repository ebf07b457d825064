# The library as WebAssembly modules for the JavaScript package in web/:
# one built with 128-bit SIMD, one for engines without it; the package's
# loader picks one at load time. Both are standalone modules (no emscripten
# glue): the loader instantiates them itself, in Node and in a browser alike.
#
#   emcmake cmake -S . -B build/wasm -DCMAKE_BUILD_TYPE=Release
#   cmake --build build/wasm
#
# writes build/wasm/wasm/kvpre32.wasm and kvpre32-simd.wasm.

# The library's sources, as src/ lists them for kvpre32_core.
get_target_property(kvpre32_wasm_rel_sources kvpre32_core SOURCES)
set(kvpre32_wasm_sources "")
foreach(source IN LISTS kvpre32_wasm_rel_sources)
  list(APPEND kvpre32_wasm_sources "${PROJECT_SOURCE_DIR}/src/${source}")
endforeach()
list(APPEND kvpre32_wasm_sources "${PROJECT_SOURCE_DIR}/web/wasm/measure_export.cpp")

# Growth on demand: a page's size is the host's. malloc answers null when the
# memory cannot grow, and PreProcess answers 0 as on any other target.
set(kvpre32_wasm_exports "_ImageType,_PreProcess,_KvpreMeasure,_malloc,_free")
set(kvpre32_wasm_link_options
  -sSTANDALONE_WASM --no-entry -sALLOW_MEMORY_GROWTH=1
  "-sEXPORTED_FUNCTIONS=${kvpre32_wasm_exports}")

function(kvpre32_wasm_module name output)
  add_executable(${name} ${kvpre32_wasm_sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(${name} PRIVATE KVPRE32_BUILDING)
  target_link_libraries(${name} PRIVATE kvpre32_warnings)
  if(KVPRE32_PLAIN_PATH)
    target_compile_definitions(${name} PRIVATE KVPRE32_PLAIN_PATH)
  endif()
  target_compile_options(${name} PRIVATE ${ARGN})
  target_link_options(${name} PRIVATE ${kvpre32_wasm_link_options} ${ARGN})
  set_target_properties(${name} PROPERTIES
    OUTPUT_NAME ${output}
    SUFFIX ".wasm"
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/wasm")
endfunction()

kvpre32_wasm_module(kvpre32_wasm kvpre32)
kvpre32_wasm_module(kvpre32_wasm_simd kvpre32-simd -msimd128)

# src/ still defines the native targets; an emscripten build needs none of them.
foreach(target KVPRE32 kvpre32_core kvpre32_core_seam)
  if(TARGET ${target})
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endforeach()
