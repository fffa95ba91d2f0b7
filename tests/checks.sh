# What the shell test scripts share, sourced by them: a named check of what was found against
# what was expected, counted, the closing count that ctest reads, and the release build's program.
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
# Sets `zorvo` to the program of the release build in $1, or skips the test (status 77) where
# there is none: the scripts that need the program without a sanitizer's runtime.
use_release_build() {
  zorvo=$(cd "$1" 2>/dev/null && pwd)/zorvo
  if [ ! -x "$zorvo" ]; then
    echo "skipped: no release build in $1 (cmake --workflow --preset release)"
    exit 77
  fi
}
