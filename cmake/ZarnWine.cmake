# Windows executables of a cross build run under Wine: every test command and the discovery of the
# GoogleTest cases go through it. The Wine prefix lives in the build folder, so nothing outside it is
# touched and a fresh machine (or root in CI) needs no set-up; it is made here, once, so that tests
# started side by side do not race to create it.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  return()
endif()
find_program(ZARN_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine NO_CMAKE_FIND_ROOT_PATH)
if(NOT ZARN_WINE)
  message(STATUS "Wine not found: the Windows executables are built but not run")
  return()
endif()

set(ZARN_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
# No debug chatter, and no offer to install Wine's .NET or browser engine (a dialog nobody would answer).
set(ZARN_WINE_ENV WINEPREFIX=${ZARN_WINE_PREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)
if(NOT EXISTS ${ZARN_WINE_PREFIX}/system.reg)
  message(STATUS "Creating the Wine prefix ${ZARN_WINE_PREFIX}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${ZARN_WINE_ENV} ${ZARN_WINE} wineboot --init
                  RESULT_VARIABLE _zarn_wineboot OUTPUT_QUIET ERROR_QUIET TIMEOUT 600)
  # wineboot returns before the wine server has written the registry; wait for it to finish.
  find_program(ZARN_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine /usr/lib64/wine
               NO_CMAKE_FIND_ROOT_PATH)
  if(ZARN_WINESERVER)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${ZARN_WINE_ENV} ${ZARN_WINESERVER} --wait
                    OUTPUT_QUIET ERROR_QUIET TIMEOUT 600)
  endif()
  if(NOT EXISTS ${ZARN_WINE_PREFIX}/system.reg)
    message(FATAL_ERROR "Wine (${ZARN_WINE}) could not create its prefix in ${ZARN_WINE_PREFIX}: ${_zarn_wineboot}")
  endif()
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${ZARN_WINE_ENV} ${ZARN_WINE})
