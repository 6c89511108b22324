# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) once the install is staged, before it is packed: makes
# the staged tree what Debian ships, and the same bytes from any checkout, at any time and under
# any umask. Told where things are by the CPACK_INKTYPER_* settings of Packaging.cmake.
include("${CPACK_INKTYPER_SOURCE_DIR}/cmake/DebianChangelog.cmake")
include("${CPACK_INKTYPER_SOURCE_DIR}/cmake/ManPage.cmake")

set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
set(usr "${root}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${usr}/${CPACK_INKTYPER_DOC_DIR}")

# The manifest of the user's own install back in place of the staging's (KeepManifest.cmake).
set(manifest "${CPACK_INKTYPER_BINARY_DIR}/install_manifest.txt")
set(kept "${CPACK_TOPLEVEL_DIRECTORY}/kept-install-manifest.txt")
if(EXISTS "${kept}")
  file(RENAME "${kept}" "${manifest}")
else()
  file(REMOVE "${manifest}")
endif()

# Every time stamp in the package is SOURCE_DATE_EPOCH, and so is the date of a changelog entry
# still marked unreleased. When the build does not set it, it is the last commit's time or, in
# a source that is no git checkout (a release tarball), midnight UTC of the release day; cpack
# reads it from this process's environment when it packs.
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(epoch "")
  if(EXISTS "${CPACK_INKTYPER_SOURCE_DIR}/.git")
    find_program(GIT git)
    if(GIT)
      execute_process(COMMAND "${GIT}" -C "${CPACK_INKTYPER_SOURCE_DIR}" log -1 --format=%ct
                      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    inktyper_day_epoch("${CPACK_INKTYPER_RELEASE_DATE}" epoch)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()

# Stripped as Debian strips a program: no symbols, and none of the compilers' .comment and .note
# sections, which lintian counts as unneeded.
file(GLOB programs "${usr}/${CPACK_INKTYPER_BIN_DIR}/*")
foreach(program IN LISTS programs)
  execute_process(COMMAND "${CPACK_INKTYPER_STRIP}" --remove-section=.comment
                          --remove-section=.note "${program}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# Debian's own documents replace LICENSE and CHANGELOG.md: the licence as a machine-readable
# copyright file (lintian counts another licence file as extra), the changelog as a native
# package's changelog.gz. The man page names the copyright file in LICENSE's place.
file(REMOVE "${doc}/LICENSE" "${doc}/CHANGELOG.md")

# In a field's continuation lines each line of the licence is indented by a blank and an empty
# line is written as " .".
file(READ "${CPACK_INKTYPER_SOURCE_DIR}/LICENSE" license)
string(FIND "${license}" "Permission is hereby granted" licenseStart)
string(SUBSTRING "${license}" ${licenseStart} -1 licenseText)
string(STRIP "${licenseText}" licenseText)
string(REPLACE "\n" "\n " licenseText "${licenseText}")
string(REPLACE "\n \n" "\n .\n" licenseText "${licenseText}")
file(WRITE "${doc}/copyright"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: inktyper

Files: *
Copyright: 2026 the inktyper authors
License: Expat
 ${licenseText}
")

# CHANGELOG.md written again entry by entry in Debian's form, signed by the package's maintainer,
# from this version's entry down.
file(READ "${CPACK_INKTYPER_SOURCE_DIR}/CHANGELOG.md" changelog)
inktyper_changelog_through("${changelog}" "${CPACK_PACKAGE_VERSION}" changelog)
inktyper_debian_changelog("${changelog}" "${CPACK_PACKAGE_NAME}" "${CPACK_DEBIAN_PACKAGE_MAINTAINER}"
                          changelog)
file(WRITE "${doc}/changelog" "${changelog}")
execute_process(COMMAND "${CPACK_INKTYPER_GZIP}" -9nf "${doc}/changelog" COMMAND_ERROR_IS_FATAL ANY)

set(PROJECT_VERSION "${CPACK_PACKAGE_VERSION}")
set(INKTYPER_RELEASE_DATE "${CPACK_INKTYPER_RELEASE_DATE}")
set(INKTYPER_DOC_DIR "${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_INKTYPER_DOC_DIR}")
set(INKTYPER_LICENSE_FILE copyright)
inktyper_write_man_page("${CPACK_INKTYPER_SOURCE_DIR}/docs/inktyper.1.in"
                        "${usr}/${CPACK_INKTYPER_MAN_DIR}/man1/inktyper.1.gz" "${CPACK_INKTYPER_GZIP}")

# Folders 0755, the programs 0755 and every other file 0644, whatever umask the tree was built
# and staged under.
file(CHMOD_RECURSE "${root}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
     DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                           WORLD_READ WORLD_EXECUTE)
if(programs)
  file(CHMOD ${programs} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()
