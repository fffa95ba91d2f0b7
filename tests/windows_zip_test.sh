#!/bin/sh
# The Windows zip from the windows build: made by cpack, holding exactly Zorvo.exe, a README.txt
# and the licence (LICENSE.txt) in CR LF, and an exe that passes the resource check.
# Usage: windows_zip_test.sh WINDOWS_BUILD_DIR; exits 77 (skipped) without unzip.
set -u
build=$1
command -v unzip >/dev/null || { echo "skipped: no unzip"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}"/zorvo-zip-XXXXXX)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/checks.sh"
(cd "$build" && cpack -G ZIP -B "$work/out") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
zip=$work/out/Zorvo-3.1-win32.zip
check "package file" "$(ls "$work/out"/*.zip)" "$zip"
check "files" "$(unzip -Z1 "$zip" | sort | tr '\n' ' ')" "LICENSE.txt README.txt Zorvo.exe "
mkdir "$work/unpacked"
unzip -q "$zip" -d "$work/unpacked"
readme=$work/unpacked/README.txt
check "README.txt ends every line in CR LF" \
  "$(grep -c "$(printf '\r')\$" "$readme") of $(wc -l <"$readme")" "$(wc -l <"$readme") of $(wc -l <"$readme")"
check "README.txt tells how to quote" "$(grep -c 'reaches cmd as' "$readme")" "1"
licence=$work/unpacked/LICENSE.txt
check "LICENSE.txt ends every line in CR LF" \
  "$(grep -c "$(printf '\r')\$" "$licence") of $(wc -l <"$licence")" "$(wc -l <"$licence") of $(wc -l <"$licence")"
check "LICENSE.txt is the licence of the Debian package" \
  "$(tr -d '\r' <"$licence" | cmp - "$(dirname "$0")/../packaging/copyright" && echo same)" "same"
if sh "$(dirname "$0")/check_resources.sh" "$work/unpacked/Zorvo.exe" >"$work/resources.log"; then
  check "the exe passes the resource check" "passed" "passed"
else
  cat "$work/resources.log"
  check "the exe passes the resource check" "failed" "passed"
fi
finish
