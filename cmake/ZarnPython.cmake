# Finds CPython 3.12 with its development files. A user names their interpreter with
# -DPython3_EXECUTABLE=...; without it, a pyenv 3.12 install is preferred over whatever is on PATH,
# because the host application runs on exactly that minor version.
if(NOT Python3_EXECUTABLE AND NOT Python3_ROOT_DIR)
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

find_package(Python3 3.12 EXACT REQUIRED COMPONENTS Interpreter Development.Module)
message(STATUS "ZARN Numbers builds for ${Python3_EXECUTABLE} (${Python3_VERSION})")
