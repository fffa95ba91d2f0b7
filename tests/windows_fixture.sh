#!/bin/sh
# Makes, on the Unix side, the trees that the Windows tests cannot make under Wine: two
# directories whose names differ only in case, and a tree mapped as the drive R:.
set -eu
fixture=$1
rm -rf "$fixture"
mkdir -p "$fixture/twins/Foo/x" "$fixture/twins/foo/y" "$fixture/drive/a" "$fixture/drive/b/c"
: "${WINEPREFIX:?WINEPREFIX names the Wine prefix the tests run in}"
mkdir -p "$WINEPREFIX/dosdevices"
ln -sfn "$fixture/drive" "$WINEPREFIX/dosdevices/r:"
