# The manual page as installed, for the install rules and for the Debian package.
include_guard(GLOBAL)

# Writes `page` (a .gz path): docs/inktyper.1.in (`template`) with PROJECT_VERSION,
# INKTYPER_RELEASE_DATE, INKTYPER_DOC_DIR and INKTYPER_LICENSE_FILE filled in from the caller's
# variables, compressed by `gzip -9n` as Debian wants documents (smallest, and no name or time
# stamp in the header, so the same sources give the same bytes), and readable by all whatever
# mode the checked-out source has.
function(inktyper_write_man_page template page gzip)
  string(REGEX REPLACE "\\.gz$" "" plain "${page}")
  configure_file("${template}" "${plain}" @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  execute_process(COMMAND "${gzip}" -9nf "${plain}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()
