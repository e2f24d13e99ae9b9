#!/usr/bin/env bash
# Checks every plug-in DLL of a Windows build: it is a PE file of the expected
# machine, exports exactly REALPluginMain (undecorated) and imports nothing but
# KERNEL32.dll and msvcrt.dll, so that it loads into a host on a bare Windows
# with no compiler runtime or zlib DLL beside it; and loading it runs none of
# its own code (cmake/CheckLoadTimeCode.cmake: its constructor lists, the C
# runtime's initializer and TLS callback tables, its TLS template).
#   scripts/check-plugin-dlls.sh BUILD_DIR i686-w64-mingw32|x86_64-w64-mingw32
set -euo pipefail

build_dir="$1"
triple="$2"
case "$triple" in
  i686-*)   format=pei-i386 ;;
  x86_64-*) format=pei-x86-64 ;;
  *) echo "check-plugin-dlls: unknown target $triple" >&2; exit 2 ;;
esac
objdump="$triple-objdump"
nm="$triple-nm"
load_time_check="$(cd "$(dirname "$0")/.." && pwd)/cmake/CheckLoadTimeCode.cmake"
list="$build_dir/plugin-libraries.txt"

[ -s "$list" ] || { echo "check-plugin-dlls: no plug-ins listed in $list" >&2; exit 1; }

failures=0
count=0
while IFS= read -r dll; do
  [ -n "$dll" ] || continue
  count=$((count + 1))
  name="$(basename "$dll")"
  if [ ! -f "$dll" ]; then
    echo "FAIL $name: not built ($dll)"; failures=$((failures + 1)); continue
  fi
  dump="$("$objdump" -p "$dll")"

  problems=()
  grep -q "file format $format\$" <<<"$dump" || problems+=("not $format")

  # Export names: the rows after "[Ordinal/Name Pointer] Table" up to the
  # first blank line, each "[ n] name".
  exports="$(awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next}
                  on && NF == 0 {on=0}
                  on {sub(/^[ \t]*\[ *[0-9]+\] /, ""); print}' <<<"$dump")"
  [ "$exports" = "REALPluginMain" ] || problems+=("exports [$(tr '\n' ' ' <<<"$exports")] instead of [REALPluginMain]")

  imports="$(awk '/DLL Name:/ {print $3}' <<<"$dump" | sort -fu)"
  unexpected="$(grep -viE '^(KERNEL32|msvcrt)\.dll$' <<<"$imports" || true)"
  [ -z "$unexpected" ] || problems+=("imports $(tr '\n' ' ' <<<"$unexpected")")

  if ! load_time="$(cmake -DLIBRARY="$dll" -DNM="$nm" -DOBJDUMP="$objdump" -P "$load_time_check" 2>&1)"; then
    problems+=("$(tr -s ' \n' ' ' <<<"$load_time" | sed 's/^ *CMake Error at [^:]*:[0-9]* (message): *//')")
  fi

  if ((${#problems[@]})); then
    failures=$((failures + 1))
    printf 'FAIL %s:' "$name"; printf ' %s;' "${problems[@]}"; echo
  else
    echo "ok   $name: $format, exports REALPluginMain, runs no code of its own at load, imports $(tr '\n' ' ' <<<"$imports")"
  fi
done <"$list"

echo "$((count - failures)) passed, $failures failed"
((failures == 0))
