#!/bin/sh
# Zorvo.exe on the code pages of two locales, made here with localedef into the test's own
# folder, each with a Wine prefix of its own. Under a Japanese locale Wine runs the ANSI calls in
# code page 932, where the second byte of many characters (表, 能, ソ, 十) is 0x5C, the separator's
# byte: a name that ends in such a character must still get its separator before the next name,
# and be split as one name, and where the second byte of one character is a letter (ア 83 41, ヂ 83
# 61) two characters stay two. Under a US English one, code page 1252 has no spelling of its own
# for ā, ＼ or ．: a name that holds one is reported as one the code page cannot spell, never taken
# for a, a separator or "..". Japanese has none for ¥ (0x5C is \) or ü.
# Usage: windows_code_page.sh path/to/Zorvo.exe; exits 77 (skipped) where the locales cannot be
# made.
set -u
exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/zorvo-code-page-XXXXXX")
trap 'for p in "$work"/prefix-*; do WINEPREFIX="$p" wineserver -k 2>/dev/null; done; rm -rf "$work"' EXIT
mkdir -p "$work/locale"
if ! command -v localedef >/dev/null || ! command -v iconv >/dev/null ||
  ! localedef -i ja_JP -f UTF-8 "$work/locale/ja_JP.UTF-8" >/dev/null 2>&1 ||
  ! localedef -i en_US -f UTF-8 "$work/locale/en_US.UTF-8" >/dev/null 2>&1; then
  echo "skipped: the locales cannot be made here (localedef, the locales package, iconv)"
  exit 77
fi
. "$(dirname "$0")/checks.sh"

# under LOCALE COMMAND...: runs COMMAND under LOCALE with that locale's own Wine prefix.
under() {
  locale=$1
  shift
  env -u DISPLAY LOCPATH="$work/locale" LANG="$locale" LC_ALL="$locale" \
    WINEPREFIX="$work/prefix-$locale" WINEARCH=win32 WINEDEBUG=-all \
    WINEDLLOVERRIDES="mscoree,mshtml=" "$@" </dev/null
}
japanese() { under ja_JP.UTF-8 "$@"; }
for locale in ja_JP.UTF-8 en_US.UTF-8; do
  under "$locale" wineboot -i >/dev/null 2>&1
  under "$locale" wineserver -w
done
check "code page" "$(japanese wine cmd /c 'echo 表' 2>/dev/null | iconv -f CP932 -t UTF-8 | tr -d '\r')" "表"

tree=$work/tree
mkdir -p "$tree/表/x" "$tree/表x" "$tree/能/y" "$tree/ソ"
kana=$work/kana
mkdir -p "$kana/ア" "$kana/ヂ" "$kana/a/b" "$kana/a¥b" "$kana/ü"
ln -s .. "$tree/表/up"
root='Z:'$(printf '%s' "$tree" | tr / '\\')
# Runs Zorvo.exe in the Unix directory $1 (under the locale $2, Japanese unless given); its
# output, read back from that code page, in $out and $err, LF line ends.
run() {
  locale=${2:-ja_JP.UTF-8}
  codePage=CP932
  [ "$locale" = ja_JP.UTF-8 ] || codePage=CP1252
  (cd "$1" && under "$locale" wine "$exe" rem >"$work/out" 2>"$work/err")
  status=$?
  out=$(iconv -f "$codePage" -t UTF-8 <"$work/out" | tr -d '\r')
  err=$(iconv -f "$codePage" -t UTF-8 <"$work/err" | tr -d '\r')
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

kroot='Z:'$(printf '%s' "$kana" | tr / '\\')
run "$kana"
check "two characters alike but for a letter's byte: both visited" "$out" \
  "$(announce "$kroot" "$kroot\\a" "$kroot\\a\\b" "$kroot\\ア" "$kroot\\ヂ")"
cannot() { printf "zorvo: cannot examine %s in %s: its name cannot be spelled in the system's code page\n" "$@"; }
check "Japanese look-alikes reported" "$err" "$(cannot '?' "$kroot"; cannot 'a?b' "$kroot")"

western=$work/western
mkdir -p "$western/a/x" "$western/ā/y" "$western/a/b" "$western/a＼b/c" "$western/．．/d"
wroot='Z:'$(printf '%s' "$western" | tr / '\\')
run "$western" en_US.UTF-8
check "look-alikes: announcements" "$out" \
  "$(announce "$wroot" "$wroot\\a" "$wroot\\a\\b" "$wroot\\a\\x")"
check "look-alikes: reported" "$err" "$(cannot '?' "$wroot"; cannot '??' "$wroot"; cannot 'a?b' "$wroot")"
check "look-alikes: status" "$status" 1
finish
