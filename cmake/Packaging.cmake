# Install rules and the Debian package: the program, its man page and the README,
# laid out as GNUInstallDirs says so that `cmake --install` and `cpack -G DEB` agree.
include(GNUInstallDirs)

install(TARGETS inktyper RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The man page takes its version from the project, like the program.
configure_file(${PROJECT_SOURCE_DIR}/docs/inktyper.1.in ${PROJECT_BINARY_DIR}/inktyper.1 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/inktyper.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(INKTYPER_PACKAGE_MAINTAINER "inktyper developers <inktyper@example.org>"
    CACHE STRING "Maintainer field of the Debian package: a name and an address in angle brackets")

set(CPACK_PACKAGE_NAME inktyper)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "${INKTYPER_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${INKTYPER_PACKAGE_MAINTAINER}")
# CPack writes the summary as the Description field's first line and indents these lines below it.
set(CPACK_PACKAGE_DESCRIPTION "inktyper reads a black-and-white PCX image (1 bit per pixel, 1 plane),
such as a scanned drawing, and prints it as a picture made of asterisks and
blanks, scaled to the number of characters across and down that you ask for.")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps works out the C and C++ runtime the binary links against.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)

include(CPack)
