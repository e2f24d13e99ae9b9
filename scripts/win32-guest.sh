#!/usr/bin/env bash
# Runs 32-bit x86 Windows console programs (the windows-i686 test programs) on
# a machine that cannot execute 32-bit x86 code: under Debian's 32-bit wine in
# a throw-away Debian guest that qemu emulates in full (x86_64, TCG, no KVM).
#
#   scripts/win32-guest.sh --build
#       build the guest image unless a current one is cached
#   scripts/win32-guest.sh --share DIR [--results DIR] [--expect-dlls LIST] PROGRAM.exe...
#       run the programs one after another in a single boot of the guest
#
# --share DIR is shared read-write with the guest at the same absolute path, so
# that absolute paths compiled into the programs (the DLLs they load) still
# hold; every program must lie inside it. Each runs in its own directory with
# no arguments and no input. Its output, the messages on its standard error
# and its exit status are printed; the exit status is 0 only when every program
# exited 0. --results DIR keeps each program's output (N-NAME.out, .err, .rc)
# and the guest's console log there. --expect-dlls LIST (a file naming one DLL
# a line, by host path) fails the run unless the programs loaded each of them
# from that very path.
#
# The guest (a Debian kernel, its initrd and an ext4 disk image holding wine32
# and a ready wine prefix, about 1.3 GB) is built with mmdebstrap from the
# mirrors apt is set up to use, on first use and again whenever the recipe
# below changes, into TARN_WIN32_GUEST_DIR (default ~/.cache/tarn/win32-guest).
# Runs boot it with snapshot=on, so they never change it. Needs root.
#
# Environment (times in seconds):
#   TARN_WIN32_GUEST_DIR        where the guest image is kept
#   TARN_WIN32_SMP, _MEM        guest CPUs (2) and memory in MiB (2048)
#   TARN_WIN32_BUILD_TIMEOUT    building the root file system (1800)
#   TARN_WIN32_BOOT_TIMEOUT     from starting qemu to the guest running its job (300)
#   TARN_WIN32_PROGRAM_TIMEOUT  each program (600)
#   TARN_WIN32_RUN_TIMEOUT      one whole boot, programs included (2700)
set -euo pipefail

guest_dir="${TARN_WIN32_GUEST_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tarn/win32-guest}"
smp="${TARN_WIN32_SMP:-2}"
mem="${TARN_WIN32_MEM:-2048}"
build_timeout="${TARN_WIN32_BUILD_TIMEOUT:-1800}"
boot_timeout="${TARN_WIN32_BOOT_TIMEOUT:-300}"
program_timeout="${TARN_WIN32_PROGRAM_TIMEOUT:-600}"
run_timeout="${TARN_WIN32_RUN_TIMEOUT:-2700}"

