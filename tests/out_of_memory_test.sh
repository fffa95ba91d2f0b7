#!/bin/sh
# Running out of memory, as a user meets it: the release build (the sanitizers' builds cannot
# run under a small address space) on a directory of 20,000 long names, with `ulimit -v` from
# too little to enough. Every run that runs out says where the walk stopped, and ends with
# status 1.
# Usage: out_of_memory_test.sh RELEASE_BUILD_DIR; exits 77 (skipped) without that build.
set -u
. "$(dirname "$0")/checks.sh"
use_release_build "$1"
work=$(mktemp -d "${TMPDIR:-/tmp}/zorvo-memory-XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir "$work/big"
long=$(printf '%0200d' 0)
(cd "$work/big" && seq -f "d%05g$long" 0 19999 | xargs mkdir)
ran_out=0
for limit in 8000 10000 12000 14000 16000 18000; do
  # A walk that got past the listing ends at its first subdirectory: only the listing matters.
  err=$( (cd "$work/big" && ulimit -v "$limit" &&
    "$zorvo" "[ \"\$PWD\" = '$work/big' ] || kill -KILL \$PPID" 2>&1 >/dev/null) 2>/dev/null)
  status=$?
  if [ -n "$err" ]; then
    ran_out=$((ran_out + 1))
    check "$limit KiB: says where it stopped" "$err" \
      "zorvo: out of memory: the walk stopped at $work/big"
    check "$limit KiB: status" "$status" 1
  fi
done
check "memory ran out at some limit" "$([ "$ran_out" -gt 0 ] && echo yes)" yes

# From too little to load the program up to enough to run it: where loading succeeds, the run
# either works or says that memory ran out, with status 1; it never aborts.
mkdir "$work/small"
unexpected=
said=0
limit=2000
while [ "$limit" -le 12000 ]; do
  err=$( (cd "$work/small" && ulimit -v "$limit" && "$zorvo" true 2>&1 >/dev/null) 2>/dev/null)
  status=$?
  case "$status:$err" in
  # The loader's own, before the program runs: a library it cannot map, no room for the
  # thread's storage, or none for what it sets up once the libraries are relocated.
  127:*"error while loading shared libraries"*) ;;
  127:*"cannot allocate TLS data structures for initial thread"*) ;;
  "127:out of memory") ;;
  0:) ;;
  "1:zorvo: out of memory"*) said=$((said + 1)) ;;
  *) unexpected="$unexpected
$limit KiB: status $status: $err" ;;
  esac
  limit=$((limit + 20))
done
check "every start in a small address space ends as said" "$unexpected" ""
# Between a loader that fails and a program that runs lies a window some 70 KiB wide: a step of
# 20 KiB lands in it, or the limits no longer reach the program's own handling.
echo "(ran out of memory while starting at $said of the limits tried)"
check "memory ran out while starting at some limit" "$([ "$said" -gt 0 ] && echo yes)" yes
finish
