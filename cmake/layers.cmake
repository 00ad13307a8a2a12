# One library per layer, and the rule that a layer includes only itself and
# the layers below it, enforced by the compiler: each library compiles against
# a view of the source tree (symbolic links under the build directory) that
# holds only its own paths and those of the libraries it links, so that an
# include of anything else fails with "No such file".
#
#   qorv_layer(<target> PATHS <path>... [API <path>...])
#
# PATHS: the folders (their *.cpp are the library's sources) and files,
# relative to the source root, that the layer owns and sees. API: what the
# layers above it see of it (default: all of PATHS). Link the layers below with
# target_link_libraries(<target> PUBLIC ...). A path may be a glob (files).
function(qorv_layer_view view)
  foreach(pattern ${ARGN})
    file(GLOB paths RELATIVE ${CMAKE_SOURCE_DIR} LIST_DIRECTORIES true
      ${CMAKE_SOURCE_DIR}/${pattern})
    foreach(path ${paths})
      get_filename_component(parent ${view}/${path} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${path} ${view}/${path} SYMBOLIC)
    endforeach()
  endforeach()
endfunction()

function(qorv_layer target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PATHS;API")
  set(root ${CMAKE_BINARY_DIR}/layers/${target})
  file(REMOVE_RECURSE ${root})
  set(sources)
  foreach(pattern ${arg_PATHS})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${pattern}/*.cpp
      ${CMAKE_SOURCE_DIR}/${pattern})
    list(FILTER found INCLUDE REGEX "\\.cpp$")
    list(APPEND sources ${found})
  endforeach()
  add_library(${target} STATIC ${sources})
  qorv_layer_view(${root}/own ${arg_PATHS})
  if(arg_API)
    qorv_layer_view(${root}/api ${arg_API})
    target_include_directories(${target} PRIVATE ${root}/own PUBLIC ${root}/api)
  else()
    target_include_directories(${target} PUBLIC ${root}/own)
  endif()
endfunction()
