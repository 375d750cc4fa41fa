# The installer's patched form in headless Chromium: one step patches a fresh copy of our host form
# with the built module, the next loads it in the browser. tools/setup-browser.sh installs the browser
# and its driver; without them the browser test reports itself skipped.
find_program(ZARN_NODE node)
if(ZARN_NODE)
  set(ZARN_FORM_DIR ${CMAKE_CURRENT_BINARY_DIR}/browser-form)
  add_test(NAME browser.patch_form
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/browser/patch_form.py ${ZARN_FORM_DIR})
  set_tests_properties(browser.patch_form PROPERTIES ENVIRONMENT "${ZARN_PY_ENV}" FIXTURES_SETUP browser_form)
  # The browser runs without the sanitizer runtime that the Python steps preload.
  add_test(NAME browser.form COMMAND ${ZARN_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/browser/form.test.mjs)
  set_tests_properties(browser.form PROPERTIES
    ENVIRONMENT "ZARN_FORM_DIR=${ZARN_FORM_DIR}"
    FIXTURES_REQUIRED browser_form
    SKIP_RETURN_CODE 77
    TIMEOUT ${ZARN_HANG_GUARD})
else()
  message(STATUS "node not found: the installer's browser test is left out (tools/setup-browser.sh installs it)")
endif()
