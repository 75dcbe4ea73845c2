# ctest runs every GoogleTest case in its own process. A suite whose tests
# share an expensive fixture started in SetUpTestSuite (a local cluster)
# would start it once per test that way, so such suites run as one process
# each, named after the suite; every other test keeps its own process.
#
#   vorlen_discover_tests(<target> [SHARED_SUITES <suite>...] [PROPERTIES <name> <value>...])
#
# No test needs the machine to itself: checks of speed compare two figures
# of the same run, so every test runs beside the others.
#
# A shared suite that matches no test fails instead of passing empty, so a
# renamed suite cannot drop out of the run unnoticed.
function(vorlen_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SHARED_SUITES;PROPERTIES")
  set(filter "")
  foreach(suite IN LISTS ARG_SHARED_SUITES)
    list(APPEND filter "${suite}.*")
  endforeach()
  list(JOIN filter ":" filter)
  if(filter)
    set(filter TEST_FILTER "-${filter}")
  endif()
  gtest_discover_tests(${target} ${filter} DISCOVERY_TIMEOUT 60 PROPERTIES ${ARG_PROPERTIES})

  foreach(suite IN LISTS ARG_SHARED_SUITES)
    add_test(NAME ${suite} COMMAND ${target} --gtest_filter=${suite}.*)
    set_tests_properties(${suite} PROPERTIES ${ARG_PROPERTIES} FAIL_REGULAR_EXPRESSION "Running 0 tests")
  endforeach()
endfunction()
