# SPDX-License-Identifier: GPL-3.0-or-later
# The one place where compiler options are set. Every target links
# archvane_options; nothing else adds warnings or sanitizer flags.
add_library(archvane_options INTERFACE)
target_compile_options(archvane_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
target_compile_definitions(archvane_options INTERFACE _GNU_SOURCE)
# Every program and library binds its symbols at load time (-z now) with
# the relocations read-only after it (-z relro): no lazily patched table of
# addresses is left writable, as Debian's hardening asks.
target_link_options(archvane_options INTERFACE -Wl,-z,relro -Wl,-z,now)
# The C library's checked string and memory functions where the compiler
# can see a buffer's size, in optimised builds (the sanitizers check more,
# and do it their own way).
if(NOT ARCHVANE_SANITIZE AND NOT ARCHVANE_FUZZ)
  target_compile_definitions(archvane_options INTERFACE $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endif()
if(ARCHVANE_WARNINGS_AS_ERRORS)
  target_compile_options(archvane_options INTERFACE -Werror)
endif()

if(ARCHVANE_SANITIZE)
  set(ARCHVANE_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_options(${ARCHVANE_SANITIZER_FLAGS})
  add_link_options(${ARCHVANE_SANITIZER_FLAGS})
endif()

if(ARCHVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The fuzz targets need clang: use the fuzz preset")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Hidden by default: the pane module exports only its class table, and the
# platform library only what it declares as part of the boundary.
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
