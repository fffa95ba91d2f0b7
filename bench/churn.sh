#!/usr/bin/env bash
# Walks a tree again and again while bench/swap_churn swaps two of its middle directories with
# links to /, .. and . (each swap held 0-400 us), and counts, for each zorvo given, the walks, the
# walks that ran a command outside the tree and the walks that ran twice in one directory.
# The links live in a sibling of the walked tree (so that a link is in the tree only while swapped
# in); with --links-in-tree they live inside it, where a listing may see a swap as well.
# Usage: bench/churn.sh [--links-in-tree] [SECONDS] ZORVO...   (SECONDS defaults to 20)
# ZORVO_CHURN_KEEP=DIRECTORY keeps each walk's log and the diagnostics there, one directory a run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
inTree=0
if [ "${1:-}" = --links-in-tree ]; then inTree=1; shift; fi
seconds=20
if [[ ${1:-} =~ ^[0-9]+$ ]]; then seconds=$1; shift; fi
[ $# -ge 1 ] || { echo "usage: $0 [--links-in-tree] [SECONDS] ZORVO..." >&2; exit 2; }

work=$(mktemp -d /tmp/zorvo-churn-XXXXXX)
churn=""
cleanup() {
  # The churn undoes its swap before it ends, so the tree is whole again before it is removed.
  if [ -n "$churn" ]; then kill -TERM "$churn" 2>/dev/null || true; wait "$churn" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
cc -O2 -Wall -Wextra -std=c11 -o "$work/swap_churn" "$here/swap_churn.c"

# Names that / has (a swap to / makes them lead out of the tree), and names of the tree's own
# middle directories (a swap to . or .. makes them lead back into it).
names=(a p q srv media boot home d0 d1 d2)
makeTree() {
  local tree=$1
  rm -rf "$tree"
  for middle in p q; do
    for name in "${names[@]}"; do mkdir -p "$tree/a/$middle/$name/x0" "$tree/a/$middle/$name/x1"; done
  done
}

run=0
for zorvo in "$@"; do
  run=$((run + 1))
  zorvo=$(realpath "$zorvo")
  tree=$work/T
  makeTree "$tree"
  if [ "$inTree" = 1 ]; then links=$tree/links; else links=$work/links; fi
  mkdir -p "$links"
  ln -sfn / "$links/root"
  ln -sfn .. "$links/up"
  ln -sfn . "$links/dot"
  real=$(realpath "$tree")
  # A swap moves a directory of the tree but never changes what it is: a run is outside the tree
  # when its identity is none of these (its physical path may be a link's place for a moment).
  find "$tree" -type d -exec stat -c %d:%i {} + | sort >"$work/identities"
  logs=$work/logs
  rm -rf "$logs"
  mkdir "$logs"

  "$work/swap_churn" "$seconds" "$links" "$tree/a/p" "$tree/a/q" >"$work/churn.out" &
  churn=$!
  walks=0
  while kill -0 "$churn" 2>/dev/null; do
    walks=$((walks + 1))
    log=$logs/$walks
    # Read-only commands: where each run was, by identity and by physical path.
    (cd "$tree" && timeout 30 "$zorvo" "echo \"\$(stat -c %d:%i .) \$(pwd -P)\" >>'$log'" \
      >/dev/null 2>>"$logs/errors") || true
    [ -e "$log" ] || : >"$log"
  done
  wait "$churn" || true
  churn=""

  outside=0 movedAway=0 twice=0 example=""
  for log in "$logs"/[0-9]*; do
    strangers=$(awk 'NR == FNR { known[$1] = 1; next } !($1 in known) { print $2 }' \
      "$work/identities" "$log")
    if [ -n "$strangers" ]; then
      outside=$((outside + 1))
      [ -n "$example" ] || example=$(head -n 1 <<<"$strangers")
    elif awk -v real="$real" '$2 != real && index($2, real "/") != 1 { found = 1 } END { exit !found }' "$log"; then
      movedAway=$((movedAway + 1))
    fi
    if [ -n "$(awk '{ print $1 }' "$log" | sort | uniq -d)" ]; then twice=$((twice + 1)); fi
  done
  runs=$(cat "$logs"/[0-9]* | wc -l)
  printf '%s: %s; %d walks (%d commands), %d ran a command outside the tree%s, %d ran twice in one directory; %d more ran only in a tree directory while it was swapped out; %d diagnostics\n' \
    "$zorvo" "$(cat "$work/churn.out")" "$walks" "$runs" "$outside" \
    "${example:+ (e.g. in $example)}" "$twice" "$movedAway" "$(wc -l <"$logs/errors")"
  if [ -n "${ZORVO_CHURN_KEEP:-}" ]; then cp -r "$logs" "$(mktemp -d "$ZORVO_CHURN_KEEP/run$run-XXXXXX")"; fi
done
