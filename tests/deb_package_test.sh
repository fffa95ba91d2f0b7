#!/bin/sh
# The Debian package from the release build, as a user gets it: made by cpack, clean for
# lintian, installed with dpkg, zorvo on the PATH running the README's example, its manual page
# found, and every file gone again after dpkg -r.
# Usage: deb_package_test.sh RELEASE_BUILD_DIR; exits 77 (skipped) where the package cannot be
# installed (not root, no dpkg, or a zorvo package already installed).
set -u
build=$1
if [ "$(id -u)" -ne 0 ] || ! command -v dpkg >/dev/null || ! command -v cpack >/dev/null; then
  echo "skipped: installing a package needs root, dpkg and cpack"
  exit 77
fi
if dpkg-query -W -f='${Status}' zorvo 2>/dev/null | grep -q 'install ok installed'; then
  echo "skipped: a zorvo package is installed already"
  exit 77
fi
if [ ! -f "$build/CPackConfig.cmake" ]; then
  echo "skipped: no release build in $build (cmake --workflow --preset release)"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}"/zorvo-deb-XXXXXX)
installed=false
trap '$installed && dpkg -r zorvo >/dev/null 2>&1; rm -rf "$work"' EXIT

. "$(dirname "$0")/checks.sh"

(cd "$build" && cpack -G DEB -B "$work/out") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb=$work/out/zorvo_3.1.0_$(dpkg --print-architecture).deb
check "package file" "$(ls "$work/out"/*.deb)" "$deb"
check "files" "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort | tr '\n' ' ')" \
  "./usr/bin/zorvo ./usr/share/bash-completion/completions/zorvo ./usr/share/doc/zorvo/changelog.gz ./usr/share/doc/zorvo/copyright ./usr/share/fish/vendor_completions.d/zorvo.fish ./usr/share/man/man1/zorvo.1.gz ./usr/share/zsh/vendor-completions/_zorvo "
check "fields" "$(dpkg-deb -f "$deb" Package Version Section Maintainer | tr '\n' ';')" \
  "Package: zorvo;Version: 3.1.0;Section: utils;Maintainer: Zorvo developers <zorvo-devel@example.org>;"
check "dependencies computed from the binary" \
  "$(dpkg-deb -f "$deb" Depends | grep -c 'libc6 (>= ')" "1"
if command -v lintian >/dev/null; then
  # Errors and warnings; lintian's notes on running as root are not about the package.
  check "lintian" "$(lintian "$deb" 2>/dev/null | grep -E '^[EW]: ')" ""
else
  echo "skipped: lintian is not installed"
fi

dpkg -i "$deb" >"$work/dpkg.log" 2>&1 && installed=true
check "installed" "$installed" "true"
check "on the PATH" "$(command -v zorvo)" "/usr/bin/zorvo"
mkdir -p "$work/w/a/x" "$work/w/a b" "$work/w/a.d" "$work/w/a_c" "$work/w/_z" "$work/w/B"
check "the README's example" "$(cd "$work/w" && zorvo true)" "$(printf '>> Zorvo >> %s\n' \
  "$work/w" "$work/w/_z" "$work/w/a" "$work/w/a b" "$work/w/a.d" "$work/w/a/x" "$work/w/a_c" \
  "$work/w/B")"
if command -v man >/dev/null; then
  check "manual page" "$(man -w zorvo 2>&1)" "/usr/share/man/man1/zorvo.1.gz"
else
  echo "skipped: man is not installed"
fi
files=$(dpkg -L zorvo | while read -r path; do [ -f "$path" ] && echo "$path"; done)
dpkg -r zorvo >>"$work/dpkg.log" 2>&1 && installed=false
check "removed" "$installed" "false"
check "no file left" "$(for path in $files; do [ -e "$path" ] && echo "$path"; done)" ""
finish
