# zarn-backtest: its statistics and table natively, the program from the outside (consistency with the
# extension module on the simulated host, threads and shards, bad input, the page in a browser).
if(NOT TARGET zarn-backtest)
  return()
endif()

file(GLOB ZARN_BACKTEST_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
add_executable(zarn_backtest_tests ${ZARN_BACKTEST_TEST_SOURCES})
target_link_libraries(zarn_backtest_tests PRIVATE zarn_backtest GTest::gtest GTest::gtest_main)
# The native suites' test helpers (amounts as the host passes them).
target_include_directories(zarn_backtest_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/native)
# The tables of cases simhost's tests read too (results files; clicks and decompositions), built in so
# that no path is needed where the tests run (under Wine for the Windows build).
function(zarn_embed_json file name header)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(READ ${file} ZARN_EMBEDDED)
  if(ZARN_EMBEDDED MATCHES "\\)zarn_json")
    message(FATAL_ERROR "${file} holds the end of the literal that carries it")
  endif()
  get_filename_component(shown ${file} NAME)
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/generated/${header}
       CONTENT "// Made by the build from tests/${shown}.\n#pragma once\ninline constexpr const char* ${name} = R\"zarn_json(@ZARN_EMBEDDED@)zarn_json\";\n"
       @ONLY)
