#!/bin/sh
# Makes, on the Unix side, the trees that the Windows tests cannot make under Wine: two
# directories whose names differ only in case, and trees mapped as the drives R: and S:.
set -eu
fixture=$1
rm -rf "$fixture"
mkdir -p "$fixture/twins/Foo/x" "$fixture/twins/foo/y" "$fixture/drive/a" "$fixture/drive/b/c"
: "${WINEPREFIX:?WINEPREFIX names the Wine prefix the tests run in}"
mkdir -p "$WINEPREFIX/dosdevices"
ln -sfn "$fixture/drive" "$WINEPREFIX/dosdevices/r:"

# Directory loops through links, which Wine lists as directories that are reparse points.
mkdir -p "$fixture/loops/a" "$fixture/loops/x" "$fixture/loops/y"
ln -s .. "$fixture/loops/a/up"
ln -s ../y "$fixture/loops/x/to_y"
ln -s ../x "$fixture/loops/y/to_x"

# A chain deeper than the Windows path limit.
deep="$fixture/deep"
for level in 1 2 3 4 5 6 7 8 9 10; do
  deep="$deep/$(printf 'n%.0s' $(seq 40))"
done
mkdir -p "$deep"

# Names the ANSI calls cannot spell back: trailing dots or a trailing space.
mkdir -p "$fixture/names/dots/in" "$fixture/names/dots../in" "$fixture/names/space /in"

# Directories whose Windows paths ("Z:" and the Unix path) have exactly 257, 258, 259 and 260
# characters: a chain of 40-character names, then one sized from this fixture's own path, named
# after the length it makes.
chain="$fixture/limits"
while [ $((2 + ${#chain} + 41)) -le 216 ]; do
  chain="$chain/$(printf 'd%.0s' $(seq 40))"
done
for length in 257 258 259 260; do
  filler=$((length - (2 + ${#chain}) - 1 - 3))
  mkdir -p "$chain/$length$(printf 'x%.0s' $(seq "$filler"))"
done

# A drive S: mapped to a directory, whose start S:\real has a link up to the directory above the
# drive's root: from there, plain directories lead back into the start.
mkdir -p "$fixture/mapped/top/real/inner"
ln -s ../.. "$fixture/mapped/top/real/up"
ln -sfn "$fixture/mapped/top" "$WINEPREFIX/dosdevices/s:"

# A network share, \\zorvo-server\share, as Wine finds one below dosdevices/unc.
mkdir -p "$fixture/share/dir/a" "$WINEPREFIX/dosdevices/unc/zorvo-server"
ln -sfn "$fixture/share" "$WINEPREFIX/dosdevices/unc/zorvo-server/share"

# A start reached through a link, with links to the directories above its real path.
mkdir -p "$fixture/linked/t/x" "$fixture/linked/t/elsewhere/real/inner" \
  "$fixture/linked/t/elsewhere/other"
ln -s ../elsewhere/real "$fixture/linked/t/x/via"
ln -s .. "$fixture/linked/t/elsewhere/real/up"
ln -s ../.. "$fixture/linked/t/elsewhere/real/u2"

# A start reached through a link whose real path holds a character the code page cannot spell
# (ā beside a, its look-alike), with a link to that look-alike: not a directory above the start.
mkdir -p "$fixture/spelled/ā/real" "$fixture/spelled/a" "$fixture/spelled/x"
ln -s ../ā/real "$fixture/spelled/x/via"
ln -s ../../a "$fixture/spelled/ā/real/to_a"

# A start reached through a link into a directory whose name the code page cannot spell (ā in
# code page 1252), with a link from the start up into that directory: known by its short name.
mkdir -p "$fixture/unspelled/ā/deep/sub" "$fixture/unspelled/ā/sibling/deeper"
ln -s .. "$fixture/unspelled/ā/deep/up"
ln -s ā/deep "$fixture/unspelled/lnk"

# A Unix name that holds a backslash, which Wine lists as it is: a separator on Windows.
mkdir -p "$fixture/backslash/a\\b/c" "$fixture/backslash/plain"
