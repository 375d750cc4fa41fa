# zarn-backtest: its statistics and table natively, the program from the outside (consistency with the
# extension module on the simulated host, threads and shards, bad input, the page in a browser).
if(NOT TARGET zarn-backtest)
  return()
endif()

add_executable(zarn_backtest_tests ${CMAKE_CURRENT_LIST_DIR}/stats_test.cpp ${CMAKE_CURRENT_LIST_DIR}/table_test.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/amount_test.cpp ${CMAKE_CURRENT_LIST_DIR}/payout_test.cpp ${CMAKE_CURRENT_LIST_DIR}/report_test.cpp)
target_link_libraries(zarn_backtest_tests PRIVATE zarn_backtest GTest::gtest GTest::gtest_main)
gtest_discover_tests(zarn_backtest_tests DISCOVERY_MODE PRE_TEST TEST_PREFIX "backtest.")

find_program(ZARN_BACKTEST_CHROMIUM NAMES chromium chromium-browser)
add_test(NAME backtest.program
         COMMAND ${Python3_EXECUTABLE} -m unittest -v test_backtest
         WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(backtest.program PROPERTIES
  ENVIRONMENT "${ZARN_PY_ENV};ZARN_BACKTEST=$<TARGET_FILE:zarn-backtest>;ZARN_CHROMIUM=${ZARN_BACKTEST_CHROMIUM};ZARN_TEST_TMP=${CMAKE_CURRENT_BINARY_DIR}/backtest-tmp")

# The run and sweep pages in headless Chromium, when node is there (tools/setup-browser.sh installs it
# with the browser and playwright-core); skipped with the reason when the browser or driver is missing.
find_program(ZARN_NODE node)
if(ZARN_NODE)
  add_test(NAME backtest.pages_in_browser COMMAND ${ZARN_NODE} ${CMAKE_SOURCE_DIR}/tests/browser/backtest.test.mjs)
  set_tests_properties(backtest.pages_in_browser PROPERTIES
    ENVIRONMENT "ZARN_BACKTEST=$<TARGET_FILE:zarn-backtest>;ZARN_BACKTEST_OUT=${CMAKE_BINARY_DIR}/backtest-pages;ZARN_CHROMIUM=${ZARN_BACKTEST_CHROMIUM}"
    SKIP_RETURN_CODE 77
    TIMEOUT 900)
endif()
