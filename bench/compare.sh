#!/usr/bin/env bash
# Whole runs side by side, pinned to one CPU: zorvo running `true` everywhere against the limit,
# spawn_limit (a chdir and a vfork start of sh -c true for each directory, no walk at all), find
# with -exec and fd with -x on one thread (where installed), in interleaved rounds (rounds), on a
# tree of 2000 directories and on a copy of /usr/share; medians with the 95 % interval of the
# median, zorvo's time over each other's round by round, peak RSS; with the output /dev/null, then
# a pipe that another process reads; then the system calls a directory of zorvo and the limit
# (strace), zorvo's to /dev/null and to a pipe.
# Usage: bench/compare.sh path/to/zorvo BENCH_TOOLS_DIR   (e.g. build/bench/bench)
# Then the start without the shell: zorvo /usr/bin/true against the same loop starting
# /usr/bin/true alone, zorvo chmod go-w . against find -execdir, and zorvo 'true;' (through the
# shell) against the same of ZORVO_COMPARE_BASELINE, an earlier build, where that is set;
# ZORVO_COMPARE_DIRECT_ONLY=1 runs this part alone.
# Settings: ZORVO_COMPARE_ROUNDS (default 15, ZORVO_BENCH_QUICK=1: 7), ZORVO_BENCH_CPU (as in
# walk_compare.sh), ZORVO_COMPARE_SHARE=0 leaves out the copy of /usr/share, ZORVO_BENCH_PIPE=0
# the rounds to a pipe, ZORVO_BENCH_READER_CPU sets its reader's CPU (as in walk_compare.sh), and
# ZORVO_COMPARE_BEFORE names another build's zorvo, timed beside as "before". One line a program
# and tree goes to $ZORVO_COMPARE_TSV where that is set, and of the rounds to a pipe to
# $ZORVO_COMPARE_PIPE_TSV.
set -euo pipefail
zorvo=$(realpath "$1")
tools=$(realpath "$2")
quick=${ZORVO_BENCH_QUICK:-}
rounds=${ZORVO_COMPARE_ROUNDS:-$([ -n "$quick" ] && echo 7 || echo 15)}
cpu=${ZORVO_BENCH_CPU:-$(($(nproc) - 1))}
tsv=$(realpath -m "${ZORVO_COMPARE_TSV:-/dev/null}")
pipe_tsv=$(realpath -m "${ZORVO_COMPARE_PIPE_TSV:-/dev/null}")
pipe=${ZORVO_BENCH_PIPE:-1}
pin=()
if [ "$cpu" != none ]; then pin=(taskset -c "$cpu"); fi
# The reader of the pipe on a core of its own, as a user's pager would be.
default_reader=none
if [ "$cpu" != none ]; then default_reader=$((cpu > 0 ? cpu - 1 : cpu + 1)); fi
reader_cpu=${ZORVO_BENCH_READER_CPU:-$default_reader}
reader=()
if [ "$reader_cpu" != none ]; then reader=(--reader-cpu "$reader_cpu"); fi
work=$(mktemp -d /tmp/zorvo-compare-XXXXXX)
trap 'rm -rf "$work"' EXIT

# 1 + 10 + 100 + 1000 directories with fan-out 10, then 889 more at the fourth level.
mkdir "$work/tree"
for a in 0 1 2 3 4 5 6 7 8 9; do
  for b in 0 1 2 3 4 5 6 7 8 9; do
    for c in 0 1 2 3 4 5 6 7 8 9; do
      mkdir -p "$work/tree/d$a/d$b/d$c"
    done
  done
done
count=$(find "$work/tree" -type d | wc -l)
for dir in $(find "$work/tree" -mindepth 3 -type d | sort | head -n $((2000 - count))); do
  mkdir "$dir/leaf"
done
trees=("$work/tree")
if [ "${ZORVO_COMPARE_SHARE:-1}" != 0 ]; then
  # Files linked rather than copied: the same names to list at the cost of no data.
  cp -al /usr/share "$work/share" 2>/dev/null || cp -a /usr/share "$work/share"
  trees+=("$work/share")
fi
sync

echo "whole runs of true: rounds interleaved, ${pin[*]:-unpinned}, output to /dev/null"
if [ "$pipe" != 0 ]; then
  echo "then to a pipe read by another process (its reader on CPU $reader_cpu)"
