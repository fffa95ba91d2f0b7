# What the shell test scripts share, sourced by them: a named check of what was found against
# what was expected, counted, and the closing count that ctest reads.
passes=0
failures=0
check() {
  if [ "$2" = "$3" ]; then
    echo "ok: $1"
    passes=$((passes + 1))
  else
    printf 'FAILED: %s\n--- expected\n%s\n--- found\n%s\n' "$1" "$3" "$2"
    failures=$((failures + 1))
  fi
}
finish() {
  echo "$passes passed, $failures failed"
  [ "$failures" -eq 0 ]
}
