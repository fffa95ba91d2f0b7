#!/usr/bin/env bash
# The Windows program's own walk under Wine, side by side with other builds of it: no interpreter
# can start (a cmd.exe that starts each run sets COMSPEC to nothing and PATH without cmd.exe;
# Wine gives Windows programs a PATH of its own), so each directory costs what the walk does there,
# its announcement and its report that nothing could run. Chains show whether a directory's cost grows with its depth.
# Usage: bench/windows_walk.sh ZORVO.EXE [OTHER.EXE...]   (the first is the one judged)
# Settings:
#   ZORVO_BENCH_ROUNDS=11   rounds, each program once a tree a round, in turn
#   ZORVO_BENCH_TREES="..." the trees, as chain:N (N directories below the start, names of one
#                           letter) and binary:DEPTH (2^(DEPTH+1) - 1 directories in all)
#   WINEPREFIX              the prefix the programs run in (scripts/test makes build/windows/wine)
# A directory's cost is the median time of a tree less the median time of a start with nothing
# below it (cmd's and the program's own start under Wine), over the directories below the start. Reports
# each program's cost a directory in µs, for each program the chain of the most directories
# against the chain of the fewest, and the first program's runs against each other's, round by
# round.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 ZORVO.EXE [OTHER.EXE...]" >&2; exit 2; }
rounds=${ZORVO_BENCH_ROUNDS:-11}
trees=${ZORVO_BENCH_TREES:-"chain:20 chain:100 binary:10"}
programs=()
windows=()  # as cmd starts them: Wine's drive Z: is the Unix root
for exe in "$@"; do
  programs+=("$(realpath "$exe")")
  windows+=("Z:$(realpath "$exe" | tr / '\\')")
done
export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY

work=$(mktemp -d /tmp/zw-XXXXXX)  # short: a chain of 100 one-letter names must fit in 258
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/empty"
labels=(empty)
counts=(0)
for tree in $trees; do
  shape=${tree%%:*}
  size=${tree##*:}
  root=$work/$shape$size
  case $shape in
    chain)
      path=$root
      for _ in $(seq "$size"); do path=$path/d; done
      mkdir -p "$path"
      count=$size
      ;;
    binary)
      mkdir -p "$root"
      level=("$root")
      for _ in $(seq "$size"); do
        next=()
        for parent in "${level[@]}"; do next+=("$parent/l" "$parent/r"); done
        mkdir -p "${next[@]}"
        level=("${next[@]}")
      done
      count=$(($(find "$root" -type d | wc -l) - 1))
      ;;
    *) echo "unknown tree shape: $shape" >&2; exit 2 ;;
  esac
  labels+=("$shape$size")
  counts+=("$count")
done

# One warm-up run, so that no program meets a cold prefix.
(cd "$work/empty" && wine "${programs[0]}" rem >/dev/null 2>&1 </dev/null) || true
# times/LABEL.I: one run's nanoseconds a line.
mkdir -p "$work/times"
for round in $(seq "$rounds"); do
  for label in "${labels[@]}"; do
    for i in "${!programs[@]}"; do
      start=$(date +%s%N)
      (cd "$work/$label" && wine cmd /c "set PATH=Z:\\nowhere&& set COMSPEC=Z:\\nowhere\\none.exe&& ${windows[$i]} rem" \
        >/dev/null 2>&1 </dev/null) || true
      end=$(date +%s%N)
      echo $((end - start)) >>"$work/times/$label.$i"
    done
  done
  printf '.' >&2
done
echo >&2

median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "Wine, no interpreter, $rounds interleaved rounds; µs a directory below the start"
printf '%-12s %7s' tree dirs
for i in "${!programs[@]}"; do printf ' %12s' "program$((i + 1))"; done
echo
declare -A cost
for i in "${!programs[@]}"; do base[$i]=$(median "$work/times/empty.$i"); done
for t in "${!labels[@]}"; do
  label=${labels[$t]}
  [ "$label" = empty ] && continue
  printf '%-12s %7d' "$label" "${counts[$t]}"
  for i in "${!programs[@]}"; do
    cost[$label.$i]=$(awk -v m="$(median "$work/times/$label.$i")" -v b="${base[$i]}" \
      -v n="${counts[$t]}" 'BEGIN { printf "%.1f", (m - b) / n / 1000 }')
    printf ' %12s' "${cost[$label.$i]}"
  done
  echo
done
printf '%-20s' "start alone (ms)"
for i in "${!programs[@]}"; do
  printf ' %12s' "$(awk -v b="${base[$i]}" 'BEGIN { printf "%.1f", b / 1e6 }')"
done
echo
for i in "${!programs[@]}"; do echo "program$((i + 1)): ${programs[$i]}"; done
# Round by round, the first program's whole run against each other's on the same tree: the
# median of those ratios, and in how many rounds the first was the faster.
for i in "${!programs[@]}"; do
  [ "$i" -eq 0 ] && continue
  for label in "${labels[@]}"; do
    [ "$label" = empty ] && continue
    paste "$work/times/$label.0" "$work/times/$label.$i" |
      awk '{ printf "%.6f %d\n", $1 / $2, $1 < $2 }' | sort -n |
      awk -v p="program$((i + 1))" -v l="$label" '
        { r[NR] = $1; faster += $2 }
        END {
          m = (NR % 2) ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
          printf "%s: program1 takes %.3fx the time of %s, faster in %d of %d rounds\n", l, m, p, faster, NR
        }'
  done
done
# The deepest chain against the shallowest, for each program.
chains=()
for label in "${labels[@]}"; do [[ $label == chain* ]] && chains+=("$label"); done
if [ ${#chains[@]} -ge 2 ]; then
  first=${chains[0]}
  last=${chains[${#chains[@]} - 1]}
  for i in "${!programs[@]}"; do
    awk -v a="${cost[$last.$i]}" -v b="${cost[$first.$i]}" -v p="program$((i + 1))" \
      -v l="$last" -v f="$first" 'BEGIN { printf "%s: a directory of %s costs %.2fx one of %s\n", p, l, a / b, f }'
  done
fi
