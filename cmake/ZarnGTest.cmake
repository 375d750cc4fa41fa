# GoogleTest for the native tests: the installed package where it matches the target, otherwise built
# here from Debian's sources (a cross build for Windows cannot link the host's libraries).
find_package(GTest QUIET)
if(NOT GTest_FOUND)
  set(ZARN_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources, built when no package fits")
  if(NOT EXISTS ${ZARN_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest not found for this target and no sources in ZARN_GTEST_SOURCE_DIR "
                        "(${ZARN_GTEST_SOURCE_DIR}); Debian's googletest package provides them")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  # Our own warning flags are not GoogleTest's: it is built with its own, and its headers are system ones.
  get_directory_property(_zarn_options COMPILE_OPTIONS)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
  add_subdirectory(${ZARN_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_zarn_options}")
endif()
