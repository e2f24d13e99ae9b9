#!/usr/bin/env bash
# Installs what the build and the tests need and this machine lacks.
# Idempotent: packages already present are left alone, the package lists are
# refreshed only when something has to be installed, and the i386 architecture
# is added only once. Needs root (or sudo).
#
#   scripts/install-deps.sh            everything: native, linux-i386, windows,
#                                      the emulated guest of the windows-i686 tests
#   scripts/install-deps.sh --native   only what the native builds need
set -euo pipefail

# lld: the load-time code check's own cases link small libraries with it
# (the package gives the ld.lld that -fuse-ld=lld looks for).
native_packages=(cmake ninja-build g++ clang lld zlib1g-dev libgtest-dev gzip pigz python3 binutils)

# 32-bit Linux: the multilib compilers, the 32-bit zlib, a GoogleTest built for
# i386, and qemu's user-mode emulator to run the result (this kernel refuses
# i386 programs). No qemu-user-binfmt: the emulator is always named explicitly.
linux_i386_packages=(gcc-multilib g++-multilib lib32z1-dev libgtest-dev:i386 qemu-user)

# Windows: the mingw-w64 compilers with the posix thread model (GoogleTest needs
# std::mutex), zlib as a static mingw library, and wine64 alone (the i386 wine
# loader cannot run here and would shadow wine64 once installed).
windows_packages=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
                  binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
                  libz-mingw-w64-dev wine64)

# The 32-bit Windows tests run under Debian's wine32 inside an emulated x86_64
# Debian guest (scripts/win32-guest.sh): qemu's full-system emulator, and
# mmdebstrap and mkfs.ext4 to build the guest's disk image from the mirror.
guest_packages=(qemu-system-x86 mmdebstrap e2fsprogs)

packages=("${native_packages[@]}")
if [ "${1:-}" != "--native" ]; then
  packages+=("${linux_i386_packages[@]}" "${windows_packages[@]}" "${guest_packages[@]}")
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

is_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

missing=()
for p in "${packages[@]}"; do
  is_installed "$p" || missing+=("$p")
done
((${#missing[@]})) || exit 0

for p in "${missing[@]}"; do
  if [[ "$p" == *:i386 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "install-deps: adding the i386 package architecture"
    $sudo dpkg --add-architecture i386
    break
  fi
done

echo "install-deps: installing ${missing[*]}"
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
