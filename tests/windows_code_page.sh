#!/bin/sh
# Zorvo.exe on the code pages of two locales, made here with localedef into the test's own
# folder, each with a Wine prefix of its own. Under a Japanese locale Wine runs the ANSI calls in
# code page 932, where the second byte of many characters (表, 能, ソ, 十) is 0x5C, the separator's
# byte: a name that ends in such a character must still get its separator before the next name,
# and be split as one name, and where the second byte of one character is a letter (ア 83 41, ヂ 83
# 61) two characters stay two. Under a US English one, code page 1252 has no spelling of its own
# for ā, ＼ or ．: a name that holds one is reported as one the code page cannot spell, by its
# missing characters and its short name, never taken for a, a separator or "..". Japanese has none
# for ¥ (0x5C is \), ü, é or 〜. A start whose name cannot be spelled is refused, never walked as
# its look-alike; lengths are counted in characters, where a Japanese character takes two bytes.
# Usage: windows_code_page.sh path/to/Zorvo.exe path/to/probe.exe; exits 77 (skipped) where the
# locales cannot be made.
set -u
exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
probe=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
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
# Runs Zorvo.exe in the Unix directory $1 (under the locale $2, Japanese unless given) with the
# command rem, or with the words after the locale; its output, read back from that code page, in
# $out and $err, LF line ends.
run() {
  directory=$1
  locale=${2:-ja_JP.UTF-8}
  shift $(($# < 2 ? $# : 2))
  [ $# -gt 0 ] || set -- rem
  codePage=CP932
  [ "$locale" = ja_JP.UTF-8 ] || codePage=CP1252
  (cd "$directory" && under "$locale" wine "$exe" "$@" >"$work/out" 2>"$work/err")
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
# The short names are the file system's own: where one is given, it stands as SHORT here.
cannot() { printf "zorvo: cannot examine %s in %s: its name cannot be spelled in the system's code page; its short name is SHORT\n" "$@"; }
shortNames() { printf '%s\n' "$1" | sed 's/; its short name is [^ ;]*$/; its short name is SHORT/'; }
check "Japanese look-alikes reported" "$(shortNames "$err")" \
  "$(cannot '<U+00FC>' "$kroot"; cannot 'a<U+00A5>b' "$kroot")"

# Three names that the code page spells alike are told apart.
apart=$work/apart
mkdir -p "$apart/¥" "$apart/é" "$apart/〜"
aroot='Z:'$(printf '%s' "$apart" | tr / '\\')
run "$apart"
check "unspellable names told apart" "$(shortNames "$err")" \
  "$(cannot '<U+00A5>' "$aroot"; cannot '<U+00E9>' "$aroot"; cannot '<U+301C>' "$aroot")"
check "unspellable names told apart: their short names differ" \
  "$(printf '%s\n' "$err" | sed -n 's/.*; its short name is //p' | sort -u | wc -l)" 3

western=$work/western
mkdir -p "$western/a/x" "$western/ā/y" "$western/a/b" "$western/a＼b/c" "$western/．．/d"
wroot='Z:'$(printf '%s' "$western" | tr / '\\')
run "$western" en_US.UTF-8
check "look-alikes: announcements" "$out" \
  "$(announce "$wroot" "$wroot\\a" "$wroot\\a\\b" "$wroot\\a\\x")"
check "look-alikes: reported" "$(shortNames "$err")" \
  "$(cannot '<U+0101>' "$wroot"; cannot '<U+FF0E><U+FF0E>' "$wroot"; cannot 'a<U+FF3C>b' "$wroot")"
check "look-alikes: status" "$status" 1

# A start that the code page cannot spell is never walked as its look-alike: each beside the
# directory its look-alike names, which holds a file that `del` would take.
starts=$work/starts
mkdir -p "$starts/bf2/ā" "$starts/bf2/a" "$starts/x＼y" "$starts/x/y" "$starts/a¥b" "$starts/a/b" \
  "$starts/Ωmega" "$starts/Omega"
for look in bf2/a x/y a/b Omega; do echo theirs >"$starts/$look/theirs.txt"; done
echo mine >"$starts/bf2/ā/mine.txt"
sroot='Z:'$(printf '%s' "$starts" | tr / '\\')
# start, locale, the start as said
for row in "bf2/ā en_US.UTF-8 bf2\\<U+0101>" "x＼y en_US.UTF-8 x<U+FF3C>y" \
  "a¥b ja_JP.UTF-8 a<U+00A5>b" "Ωmega en_US.UTF-8 <U+03A9>mega"; do
  set -- $row
  run "$starts/$1" "$2" del /q '*.txt'
  check "start $1: nothing announced" "$out" ""
  check "start $1: refused once" "$(shortNames "$err")" \
    "zorvo: cannot determine the current directory: the system's code page cannot spell $sroot\\$3; its short name is SHORT"
  check "start $1: status" "$status" 1
done
check "starts refused: every file kept" "$(cd "$starts" && find . -name '*.txt' | sort | tr '\n' ' ')" \
  "./Omega/theirs.txt ./a/b/theirs.txt ./bf2/a/theirs.txt ./bf2/ā/mine.txt ./x/y/theirs.txt "

# Lengths as Windows counts them, in characters: here each ア is one character of two bytes.
repeat() { printf "%${2}s" '' | sed "s/ /$1/g"; }
lines=$work/lines
mkdir -p "$lines"
lroot='Z:'$(printf '%s' "$lines" | tr / '\\')
kanaLine=$(repeat ア 4500)
run "$lines" ja_JP.UTF-8 echo "$kanaLine"
check "4505 characters in 9005 bytes: cmd.exe runs them" "$out" "$(announce "$lroot"; echo "$kanaLine")"
check "4505 characters in 9005 bytes: status" "$status" 0
run "$lines" ja_JP.UTF-8 echo "$(repeat ア 8200)"
check "8205 characters: nothing announced" "$out" ""
check "8205 characters: refused in characters" "$(printf '%s\n' "$err" | sed 's/: [^ ]*cmd\.exe: /: CMD: /')" \
  "zorvo: cannot run the command in $lroot: CMD: the command line has 8205 characters; cmd.exe takes at most 8191: shorten it, put it in a batch file and run that, or name another interpreter in COMSPEC; no directory below can start it either, so the walk ends here"
# Another interpreter: the probe, made COMSPEC by its own launch.
(cd "$lines" && under ja_JP.UTF-8 wine "$probe" launch "$(printf 'Z:%s' "$exe" | tr / '\\')" \
  "x$(repeat ア 17000)" >"$work/out" 2>"$work/err")
status=$?
check "17001 characters in 34001 bytes with another interpreter: it runs" \
  "$(iconv -f CP932 -t UTF-8 <"$work/out" | tr -d '\r' | grep -v '^drive=\|^line=')" \
  "$(announce "$lroot"; printf 'cwd=%s\n' "$lroot")"
check "17001 characters with another interpreter: status" "$status" 0

# A path of fewer characters than Windows makes current, but of more bytes.
long=$lines/$(repeat ア 40)/$(repeat ア 40)/$(repeat ア 40)/$(repeat ア 40)
mkdir -p "$long"
expected=$(printf '%s' "$lroot" | wc -m)
[ $((expected + 4 * 41)) -le 258 ] || echo "note: the tree's path is too long for the case below"
run "$lines"
check "a path of 258 characters at most, of more bytes: visited" "$(printf '%s\n' "$out" | tail -n 1)" \
  "$(announce "$(printf 'Z:%s' "$long" | tr / '\\')")"
check "a path of fewer characters than bytes: status" "$status" 0
finish
