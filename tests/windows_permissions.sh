#!/bin/sh
# Zorvo.exe under Wine on directories it may not read or enter. Permissions do not bite root, so
# the walk runs as a user of its own, with a Wine prefix of its own, on a tree that user owns.
# Usage: windows_permissions.sh path/to/Zorvo.exe; exits 77 (skipped) where that cannot be done.
set -u
. "$(dirname "$0")/checks.sh"
exe=$1
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null; then
  echo "skipped: running as another user needs root and setpriv"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}"/zorvo-wine-user-XXXXXX)
# find gives permissions back to the tree's own directories only: it follows no link.
trap 'find "$work" -type d -exec chmod u+rwx {} +; rm -rf "$work"' EXIT
chmod 755 "$work"
# A user id that no account names and no process has: Wine's server for the user, and anything
# else it starts, are then this test's own, whatever else runs on the machine.
user=$((2000000000 + $$ % 100000000))
in_use() {
  cut -d: -f3 /etc/passwd | grep -qx "$1" && return 0
  # shellcheck disable=SC2046
  awk '/^Uid:/ { print $2; print $3; print $4; print $5 }' /proc/[0-9]*/status 2>/dev/null |
    grep -qx "$1"
}
while in_use "$user"; do user=$((user + 1)); done
tree=$work/tree
mkdir -p "$tree/unlistable/inside" "$tree/unenterable/inside" "$tree/open"
# A copy of the program where the user may run it: the build tree may lie below a private
# directory.
cp "$exe" "$work/Zorvo.exe"
exe="$work/Zorvo.exe"
chown -R -P -h "$user:$user" "$work"
# Wine makes a directory current by opening it, which needs read permission, and lists it by
# looking into it, which needs search permission.
chmod 600 "$tree/unlistable"
chmod 300 "$tree/unenterable"

as_user() {
  setpriv --reuid="$user" --regid="$user" --clear-groups env -u DISPLAY HOME="$work" USER=zorvo \
    WINEPREFIX="$work/prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    "$@" </dev/null
}
as_user wineboot -i >/dev/null 2>&1
as_user wineserver -w

root='Z:'$(printf '%s' "$tree" | tr / '\\')
log="$root\\log"
cd "$tree"
as_user wine "$exe" cd ">>$log" >"$work/out" 2>"$work/err"
status=$?
as_user wineserver -k

crlf() { printf '%s\r\n' "$@"; }
check "announcements" "$(cat "$work/out")" \
  "$(crlf ">> Zorvo >> $root" ">> Zorvo >> $root\\open" ">> Zorvo >> $root\\unlistable")"
check "where the command ran" "$(cat "$tree/log")" "$(crlf "$root" "$root\\open" "$root\\unlistable")"
# The reasons are the system's own text.
check "diagnostics" "$(tr -d '\r' <"$work/err" | sed 's/: [^:]*$//')" \
  "$(printf 'zorvo: cannot enter %s\nzorvo: cannot list %s' "$root\\unenterable" "$root\\unlistable")"
check "exit status" "$status" 1
finish
