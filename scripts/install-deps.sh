#!/usr/bin/env bash
# Installs what the build and the tests need and this machine lacks.
# Idempotent: packages already present are left alone. Needs root (or sudo).
set -euo pipefail

packages=(cmake ninja-build g++ clang zlib1g-dev libgtest-dev gzip pigz python3 binutils)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
