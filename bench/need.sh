# shellcheck shell=bash
# Sourced by the bench scripts: installs a Debian package when a command is missing.
#   need COMMAND PACKAGE
need() {
  command -v "$1" >/dev/null 2>&1 && return 0
  installPackage "$2"
}
#   installPackage PACKAGE
installPackage() {
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  if [ -z "${NEED_UPDATED:-}" ]; then
    $sudo apt-get update
    NEED_UPDATED=yes
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "$1"
}
