# SPDX-License-Identifier: GPL-3.0-or-later
# What `cmake --install` lays out under the prefix, and the Debian package
# CPack makes of it. The layout keeps the build tree's shape relative to the
# programs, so an installed program finds everything from its own folder
# ($ORIGIN) and the prefix can be moved or unpacked anywhere:
#   bin/archvane, bin/archvane-gui, bin/macsim
#   lib/archvane/Archvane.prefPane/      the pane bundle
#   lib/archvane/tools/nvram             the simulated nvram's small program
#   lib/archvane/private/                the shared platform library, where a
#                                        program loads it (sanitizer builds; private:
#                                        not lib/, which would repeat lib, nor
#                                        lib/archvane/ itself, where CPack would
#                                        call ldconfig for it)
#   share/archvane/                      the settings file, the host's words
#   share/man/man1/, share/bash-completion/, share/zsh/site-functions/ (for
#                                        /usr: share/zsh/vendor-completions/)
set(ARCHVANE_PROGRAMS archvane macsim)
if(ARCHVANE_GUI)
  list(APPEND ARCHVANE_PROGRAMS archvane-gui)
endif()
# The programs carry one run path for both trees, installed and built
# (../lib/archvane/private installed, ../lib in the build), set when they are
# linked: editing it at install time would need room for the installed one,
# which CMake makes by padding the build's run path with empty entries, and
# the dynamic loader takes each empty entry for the current folder, looking
# there for every library a program loads (dozens of failed opens per start,
# and a library planted in that folder would be loaded).
set(ARCHVANE_PROGRAMS_WITH_PRIVATE_LIBRARY ${ARCHVANE_PROGRAMS})
if(NOT ARCHVANE_SANITIZE)
  # macsim loads no library of ours: without a run path the loader looks for
  # its libraries in the system's folders alone, instead of trying each one in
  # both of ours first (with their hardware-capability subfolders) at every
  # tool run. A sanitizer build's macsim does need the platform library.
  list(REMOVE_ITEM ARCHVANE_PROGRAMS_WITH_PRIVATE_LIBRARY macsim)
  set_target_properties(macsim PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "")
endif()
if(ARCHVANE_LINK_PLATFORM)
  # archvane and archvane-gui carry the platform library themselves
  # (cmake/CxxRuntime.cmake): no program installed loads it, and none has a
  # run path, so the loader looks for their libraries in the system's
  # folders alone.
  list(REMOVE_ITEM ARCHVANE_PROGRAMS_WITH_PRIVATE_LIBRARY archvane archvane-gui)
  set(programs_without_run_path archvane)
  if(ARCHVANE_GUI)
    list(APPEND programs_without_run_path archvane-gui)
  endif()
  set_target_properties(${programs_without_run_path} PROPERTIES
    BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "")
