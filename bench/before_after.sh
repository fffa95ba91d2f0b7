#!/usr/bin/env bash
# One build of zorvo against another in whole runs of `zorvo true`, in interleaved rounds pinned to
# one CPU: on generated trees with the output to /dev/null and then to a pipe that cat reads; then
# the peak RSS of a run beside a directory of many files against the same tree without them.
# Usage: bench/before_after.sh NEW_ZORVO OLD_ZORVO BENCH_TOOLS_DIR   (e.g. build/bench/bench)
# Settings:
#   ZORVO_BEFORE_AFTER_ROUNDS=21   rounds a tree (ZORVO_BENCH_QUICK=1: 7)
#   ZORVO_BENCH_CPU=N              the CPU every program runs on (default the last; "none": unpinned)
#   ZORVO_BEFORE_AFTER_READER_CPU=N  the pipe's reader on that CPU (default: where the rest runs)
#   ZORVO_BEFORE_AFTER_TREES="..."   the trees, as SHAPE:COUNT words (make_tree's shapes)
#   ZORVO_BEFORE_AFTER_FILES="..."   the counts of files beside one subdirectory ("" leaves them out)
#   ZORVO_BEFORE_AFTER_FILE_ROUNDS=5 rounds a tree of files
#   ZORVO_BEFORE_AFTER_TSV=FILE      one line a program and tree appended, as rounds writes it
set -euo pipefail
new=$(realpath "$1")
old=$(realpath "$2")
tools=$(realpath "$3")
quick=${ZORVO_BENCH_QUICK:-}
rounds=${ZORVO_BEFORE_AFTER_ROUNDS:-$([ -n "$quick" ] && echo 7 || echo 21)}
fileRounds=${ZORVO_BEFORE_AFTER_FILE_ROUNDS:-5}
cpu=${ZORVO_BENCH_CPU:-$(($(nproc) - 1))}
trees=${ZORVO_BEFORE_AFTER_TREES:-"balanced:1111 chain:300 chain:2000"}
fileCounts=${ZORVO_BEFORE_AFTER_FILES-300000}
tsv=$(realpath -m "${ZORVO_BEFORE_AFTER_TSV:-/dev/null}")
pin=()
if [ "$cpu" != none ]; then pin=(taskset -c "$cpu"); fi
reader=(cat)
if [ -n "${ZORVO_BEFORE_AFTER_READER_CPU:-}" ]; then
  reader=(taskset -c "$ZORVO_BEFORE_AFTER_READER_CPU" cat)
fi
work=$(mktemp -d /tmp/zorvo-before-after-XXXXXX)
trap 'rm -rf "$work"' EXIT

# Through a pipe, each side is a shell running the program into the reader; "pipe alone" is that
# shell and reader with no program, which both sides pay and which their ratio does not remove.
# shellcheck disable=SC2016 # the $0 and $@ are sh's, not this script's
piped() { printf '%s\n' sh -c '"$0" true | "$@"' "$1" "${reader[@]}"; }
mapfile -t newPiped < <(piped "$new")
mapfile -t oldPiped < <(piped "$old")

echo "whole runs of true, new $new against old $old: rounds interleaved, ${pin[*]:-unpinned}"
for tree in $trees; do
  shape=${tree%%:*}
  count=${tree##*:}
  root=$work/$shape$count
  "$tools/make_tree" "$shape" "$count" "$root"
  sync
  find "$root" -type d >/dev/null
  started=$SECONDS
  "${pin[@]}" "$tools/rounds" --label "$shape/$count" --dirs "$count" --rounds "$rounds" \
    --cwd "$root" --tsv "$tsv" -- new "$new" true -- old "$old" true
  echo "  standard output a pipe, read by ${reader[*]}:"
  "${pin[@]}" "$tools/rounds" --label "$shape/$count|cat" --dirs "$count" --rounds "$rounds" \
    --cwd "$root" --tsv "$tsv" -- new "${newPiped[@]}" -- old "${oldPiped[@]}" \
    -- "pipe alone" sh -c ': | "$@"' sh "${reader[@]}"
  rm -rf "$root"
  echo "  ($((SECONDS - started)) s)"
done

for files in $fileCounts; do
  # One subdirectory beside the files, and the same tree without them.
  full=$work/files$files
  bare=$work/bare
  "$tools/make_tree" wide 2 "$full"
  "$tools/make_tree" wide 2 "$bare"
  (cd "$full" && seq -f 'f%.0f' 1 "$files" | xargs touch)
  sync
  find "$full" >/dev/null
  for side in "$full:$files files beside one subdirectory" "$bare:the same without the files"; do
    "${pin[@]}" "$tools/rounds" --label "${side#*:}" --dirs 2 --rounds "$fileRounds" \
      --cwd "${side%%:*}" --tsv "$tsv" -- new "$new" true -- old "$old" true
  done
  rm -rf "$full" "$bare"
done
