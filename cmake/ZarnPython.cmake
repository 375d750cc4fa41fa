# Finds CPython with its development files. 3.12 is the target: the host application runs on exactly
# that minor version, so without a named interpreter a pyenv 3.12 install is preferred over whatever is
# on PATH and nothing else is accepted. A user who names an interpreter with -DPython3_EXECUTABLE=...
# (or -DPython3_ROOT_DIR=...) may also name a 3.13, to try the modules on the next release.
set(ZARN_PYTHON_VERSIONS 3.12)
if(Python3_EXECUTABLE OR Python3_ROOT_DIR)
  set(ZARN_PYTHON_VERSIONS 3.12...<3.14)
else()
  set(_zarn_pyenv_roots "$ENV{PYENV_ROOT}" "$ENV{HOME}/.pyenv")
  find_program(_zarn_pyenv pyenv)
  if(_zarn_pyenv)
    execute_process(COMMAND ${_zarn_pyenv} root OUTPUT_VARIABLE _zarn_pyenv_root
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    # pyenv lives in <root>/bin (or <root>/libexec): its own place names the root when HOME does not.
    get_filename_component(_zarn_pyenv_real "${_zarn_pyenv}" REALPATH)
    get_filename_component(_zarn_pyenv_bin "${_zarn_pyenv_real}" DIRECTORY)
    get_filename_component(_zarn_pyenv_home "${_zarn_pyenv_bin}" DIRECTORY)
    list(APPEND _zarn_pyenv_roots "${_zarn_pyenv_root}" "${_zarn_pyenv_home}")
  endif()
  foreach(_root IN LISTS _zarn_pyenv_roots)
    if(_root)
      file(GLOB _zarn_candidates "${_root}/versions/3.12*/bin/python3.12")
      if(_zarn_candidates)
        list(SORT _zarn_candidates)
        list(GET _zarn_candidates -1 _zarn_python)
        set(Python3_EXECUTABLE "${_zarn_python}" CACHE FILEPATH "CPython 3.12 interpreter")
        break()
      endif()
    endif()
  endforeach()
endif()

if(ZARN_PYTHON_VERSIONS STREQUAL "3.12")
  find_package(Python3 3.12 EXACT REQUIRED COMPONENTS Interpreter Development.Module)
else()
  find_package(Python3 ${ZARN_PYTHON_VERSIONS} REQUIRED COMPONENTS Interpreter Development.Module)
endif()
message(STATUS "ZARN Numbers builds for ${Python3_EXECUTABLE} (${Python3_VERSION})")
