# SPDX-License-Identifier: GPL-3.0-or-later
# Where cmake --install lays things out under the prefix (see Install.cmake),
# as the programs need to know it: they find the bundle, the private library
# and their shared files from their own folder ($ORIGIN), so the prefix can be
# moved or unpacked anywhere.
include(GNUInstallDirs)

set(ARCHVANE_INSTALL_PRIVATE_DIR ${CMAKE_INSTALL_LIBDIR}/archvane)
file(RELATIVE_PATH ARCHVANE_BIN_TO_PRIVATE /${CMAKE_INSTALL_BINDIR} /${ARCHVANE_INSTALL_PRIVATE_DIR})
file(RELATIVE_PATH ARCHVANE_BIN_TO_SHARE /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_DATADIR})
# The programs look for share/archvane one folder up from bin/, as in the
# build tree.
if(NOT ARCHVANE_BIN_TO_SHARE STREQUAL "../share")
  message(FATAL_ERROR "The programs find their shared files in ../share from ${CMAKE_INSTALL_BINDIR}; "
                      "CMAKE_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR} is elsewhere")
endif()

