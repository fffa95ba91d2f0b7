#!/bin/sh
# The Debian package from the release build, as a user gets it: made by cpack, clean for
# lintian, installed with dpkg, zorvo on the PATH walking a small tree, its manual page found,
# and every file gone again after dpkg -r. dpkg works in a scratch root of the test's own, whose
# database starts as a copy of the machine's: the package's dependencies are checked against what
# the machine has, and a zorvo the machine has installed is neither seen nor touched.
# Usage: deb_package_test.sh RELEASE_BUILD_DIR; exits 77 (skipped) without dpkg, cpack or the build.
set -u
build=$1
if ! command -v dpkg >/dev/null || ! command -v cpack >/dev/null; then
  echo "skipped: checking the package needs dpkg and cpack"
  exit 77
fi
if [ ! -f "$build/CPackConfig.cmake" ]; then
  echo "skipped: no release build in $build (cmake --workflow --preset release)"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}"/zorvo-deb-XXXXXX)
trap 'rm -rf "$work"' EXIT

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

# The machine's database less any zorvo of its own; without root dpkg owns the files as the user.
root=$work/root
admin=$root/var/lib/dpkg
mkdir -p "$admin/updates" "$admin/info"
awk -v RS= -v ORS='\n\n' '!/^Package: zorvo\n/' /var/lib/dpkg/status >"$admin/status"
[ -f /var/lib/dpkg/arch ] && cp /var/lib/dpkg/arch "$admin/arch"
as_user=
[ "$(id -u)" -eq 0 ] || as_user=--force-not-root
dpkg_root() { dpkg $as_user --root="$root" "$@"; }

dpkg_root -i "$deb" >"$work/dpkg.log" 2>&1 || cat "$work/dpkg.log"
check "installed" "$(dpkg-query --admindir="$admin" -W -f='${Status} ${Version}' zorvo)" \
  "install ok installed 3.1.0"
check "on the PATH" "$(PATH=$root/usr/bin:$PATH command -v zorvo)" "$root/usr/bin/zorvo"
mkdir -p "$work/w/a/x" "$work/w/a b" "$work/w/a.d" "$work/w/a_c" "$work/w/_z" "$work/w/B"
check "the visiting order's example" "$(cd "$work/w" && PATH=$root/usr/bin:$PATH zorvo true)" \
  "$(printf '>> Zorvo >> %s\n' "$work/w" "$work/w/_z" "$work/w/a" "$work/w/a b" "$work/w/a.d" \
    "$work/w/a/x" "$work/w/a_c" "$work/w/B")"
if command -v man >/dev/null; then
  check "manual page" "$(man -M "$root/usr/share/man" -w zorvo 2>&1)" \
    "$root/usr/share/man/man1/zorvo.1.gz"
else
  echo "skipped: man is not installed"
fi
files=$(dpkg-query --admindir="$admin" -L zorvo | while read -r path; do
  [ -f "$root$path" ] && echo "$root$path"
done)
check "files installed" "$(echo "$files" | wc -l)" "7"
dpkg_root -r zorvo >>"$work/dpkg.log" 2>&1 || cat "$work/dpkg.log"
check "removed" "$(dpkg-query --admindir="$admin" -W -f='${Status}' zorvo 2>/dev/null)" ""
check "no file left" "$(for path in $files; do [ -e "$path" ] && echo "$path"; done)" ""
finish