fi
whole=("${trees[@]}")
if [ -n "${ZORVO_COMPARE_DIRECT_ONLY:-}" ]; then whole=(); fi
for tree in "${whole[@]}"; do
  started=$SECONDS
  # The limit starts its commands in the directories zorvo visits, from zorvo's own announcements:
  # a link to a directory is visited too, which find -type d leaves out (520 more of 5,643 on a
  # copy of /usr/share), so that both start the same number of commands. find -exec and fd -x
  # start theirs where find -type d would, fewer where there are such links.
  (cd "$tree" && "$zorvo" true) | sed -n 's/^>> Zorvo >> //p' >"$work/directories"
  count=$(wc -l <"$work/directories")
  label="tree of $count"
  [ "$tree" = "$work/share" ] && label="/usr/share ($count)"
  # shellcheck disable=SC2016 # the $1 is sh's, not this script's
  programs=(-- zorvo "$zorvo" true -- limit "<$work/directories" "$tools/spawn_limit"
            -- find-exec find . -type d -exec sh -c 'cd "$1" && true' sh '{}' ';')
  if [ -n "${ZORVO_COMPARE_BEFORE:-}" ]; then
    programs+=(-- before "$(realpath "$ZORVO_COMPARE_BEFORE")" true)
  fi
  if command -v fdfind >/dev/null; then
    # fd leaves out the start directory itself: one run fewer than the others.
    programs+=(-- fd-x fdfind --hidden --no-ignore -t d -j1 -x sh -c 'cd {} && true')
  fi
  "${pin[@]}" "$tools/rounds" --label "$label" --dirs "$count" --rounds "$rounds" --cwd "$tree" \
    --tsv "$tsv" "${programs[@]}"
  if [ "$pipe" != 0 ]; then
    echo "  to a pipe:"
    "${pin[@]}" "$tools/rounds" --label "$label" --dirs "$count" --rounds "$rounds" \
      --cwd "$tree" --output "|" "${reader[@]}" --tsv "$pipe_tsv" "${programs[@]}"
  fi
  if [ "$tree" = "$work/tree" ] && command -v strace >/dev/null; then
    (cd "$tree" && strace -f -c -o "$work/zorvo.strace" "$zorvo" true >/dev/null &&
      strace -f -c -o "$work/limit.strace" "$tools/spawn_limit" <"$work/directories" &&
      strace -f -c -o "$work/pipe.strace" "$zorvo" true | cat >/dev/null)
    calls() { awk -v n="$count" '$NF == "total" { printf "%.1f", $4 / n }' "$1"; }
    echo "  system calls a directory, the command's own included (strace -f -c): zorvo" \
      "$(calls "$work/zorvo.strace") (to a pipe $(calls "$work/pipe.strace")), limit" \
      "$(calls "$work/limit.strace")"
  fi
  echo "  ($((SECONDS - started)) s)"
done

echo "starts without the shell: rounds interleaved, ${pin[*]:-unpinned}, output to /dev/null"
for tree in "${trees[@]}"; do
  (cd "$tree" && "$zorvo" /usr/bin/true) | sed -n 's/^>> Zorvo >> //p' >"$work/directories"
  count=$(wc -l <"$work/directories")
  label="tree of $count"
  [ "$tree" = "$work/share" ] && label="/usr/share ($count)"
  programs=(-- zorvo-true "$zorvo" /usr/bin/true
            -- limit-true "<$work/directories" "$tools/spawn_limit" /usr/bin/true)
  "${pin[@]}" "$tools/rounds" --label "$label: /usr/bin/true" --dirs "$count" --rounds "$rounds" \
    --cwd "$tree" --tsv "$tsv" "${programs[@]}"
  programs=(-- zorvo-chmod "$zorvo" chmod go-w .
            -- find-execdir find . -type d -execdir chmod go-w '{}' ';')
  "${pin[@]}" "$tools/rounds" --label "$label: chmod go-w ." --dirs "$count" --rounds "$rounds" \
    --cwd "$tree" --tsv "$tsv" "${programs[@]}"
  if [ -n "${ZORVO_COMPARE_BASELINE:-}" ]; then
    programs=(-- zorvo-shell "$zorvo" 'true;' -- baseline-shell "$ZORVO_COMPARE_BASELINE" 'true;')
    "${pin[@]}" "$tools/rounds" --label "$label: true;" --dirs "$count" --rounds "$rounds" \
      --cwd "$tree" --tsv "$tsv" "${programs[@]}"
  fi
done
