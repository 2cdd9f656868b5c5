# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the symbols that the borrowing shared objects leave open and that a
# program lends them: those of the C++ runtime (LIBSTDCXX, the shared
# library whose dynamic symbols name it; empty: none lent) and those the
# platform library's objects define (PLATFORM; empty: none lent). EXPORTS is
# a dynamic list for --export-dynamic-symbol-list, PULLS linker options
# "-u SYMBOL", one a line, for the runtime's (the platform's objects are
# linked whole). Run by archvane_lend().
#   cmake -DNM=nm -DLIBSTDCXX=libstdc++.so -DPLATFORM="a.o;b.o" -DBORROWERS="a.so;b.so"
#         -DEXPORTS=out.list -DPULLS=out.rsp -P LentRuntimeSymbols.cmake

function(symbols result)
  execute_process(COMMAND ${NM} ${ARGN} --format=posix OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} cannot read the symbols of ${ARGN}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${text}")
  set(names)
  foreach(line IN LISTS lines)
    # "name[@version] type [value size]"; the version is not part of the
    # name. An archive's or several files' listing also names each file
    # ("file.o:"), which is no symbol.
    if(line MATCHES ":$")
      continue()
    endif()
    string(REGEX REPLACE "^([^ @]+).*" "\\1" name "${line}")
    list(APPEND names ${name})
  endforeach()
  set(${result} ${names} PARENT_SCOPE)
endfunction()

set(runtime)
if(LIBSTDCXX)
  symbols(runtime -D --defined-only ${LIBSTDCXX})
endif()
set(platform)
if(PLATFORM)
  symbols(platform --defined-only --extern-only ${PLATFORM})
endif()
set(open)
foreach(borrower IN LISTS BORROWERS)
  symbols(wanted -D --undefined-only ${borrower})
  list(APPEND open ${wanted})
endforeach()
list(REMOVE_DUPLICATES open)
list(SORT open)

set(exports "{\n")
set(pulls "")
foreach(name IN LISTS open)
  list(FIND platform ${name} found)
  if(found GREATER -1)
    string(APPEND exports "  ${name};\n")
    continue()
  endif()
  list(FIND runtime ${name} found)
  if(found GREATER -1)
    string(APPEND exports "  ${name};\n")
    string(APPEND pulls "-u ${name}\n")
  endif()
endforeach()
string(APPEND exports "};\n")
file(WRITE ${EXPORTS} "${exports}")
file(WRITE ${PULLS} "${pulls}")
