# One way to register a test program of ours, so that every test carries the labels a contributor
# picks a tier by (`ctest -L unit`, `ctest -L db` ...):
#
#   jxc_test(<target> <label>... [TIMEOUT <seconds>] [ENVIRONMENT <var=value>...]
#            [FILTER <gtest filter>])
#
# Labels in use: unit (the code alone, seconds, no stand-in), db (the stand-in through the real
# driver), widgets (Qt widgets on the offscreen platform), standin (the stand-in itself), tools
# (our programs run as programs), windows and winui (built with mingw-w64, run under Wine by
# scripts/test-windows.sh and scripts/test-winui.sh). The target also gets jxc_warnings.
# GoogleTest programs are discovered case by case; under a Windows build the program is one test.
function(jxc_test target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT;FILTER" "ENVIRONMENT")
  set(labels ${arg_UNPARSED_ARGUMENTS})
  if(NOT labels)
    message(FATAL_ERROR "jxc_test(${target}): give at least one label")
  endif()
  set(known unit db widgets standin tools windows winui)
  foreach(label IN LISTS labels)
    if(NOT label IN_LIST known)
      message(FATAL_ERROR "jxc_test(${target}): unknown label ${label} (known: ${known})")
    endif()
  endforeach()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  jxc_warnings(${target})

  if(WIN32)
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES LABELS "${labels}" TIMEOUT ${arg_TIMEOUT})
    if(arg_ENVIRONMENT)
      set_tests_properties(${target} PROPERTIES ENVIRONMENT "${arg_ENVIRONMENT}")
    endif()
    return()
  endif()
  set(filter)
  if(arg_FILTER)
    set(filter TEST_FILTER "${arg_FILTER}")
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 ${filter} PROPERTIES TIMEOUT ${arg_TIMEOUT})
  # The discovery flattens list values of properties (two labels would become a label and a
  # stray word), so the lists are set by a file CTest reads after the discovered tests, over
  # the names the discovery left in <target>_TESTS.
  set(lists_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
  set(script "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${labels}\")\n")
  if(arg_ENVIRONMENT)
    string(APPEND script
           "  set_tests_properties(\${${target}_TESTS} PROPERTIES ENVIRONMENT \"${arg_ENVIRONMENT}\")\n")
  endif()
  string(APPEND script "endif()\n")
  file(GENERATE OUTPUT "${lists_file}" CONTENT "${script}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${lists_file}")
endfunction()
