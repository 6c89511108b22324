# Install rules and the Debian package: the program, its man page, a user's
# README, the licence, the changelog and the example drawing, laid out as
# GNUInstallDirs says so that `cmake --install` and `cpack -G DEB` agree.
include(GNUInstallDirs)
# Debian wants documents compressed with `gzip -9n`: smallest, and no name or
# time stamp in the header, so the same sources give the same bytes.
find_program(INKTYPER_GZIP gzip REQUIRED)
set(INKTYPER_PACKAGE_MAINTAINER "inktyper developers <inktyper@example.org>"
    CACHE STRING "Maintainer field of the Debian package: a name and an address in angle brackets")
set(docsBuildDir ${PROJECT_BINARY_DIR}/installed-docs)
set(examplesDir ${CMAKE_INSTALL_DOCDIR}/examples)

install(TARGETS inktyper RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/samples/drawing.pcx DESTINATION ${examplesDir})

# The man page names the installed drawing and licence by their full paths. The
# build tree's copy (read by the tests and by `man build/inktyper.1`) names
# them under the configured prefix; the installed copy is written when
# installing, once the prefix is settled: cpack installs under /usr, `cmake
# --install --prefix DIR` under DIR.
set(INKTYPER_DOC_DIR ${CMAKE_INSTALL_FULL_DOCDIR})
configure_file(${PROJECT_SOURCE_DIR}/docs/inktyper.1.in ${PROJECT_BINARY_DIR}/inktyper.1 @ONLY)
install(CODE "
  set(PROJECT_VERSION [[${PROJECT_VERSION}]])
  set(INKTYPER_DOC_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\")
  set(installed \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/inktyper.1\")
  set(page \"\$ENV{DESTDIR}\${installed}\")
  message(STATUS \"Installing: \${page}.gz\")
  # Readable by all whatever mode the source tree's copy was checked out with.
  configure_file([[${PROJECT_SOURCE_DIR}/docs/inktyper.1.in]] \"\${page}\" @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  execute_process(COMMAND [[${INKTYPER_GZIP}]] -9nf \"\${page}\" COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${installed}.gz\")
")

# The README as a user reads it: the blocks between "<!-- developers -->" and
# "<!-- /developers -->" (building, testing, the source's layout) are left out,
# so the installed copy names nothing that is not installed.
include(${CMAKE_CURRENT_LIST_DIR}/SplitText.cmake)
file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
inktyper_split_at("${readme}" "<!-- developers -->" userReadme readme inBlock)
while(inBlock)
  inktyper_split_at("${readme}" "<!-- /developers -->" block readme closed)
  if(NOT closed)
    message(FATAL_ERROR "README.md: a <!-- developers --> block is never closed")
  endif()
  string(REGEX REPLACE "^\n" "" readme "${readme}")
  inktyper_split_at("${readme}" "<!-- developers -->" kept readme inBlock)
  string(APPEND userReadme "${kept}")
endwhile()
file(WRITE ${docsBuildDir}/README.md "${userReadme}")

# The licence as a machine-readable Debian copyright file, its text taken from
# LICENSE: in a field's continuation lines each line is indented by a blank and
# an empty line is written as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(FIND "${license}" "Permission is hereby granted" licenseStart)
string(SUBSTRING "${license}" ${licenseStart} -1 licenseText)
string(STRIP "${licenseText}" licenseText)
string(REPLACE "\n" "\n " licenseText "${licenseText}")
string(REPLACE "\n \n" "\n .\n" licenseText "${licenseText}")
file(WRITE ${docsBuildDir}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: inktyper

Files: *
Copyright: 2026 the inktyper authors
License: Expat
 ${licenseText}
")

# A native package's changelog is changelog.gz, in Debian's form: CHANGELOG.md
# written again entry by entry.
include(${CMAKE_CURRENT_LIST_DIR}/DebianChangelog.cmake)
file(READ ${PROJECT_SOURCE_DIR}/CHANGELOG.md changelog)
inktyper_debian_changelog("${changelog}" inktyper "${INKTYPER_PACKAGE_MAINTAINER}" changelog)
file(WRITE ${docsBuildDir}/changelog "${changelog}")
execute_process(COMMAND ${INKTYPER_GZIP} -9n -c ${docsBuildDir}/changelog
                OUTPUT_FILE ${docsBuildDir}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
             ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
install(FILES ${docsBuildDir}/README.md ${docsBuildDir}/copyright ${docsBuildDir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})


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
# dpkg-shlibdeps works out the Depends field from what the binary loads: the C library.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Debian ships binaries stripped; the symbols stay in the build tree's copy.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)

include(CPack)
