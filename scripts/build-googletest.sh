#!/usr/bin/env bash
# Builds GoogleTest from the system's sources (/usr/src/googletest, package
# googletest) with a mingw-w64 toolchain and installs it under build/deps, where
# the Windows presets' GTest_DIR points. Idempotent: a finished install for the
# same toolchain, compiler and sources is kept.
#   scripts/build-googletest.sh x86_64-w64-mingw32 | i686-w64-mingw32
set -euo pipefail
cd "$(dirname "$0")/.."

triple="$1"
toolchain="$PWD/cmake/toolchains/mingw-${triple%%-*}.cmake"
[ -f "$toolchain" ] || { echo "build-googletest: no toolchain for $triple" >&2; exit 1; }
source_dir=/usr/src/googletest
prefix="$PWD/build/deps/googletest-$triple"
work="$PWD/build/deps/googletest-$triple.build"
stamp="$prefix/.built-with"

wanted="$(sha256sum "$toolchain" "${toolchain%/*}/mingw-common.cmake" | cut -d' ' -f1 | tr '\n' ' ')"
wanted+="$("$triple-g++-posix" --version | head -n1) $(dpkg-query -W -f='${Version}' googletest)"

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ] \
   && [ -f "$prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
  exit 0
fi

rm -rf "$prefix" "$work"
cmake -S "$source_dir" -B "$work" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON >/dev/null
cmake --build "$work" >/dev/null
cmake --install "$work" >/dev/null
rm -rf "$work"
echo "$wanted" > "$stamp"
