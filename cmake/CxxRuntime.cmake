# SPDX-License-Identifier: GPL-3.0-or-later
# Who carries the C++ runtime (libstdc++) in the processes that load the pane.
#
# Scripts and configuration tools start archvane once per command, and most
# of a dynamically linked C++ program's start is spent loading and relocating
# libstdc++.so. So archvane carries the runtime linked in, as the simulated
# tools' program does, and lends it to the two shared objects it loads: the
# platform library and the pane module are linked without a C++ runtime of
# their own and use the one of the process that loads them (archvane's own,
# or libstdc++.so in every other program: the window, the tests). Each
# process thus has exactly one C++ runtime, which exceptions, allocations and
# type identities cross between the program and the objects it loads.

include(CheckCXXSourceCompiles)

# Lending needs a static libstdc++ and a linker that exports chosen symbols;
# the sanitizers want the shared runtime they interpose on.
set(lend_default OFF)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT ARCHVANE_SANITIZE AND NOT ARCHVANE_FUZZ)
  set(lend_default ON)
endif()
option(ARCHVANE_LEND_CXX_RUNTIME
       "Link libstdc++ into archvane and lend it to the pane module and the platform library"
       ${lend_default})

# `target` (a shared library or module) gets no C++ runtime of its own: its
# references to libstdc++ stay open until a process loads it.
function(archvane_borrow_cxx_runtime target)
  target_link_options(${target} PRIVATE -nodefaultlibs)
  target_link_libraries(${target} PRIVATE m gcc_s c gcc)
endfunction()

# `program` carries libstdc++ and exports what the borrowing targets given
# after it take from it. The list of those symbols is read from the built
# borrowers, so a borrower that starts using more of the runtime is lent it
# at the next build.
function(archvane_lend_cxx_runtime program)
  if(NOT ARCHVANE_LEND_CXX_RUNTIME)
    return()
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so
                  OUTPUT_VARIABLE libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
  find_program(ARCHVANE_NM NAMES nm REQUIRED)
  set(borrowers)
  foreach(borrower IN LISTS ARGN)
    list(APPEND borrowers $<TARGET_FILE:${borrower}>)
  endforeach()
  set(exports ${CMAKE_CURRENT_BINARY_DIR}/${program}-lent-runtime.list)
  set(pulls ${CMAKE_CURRENT_BINARY_DIR}/${program}-lent-runtime.rsp)
  add_custom_command(
    OUTPUT ${exports} ${pulls}
    COMMAND ${CMAKE_COMMAND} -DNM=${ARCHVANE_NM} -DLIBSTDCXX=${libstdcxx}
            "-DBORROWERS=${borrowers}" -DEXPORTS=${exports} -DPULLS=${pulls}
            -P ${PROJECT_SOURCE_DIR}/cmake/LentRuntimeSymbols.cmake
    DEPENDS ${ARGN} ${PROJECT_SOURCE_DIR}/cmake/LentRuntimeSymbols.cmake
    COMMENT "Listing the C++ runtime symbols ${program} lends"
    VERBATIM)
  add_custom_target(${program}_lent_runtime DEPENDS ${exports} ${pulls})
  add_dependencies(${program} ${program}_lent_runtime)
  # -u pulls each lent symbol out of libstdc++.a even where the program
  # itself does not use it; the list exports them.
  target_link_options(${program} PRIVATE -static-libstdc++
                      "LINKER:--export-dynamic-symbol-list=${exports}" "LINKER:@${pulls}")
  set_property(TARGET ${program} APPEND PROPERTY LINK_DEPENDS ${exports} ${pulls})
endfunction()
