#!/bin/sh
# Zorvo.exe on a double-byte code page: Wine under a Japanese locale (made here with localedef,
# into the test's own folder) runs the ANSI calls in code page 932, where the second byte of many
# characters (表, 能, ソ, 十) is 0x5C, the separator's byte. A name that ends in such a character
# must still get its separator before the next name, and be split as one name.
# Usage: windows_code_page.sh path/to/Zorvo.exe; exits 77 (skipped) where the locale cannot be
# made.
set -u
exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/zorvo-code-page-XXXXXX")
prefix=$work/prefix
trap 'WINEPREFIX="$prefix" wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/locale"
if ! command -v localedef >/dev/null || ! command -v iconv >/dev/null ||
  ! localedef -i ja_JP -f UTF-8 "$work/locale/ja_JP.UTF-8" >/dev/null 2>&1; then
  echo "skipped: no Japanese locale can be made here (localedef, the locales package, iconv)"
  exit 77
fi
. "$(dirname "$0")/checks.sh"

japanese() {
  env -u DISPLAY LOCPATH="$work/locale" LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 \
    WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    "$@" </dev/null
}
japanese wineboot -i >/dev/null 2>&1
japanese wineserver -w
check "code page" "$(japanese wine cmd /c 'echo 表' 2>/dev/null | iconv -f CP932 -t UTF-8 | tr -d '\r')" "表"

tree=$work/tree
mkdir -p "$tree/表/x" "$tree/表x" "$tree/能/y" "$tree/ソ"
ln -s .. "$tree/表/up"
root='Z:'$(printf '%s' "$tree" | tr / '\\')
# Runs Zorvo.exe in the Unix directory $1; its output, read back from code page 932, in $out and
# $err, LF line ends.
run() {
  (cd "$1" && japanese wine "$exe" rem >"$work/out" 2>"$work/err")
  status=$?
  out=$(iconv -f CP932 -t UTF-8 <"$work/out" | tr -d '\r')
  err=$(iconv -f CP932 -t UTF-8 <"$work/err" | tr -d '\r')
}
announce() { printf '>> Zorvo >> %s\n' "$@"; }

run "$tree"
check "from the tree's root: announcements" "$out" "$(announce "$root" "$root\\ソ" "$root\\能" \
  "$root\\能\\y" "$root\\表" "$root\\表\\x" "$root\\表x")"
check "from the tree's root: the loop below 表" "$err" \
  "zorvo: skipped $root\\表\\up: it leads back to $root (a directory loop)"
check "from the tree's root: status" "$status" 1

run "$tree/表"
check "from 表: announcements" "$out" "$(announce "$root\\表" "$root\\表\\x")"
check "from 表: the loop to its parent" "$err" \
  "zorvo: skipped $root\\表\\up: it leads back to $root (a directory loop)"
finish
