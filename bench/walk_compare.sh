#!/usr/bin/env bash
# The walk alone, side by side: on generated trees, the program's own walk with the command made a
# no-op (walk_only, announcements included) against find -type d, bfs -type d and nftw, each a
# program writing its directories to the same output, timed in interleaved rounds (rounds) pinned
# to one CPU, then again with every program's output a pipe that another process reads; then the
# system calls a directory of each on the balanced tree of 10^4 (strace), and Zorvo's to a pipe.
# Usage: bench/walk_compare.sh BENCH_BUILD_DIR   (the bench preset's build, e.g. build/bench)
# Settings:
#   ZORVO_BENCH_ROUNDS=21      rounds a tree (ZORVO_BENCH_QUICK=1: 7)
#   ZORVO_BENCH_MILLION=1      adds the balanced tree of 10^6, in ZORVO_BENCH_MILLION_ROUNDS (7)
#   ZORVO_BENCH_CPU=N          the CPU every program runs on (default the last; "none": unpinned)
#   ZORVO_BENCH_OUTPUT=FILE    where the output goes (default /dev/null; a file on disk also works)
#   ZORVO_BENCH_PIPE=0         leaves out the rounds to a pipe
#   ZORVO_BENCH_READER_CPU=N   the CPU of the pipe's reader (default the one before the programs';
#                              "none": unpinned)
#   ZORVO_BENCH_BEFORE=PROGRAM another build's walk_only, timed beside as "before"
#   ZORVO_BENCH_TREES="..."    the trees, as SHAPE:COUNT words (chain, wide, balanced)
# Writes the report to standard output and one line a program and tree to $build/walk.tsv, and to
# $build/walk-pipe.tsv for the rounds to a pipe.
set -euo pipefail
build=$(realpath "$1")
tools=$build/bench
quick=${ZORVO_BENCH_QUICK:-}
rounds=${ZORVO_BENCH_ROUNDS:-$([ -n "$quick" ] && echo 7 || echo 21)}
cpu=${ZORVO_BENCH_CPU:-$(($(nproc) - 1))}
output=$(realpath -m "${ZORVO_BENCH_OUTPUT:-/dev/null}")
trees=${ZORVO_BENCH_TREES:-"balanced:10000 balanced:100000 wide:100000 chain:1000 chain:2000"}
if [ -n "${ZORVO_BENCH_MILLION:-}" ]; then trees+=" balanced:1000000"; fi
pin=()
if [ "$cpu" != none ]; then pin=(taskset -c "$cpu"); fi
# The reader of the pipe on a core of its own, as a user's pager would be.
default_reader=none
if [ "$cpu" != none ]; then default_reader=$((cpu > 0 ? cpu - 1 : cpu + 1)); fi
reader_cpu=${ZORVO_BENCH_READER_CPU:-$default_reader}
reader=()
if [ "$reader_cpu" != none ]; then reader=(--reader-cpu "$reader_cpu"); fi

work=$(mktemp -d /tmp/zorvo-walk-XXXXXX)
trap 'rm -rf "$work"' EXIT
tsv=$build/walk.tsv
pipe_tsv=$build/walk-pipe.tsv
: >"$tsv"
: >"$pipe_tsv"

programs=(-- zorvo "$tools/walk_only" true -- find find . -type d -- bfs bfs . -type d
          -- nftw "$tools/nftw_walk" .)
if [ -n "${ZORVO_BENCH_BEFORE:-}" ]; then programs+=(-- before "$(realpath "$ZORVO_BENCH_BEFORE")" true); fi

echo "walk alone: rounds interleaved, ${pin[*]:-unpinned}, output to $output"
if [ "${ZORVO_BENCH_PIPE:-1}" != 0 ]; then
  echo "then to a pipe read by another process (its reader on CPU $reader_cpu)"
fi
for tree in $trees; do
  shape=${tree%%:*}
  count=${tree##*:}
  root=$work/$shape$count
  "$tools/make_tree" "$shape" "$count" "$root"
  # Written out and read once before any round, so that no program meets a cold or busy disk.
  sync
  find "$root" -type d >/dev/null
  started=$SECONDS
  tree_rounds=$rounds
  if [ "$count" -ge 1000000 ]; then tree_rounds=${ZORVO_BENCH_MILLION_ROUNDS:-7}; fi
  "${pin[@]}" "$tools/rounds" --label "$shape/$count" --dirs "$count" --rounds "$tree_rounds" \
    --cwd "$root" --output "$output" --tsv "$tsv" "${programs[@]}"
  if [ "${ZORVO_BENCH_PIPE:-1}" != 0 ]; then
    echo "  to a pipe:"
    "${pin[@]}" "$tools/rounds" --label "$shape/$count" --dirs "$count" --rounds "$tree_rounds" \
      --cwd "$root" --output "|" "${reader[@]}" --tsv "$pipe_tsv" "${programs[@]}"
  fi
  if [ "$shape:$count" = balanced:10000 ] && command -v strace >/dev/null; then
    # Every system call of the whole run, the program's start included, over the directories.
    printf '  system calls a directory (strace -f -c):'
    for side in "zorvo $tools/walk_only true" "find find . -type d" "bfs bfs . -type d" \
                "nftw $tools/nftw_walk ."; do
      read -r name command <<<"$side"
      # shellcheck disable=SC2086
      (cd "$root" && strace -f -c -o "$work/strace" $command >/dev/null)
      printf ' %s %.1f' "$name" "$(awk -v n="$count" '$NF == "total" { print $4 / n }' \
        "$work/strace")"
      if [ "$name" = zorvo ]; then
        # Which calls make up Zorvo's, those made at least once in ten directories.
        awk -v n="$count" '$4 ~ /^[0-9]+$/ && $NF != "total" && $4 >= n / 10 {
                             printf "%s %s %.2f", (seen++ ? "," : ""), $NF, $4 / n }' \
          "$work/strace" >"$work/calls"
      fi
    done
    printf '\n  zorvo'"'"'s a directory:%s\n' "$(cat "$work/calls")"
    # The same, its output a pipe that cat reads.
    (cd "$root" && strace -f -c -o "$work/strace" "$tools/walk_only" true | cat >/dev/null)
    printf '  zorvo to a pipe %.1f a directory:%s\n' \
      "$(awk -v n="$count" '$NF == "total" { print $4 / n }' "$work/strace")" \
      "$(awk -v n="$count" '$4 ~ /^[0-9]+$/ && $NF != "total" && $4 >= n / 10 {
                              printf "%s %s %.2f", (seen++ ? "," : ""), $NF, $4 / n }' \
        "$work/strace")"
  fi
  rm -rf "$root"
  echo "  ($((SECONDS - started)) s timed and counted)"
done
