#!/usr/bin/env bash
# Whole runs on a tree of 2000 directories, timed side by side with hyperfine: zorvo running
# `true` everywhere, find doing the same with -exec, fd with -x on one thread (where installed),
# and the limit: spawn_limit, a chdir and a vfork start of sh -c true for each directory with no
# walk at all. Several rounds, each timing every command in turn, so that a slow spell of the
# machine falls on all of them; each ratio to the limit is the median of the rounds, with its
# spread. Then the peak resident memory of zorvo, find and fd on the same tree.
# Usage: bench/compare.sh path/to/zorvo path/to/spawn_limit
set -euo pipefail
zorvo=$(realpath "$1")
limit=$(realpath "$2")
rounds=${ZORVO_COMPARE_ROUNDS:-5}
work=$(mktemp -d /tmp/zorvo-compare-XXXXXX)
trap 'rm -rf "$work"' EXIT

# 1 + 10 + 100 + 1000 directories with fan-out 10, then 889 more at the fourth level.
cd "$work"
mkdir tree
count=1
for a in 0 1 2 3 4 5 6 7 8 9; do
  for b in 0 1 2 3 4 5 6 7 8 9; do
    for c in 0 1 2 3 4 5 6 7 8 9; do
      mkdir -p "tree/d$a/d$b/d$c"
    done
  done
done
count=$(find tree -type d | wc -l)
for dir in $(find tree -mindepth 3 -type d | sort | head -n $((2000 - count))); do
  mkdir "$dir/leaf"
done
count=$(find tree -type d | wc -l)
echo "tree: $count directories"
cd tree

find "$PWD" -type d >"$work/directories"

names=(zorvo find-exec limit)
commands=("$zorvo true" "find . -type d -exec sh -c 'cd \"\$1\" && true' sh {} \\;"
          "$limit <'$work/directories'")
if command -v fdfind >/dev/null; then
  # fd leaves out the start directory itself: one run fewer than the others.
  names+=(fd-x)
  commands+=("fdfind --hidden --no-ignore -t d -j1 -x sh -c 'cd {} && true'")
fi
arguments=()
for i in "${!names[@]}"; do arguments+=(-n "${names[$i]}" "${commands[$i]}"); done

for round in $(seq "$rounds"); do
  hyperfine --warmup 1 --runs 3 --style none --output null --export-json "$work/round$round.json" \
    "${arguments[@]}" >/dev/null
  # The mean of each command, in the order above, as one line.
  grep -o '"mean": *[0-9.e+-]*' "$work/round$round.json" | sed 's/.*: *//' | tr '\n' ' '
  echo
done >"$work/means"

awk -v count="$count" -v names="${names[*]}" '
  function sort(a, size,    i, j, v) {
    for (i = 2; i <= size; ++i) {
      v = a[i]
      for (j = i - 1; j >= 1 && a[j] > v; --j) a[j + 1] = a[j]
      a[j + 1] = v
    }
  }
  BEGIN { n = split(names, name, " ") }
  { for (i = 1; i <= n; ++i) mean[NR, i] = $i }
  END {
    rounds = NR
    for (i = 1; i <= n; ++i) {
      for (r = 1; r <= rounds; ++r) { ratio[r] = mean[r, i] / mean[r, 3]; ms[r] = mean[r, i] }
      sort(ratio, rounds); sort(ms, rounds)
      middle = int((rounds + 1) / 2)
      printf "%-9s %.3f ms a directory; to the limit %.3f (%.3f to %.3f over %d rounds)\n",
        name[i], ms[middle] * 1000 / count, ratio[middle], ratio[1], ratio[rounds], rounds
    }
    for (r = 1; r <= rounds; ++r) ratio[r] = mean[r, 1] / mean[r, 2]
    sort(ratio, rounds)
    printf "zorvo / find-exec: %.3f (%.3f to %.3f)\n", ratio[middle], ratio[1], ratio[rounds]
    if (n >= 4) {
      for (r = 1; r <= rounds; ++r) ratio[r] = mean[r, 1] / mean[r, 4]
      sort(ratio, rounds)
      printf "zorvo / fd-x:      %.3f (%.3f to %.3f)\n", ratio[middle], ratio[1], ratio[rounds]
    }
  }' "$work/means"

# Peak resident set sizes, as /usr/bin/time -v reports them.
if [ -x /usr/bin/time ]; then
  peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p'; }
  printf 'peak RSS: zorvo true %s kB, find -type d %s kB' "$(peak "$zorvo" true)" \
    "$(peak find . -type d)"
  if command -v fdfind >/dev/null; then printf ', fdfind -t d %s kB' "$(peak fdfind -t d)"; fi
  printf '\n'
fi
