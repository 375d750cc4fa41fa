# Leak checks. Everywhere: every entry point called thousands of times must not grow traced memory
# or resident size. In the sanitized build also LeakSanitizer, with the interpreter's own leaks
# suppressed (lsan.supp), and a probe module that leaks on purpose to show ours are still caught.
add_test(NAME leaks.growth
         COMMAND ${Python3_EXECUTABLE} -m unittest -v test_growth
         WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(leaks.growth PROPERTIES ENVIRONMENT "${ZARN_PY_ENV}" TIMEOUT ${ZARN_HANG_GUARD})
if(ZARN_SANITIZE AND NOT MSVC)
  zarn_extension(leak_probe ${CMAKE_CURRENT_LIST_DIR}/leak_probe.cpp)
  target_link_libraries(leak_probe PRIVATE zarn_pyapi)
  add_test(NAME leaks.sanitizer
           COMMAND ${Python3_EXECUTABLE} -m unittest -v test_sanitizer
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(leaks.sanitizer PROPERTIES ENVIRONMENT "${ZARN_PY_ENV}" TIMEOUT ${ZARN_HANG_GUARD})
endif()
