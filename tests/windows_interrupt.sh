#!/bin/sh
# Ctrl-C reaching Zorvo.exe under Wine, with a real console: Wine makes one when it runs in a
# pseudo-terminal, which script(1) gives it. The command in b sends Ctrl-C to the console; Zorvo
# must wait for it, start nothing after it, and end with the status of a program ended by Ctrl-C
# (0xC000013A, of which a Unix parent sees the low byte). ZORVO_INTERRUPT_RUNS runs (10) of each
# kind of command in ZORVO_INTERRUPT_KINDS: by default one that ignores Ctrl-C and ends a moment
# later, and one that Ctrl-C ends at once with the status Windows gives (often before Zorvo's own
# handler has run). For measuring there are two more, which end at once with status 0, so that
# only Zorvo's handler can tell, and it may come late: cmd.exe running a program that ignores
# Ctrl-C (Wine's cmd ends so), and a command ended by Wine's own handling.
# Usage: windows_interrupt.sh path/to/Zorvo.exe path/to/probe.exe; exits 77 (skipped) without
# script(1).
set -u
exe=$1
probe=$2
command -v script >/dev/null || { echo "skipped: no script(1) to give Wine a console"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/zorvo-interrupt-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/a" "$work/tree/b" "$work/tree/c"
windows() { printf 'Z:%s' "$1" | tr / '\\'; }
root=$(windows "$work/tree")
expected=$(printf '>> Zorvo >> %s\n' "$root" "$root\\a" "$root\\b")
ran=$(printf 'ran %s\n' "$root" "$root\\a" "$root\\b")

failures=0
passes=0
runs=${ZORVO_INTERRUPT_RUNS:-10}
cd "$work/tree"
for kind in ${ZORVO_INTERRUPT_KINDS:-ignores dies}; do
  case $kind in
    ignores) launch="launch '$(windows "$exe")' interrupt-in"; expectedLog="$ran
received Ctrl-C, finished" ;;
    dies) launch="launch '$(windows "$exe")' interrupt-die-in"; expectedLog=$ran ;;
    # Ended by Wine's own handling, with status 0: only Zorvo's handler can tell.
    wine-default) launch="launch '$(windows "$exe")' interrupt-default-in"; expectedLog=$ran ;;
    # Whether the program outlives Ctrl-C is cmd's business: only where it ran is compared.
    cmd) launch="launch-with-cmd '$(windows "$exe")' '$(windows "$probe")' interrupt-in"
      expectedLog=$ran ;;
  esac
  kindFailures=0
  for run in $(seq "$runs"); do
    rm -f "$work/log"
    # script's own input is closed: nothing is typed. Zorvo's output goes to a file, past the
    # console's rendering.
    script -qec "wine '$probe' $launch b '$(windows "$work/log")' >'$work/out'" /dev/null \
      </dev/null >/dev/null 2>&1
    status=$?
    announced=$(tr -d '\r' <"$work/out")
    problems=""
    [ "$status" -eq 58 ] || problems="$problems status $status;"
    [ "$announced" = "$expected" ] || problems="$problems announced: $announced;"
    logged=$(tr -d '\r' <"$work/log" 2>/dev/null)
    [ "$kind" != cmd ] || logged=$(printf '%s\n' "$logged" | grep '^ran ')
    [ "$logged" = "$expectedLog" ] || problems="$problems ran: $logged;"
    if [ -n "$problems" ]; then
      printf 'FAILED: %s, run %s:%s\n' "$kind" "$run" "$problems"
      kindFailures=$((kindFailures + 1))
    fi
  done
  echo "a command that $kind: $((runs - kindFailures)) of $runs runs stopped where they should"
  failures=$((failures + kindFailures))
  passes=$((passes + runs - kindFailures))
done
echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
