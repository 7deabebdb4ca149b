# calyx_discover_tests(target label...): gtest discovery with every label applied.
# A label list passed through gtest_discover_tests' PROPERTIES keeps only its first item
# on its way into the generated script, so the labels are set once the tests are known.
function(calyx_discover_tests target)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
  file(WRITE ${labels_file}
       "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${ARGN}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
endfunction()
