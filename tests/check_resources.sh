#!/bin/sh
# Checks what Zorvo.exe carries and needs: its version record, its two 16-colour icon images,
# that it imports system DLLs only, and only functions that Windows XP has.
set -u
exe=$1
. "$(dirname "$0")/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

wrestool -x --raw --type=16 "$exe" >"$work/version" 2>/dev/null
strings -el "$work/version" >"$work/strings"
value() { awk -v key="$1" 'found { print; exit } $0 == key { found = 1 }' "$work/strings"; }
for pair in "FileVersion=3, 1, 0, 0" "ProductVersion=3, 1, 0, 0" "ProductName=Zorvo" \
            "InternalName=Zorvo" "Comments=Zorvo" "OriginalFilename=Zorvo.exe"; do
  check "${pair%%=*}" "$(value "${pair%%=*}")" "${pair#*=}"
done
check "string block" "$(grep -c '^040904b0$' "$work/strings")" "1"
# VS_FIXEDFILEINFO: signature, structure version, then file and product versions 3.1.0.0.
check "fixed versions" \
  "$(od -An -tx4 -v "$work/version" | tr -s ' \n' ' ' | grep -o 'feef04bd 00010000 00030001 00000000 00030001 00000000')" \
  "feef04bd 00010000 00030001 00000000 00030001 00000000"
# Translation 0x409, 1200 (0x04b0) as two little-endian words after the key.
check "translation" "$(od -An -tx1 -v "$work/version" | tr -d ' \n' | grep -o '0904b004' | head -1)" "0904b004"

wrestool -x --type=14 --name=101 "$exe" >"$work/icon.ico" 2>/dev/null
check "icon images" "$(icotool -l "$work/icon.ico" | sed 's/--index=[0-9]* //' | tr '\n' ';')" \
  "--icon --width=32 --height=32 --bit-depth=4 --palette-size=16;--icon --width=16 --height=16 --bit-depth=4 --palette-size=16;"

objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
$objdump -p "$exe" >"$work/headers"
check "imports" "$(sed -n 's/^[[:space:]]*DLL Name: //p' "$work/headers" | sort | tr '\n' ' ')" \
  "KERNEL32.dll msvcrt.dll "
# Each imported function as "DLL function", from the import tables.
awk '/DLL Name:/ { dll = $3; listed = 0; next }
     /Hint\/Ord/ { listed = 1; next }
     /^[[:space:]]*$/ { listed = 0 }
     listed && NF >= 3 { print dll, $3 }' "$work/headers" | sort -u >"$work/imports"
grep -v '^#' "$(dirname "$0")/xp_imports.txt" | sort -u >"$work/allowed"
check "imported functions present on Windows XP" "$(comm -23 "$work/imports" "$work/allowed" | tr '\n' ';')" ""
check "some imported functions found" "$(test -s "$work/imports" && echo yes)" "yes"
field() { awk -v key="$1" '$1 == key { print $2; exit }' "$work/headers"; }
check "operating system version" "$(field MajorOSystemVersion).$(field MinorOSystemVersion)" "5.1"
check "subsystem version" "$(field MajorSubsystemVersion).$(field MinorSubsystemVersion)" "5.1"
# The header's own version of the program, which tools read in place of the version record.
check "image version" "$(field MajorImageVersion).$(field MinorImageVersion)" "3.1"

finish
