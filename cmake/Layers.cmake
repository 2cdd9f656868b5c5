# SPDX-License-Identifier: GPL-3.0-or-later
# The layers as the compiler sees them. docs/architecture.md holds the table
# of allowed includes; tests/architecture reads it against every include of
# the tree, and this file gives each target a view of the tree that holds
# only what its folder's row allows: a folder of links, one to each header of
# an allowed folder (its own files, not its subfolders') and to each allowed
# file. A target's only include folder is its view, so an include across the
# layers does not compile, whoever reviews the change.
#
#   archvane_layer(TARGET)   TARGET sees what the row of its source folder
#                            (or the nearest folder above) allows.

file(READ ${PROJECT_SOURCE_DIR}/docs/architecture.md _archvane_layers_document)
string(FIND "${_archvane_layers_document}" "\n## The allowed includes\n" _archvane_layers_at)
if(_archvane_layers_at LESS 0)
  message(FATAL_ERROR "docs/architecture.md has no section \"The allowed includes\"")
endif()
math(EXPR _archvane_layers_at "${_archvane_layers_at} + 1")
string(SUBSTRING "${_archvane_layers_document}" ${_archvane_layers_at} -1 _archvane_layers_section)
# Up to the next section.
string(FIND "${_archvane_layers_section}" "\n## " _archvane_layers_end)
if(_archvane_layers_end GREATER 0)
  string(SUBSTRING "${_archvane_layers_section}" 0 ${_archvane_layers_end} _archvane_layers_section)
endif()
string(REGEX MATCHALL "\n\\| `[^\n]*" _archvane_layers_rows "${_archvane_layers_section}")
# Each row as ARCHVANE_LAYER_<folder> = the list of what it may include.
set(ARCHVANE_LAYER_FOLDERS "")
foreach(row IN LISTS _archvane_layers_rows)
  string(REGEX MATCHALL "`[^`]+`" names "${row}")
  list(TRANSFORM names REPLACE "`" "")
  list(POP_FRONT names folder)
  list(APPEND ARCHVANE_LAYER_FOLDERS "${folder}")
  set("ARCHVANE_LAYER_${folder}" "${names}")
endforeach()

function(archvane_layer target)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(folder "${folder}/")
  # The row of the folder, or of the nearest folder above that has one.
  set(row "${folder}")
  while(NOT DEFINED "ARCHVANE_LAYER_${row}")
    if(row STREQUAL "" OR row STREQUAL "/")
      message(FATAL_ERROR "No row of docs/architecture.md's table covers ${folder}")
    endif()
    string(REGEX REPLACE "[^/]*/$" "" row "${row}")
  endwhile()
  set(allowed "${ARCHVANE_LAYER_${row}}")
  if("*" IN_LIST allowed)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
    return()
  endif()

  string(REGEX REPLACE "/$" "" name "${row}")
  string(REPLACE "/" "-" name "${name}")
  set(view ${CMAKE_BINARY_DIR}/layers/${name})
  target_include_directories(${target} PRIVATE ${view})
  get_property(made GLOBAL PROPERTY "ARCHVANE_LAYER_VIEW_${name}")
  if(made)
    return()
  endif()
  set_property(GLOBAL PROPERTY "ARCHVANE_LAYER_VIEW_${name}" TRUE)
  # Made afresh at every configure, so that a header that went away leaves
  # no link behind; a header that comes is seen by the glob.
  file(REMOVE_RECURSE ${view})
  foreach(entry IN LISTS allowed)
    if(entry MATCHES "/$")
      file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
           ${PROJECT_SOURCE_DIR}/${entry}*.h)
    else()
      set(headers ${entry})
    endif()
    foreach(header IN LISTS headers)
      get_filename_component(parent ${view}/${header} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${header} ${view}/${header} SYMBOLIC)
    endforeach()
  endforeach()
endfunction()
