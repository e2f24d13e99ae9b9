#!/usr/bin/env bash
# Runs a 64-bit Windows program under wine64: the CTest emulator of the
# windows-x86_64 build, usable by hand as well:
#   WINEPREFIX=/abs/prefix scripts/wine64-run.sh program.exe args...
# The program's exit status passes through. Its standard output loses the
# carriage returns of Windows text mode, so that tools reading it (test
# discovery among them) see plain lines.
set -eo pipefail

wine_dir=/usr/lib/wine
export WINEPREFIX="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/tarn/wine64}"
export WINEDEBUG=-all
# No Mono or Gecko set-up prompts, and no window system.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# Create the prefix once; concurrent first runs wait for the one that creates it.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    [ -f "$WINEPREFIX/system.reg" ] || "$wine_dir/wine64" wineboot --init >/dev/null 2>&1 || true
    "$wine_dir/wineserver64" -w
  ) 9>"$WINEPREFIX.lock"
fi

# A server that outlives each program by 30 s saves every program the seconds
# of starting one; it ends by itself once the programs stop coming. Exit status
# 2 means one is already running.
"$wine_dir/wineserver64" -p30 >/dev/null 2>&1 || true

"$wine_dir/wine64" "$@" | tr -d '\r'
