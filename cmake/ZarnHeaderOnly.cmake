# Header-only libraries are the same for every target, so a cross build may take those of the build
# machine, but nothing else of it: a folder in the build tree holds links to just these headers and
# their CMake packages, and is searched as a root of the target's own files.
set(_zarn_header_root ${CMAKE_BINARY_DIR}/header-only)
set(_zarn_header_items
  include/CLI share/cmake/CLI11                    # libcli11-dev
  include/nlohmann share/cmake/nlohmann_json       # nlohmann-json3-dev
  include/pcg_random.hpp include/pcg_extras.hpp include/pcg_uint128.hpp)  # libpcg-cpp-dev
foreach(_item IN LISTS _zarn_header_items)
  set(_link ${_zarn_header_root}/usr/${_item})
  if(EXISTS /usr/${_item} AND NOT EXISTS ${_link})
    get_filename_component(_folder ${_link} DIRECTORY)
    file(MAKE_DIRECTORY ${_folder})
    file(CREATE_LINK /usr/${_item} ${_link} SYMBOLIC)
  endif()
endforeach()
list(APPEND CMAKE_FIND_ROOT_PATH ${_zarn_header_root})
