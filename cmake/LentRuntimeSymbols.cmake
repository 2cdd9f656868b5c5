# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the libstdc++ symbols that the borrowing shared objects leave open:
# EXPORTS as a dynamic list for --export-dynamic-symbol-list, PULLS as linker
# options "-u SYMBOL", one a line. Run by archvane_lend_cxx_runtime().
#   cmake -DNM=nm -DLIBSTDCXX=libstdc++.so -DBORROWERS="a.so;b.so"
#         -DEXPORTS=out.list -DPULLS=out.rsp -P LentRuntimeSymbols.cmake

function(dynamic_symbols file which result)
  execute_process(COMMAND ${NM} -D ${which} --format=posix ${file}
                  OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} cannot read the dynamic symbols of ${file}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${text}")
  set(names)
  foreach(line IN LISTS lines)
    # "name[@version] type [value size]"; the version is not part of the name.
    string(REGEX REPLACE "^([^ @]+).*" "\\1" name "${line}")
    list(APPEND names ${name})
  endforeach()
  set(${result} ${names} PARENT_SCOPE)
endfunction()

dynamic_symbols(${LIBSTDCXX} --defined-only runtime)
set(open)
foreach(borrower IN LISTS BORROWERS)
  dynamic_symbols(${borrower} --undefined-only wanted)
  list(APPEND open ${wanted})
endforeach()
list(REMOVE_DUPLICATES open)
list(SORT open)

set(exports "{\n")
set(pulls "")
foreach(name IN LISTS open)
  list(FIND runtime ${name} found)
  if(found GREATER -1)
    string(APPEND exports "  ${name};\n")
    string(APPEND pulls "-u ${name}\n")
  endif()
endforeach()
string(APPEND exports "};\n")
file(WRITE ${EXPORTS} "${exports}")
file(WRITE ${PULLS} "${pulls}")