endfunction()
zarn_embed_json(${CMAKE_SOURCE_DIR}/tests/results_files.json kResultsCases results_files.h)
zarn_embed_json(${CMAKE_SOURCE_DIR}/tests/table_cases.json kTableCases table_cases.h)
target_include_directories(zarn_backtest_tests PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
gtest_discover_tests(zarn_backtest_tests DISCOVERY_MODE PRE_TEST TEST_PREFIX "backtest.")

find_program(ZARN_BACKTEST_CHROMIUM NAMES chromium chromium-browser)
add_test(NAME backtest.program
         COMMAND ${Python3_EXECUTABLE} -m unittest -v test_backtest
         WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(backtest.program PROPERTIES
  ENVIRONMENT "${ZARN_PY_ENV};ZARN_BACKTEST=$<TARGET_FILE:zarn-backtest>;ZARN_CHROMIUM=${ZARN_BACKTEST_CHROMIUM};ZARN_TEST_TMP=${CMAKE_CURRENT_BINARY_DIR}/backtest-tmp")

add_test(NAME backtest.engines
         COMMAND ${Python3_EXECUTABLE} -m unittest -v test_engines
         WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(backtest.engines PROPERTIES ENVIRONMENT "ZARN_BACKTEST=$<TARGET_FILE:zarn-backtest>;ZARN_SANITIZED=$<BOOL:${ZARN_SANITIZE}>")

# A million sessions per case: played in the optimised builds only, where they take seconds.
if(NOT ZARN_SANITIZE)
  add_test(NAME backtest.exact
           COMMAND ${Python3_EXECUTABLE} -m unittest -v test_exact
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(backtest.exact PROPERTIES ENVIRONMENT "ZARN_BACKTEST=$<TARGET_FILE:zarn-backtest>")
endif()

add_test(NAME backtest.merge
         COMMAND ${Python3_EXECUTABLE} -m unittest -v test_merge
         WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(backtest.merge PROPERTIES ENVIRONMENT "${ZARN_PY_ENV};ZARN_BACKTEST=$<TARGET_FILE:zarn-backtest>")

add_test(NAME backtest.interrupt
         COMMAND ${Python3_EXECUTABLE} -m unittest -v test_interrupt
         WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(backtest.interrupt PROPERTIES ENVIRONMENT "${ZARN_PY_ENV};ZARN_BACKTEST=$<TARGET_FILE:zarn-backtest>")

add_test(NAME backtest.limits
         COMMAND ${Python3_EXECUTABLE} -m unittest -v test_limits
         WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(backtest.limits PROPERTIES ENVIRONMENT "${ZARN_PY_ENV};ZARN_BACKTEST=$<TARGET_FILE:zarn-backtest>")

add_test(NAME backtest.shared_options
         COMMAND ${Python3_EXECUTABLE} -m unittest -v test_shared_options
         WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(backtest.shared_options PROPERTIES ENVIRONMENT "${ZARN_PY_ENV};ZARN_BACKTEST=$<TARGET_FILE:zarn-backtest>")

# A one-node Slurm cluster plays a run and a sweep as job arrays (skipped where it cannot start).
add_test(NAME backtest.cluster COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/cluster_test.py)
set_tests_properties(backtest.cluster PROPERTIES
  ENVIRONMENT "ZARN_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZARN_BACKTEST=$<TARGET_FILE:zarn-backtest>"
  SKIP_RETURN_CODE 77 TIMEOUT ${ZARN_HANG_GUARD})

add_test(NAME fuzz.merge
         COMMAND ${Python3_EXECUTABLE} -m unittest -v fuzz_merge
         WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(fuzz.merge PROPERTIES ENVIRONMENT "${ZARN_PY_ENV};ZARN_BACKTEST=$<TARGET_FILE:zarn-backtest>" TIMEOUT ${ZARN_HANG_GUARD})

add_test(NAME fuzz.results
         COMMAND ${Python3_EXECUTABLE} -m unittest -v fuzz_results
         WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(fuzz.results PROPERTIES ENVIRONMENT "${ZARN_PY_ENV};ZARN_BACKTEST=$<TARGET_FILE:zarn-backtest>" TIMEOUT ${ZARN_HANG_GUARD})

# The run and sweep pages in headless Chromium, when node is there (tools/setup-browser.sh installs it
# with the browser and playwright-core); skipped with the reason when the browser or driver is missing.
find_program(ZARN_NODE node)
if(ZARN_NODE)
  add_test(NAME backtest.pages_in_browser COMMAND ${ZARN_NODE} ${CMAKE_SOURCE_DIR}/tests/browser/backtest.test.mjs)
  set_tests_properties(backtest.pages_in_browser PROPERTIES
    ENVIRONMENT "ZARN_BACKTEST=$<TARGET_FILE:zarn-backtest>;ZARN_BACKTEST_OUT=${CMAKE_BINARY_DIR}/backtest-pages;ZARN_CHROMIUM=${ZARN_BACKTEST_CHROMIUM}"
    SKIP_RETURN_CODE 77
    TIMEOUT ${ZARN_HANG_GUARD})
  add_test(NAME backtest.advise_page_in_browser COMMAND ${ZARN_NODE} ${CMAKE_SOURCE_DIR}/tests/browser/advise.test.mjs)
  set_tests_properties(backtest.advise_page_in_browser PROPERTIES
    ENVIRONMENT "ZARN_BACKTEST=$<TARGET_FILE:zarn-backtest>;ZARN_BACKTEST_OUT=${CMAKE_BINARY_DIR}/backtest-pages;ZARN_CHROMIUM=${ZARN_BACKTEST_CHROMIUM}"
    SKIP_RETURN_CODE 77
    TIMEOUT ${ZARN_HANG_GUARD})
endif()

# advise: the host's pick against 2000 searches of the module's own function (optimised builds only).
if(NOT ZARN_SANITIZE)
  add_test(NAME backtest.advise
           COMMAND ${Python3_EXECUTABLE} -m unittest -v test_advise
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(backtest.advise PROPERTIES
    ENVIRONMENT "${ZARN_PY_ENV};ZARN_BACKTEST=$<TARGET_FILE:zarn-backtest>" TIMEOUT ${ZARN_HANG_GUARD})
endif()

# serve's safety from the outside (other hosts and origins, oversized and malformed requests, a flood,
# the memory bound, nothing on disk, signals) and its page in headless Chromium; where serve was left
# out of the build, both report themselves skipped.
add_test(NAME backtest.serve
         COMMAND ${Python3_EXECUTABLE} -m unittest -v test_serve
         WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(backtest.serve PROPERTIES ENVIRONMENT "${ZARN_PY_ENV};ZARN_BACKTEST=$<TARGET_FILE:zarn-backtest>")
if(ZARN_NODE AND ZARN_SERVE_BUILT)
  add_test(NAME backtest.serve_in_browser COMMAND ${ZARN_NODE} ${CMAKE_SOURCE_DIR}/tests/browser/serve.test.mjs)
  set_tests_properties(backtest.serve_in_browser PROPERTIES
    ENVIRONMENT "ZARN_BACKTEST=$<TARGET_FILE:zarn-backtest>;ZARN_SERVE_OUT=${CMAKE_BINARY_DIR}/serve-pages;ZARN_CHROMIUM=${ZARN_BACKTEST_CHROMIUM}"
    SKIP_RETURN_CODE 77
    TIMEOUT ${ZARN_HANG_GUARD})
endif()
