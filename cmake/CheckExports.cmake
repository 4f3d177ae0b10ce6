# Compares the defined dynamic symbols of a shared library (demangled) with
# its expected export list, one symbol a line: every export present, nothing
# else, C and C++ names alike.
# Usage: cmake -DLIB=<library.so> -DEXPECTED=<exports.txt> -P CheckExports.cmake
execute_process(COMMAND nm -D --defined-only -C ${LIB}
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(actual "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
    list(APPEND actual "${CMAKE_MATCH_1}")
  endif()
endforeach()
file(STRINGS ${EXPECTED} expected)
list(SORT actual)
list(SORT expected)
if(NOT actual STREQUAL expected)
  string(REPLACE ";" "\n  " a "${actual}")
  string(REPLACE ";" "\n  " e "${expected}")
  message(FATAL_ERROR "exported symbols differ\nactual:\n  ${a}\nexpected:\n  ${e}")
endif()
message(STATUS "exports as expected")
