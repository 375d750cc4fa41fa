# Cross build for 64-bit Windows with Debian's MinGW-w64 (the posix thread model, which std::thread
# needs):  cmake -S . -B build-mingw --toolchain cmake/mingw-w64.cmake -DZARN_TESTS=ON
# It builds the core and its native tests; the tests run under Wine. There is no Windows interpreter
# here, so the extension modules are left to a Windows machine (see the README).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZARN_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZARN_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZARN_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZARN_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZARN_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes and winpthreads go into each executable, so it runs without MinGW's DLLs
# beside it, under Wine or on a plain Windows machine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
