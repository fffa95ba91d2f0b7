#!/bin/sh
# One spare descriptor is enough: the release build (a sanitizer's runtime opens descriptors of
# its own) walks chains, siblings, a link and a chain deep enough to be watched with standard
# input, output and error open and room for one, two or five more, exactly as with no limit.
# Usage: descriptors_test.sh RELEASE_BUILD_DIR; exits 77 (skipped) without that build.
set -u
. "$(dirname "$0")/checks.sh"
use_release_build "$1"
work=$(mktemp -d "${TMPDIR:-/tmp}/zorvo-descriptors-XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/a/b/c/d" "$work/a/e" "$work/f/g" "$work/h"
ln -s ../a/b "$work/f/to_b"
deep=$work/i
for level in $(seq 160); do deep=$deep/d; done
mkdir -p "$deep/x/y" "$deep/z"
expected=$(cd "$work" && "$zorvo" true 2>&1)
# Each directory once, and b, c and d once more through the link.
check "the walk with no limit" "$(printf '%s\n' "$expected" | grep -c '^>> Zorvo >> ')" \
  "$(($(find "$work" -type d | wc -l) + 3))"
for limit in 4 5 8; do
  # Descriptors that whoever ran the test left open would take the room: closed first (a
  # descriptor above the limit takes none).
  found=$(cd "$work" && exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- &&
    prlimit --nofile="$limit:$limit" "$zorvo" true 2>&1)
  status=$?
  check "$limit descriptors: the same walk" "$found" "$expected"
  check "$limit descriptors: status" "$status" 0
done
finish
