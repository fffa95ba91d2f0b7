#!/usr/bin/env bash
# Whole runs on a tree of 2000 directories, timed side by side with hyperfine: zorvo running
# `true` everywhere, find doing the same with -exec, and the bare cost of 2000 runs of sh -c true;
# then the peak resident memory of zorvo, find and fd (where installed) on the same tree.
# Usage: bench/compare.sh path/to/zorvo
set -euo pipefail
zorvo=$(realpath "$1")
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

hyperfine --warmup 2 --runs 10 --style basic --output null --export-json "$work/times.json" \
  -n zorvo "$zorvo true" \
  -n find-exec "find . -type d -exec sh -c 'cd \"\$1\" && true' sh {} \\;" \
  -n bare-spawns "sh -c 'i=0; while [ \$i -lt $count ]; do sh -c true; i=\$((i + 1)); done'"

# The means in the order above, then the ratios.
means=$(grep -o '"mean": *[0-9.e+-]*' "$work/times.json" | sed 's/.*: *//')
awk -v count="$count" '
  { mean[NR] = $1 }
  END {
    printf "per directory: zorvo %.3f ms, find -exec %.3f ms, bare spawns %.3f ms\n",
      mean[1] * 1000 / count, mean[2] * 1000 / count, mean[3] * 1000 / count
    printf "zorvo / find -exec: %.2f (target at most 0.95)\n", mean[1] / mean[2]
    printf "zorvo / bare spawns: %.2f (target at most 1.10)\n", mean[1] / mean[3]
  }' <<<"$means"

# Peak resident set sizes, as /usr/bin/time -v reports them.
if [ -x /usr/bin/time ]; then
  peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p'; }
  printf 'peak RSS: zorvo true %s kB, find -type d %s kB' "$(peak "$zorvo" true)" \
    "$(peak find . -type d)"
  if command -v fdfind >/dev/null; then printf ', fdfind -t d %s kB' "$(peak fdfind -t d)"; fi
  printf '\n'
fi