say() { printf 'win32-guest: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }
usage() { sed -n '2,/^[^#]/{/^#/p}' "$0" >&2; exit 2; }

# ---- guest recipe: the image is rebuilt whenever the lines up to the end
# ---- marker change (their hash is kept beside the image).

guest_suite=bookworm
# The kernel and what mounts the root disk; wine32 from the i386 architecture.
guest_packages=linux-image-amd64,kmod,mount,wine32:i386
# What every boot's job starts from: wine's environment. winedbg is disabled:
# a crashing program would otherwise start it, and it waits for a debugger
# that never comes.
guest_wine_env='export HOME=/root WINEPREFIX=/root/.wine32 WINEARCH=win32
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"'

# The root file system, in directory $1.
make_guest_root() {
  local root="$1" sources=()
  # The mirrors the host's apt uses (its deb822 or one-line list); mmdebstrap's
  # default mirror when there is neither.
  local list
  for list in /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list; do
    if [ -s "$list" ]; then sources=("$list"); break; fi
  done
  # Only Essential packages besides the list above, no documentation, and an
  # initramfs that holds only what mounts a virtio ext4 root (MODULES=list),
  # set up before the kernel's package builds it.
  timeout "$build_timeout" mmdebstrap --quiet --mode=root --variant=essential \
    --architectures=amd64,i386 --include="$guest_packages" \
    --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/man/*' \
    --dpkgopt='path-exclude=/usr/share/info/*' --dpkgopt='path-exclude=/usr/share/locale/*' \
    --essential-hook='mkdir -p "$1/etc/initramfs-tools/conf.d" "$1/usr/share/initramfs-tools/modules.d"
      printf "MODULES=list\nCOMPRESS=gzip\n" >"$1/etc/initramfs-tools/conf.d/guest.conf"
      printf "virtio_pci\nvirtio_blk\next4\n" >"$1/usr/share/initramfs-tools/modules.d/guest"' \
    --customize-hook='rm -rf "$1"/var/cache/apt/archives/*.deb "$1"/var/lib/apt/lists/*' \
    "$guest_suite" "$root" "${sources[@]}" \
    || die "mmdebstrap failed or ran out of its $build_timeout s"

  # PID 1 of the guest: mounts what a program needs, runs the job that the
  # host put on the "job" share, and powers off whatever the job did.
  cat >"$root/sbin/guest-init" <<'EOF'
#!/bin/sh
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
# The initramfs hands over /sys and /dev mounted already.
mountpoint -q /proc || mount -t proc proc /proc
mountpoint -q /sys || mount -t sysfs sys /sys
mountpoint -q /dev || mount -t devtmpfs dev /dev
mkdir -p /dev/pts /dev/shm; mount -t devpts pts /dev/pts; mount -t tmpfs shm /dev/shm
mount -t tmpfs tmp /tmp
modprobe 9pnet_virtio; modprobe 9p
mkdir -p /job
if mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 job /job; then
  echo "guest-init: running the job"
  sh /job/job.sh
  echo "guest-init: job ended with status $?"
  umount /job
else
  echo "guest-init: no job share"
fi
# Power off at once; the loop waits for it without touching the disk again.
sync; mount -o remount,ro / 2>/dev/null; echo o >/proc/sysrq-trigger
while :; do :; done
EOF
  chmod +x "$root/sbin/guest-init"
}

# The job of the one boot that writes the image: wine's prefix, made once.
prefix_job() {
  printf '%s\n' "$guest_wine_env"
  cat <<'EOF'
export WINEDEBUG=-all
/usr/lib/wine/wine wineboot --init && /usr/lib/wine/wineserver -w \
  && [ -f "$WINEPREFIX/system.reg" ] && touch /job/prefix-made
EOF
}

# ---- end of guest recipe

recipe_hash() {
  sed -n '/^# ---- guest recipe/,/^# ---- end of guest recipe/p' "$0" | sha256sum | cut -d' ' -f1
}

qemu_pid="" job=""
stop_qemu() {
  [ -n "$qemu_pid" ] || return 0
  kill "$qemu_pid" 2>/dev/null || true
  local i
  for i in 1 2 3 4 5; do kill -0 "$qemu_pid" 2>/dev/null || break; sleep 1; done
  kill -KILL "$qemu_pid" 2>/dev/null || true
  wait "$qemu_pid" 2>/dev/null || true
  qemu_pid=""
}

# Boots DIR/guest.img with job directory JOB (holding job.sh) shared as "job",
# plus any further qemu arguments, and waits for the guest to power off. The
# job touches JOB/up first thing; a guest that has not got that far within the
# boot time-out, or that is still running after the run time-out, is killed.
# Returns 0 when the guest powered off by itself, 1 otherwise.
#   boot DIR JOB DRIVE_OPTIONS [qemu arguments...]
boot() {
  local dir="$1" job="$2" drive="$3"; shift 3
  # -cpu max without SMAP: under TCG, qemu 7.2's iret reads the user stack
  # with supervisor rights, and a guest kernel that enforces SMAP oopses in
  # every 32-bit wine process. No network, no default devices.
  qemu-system-x86_64 -nodefaults -no-user-config -machine q35 \
    -accel tcg,thread=multi -cpu max,-smap -smp "$smp" -m "$mem" \
    -display none -monitor none -serial "file:$job/console.log" -no-reboot \
    -kernel "$dir/vmlinuz" -initrd "$dir/initrd.img" \
    -append "console=ttyS0 root=/dev/vda rw init=/sbin/guest-init quiet panic=1 mitigations=off" \
    -drive "file=$dir/guest.img,if=virtio,format=raw,cache=unsafe$drive" \
    -virtfs "local,path=$job,mount_tag=job,security_model=none,id=job" \
    "$@" </dev/null >"$job/qemu.log" 2>&1 &
  qemu_pid=$!
  local start=$SECONDS
  while kill -0 "$qemu_pid" 2>/dev/null; do
    if [ ! -e "$job/up" ] && ((SECONDS - start > boot_timeout)); then
      say "the guest did not come up within $boot_timeout s; stopping it"
      stop_qemu; return 1
    fi
    if ((SECONDS - start > run_timeout)); then
      say "the guest still runs after $run_timeout s; stopping it"
      stop_qemu; return 1
    fi
    sleep 1
  done
  local status=0
  wait "$qemu_pid" || status=$?
  qemu_pid=""
  if ((status != 0)); then
    say "qemu ended with status $status"; cat "$job/qemu.log" >&2; return 1
  fi
  [ -e "$job/up" ] || { say "the guest powered off without running its job"; return 1; }
}

build_guest() {
  local new="$guest_dir.new" t0=$SECONDS
  say "building the guest image in $guest_dir"
  rm -rf --one-file-system "$new"
  mkdir -p "$new"
  make_guest_root "$new/root"
  cp "$new"/root/boot/vmlinuz-* "$new/vmlinuz"
  cp "$new"/root/boot/initrd.img-* "$new/initrd.img"
  mkfs.ext4 -q -L guest -d "$new/root" "$new/guest.img" 3G >/dev/null
  rm -rf --one-file-system "$new/root"
  say "root file system and disk image: $((SECONDS - t0)) s"

  t0=$SECONDS
  local job="$new/job"
  mkdir -p "$job"
  { echo 'touch /job/up'; prefix_job; } >"$job/job.sh"
  if ! boot "$new" "$job" "" || [ ! -e "$job/prefix-made" ]; then
    tail -n 40 "$job/console.log" >&2 || true
    die "making the wine prefix in the guest failed"
  fi
  rm -rf "$job"
  say "first boot, wine prefix: $((SECONDS - t0)) s"
  recipe_hash >"$new/recipe.sha256"
  rm -rf "$guest_dir"
  mv "$new" "$guest_dir"
}

guest_is_current() {
  [ -f "$guest_dir/guest.img" ] && [ -f "$guest_dir/recipe.sha256" ] \
    && [ "$(cat "$guest_dir/recipe.sha256")" = "$(recipe_hash)" ]
}

# Makes sure a current guest exists and holds a shared lock on it for the rest
# of this script's life, so that no other run rebuilds it meanwhile.
ensure_guest() {
  [ "$(id -u)" -eq 0 ] || die "needs root (mmdebstrap --mode=root)"
  mkdir -p "$(dirname "$guest_dir")"
  exec 9>"$guest_dir.lock"
  flock -s 9
  guest_is_current && return 0
  flock -x 9
  if ! guest_is_current; then build_guest; fi
  flock -s 9
}

# The job of a run: one line a program, each bounded by the program time-out.
run_job() {
  local share="$1"; shift
  echo 'touch /job/up'
  printf '%s\n' "$guest_wine_env"
  # loaddll traces name every DLL a program loads, by path.
  echo 'export WINEDEBUG=-all,+loaddll'
  # The shared tree at its host path. cache=loose: with 9p's default caching,
  # wine's mappings of the large .exe files come out wrong and the programs
  # crash at once.
  printf "mkdir -p '%s' && mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144,cache=loose share '%s' || exit 1\n" \
    "$share" "$share"
  # One wine server for all the programs, started ahead of the first.
  echo '/usr/lib/wine/wineserver -p600'
  echo '/usr/lib/wine/wine cmd.exe /c exit 0 >/dev/null 2>&1'
  local i=0 p
  for p in "$@"; do
    printf "echo 'guest: running %s'\n" "$p"
    printf "cd '%s' && timeout -k 10 %s /usr/lib/wine/wine '%s' </dev/null >/job/%d.out 2>/job/%d.err; echo \$? >/job/%d.rc\n" \
      "$(dirname "$p")" "$program_timeout" "$p" "$i" "$i" "$i"
    i=$((i + 1))
  done
  printf "/usr/lib/wine/wineserver -k; cd /; umount '%s'; touch /job/done\n" "$share"
}

# Host paths of the DLLs that the programs loaded from the shared tree, from
# the loaddll traces in the given stderr files: Loaded L"Z:\\dir\\x.dll" at ...
loaded_dlls() {
  sed -n 's/.*:loaddll:.* Loaded L"Z:\(.*\)" at .*: native.*/\1/p' "$@" | sed 's/\\\\/\//g' | sort -u
}

run_programs() {
  local share="" results="" expect=""
  while (($#)); do
    case "$1" in
      --share) share="$(realpath "$2")"; shift 2 ;;
      --results) results="$2"; shift 2 ;;
      --expect-dlls) expect="$2"; shift 2 ;;
      -*) usage ;;
      *) break ;;
    esac
  done
  [ -n "$share" ] && (($#)) || usage
  [ "$share" != / ] || die "share a directory below /"
  local programs=() p
  for p in "$@"; do
    [ -f "$p" ] || die "no such program: $p"
    p="$(realpath "$p")"
    [[ "$p" == "$share"/* ]] || die "$p is outside $share"
    programs+=("$p")
  done

  ensure_guest

  job="$(mktemp -d)"
  trap 'stop_qemu; rm -rf "$job"' EXIT
  trap 'exit 1' INT TERM HUP
  run_job "$share" "${programs[@]}" >"$job/job.sh"
  say "running ${#programs[@]} programs in the guest"
  local t0=$SECONDS status=0
  boot "$guest_dir" "$job" ",snapshot=on" \
    -virtfs "local,path=$share,mount_tag=share,security_model=none,id=share" || status=1
  say "boot and run: $((SECONDS - t0)) s"

  # Windows text mode's carriage returns dropped once, for all that reads these.
  local f
  for f in "$job"/*.out "$job"/*.err; do
    [ ! -f "$f" ] || { tr -d '\r' <"$f" >"$f.txt" && mv "$f.txt" "$f"; }
  done

  local i=0 rc
  for p in "${programs[@]}"; do
    rc="$(cat "$job/$i.rc" 2>/dev/null || true)"
    case "$rc" in
      "") printf '\n==== %s (no exit status: the guest stopped before it ended)\n' "$p" ;;
      124) printf '\n==== %s (killed after %s s)\n' "$p" "$program_timeout" ;;
      *) printf '\n==== %s (exit status %s)\n' "$p" "$rc" ;;
    esac
    [ ! -f "$job/$i.out" ] || cat "$job/$i.out"
    # Its messages, less wine's traces and notes on what it does not implement.
    [ ! -f "$job/$i.err" ] || grep -av -e ':loaddll:' -e 'fixme:' "$job/$i.err" >&2 || true
    [ "$rc" = 0 ] || status=1
    i=$((i + 1))
  done
  if [ ! -e "$job/done" ]; then
    say "the guest did not finish its job; the end of its console:"
    tail -n 40 "$job/console.log" >&2 || true
    status=1
  fi

  loaded_dlls "$job"/*.err >"$job/loaded" 2>/dev/null || true
  if [ -s "$job/loaded" ]; then
    printf '\nLoaded from %s:\n' "$share"
    sed 's/^/  /' "$job/loaded"
  fi
  if [ -n "$expect" ]; then
    local dll
    while IFS= read -r dll; do
      [ -z "$dll" ] || grep -qxF "$dll" "$job/loaded" || { say "no program loaded $dll"; status=1; }
    done <"$expect"
  fi

  if [ -n "$results" ]; then
    mkdir -p "$results"
    rm -f "$results"/[0-9]*-*.out "$results"/[0-9]*-*.err "$results"/[0-9]*-*.rc "$results/console.log"
    i=0
    for p in "${programs[@]}"; do
      for f in "$job/$i".{out,err,rc}; do
        [ ! -f "$f" ] || cp "$f" "$results/$i-$(basename "$p" .exe).${f##*.}"
      done
      i=$((i + 1))
    done
    cp "$job/console.log" "$results/" 2>/dev/null || true
  fi
  return $status
}

case "${1:-}" in
  --build) ensure_guest; say "guest image: $guest_dir" ;;
  --share) run_programs "$@" ;;
  *) usage ;;
esac
