# SPDX-License-Identifier: GPL-3.0-or-later
# A program's words: one strings table per language of ARCHVANE_LANGUAGES,
# copied into the build's share/archvane/<lang>.lproj/ where the programs
# look for them (beside bin/). Each table is copied again whenever its source
# changes.
#
#   archvane_words(TARGET TABLE WHOSE)   TARGET copies <lang>.lproj/TABLE.strings
#                                        of the calling folder; WHOSE names the
#                                        words in the build's messages

function(archvane_words target table whose)
  set(files)
  foreach(language IN LISTS ARCHVANE_LANGUAGES)
    set(source ${CMAKE_CURRENT_SOURCE_DIR}/${language}.lproj/${table}.strings)
    set(destination ${CMAKE_BINARY_DIR}/share/archvane/${language}.lproj/${table}.strings)
    add_custom_command(
      OUTPUT ${destination}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${source} ${destination}
      DEPENDS ${source}
      COMMENT "Copying ${whose} words (${language})"
      VERBATIM)
    list(APPEND files ${destination})
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${files})
endfunction()
