#!/usr/bin/env bash
# Sets up what is missing, builds every target and runs every test.
#
#   scripts/test.sh              all stages (what .ci/run runs)
#   scripts/test.sh --native     the native gcc build and its tests only
#   scripts/test.sh STAGE...     the named stages only, e.g. linux-i386 windows-i686
#
# Stages:
#   native          Linux x86_64, gcc: build, tests
#   native-clang    Linux x86_64, clang: build, tests
#   linux-i386      Linux i386 (gcc -m32): build, tests under qemu-i386
#   windows-x86_64  Windows x86_64 (mingw-w64): build, tests under wine64, DLL check
#   windows-i686    Windows i686 (mingw-w64), the shipped DLLs: build, DLL check,
#                   tests under 32-bit wine in an emulated x86_64 guest (scripts/win32-guest.sh)
#   sanitize        Linux x86_64, gcc with ASan + UBSan (leaks too): build, tests (scripts/sanitize.sh)
#   fuzz            the libFuzzer targets, 60 s each (FUZZ_SECONDS) (scripts/fuzz.sh)
#
# Every stage runs even when an earlier one failed (except when installing
# fails); the summary at the end gives each stage's result and time, and the
# exit status is non-zero when any stage failed.
set -uo pipefail
cd "$(dirname "$0")/.."

all_stages=(native native-clang linux-i386 windows-x86_64 windows-i686 sanitize fuzz)

stages=()
install_mode=""
for arg in "$@"; do
  case "$arg" in
    --native) stages+=(native); install_mode=--native ;;
    -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
    *)
      if [[ " ${all_stages[*]} " == *" $arg "* ]]; then stages+=("$arg")
      else echo "test.sh: unknown stage '$arg' (stages: ${all_stages[*]})" >&2; exit 2; fi ;;
  esac
done
((${#stages[@]})) || stages=("${all_stages[@]}")
# Only native stages asked for: the cross toolchains and emulators are not needed.
if [ -z "$install_mode" ]; then
  install_mode=--native
  for s in "${stages[@]}"; do [[ "$s" == native* || "$s" == sanitize || "$s" == fuzz ]] || install_mode=""; done
fi

jobs=$(nproc)
banner() { printf '\n==================== %s ====================\n' "$*"; }

# configure + build of one preset
build_preset() {
  cmake --preset "$1" && cmake --build --preset "$1" -j "$jobs"
}

stage_native()       { build_preset native && ctest --preset native -j "$jobs"; }
stage_native-clang() { build_preset native-clang && ctest --preset native-clang -j "$jobs"; }
stage_linux-i386() {
  build_preset linux-i386 || return 1
  # The 32-bit record tests skip themselves on a 64-bit build, so make sure
  # this build really is one before trusting its results.
  local library
  while IFS= read -r library; do
    readelf -h "$library" | grep -Eq 'Class:[[:space:]]+ELF32' \
      || { echo "test.sh: $library is not a 32-bit ELF library" >&2; return 1; }
  done <build/linux-i386/plugin-libraries.txt
  ctest --preset linux-i386 -j "$jobs"
}

wine_dir=/usr/lib/wine
stage_windows-x86_64() {
  bash scripts/build-googletest.sh x86_64-w64-mingw32 || return 1
  build_preset windows-x86_64 || return 1
  bash scripts/check-plugin-dlls.sh build/windows-x86_64 x86_64-w64-mingw32 || return 1
  # The build's own wine prefix (the one the test preset names) is created and
  # its server started once, before the tests (scripts/wine64-run.sh keeps the
  # server up between programs); the server is ended afterwards.
  local prefix="$PWD/build/windows-x86_64/wineprefix"
  WINEPREFIX="$prefix" bash scripts/wine64-run.sh cmd.exe /c exit 0 >/dev/null 2>&1
  local status=0
  ctest --preset windows-x86_64 -j "$jobs" || status=1
  WINEPREFIX="$prefix" "$wine_dir/wineserver64" -k >/dev/null 2>&1 || true
  return $status
}

stage_sanitize() { bash scripts/sanitize.sh; }
stage_fuzz()     { bash scripts/fuzz.sh; }

# The GoogleTest programs that a build registers with CTest: discovery writes
# one *_include.cmake a program, naming the program's file.
gtest_programs() {
  find "$1" -name '*_include.cmake' \
    -exec sed -n 's/.*TEST_EXECUTABLE \[==\[\(.*\)\]==\].*/\1/p' {} + | sort
}

stage_windows-i686() {
  bash scripts/build-googletest.sh i686-w64-mingw32 || return 1
  build_preset windows-i686 || return 1
  local build="$PWD/build/windows-i686"
  bash scripts/check-plugin-dlls.sh "$build" i686-w64-mingw32 || return 1
  # This machine cannot run 32-bit x86 code: the test programs run under
  # 32-bit wine in an emulated x86_64 guest, all in one boot, loading the very
  # DLLs just checked from the build tree.
  local programs
  mapfile -t programs < <(gtest_programs "$build")
  ((${#programs[@]})) || { echo "test.sh: no test programs in $build" >&2; return 1; }
  local results="$build/guest-results"
  bash scripts/win32-guest.sh --share "$build" --results "$results" \
    --expect-dlls "$build/plugin-libraries.txt" "${programs[@]}" || return 1
  # The record layout tests skip themselves on 64-bit builds; this is the
  # build where they have to run.
  if ! grep -qh '^\[       OK \] RecordWords\.' "$results"/*.out \
     || grep -qh '^\[  SKIPPED \] RecordWords\.' "$results"/*.out; then
    echo "test.sh: the RecordWords tests did not all run in the guest" >&2
    return 1
  fi
}

seconds() { date +%s; }
start_all=$(seconds)

banner "install dependencies"
t=$(seconds)
if ! bash scripts/install-deps.sh $install_mode; then
  echo "test.sh: installing the dependencies failed" >&2
  exit 1
fi
summary=("$(printf '%-15s %-7s %d s' install ok $(($(seconds) - t)))")

failed=0
for s in "${stages[@]}"; do
  banner "$s"
  t=$(seconds)
  if "stage_$s"; then result=ok; else result=FAILED; failed=1; fi
  summary+=("$(printf '%-15s %-7s %d s' "$s" "$result" $(($(seconds) - t)))")
done

banner "summary"
printf '%s\n' "${summary[@]}"
printf '%-15s %-7s %d s\n' total "" $(($(seconds) - start_all))
if ((failed)); then echo "test.sh: FAILED"; else echo "test.sh: all stages passed"; fi
exit $failed
