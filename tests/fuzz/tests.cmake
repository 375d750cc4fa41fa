# Fuzzers with a fixed seed and a bounded number of cases (ZARN_FUZZ_SEED, ZARN_FUZZ_CASES; see the
# README). They run in every build; the sanitized one is where they count.
file(GLOB ZARN_FUZZ_SUITES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fuzz_*.py)
foreach(suite IN LISTS ZARN_FUZZ_SUITES)
  get_filename_component(mod ${suite} NAME_WE)
  string(REPLACE "fuzz_" "" short ${mod})
  add_test(NAME fuzz.${short}
           COMMAND ${Python3_EXECUTABLE} -m unittest -v ${mod}
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(fuzz.${short} PROPERTIES ENVIRONMENT "${ZARN_PY_ENV}" TIMEOUT ${ZARN_HANG_GUARD})
endforeach()
