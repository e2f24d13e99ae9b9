#!/usr/bin/env bash
# Builds the benchmark program and the sample program (Release, native gcc,
# in build/bench) and runs the benchmark.
#
#   scripts/bench.sh [OPTIONS]             timings against the direct zlib loops and gzip,
#                                          allocation counts, streamhost's peak memory;
#                                          OPTIONS go to tarn_bench (see --help there)
#   scripts/bench.sh --instructions [MiB]  instruction counts of every path under
#                                          valgrind's callgrind (default corpus 8 MiB):
#                                          steady figures on a machine that is busy
#
# Installs what it needs and the machine lacks: the native build's packages,
# GNU time for the peak memory, valgrind for --instructions.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build/bench
bench="$build_dir/bench/tarn_bench"

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
need_package() {  # command, package
  command -v "$1" >/dev/null 2>&1 && return 0
  echo "bench: installing $2"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$2"
}

bash scripts/install-deps.sh --native
need_package /usr/bin/time time

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DTARN_BUILD_TESTS=OFF -DTARN_BUILD_BENCH=ON >/dev/null
cmake --build "$build_dir" -j "$(nproc)"

if [ "${1:-}" != "--instructions" ]; then
  exec "$bench" "$@"
fi

# Instruction counts: each variant runs once under callgrind, counting only
# inside the run itself (the corpus, the host and the plug-ins' loading are
# left out), all variants at the same time.
size="${2:-8}"
need_package valgrind valgrind
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ids=(compress-limit compress-file compress-objects decompress-limit decompress-file decompress-objects
     pipeline pipeline-4k)
echo "counting instructions of ${#ids[@]} variants on a ${size} MiB corpus (a few minutes)..."
for id in "${ids[@]}"; do
  mkdir -p "$work/$id"
  valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*MeasuredRun*' \
    --callgrind-out-file="$work/$id.out" \
    "$bench" --size "$size" --only "$id" --workdir "$work/$id" >"$work/$id.log" 2>&1 &
done
status=0
wait || status=$?
for id in "${ids[@]}"; do
  if ! grep -q "Collected :" "$work/$id.log"; then
    echo "bench: $id failed:" >&2
    cat "$work/$id.log" >&2
    exit 1
  fi
done
[ "$status" -eq 0 ] || { echo "bench: a callgrind run failed" >&2; exit 1; }

count() { sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/$1.log"; }
declare -A ir
for id in "${ids[@]}"; do ir[$id]=$(count "$id"); done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a / b }'; }
row() { printf '  %-58s %15s %9s\n' "$1" "$2" "$3"; }

echo
echo "Instructions executed, ${size} MiB corpus (callgrind; ratio against the limit of the section)"
row "" "instructions" "ratio"
row "compress: direct zlib loop into a file (the limit)" "${ir[compress-limit]}" "1.0000"
row "compress: ZStreamWriter over a FolderItem" "${ir[compress-file]}" \
    "$(ratio "${ir[compress-file]}" "${ir[compress-limit]}")"
row "compress: ZStreamWriter over a host writer object" "${ir[compress-objects]}" \
    "$(ratio "${ir[compress-objects]}" "${ir[compress-limit]}")"
row "decompress: direct inflate loop (the limit)" "${ir[decompress-limit]}" "1.0000"
row "decompress: ZStreamReader over a FolderItem, Read(65536)" "${ir[decompress-file]}" \
    "$(ratio "${ir[decompress-file]}" "${ir[decompress-limit]}")"
row "decompress: ZStreamReader over a host reader, Read(65536)" "${ir[decompress-objects]}" \
    "$(ratio "${ir[decompress-objects]}" "${ir[decompress-limit]}")"
limit_sum=$((ir[compress-limit] + ir[decompress-limit]))
plugin_sum=$((ir[compress-file] + ir[decompress-file]))
row "pipeline: direct inflate, then direct zlib loop (the limit)" "$limit_sum" "1.0000"
row "pipeline: Read, then Write through the plug-ins" "$plugin_sum" "$(ratio "$plugin_sum" "$limit_sum")"
row "pipeline: ProcessBoundBlock, shared 64 KiB Buffer" "${ir[pipeline]}" "$(ratio "${ir[pipeline]}" "$limit_sum")"
row "  the same against Read, then Write through the plug-ins" "" "$(ratio "${ir[pipeline]}" "$plugin_sum")"
row "pipeline: ProcessBoundBlock, default 4 KiB Buffer" "${ir[pipeline-4k]}" \
    "$(ratio "${ir[pipeline-4k]}" "$limit_sum")"
