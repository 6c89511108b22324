# Install rules, `uninstall` and the Debian package: the program, its man page, its bash
# completion, a user's README, the licence, the changelog and the example drawing, laid out as
# GNUInstallDirs says so that `cmake --install` and `cpack -G DEB` agree. A plain install takes
# the documents as they are; what only Debian wants (its copyright file, its changelog.gz) is
# made when cpack builds the package (DebianPackage.cmake).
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
set(INKTYPER_LICENSE_FILE LICENSE)
configure_file(${PROJECT_SOURCE_DIR}/docs/inktyper.1.in ${PROJECT_BINARY_DIR}/inktyper.1 @ONLY)
install(CODE "
  include([[${CMAKE_CURRENT_LIST_DIR}/ManPage.cmake]])
  set(PROJECT_VERSION [[${PROJECT_VERSION}]])
  set(INKTYPER_RELEASE_DATE [[${INKTYPER_RELEASE_DATE}]])
  set(INKTYPER_DOC_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\")
  set(INKTYPER_LICENSE_FILE LICENSE)
  set(installed \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/inktyper.1.gz\")
  message(STATUS \"Installing: \$ENV{DESTDIR}\${installed}\")
  inktyper_write_man_page([[${PROJECT_SOURCE_DIR}/docs/inktyper.1.in]] \"\$ENV{DESTDIR}\${installed}\"
                          [[${INKTYPER_GZIP}]])
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${installed}\")
")

# The README as a user reads it: the blocks between "<!-- developers -->" and
# "<!-- /developers -->" (building, testing, the source's layout) are left out,
# so the installed copy names nothing that is not installed, and the blocks
# kept for users in comments are shown.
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
# What the source's README shows a reader of the source tree is, for a user,
# the text kept in a comment between "<!-- installed:" and ":installed -->":
# the same run on the installed drawing.
string(REPLACE "<!-- installed:\n" "" userReadme "${userReadme}")
string(REPLACE ":installed -->\n" "" userReadme "${userReadme}")
file(WRITE ${docsBuildDir}/README.md "${userReadme}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
install(FILES ${docsBuildDir}/README.md ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# bash-completion loads a command's completion the first time it is completed, from the
# completions folder of its own installation or from one under the prefix the command was
# installed in (~/.local/share/bash-completion/completions for ~/.local/bin). So the file goes
# to the system's folder (pkg-config bash-completion) when that lies under the install prefix,
# as it does for a package built for /usr, and to share/bash-completion/completions under the
# prefix otherwise.
set(INKTYPER_BASH_COMPLETION_DIR ""
    CACHE STRING "Folder of the bash completion, relative to the prefix (empty: found as described in cmake/Packaging.cmake)")
set(completionsDir "${INKTYPER_BASH_COMPLETION_DIR}")
if(completionsDir STREQUAL "")
  set(completionsDir ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_get_variable(systemCompletionsDir bash-completion completionsdir)
    if(IS_ABSOLUTE "${systemCompletionsDir}")
      cmake_path(IS_PREFIX CMAKE_INSTALL_PREFIX "${systemCompletionsDir}" NORMALIZE underPrefix)
      if(underPrefix)
        file(RELATIVE_PATH completionsDir ${CMAKE_INSTALL_PREFIX} ${systemCompletionsDir})
      endif()
    endif()
  endif()
endif()
install(FILES ${PROJECT_SOURCE_DIR}/completion/inktyper.bash DESTINATION ${completionsDir}
        RENAME inktyper)
set(INKTYPER_COMPLETION_FILE ${completionsDir}/inktyper)  # for the install tests

# `cmake --build build --target uninstall` removes what the last install from this build
# wrote, as install_manifest.txt lists it.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${PROJECT_BINARY_DIR}/install_manifest.txt
          -DDOC_DIR=${CMAKE_INSTALL_DOCDIR} -P ${CMAKE_CURRENT_LIST_DIR}/Uninstall.cmake
  VERBATIM)


set(CPACK_PACKAGE_NAME inktyper)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "${INKTYPER_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${INKTYPER_PACKAGE_MAINTAINER}")
# CPack writes the summary as the Description field's first line and indents these lines below it.
set(CPACK_PACKAGE_DESCRIPTION "inktyper reads an image, such as a scanned drawing, a diagram or a photo,
and prints it as a picture made of text: asterisks and blanks, braille dots
or ASCII characters chosen by the shape of the strokes in each cell, scaled
to the number of characters across and down that you ask for. It reads PCX
of every depth and netpbm's formats itself, and PNG, JPEG and TIFF through
libspng, libjpeg-turbo and libtiff, each loaded only when a file of its
format is read.")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps works out the Depends field from what the binary loads: the C library.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries the readers open with dlopen are no link of it: each one built in is recommended.
set(recommends "")
foreach(reader IN ITEMS PNG:libspng0 JPEG:libjpeg62-turbo TIFF:libtiff6)
  string(REPLACE ":" ";" pair "${reader}")
  list(GET pair 0 format)
  list(GET pair 1 package)
  if(INKTYPER_READS_${format})
    list(APPEND recommends ${package})
  endif()
endforeach()
list(JOIN recommends ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
# The staged install is made Debian's before it is packed (stripped, the Debian-only documents
# written, modes and time stamps settled): DebianPackage.cmake, told where things are by these.
# The staging install would overwrite the manifest of a user's install: KeepManifest.cmake
# keeps it aside first.
set(CPACK_INSTALL_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/KeepManifest.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianPackage.cmake)
# cpack writes the .deb's own members with modes from its umask: DebianArchive.cmake settles them.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianArchive.cmake)
set(CPACK_INKTYPER_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_INKTYPER_BINARY_DIR ${PROJECT_BINARY_DIR})
set(CPACK_INKTYPER_RELEASE_DATE ${INKTYPER_RELEASE_DATE})
set(CPACK_INKTYPER_BIN_DIR ${CMAKE_INSTALL_BINDIR})
set(CPACK_INKTYPER_MAN_DIR ${CMAKE_INSTALL_MANDIR})
set(CPACK_INKTYPER_DOC_DIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_INKTYPER_GZIP ${INKTYPER_GZIP})
set(CPACK_INKTYPER_STRIP ${CMAKE_STRIP})

include(CPack)
# The source tarball is `make dist`'s (git archive of a commit), the only one: CPack's source
# package would pack whatever lies in the tree, builds included, so its configuration and the
# package_source target it brings are not made.
file(REMOVE ${PROJECT_BINARY_DIR}/CPackSourceConfig.cmake)
