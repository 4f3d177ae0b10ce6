# Compares the defined dynamic symbols of a shared library (demangled) with
# its expected export list, one symbol a line: every export present, nothing
# else, C and C++ names alike (a C++ name carries its parameter list).
# Usage: cmake -DLIB=<library.so> -DEXPECTED=<exports.txt> [-DTYPES=<letters>] -P CheckExports.cmake
# TYPES limits the comparison to symbols of those nm types (TWi: the
# functions), for a library without a version script, whose table also
# holds data symbols the compiler emits.
execute_process(COMMAND nm -D --defined-only -C ${LIB}
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(actual "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) (.+)$")
    set(type "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    if(DEFINED TYPES)
      string(FIND "${TYPES}" "${type}" at)
      if(at EQUAL -1)
        continue()
      endif()
    endif()
    list(APPEND actual "${name}")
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
