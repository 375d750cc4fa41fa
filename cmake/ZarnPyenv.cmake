# The newest pyenv CPython of one minor version: zarn_pyenv_python(3.12 var) sets var to its
# bin/python3.12, or to nothing. The one search both the build and tools/test.sh use; run as a script,
#   cmake -DZARN_PYENV_MINOR=3.13 -P cmake/ZarnPyenv.cmake
# prints the path (or an empty line).
function(zarn_pyenv_python minor out)
  set(roots "$ENV{PYENV_ROOT}" "$ENV{HOME}/.pyenv")
  find_program(_zarn_pyenv pyenv)
  if(_zarn_pyenv)
    execute_process(COMMAND ${_zarn_pyenv} root OUTPUT_VARIABLE pyenv_root
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    # pyenv lives in <root>/bin (or <root>/libexec): its own place names the root when HOME does not.
    get_filename_component(pyenv_real "${_zarn_pyenv}" REALPATH)
    get_filename_component(pyenv_bin "${pyenv_real}" DIRECTORY)
    get_filename_component(pyenv_home "${pyenv_bin}" DIRECTORY)
    list(APPEND roots "${pyenv_root}" "${pyenv_home}")
  endif()
  set(found "")
  foreach(root IN LISTS roots)
    if(root)
      file(GLOB candidates "${root}/versions/${minor}*/bin/python${minor}")
      if(candidates)
        # Natural order, so that 3.12.10 comes after 3.12.9.
        list(SORT candidates COMPARE NATURAL)
        list(GET candidates -1 found)
        break()
      endif()
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  zarn_pyenv_python("${ZARN_PYENV_MINOR}" _zarn_found)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${_zarn_found}")
endif()
