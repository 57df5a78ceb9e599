# Installation: the program, both shared libraries with versioned names,
# the three public headers, pkg-config files and the manual page.
include(GNUInstallDirs)

set(OSSEL_SOVERSION 1)
set_target_properties(osselcore sealkit PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${OSSEL_SOVERSION})
# The installed program finds the installed library wherever the prefix is.
set_target_properties(osselcli PROPERTIES
  INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")

install(TARGETS osselcli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS osselcore sealkit
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES
  "${CMAKE_SOURCE_DIR}/optlib/tagopt.h"
  "${CMAKE_SOURCE_DIR}/optimizer/ossel.h"
  "${CMAKE_SOURCE_DIR}/sealkit/sealkit.h"
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The pkg-config files find the prefix from where they are installed, so
# the tree can be installed under any prefix (cmake --install --prefix).
file(RELATIVE_PATH OSSEL_PC_UP "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" OSSEL_PC_UP "${OSSEL_PC_UP}")
foreach(pc osselcore sealkit)
  configure_file("${CMAKE_SOURCE_DIR}/cmake/${pc}.pc.in" "${CMAKE_BINARY_DIR}/${pc}.pc" @ONLY)
  install(FILES "${CMAKE_BINARY_DIR}/${pc}.pc" DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

install(FILES "${CMAKE_SOURCE_DIR}/cli/osselcli.1" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The batch program runs the osselcli installed beside it.
if(TARGET osselbatch)
  install(TARGETS osselbatch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
