# Run by cpack before it stages the install. The staging install writes this build's
# install_manifest.txt anew, listing the package's /usr paths; `uninstall` would then remove
# those from the system. So the manifest of the user's last install is kept aside here, and
# DebianPackage.cmake puts it back (or removes the staging's, when there was none).
set(manifest "${CPACK_INKTYPER_BINARY_DIR}/install_manifest.txt")
set(kept "${CPACK_TOPLEVEL_DIRECTORY}/kept-install-manifest.txt")
file(REMOVE "${kept}")
if(EXISTS "${manifest}")
  file(COPY_FILE "${manifest}" "${kept}")
endif()
