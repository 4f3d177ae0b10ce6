# The lists derived from the family rows (com/jobs/FamilyRows.h) for the code
# that may not include them: the model designations of base/, the usb-ids.ini
# sections of platform/, the udev script's section lists, and FamilyId and
# the declarations of the functions the rows name (com/jobs/gen/FamilyLists.cpp
# says which file holds what). The generator is compiled and run while CMake
# configures, so that the lists exist before any target builds (fuzz objects
# included); a change of the rows configures again.
#
# qv_generate_family_lists(): writes them into build/generated/families/ and
# build/bin/usb-id-sections.txt and puts build/generated on the include path
# ("families/ModelNames.inc").
function(qv_generate_family_lists)
  set(gen ${CMAKE_BINARY_DIR}/generated)
  file(MAKE_DIRECTORY ${gen}/families ${QV_BIN_DIR})
  set(inputs com/jobs/gen/FamilyLists.cpp com/jobs/FamilyRows.h com/jobs/FamilyRow.h com/jobs/Models.h
      com/jobs/DisplayResults.h platform/UsbIds.h platform/Export.h)
  list(TRANSFORM inputs PREPEND ${CMAKE_SOURCE_DIR}/)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${inputs})
  try_run(run_result compile_result ${CMAKE_BINARY_DIR}/CMakeFiles/family_lists
    ${CMAKE_SOURCE_DIR}/com/jobs/gen/FamilyLists.cpp
    CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${CMAKE_SOURCE_DIR}"
    CXX_STANDARD 20
    CXX_STANDARD_REQUIRED ON
    COMPILE_OUTPUT_VARIABLE compile_output
    RUN_OUTPUT_VARIABLE run_output
    ARGS ${gen} ${QV_BIN_DIR})
  if(NOT compile_result)
    message(FATAL_ERROR "The family rows (com/jobs/FamilyRows.h) do not compile:\n${compile_output}")
  endif()
  if(NOT run_result EQUAL 0)
    message(FATAL_ERROR "The lists of the family rows could not be written:\n${run_output}")
  endif()
  include_directories(${gen})
  set(QV_GENERATED_DIR ${gen} PARENT_SCOPE)
endfunction()
