#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each on its committed seed corpus
# for a bounded time, the targets side by side.
#
#   scripts/fuzz.sh                 every target
#   scripts/fuzz.sh TARGET...       the named ones (gzip_read gzip_write host_objects)
#
# FUZZ_SECONDS sets the time of each target (default 60); FUZZ_BUILD_DIR the
# build directory (default build/fuzz). New inputs go to a temporary
# directory, never into the repository; it is removed after a clean run and
# kept, with its path printed, when a target found something. Prints each
# target's number of executions; exits non-zero when any target failed.
set -uo pipefail
cd "$(dirname "$0")/.."

all_targets=(gzip_read gzip_write host_objects)
targets=("$@")
((${#targets[@]})) || targets=("${all_targets[@]}")
for t in "${targets[@]}"; do
  [[ " ${all_targets[*]} " == *" $t "* ]] || { echo "fuzz.sh: unknown target '$t' (targets: ${all_targets[*]})" >&2; exit 2; }
done
seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD_DIR:-build/fuzz}

# libFuzzer ships with clang's runtime libraries.
needed=(clang libclang-rt-14-dev cmake ninja-build zlib1g-dev)
missing=()
for p in "${needed[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "fuzz.sh: installing ${missing[*]}"
  $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" \
    || { echo "fuzz.sh: installing failed" >&2; exit 1; }
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTARN_SANITIZE=address,undefined -DTARN_FUZZ=ON -DTARN_BUILD_TESTS=OFF >/dev/null || exit 1
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/%/_fuzzer}" || exit 1

work=$(mktemp -d "${TMPDIR:-/tmp}/tarn-fuzz.XXXXXX")
export ASAN_OPTIONS="detect_leaks=1:symbolize=1:detect_stack_use_after_return=1:strict_string_checks=1:quarantine_size_mb=16"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:symbolize=1"

declare -A pids
for t in "${targets[@]}"; do
  mkdir -p "$work/$t/corpus" "$work/$t/artifacts" "$work/$t/tmp"
  # The first directory takes new inputs, the committed seeds are only read;
  # the targets' own files (sources, outputs) go to the work directory too.
  TMPDIR="$work/$t/tmp" "$build/fuzz/${t}_fuzzer" -max_total_time="$seconds" -print_final_stats=1 -timeout=30 -rss_limit_mb=2560 \
    -artifact_prefix="$work/$t/artifacts/" "$work/$t/corpus" "fuzz/corpus/$t" >"$work/$t/log" 2>&1 &
  pids[$t]=$!
done

failed=0
printf '\n%-14s %-7s %12s %10s\n' target result executions "new inputs"
for t in "${targets[@]}"; do
  status=0
  wait "${pids[$t]}" || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t/log" | tail -1)
  added=$(sed -n 's/^stat::new_units_added: *//p' "$work/$t/log" | tail -1)
  result=ok
  if [ "$status" -ne 0 ]; then result=FAILED; failed=1; fi
  printf '%-14s %-7s %12s %10s\n' "$t" "$result" "${runs:-?}" "${added:-?}"
done

if ((failed)); then
  for t in "${targets[@]}"; do
    if ls "$work/$t/artifacts/"* >/dev/null 2>&1; then
      echo; echo "==== $t: what it found (inputs in $work/$t/artifacts) ===="
      grep -E 'invariant broken|host (violation|issue)|ERROR: |SUMMARY|^    #[0-9]+ ' "$work/$t/log" | head -40
    fi
  done
  echo; echo "fuzz.sh: FAILED; logs and inputs are kept in $work"
  exit 1
fi
rm -rf "$work"
echo "fuzz.sh: every target ran ${seconds} s without a finding"
