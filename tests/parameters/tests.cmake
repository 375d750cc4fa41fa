# The form-data load and normalize_result are not entry points of their own; this small module
# reaches them from the Python suites (tests/python/test_parameters.py).
zarn_extension(zarn_params_probe ${CMAKE_SOURCE_DIR}/tests/parameters/probe_module.cpp)
target_link_libraries(zarn_params_probe PRIVATE zarn_adapters)
