# Finds CPython with its development files. 3.12 is the target: the host application runs on exactly
# that minor version, so without a named interpreter a pyenv 3.12 install is preferred over whatever is
# on PATH and nothing else is accepted. A user who names an interpreter with -DPython3_EXECUTABLE=...
# (or -DPython3_ROOT_DIR=...) may also name a 3.13, to try the modules on the next release.
set(ZARN_PYTHON_VERSIONS 3.12)
if(Python3_EXECUTABLE OR Python3_ROOT_DIR)
  set(ZARN_PYTHON_VERSIONS 3.12...<3.14)
else()
  include(${CMAKE_CURRENT_LIST_DIR}/ZarnPyenv.cmake)
  zarn_pyenv_python(3.12 _zarn_python)
  if(_zarn_python)
    set(Python3_EXECUTABLE "${_zarn_python}" CACHE FILEPATH "CPython 3.12 interpreter")
  endif()
endif()

if(ZARN_PYTHON_VERSIONS STREQUAL "3.12")
  find_package(Python3 3.12 EXACT REQUIRED COMPONENTS Interpreter Development.Module)
else()
  find_package(Python3 ${ZARN_PYTHON_VERSIONS} REQUIRED COMPONENTS Interpreter Development.Module)
endif()
message(STATUS "ZARN Numbers builds for ${Python3_EXECUTABLE} (${Python3_VERSION})")
