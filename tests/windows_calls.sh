#!/bin/sh
# What a directory costs Zorvo.exe, counted in the calls that Wine's relay trace shows: entering a
# directory (SetCurrentDirectoryA), asking what it is (NtQueryVolumeInformationFile, which every
# identity takes, GetFileInformationByHandle's too) and writing its lines (WriteFile). Each
# directory of a chain must cost as many of them as one near the top, not one a level above it or
# a character of its path: the difference between a chain of 24 and one of 8, over the 16
# directories more, stays within two calls of each kind (four writes: here a directory has two
# lines, its announcement and the report that nothing could run). No interpreter starts (cmd.exe,
# which starts Zorvo, takes COMSPEC and PATH away), so that every call counted is the walk's.
# Usage: windows_calls.sh path/to/Zorvo.exe; exits 77 (skipped) where Wine traces no calls.
set -u
exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
. "$(dirname "$0")/checks.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/zorvo-calls-XXXXXX")
trap 'rm -rf "$work"' EXIT
windowsExe="Z:$(printf '%s' "$exe" | tr / '\\')"
# calls N: makes a chain of N directories below a start and prints the calls of a walk from that
# start: "ENTERED QUERIED WRITTEN".
calls() {
  start=$work/chain$1
  path=$start
  for _ in $(seq "$1"); do path=$path/d; done
  mkdir -p "$path"
  (cd "$start" && WINEDEBUG=+relay wine cmd /c \
    "set PATH=Z:\\nowhere&& set COMSPEC=Z:\\nowhere\\none.exe&& $windowsExe rem" \
    2>&1 >/dev/null </dev/null) |
    awk '/Call KERNEL32\.SetCurrentDirectoryA\(/ { entered++ }
         /Call ntdll\.NtQueryVolumeInformationFile\(/ { queried++ }
         /Call KERNEL32\.WriteFile\(/ { written++ }
         END { print entered + 0, queried + 0, written + 0 }'
}
read -r entered8 queried8 written8 <<EOF2
$(calls 8)
EOF2
read -r entered24 queried24 written24 <<EOF2
$(calls 24)
EOF2
if [ "$entered8" -eq 0 ]; then
  echo "skipped: Wine traced no call of Zorvo.exe's (WINEDEBUG=+relay)"
  exit 77
fi
echo "chain of 8: $entered8 entered, $queried8 queried, $written8 written;" \
  "chain of 24: $entered24 entered, $queried24 queried, $written24 written"
# The count where it is more than the bound, so that a failure says by how much.
within() { if [ "$1" -le "$2" ]; then echo "at most $2"; else echo "$1"; fi; }
check "SetCurrentDirectoryA calls of 16 directories more, at any depth" \
  "$(within $((entered24 - entered8)) 32)" "at most 32"
check "NtQueryVolumeInformationFile calls of 16 directories more, at any depth" \
  "$(within $((queried24 - queried8)) 32)" "at most 32"
check "WriteFile calls of 16 directories more, at any depth" \
  "$(within $((written24 - written8)) 64)" "at most 64"
finish
