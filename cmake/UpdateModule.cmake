# One static library per folder of src/, in layer order:
#   platform -> common -> device -> package -> flash -> bootenv -> custom -> transfer -> update
# update_add_module(NAME SOURCES file.cpp... [DEPENDS lower-module...] [LIBS other-targets...])
# makes the library upd_NAME from the listed sources of src/NAME. A module sees only its own
# headers and those of the modules it depends on (directly or through them): each module's
# folder is reachable as "NAME/..." from an include root of its own in the build tree, so an
# include that points up the layers fails to compile, and a call that does fails to link.
function(update_add_module name)
  cmake_parse_arguments(MOD "" "" "SOURCES;DEPENDS;LIBS" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/modules/${name})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${name} SYMBOLIC)
  add_library(upd_${name} STATIC ${MOD_SOURCES})
  target_include_directories(upd_${name} PUBLIC ${root})
  foreach(dep ${MOD_DEPENDS})
    target_link_libraries(upd_${name} PUBLIC upd_${dep})
  endforeach()
  if(MOD_LIBS)
    target_link_libraries(upd_${name} PUBLIC ${MOD_LIBS})
  endif()
endfunction()
