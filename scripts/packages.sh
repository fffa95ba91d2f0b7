# Sourced by the scripts: installs missing Debian packages where that is possible, and otherwise
# says which ones to install.

apt_updated=false

missing_packages() {
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$' ||
      printf '%s\n' "$package"
  done
}

require_packages() {
  local missing
  missing=$(missing_packages "$@")
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
    echo "Please install these packages first:" $missing >&2
    exit 1
  fi
  if ! $apt_updated; then
    apt-get update -qq -o DPkg::Lock::Timeout=300
    apt_updated=true
  fi
  # Another installation may hold the package database: wait for it rather than fail.
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=300 $missing
}

require_architecture() {
  dpkg --print-foreign-architectures | grep -qx "$1" && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Please add the $1 architecture first: dpkg --add-architecture $1" >&2
    exit 1
  fi
  dpkg --add-architecture "$1"
  apt_updated=false
}
