# Run by ctest (see BothLabels.cmake): labels each test listed in the
# discovered-tests files matching _qv_label_glob.
file(GLOB _qv_label_files "${_qv_label_glob}")
foreach(_qv_file IN LISTS _qv_label_files)
  file(STRINGS "${_qv_file}" _qv_lines REGEX "^add_test")
  foreach(_qv_line IN LISTS _qv_lines)
    if(_qv_line MATCHES "^add_test\\(\\[=\\[([^]]+)\\]=\\]")
      set_tests_properties("${CMAKE_MATCH_1}" PROPERTIES LABELS "sanitize;threads")
    endif()
  endforeach()
endforeach()
