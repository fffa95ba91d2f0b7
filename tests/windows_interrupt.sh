#!/bin/sh
# Ctrl-C reaching Zorvo.exe under Wine, with a real console: Wine makes one when it runs in a
# pseudo-terminal, which script(1) gives it. The command in b sends Ctrl-C to the console, ignores
# it itself and ends a moment later; Zorvo must wait for it, start nothing after it, and end with
# the status of a program ended by Ctrl-C (0xC000013A, of which a Unix parent sees the low byte).
# Usage: windows_interrupt.sh path/to/Zorvo.exe path/to/probe.exe; exits 77 (skipped) without
# script(1).
set -u
exe=$1
probe=$2
command -v script >/dev/null || { echo "skipped: no script(1) to give Wine a console"; exit 77; }
work=$(mktemp -d /tmp/zorvo-interrupt-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/a" "$work/tree/b" "$work/tree/c"
windows() { printf 'Z:%s' "$1" | tr / '\\'; }
root=$(windows "$work/tree")
expected=$(printf '>> Zorvo >> %s\n' "$root" "$root\\a" "$root\\b")
expectedLog=$(printf 'ran %s\n' "$root" "$root\\a" "$root\\b"; echo "received Ctrl-C, finished")

failures=0
runs=${ZORVO_INTERRUPT_RUNS:-20}
cd "$work/tree"
for run in $(seq "$runs"); do
  rm -f "$work/log"
  # script's own input is closed: nothing is typed. Zorvo's output goes to a file, past the
  # console's rendering.
  script -qec "wine '$probe' launch '$(windows "$exe")' interrupt-in b '$(windows "$work/log")' \
    >'$work/out'" /dev/null </dev/null >/dev/null 2>&1
  status=$?
  announced=$(tr -d '\r' <"$work/out")
  problems=""
  [ "$status" -eq 58 ] || problems="$problems status $status;"
  [ "$announced" = "$expected" ] || problems="$problems announced: $announced;"
  logged=$(tr -d '\r' <"$work/log" 2>/dev/null)
  [ "$logged" = "$expectedLog" ] || problems="$problems ran: $logged;"
  if [ -n "$problems" ]; then
    printf 'FAILED: run %s:%s\n' "$run" "$problems"
    failures=$((failures + 1))
  fi
done
echo "$((runs - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