endif()
if(ARCHVANE_PROGRAMS_WITH_PRIVATE_LIBRARY)
  set_target_properties(${ARCHVANE_PROGRAMS_WITH_PRIVATE_LIBRARY} PROPERTIES
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN/${ARCHVANE_BIN_TO_PRIVATE}/private:$ORIGIN/../lib")
  install(TARGETS archvane_platform LIBRARY DESTINATION ${ARCHVANE_INSTALL_PRIVATE_DIR}/private)
endif()
install(TARGETS ${ARCHVANE_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The simulated nvram's small program, where the build tree has it too; a
# stripped install strips it as it strips the targets.
install(PROGRAMS ${ARCHVANE_NVRAM_PROGRAM} DESTINATION ${ARCHVANE_INSTALL_PRIVATE_DIR}/tools)
install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\"
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${ARCHVANE_INSTALL_PRIVATE_DIR}/tools/nvram\")
endif()")

# The bundle: its module as a target (so that it is stripped), the rest as
# the build laid it out.
install(TARGETS ArchvanePref
  LIBRARY DESTINATION ${ARCHVANE_INSTALL_PRIVATE_DIR}/Archvane.prefPane/Contents/MacOS)
install(DIRECTORY ${ARCHVANE_BUNDLE_DIR} DESTINATION ${ARCHVANE_INSTALL_PRIVATE_DIR}
  PATTERN MacOS EXCLUDE)

# The settings file and the host's words, as the build has them.
install(DIRECTORY ${CMAKE_BINARY_DIR}/share/archvane DESTINATION ${CMAKE_INSTALL_DATADIR})

# The man pages, compressed as Debian wants them (gzip -9n: no name, no time).
find_program(ARCHVANE_GZIP gzip REQUIRED)
set(man_pages)
foreach(page IN ITEMS archvane archvane-gui macsim)
  set(compressed ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${ARCHVANE_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/docs/man/${page}.1 > ${compressed}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/${page}.1
    COMMENT "Compressing the man page ${page}(1)")
  list(APPEND man_pages ${compressed})
endforeach()
add_custom_target(archvane_man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Shell completion: bash loads a command's file by the command's name.
install(FILES ${PROJECT_SOURCE_DIR}/completions/archvane.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME archvane)
install(FILES ${PROJECT_SOURCE_DIR}/completions/archvane.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME macsim)
if(ARCHVANE_GUI)
  install(FILES ${PROJECT_SOURCE_DIR}/completions/archvane.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME archvane-gui)
endif()
# zsh's: where zsh looks without being told. Its default fpath holds
# share/zsh/site-functions of its own prefix (/usr/local/share/zsh/... for
# any zsh), and Debian's zsh adds /usr/share/zsh/vendor-completions for the
# packages; the prefix is known only when the install runs.
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(zsh_folder vendor-completions)
  else()
    set(zsh_folder site-functions)
  endif()
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/zsh/\${zsh_folder}\"
       TYPE FILE FILES \"${PROJECT_SOURCE_DIR}/completions/_archvane\")")

# What lintian says of the package that is not so: for the package alone
# (whose prefix is /usr), since only Debian's lintian reads it.
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/lintian/overrides\"
         TYPE FILE RENAME archvane FILES \"${PROJECT_SOURCE_DIR}/packaging/lintian-overrides\")
  endif()")

# A stripped install (the package's) leaves out the compilers' notes too, as
# Debian strips its own binaries: strip keeps the .comment section, in which
# every object linked in (ours, the C runtime's, libstdc++'s) names the
# compiler that made it.
set(ARCHVANE_INSTALLED_BINARIES
  ${CMAKE_INSTALL_BINDIR}/archvane
  ${CMAKE_INSTALL_BINDIR}/macsim
  ${ARCHVANE_INSTALL_PRIVATE_DIR}/tools/nvram
  ${ARCHVANE_INSTALL_PRIVATE_DIR}/Archvane.prefPane/Contents/MacOS/$<TARGET_FILE_NAME:ArchvanePref>)
if(ARCHVANE_PROGRAMS_WITH_PRIVATE_LIBRARY)
  list(APPEND ARCHVANE_INSTALLED_BINARIES
    ${ARCHVANE_INSTALL_PRIVATE_DIR}/private/$<TARGET_FILE_NAME:archvane_platform>)
endif()
if(ARCHVANE_GUI)
  list(APPEND ARCHVANE_INSTALLED_BINARIES ${CMAKE_INSTALL_BINDIR}/archvane-gui)
endif()
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(binary IN ITEMS ${ARCHVANE_INSTALLED_BINARIES})
      execute_process(
        COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${binary}\"
        RESULT_VARIABLE stripped)
      if(NOT stripped EQUAL 0)
        message(FATAL_ERROR \"Cannot remove the .comment section of \${binary}\")
      endif()
    endforeach()
  endif()")

# The package's own papers.
set(ARCHVANE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/archvane)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${ARCHVANE_DOC_DIR})
set(changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND ${ARCHVANE_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  COMMENT "Compressing the changelog")
add_custom_target(archvane_changelog ALL DEPENDS ${changelog})
install(FILES ${changelog} DESTINATION ${ARCHVANE_DOC_DIR})

# The Debian package: `cpack -G DEB` in the build tree. Its dependencies
# come from the programs' own libraries (dpkg-shlibdeps); the private
# platform library is found in the package itself.
set(CPACK_PACKAGE_NAME archvane)
set(CPACK_PACKAGE_VENDOR "The Archvane developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The Archvane developers <archvane@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "kernel architecture preference pane on simulated Macs")
# The long description; CPack puts the summary before it and indents it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Archvane shows which kernel, the 32-bit i386 one or the 64-bit x86_64 one,
an Intel Mac running Mac OS X 10.6 starts next, switches it with an
administrator's rights and restarts the machine. It runs here against
simulated Macs: folders that hold a Mac's files and tools.

This package holds the command-line host archvane, the window archvane-gui,
and macsim, which makes simulated Macs and acts as their tools.")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ${CMAKE_BINARY_DIR}/lib)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
