# The chart a whole session leaves behind opens in a browser: headless Chromium draws it into a
# screenshot, which the test reads back. Without Chromium (tools/setup-browser.sh installs it) the
# test is skipped, not failed.
find_program(ZARN_CHROMIUM NAMES chromium chromium-browser)
add_test(NAME simhost.chart_in_browser
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/chart_in_browser.py
                 ${CMAKE_CURRENT_BINARY_DIR}/simhost-chart
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(simhost.chart_in_browser PROPERTIES
  ENVIRONMENT "${ZARN_PY_ENV};ZARN_CHROMIUM=${ZARN_CHROMIUM}"
  SKIP_RETURN_CODE 77)

# The simulated host itself: its table, ledger, clock, records and command line, on the built module.
add_test(NAME simhost.test_simhost
         COMMAND ${Python3_EXECUTABLE} -m unittest -v test_simhost
         WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(simhost.test_simhost PROPERTIES ENVIRONMENT "${ZARN_PY_ENV}" TIMEOUT ${ZARN_HANG_GUARD})
