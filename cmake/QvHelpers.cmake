# qv_add_gtest(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>])
# Builds a GoogleTest executable under build/tests and registers its cases.
# Labels: "sanitize" runs it in the ASan/UBSan build, "threads" in the TSan build.
function(qv_add_gtest name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    BUILD_RPATH "${QV_BIN_DIR}")
  set(props)
  if(A_LABELS)
    # gtest_discover_tests cannot carry a list in a property, so several
    # labels become one ("sanitize+threads"); ctest -L matches by regex.
    list(JOIN A_LABELS "+" labels)
    set(props PROPERTIES LABELS "${labels}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    ${props})
  foreach(label IN LISTS A_LABELS)
    set_property(GLOBAL APPEND PROPERTY QV_TESTS_${label} ${name})
  endforeach()
endfunction()

# qv_label_test_target(<label> <target>): a test target that is not a
# qv_add_gtest executable but carries <label> (so the sanitizer builds
# build it before running the label's tests).
function(qv_label_test_target label target)
  set_property(GLOBAL APPEND PROPERTY QV_TESTS_${label} ${target})
endfunction()

# After all modules: one target per label that builds just the tests of that
# label (and what they link), so the sanitizer builds skip the rest.
function(qv_finish_label_targets)
  foreach(label sanitize threads)
    get_property(targets GLOBAL PROPERTY QV_TESTS_${label})
    add_custom_target(tests_${label})
    if(targets)
      add_dependencies(tests_${label} ${targets})
    endif()
  endforeach()
endfunction()
