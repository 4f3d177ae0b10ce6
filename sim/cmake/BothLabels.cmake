# qv_sim_both_labels(<target>): gives every discovered test of a qv_add_gtest
# executable the labels "sanitize" and "threads" (the executable is registered
# with LABELS sanitize; a second label does not survive test discovery, so it
# is added by a test include file that runs after the discovered tests exist).
function(qv_sim_both_labels target)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_both_labels.cmake)
  file(WRITE ${script}
    "set(_qv_label_glob \"${CMAKE_CURRENT_BINARY_DIR}/${target}*_tests.cmake\")\n"
    "include(\"${CMAKE_SOURCE_DIR}/sim/cmake/BothLabelsApply.cmake\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  qv_label_test_target(threads ${target})
endfunction()
