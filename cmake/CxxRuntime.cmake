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

# Who carries the platform library (platform/): archvane and archvane-gui
# link its code in and lend it to the pane module, which is one shared
# object fewer to find, map and bind at every start. The sanitizer and fuzz
# builds keep the shared library, as they keep the shared C++ runtime.
option(ARCHVANE_LINK_PLATFORM
       "Link the platform library into archvane and archvane-gui and lend it to the pane module"
       ${lend_default})

# `program` carries the platform library's code; what it lends of it is
# exported by archvane_lend(). The shared library it would otherwise load is
# left out: nothing in it is needed any more (--as-needed).
function(archvane_link_platform program)
  if(NOT ARCHVANE_LINK_PLATFORM)
    return()
  endif()
  target_sources(${program} PRIVATE $<TARGET_OBJECTS:archvane_platform_objects>)
  target_link_options(${program} PRIVATE LINKER:--as-needed)
endfunction()

# archvane_lend(PROGRAM [RUNTIME] [PLATFORM] BORROWERS TARGET...)
# `program` exports what the borrowing shared objects leave open of what it
# carries: with RUNTIME the C++ runtime (libstdc++ linked in), with PLATFORM
# the platform library (archvane_link_platform). The list of those symbols
# is read from the built borrowers, so a borrower that starts using more is
# lent it at the next build.
function(archvane_lend program)
  cmake_parse_arguments(PARSE_ARGV 1 lend "RUNTIME;PLATFORM" "" "BORROWERS")
  set(libstdcxx "")
  if(lend_RUNTIME AND ARCHVANE_LEND_CXX_RUNTIME)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so
                    OUTPUT_VARIABLE libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  set(platform "")
  if(lend_PLATFORM AND ARCHVANE_LINK_PLATFORM)
    set(platform "$<TARGET_OBJECTS:archvane_platform_objects>")
  endif()
  if(libstdcxx STREQUAL "" AND platform STREQUAL "")
    return()
  endif()
  find_program(ARCHVANE_NM NAMES nm REQUIRED)
  set(borrowers)
  foreach(borrower IN LISTS lend_BORROWERS)
    list(APPEND borrowers $<TARGET_FILE:${borrower}>)
  endforeach()
  set(exports ${CMAKE_CURRENT_BINARY_DIR}/${program}-lent.list)
  set(pulls ${CMAKE_CURRENT_BINARY_DIR}/${program}-lent.rsp)
  add_custom_command(
    OUTPUT ${exports} ${pulls}
    COMMAND ${CMAKE_COMMAND} -DNM=${ARCHVANE_NM} -DLIBSTDCXX=${libstdcxx}
            "-DPLATFORM=${platform}" "-DBORROWERS=${borrowers}" -DEXPORTS=${exports}
            -DPULLS=${pulls} -P ${PROJECT_SOURCE_DIR}/cmake/LentRuntimeSymbols.cmake
    DEPENDS ${lend_BORROWERS} ${platform} ${PROJECT_SOURCE_DIR}/cmake/LentRuntimeSymbols.cmake
    COMMENT "Listing the symbols ${program} lends"
    VERBATIM)
  add_custom_target(${program}_lent DEPENDS ${exports} ${pulls})
  add_dependencies(${program} ${program}_lent)
  # -u pulls each lent runtime symbol out of libstdc++.a even where the
  # program itself does not use it; the list exports them.
  if(NOT libstdcxx STREQUAL "")
    target_link_options(${program} PRIVATE -static-libstdc++)
  endif()
  target_link_options(${program} PRIVATE "LINKER:--export-dynamic-symbol-list=${exports}"
                      "LINKER:@${pulls}")
  set_property(TARGET ${program} APPEND PROPERTY LINK_DEPENDS ${exports} ${pulls})
endfunction()
