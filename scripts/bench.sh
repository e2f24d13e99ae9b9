#!/usr/bin/env bash
# Builds the benchmark program, the direct zlib program and the sample program
# (Release, native gcc, in build/bench) and runs the benchmark.
#
#   scripts/bench.sh [OPTIONS]             timings against the direct zlib loops and gzip in
#                                          process, streamhost as a whole process against the
#                                          direct zlib program and gzip, allocation counts,
#                                          streamhost's peak memory; OPTIONS go to tarn_bench
#                                          (see --help there)
#   scripts/bench.sh --instructions [MiB]  instruction counts of every path under
#                                          valgrind's callgrind (default corpus 8 MiB), in
#                                          process and of whole processes: steady figures on
#                                          a machine that is busy
#
# Installs what it needs and the machine lacks: the native build's packages,
# GNU time for the peak memory, valgrind for --instructions.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build/bench
bench="$build_dir/bench/tarn_bench"
direct="$build_dir/bench/tarn_zlib_direct"
streamhost="$build_dir/platform/streamhost/streamhost"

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

# Instruction counts. Each in-process variant runs once under callgrind,
# counting only inside the run itself (the corpus, the host and the plug-ins'
# loading are left out); each whole process is counted from its start to its
# exit, loading included. At most as many runs at a time as there are
# processors.
size="${2:-8}"
need_package valgrind valgrind
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ids=(compress-limit compress-file compress-objects decompress-limit decompress-file decompress-objects
     pipeline pipeline-4k)
commands=(compress decompress recompress)
programs=(direct streamhost streamhost-objects)
"$bench" --write-corpus "$work/corpus.bin" --size "$size"
"$direct" compress "$work/corpus.bin" "$work/member.gz"

jobs_running=0
start() {  # id, command...
  local id=$1
  shift
  if [ "$jobs_running" -ge "$(nproc)" ]; then
    wait -n || true
    jobs_running=$((jobs_running - 1))
  fi
  "$@" >"$work/$id.log" 2>&1 &
  jobs_running=$((jobs_running + 1))
}

echo "counting instructions of ${#ids[@]} variants in process and $(( ${#commands[@]} * ${#programs[@]} )) whole processes" \
     "on a ${size} MiB corpus (a few minutes)..."
for id in "${ids[@]}"; do
  mkdir -p "$work/$id"
  start "$id" valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*MeasuredRun*' \
    --callgrind-out-file="$work/$id.out" \
    "$bench" --size "$size" --only "$id" --workdir "$work/$id"
done
process_ids=()
for command in "${commands[@]}"; do
  input="$work/member.gz"
  [ "$command" = compress ] && input="$work/corpus.bin"
  for program in "${programs[@]}"; do
    id="process-$program-$command"
    process_ids+=("$id")
    case "$program" in
      direct) argv=("$direct" "$command") ;;
      streamhost) argv=("$streamhost" "$command") ;;
      streamhost-objects) argv=("$streamhost" --objects "$command") ;;
    esac
    start "$id" valgrind --tool=callgrind --callgrind-out-file="$work/$id.out" \
      "${argv[@]}" "$input" "$work/$id.result"
  done
done
wait
for id in "${ids[@]}" "${process_ids[@]}"; do
  if ! grep -q "Collected :" "$work/$id.log"; then
    echo "bench: $id failed:" >&2
    cat "$work/$id.log" >&2
    exit 1
  fi
done
# The whole processes must have written what the direct program wrote.
for command in "${commands[@]}"; do
  for program in streamhost streamhost-objects; do
    cmp -s "$work/process-direct-$command.result" "$work/process-$program-$command.result" ||
      { echo "bench: $program $command wrote other bytes than the direct program" >&2; exit 1; }
  done
done

count() { sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/$1.log"; }
declare -A ir
for id in "${ids[@]}" "${process_ids[@]}"; do ir[$id]=$(count "$id"); done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a / b }'; }
row() { printf '  %-62s %15s %9s\n' "$1" "$2" "$3"; }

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

echo
echo "Whole processes, start to exit, ${size} MiB corpus (callgrind; ratio against tarn_zlib_direct)"
row "" "instructions" "ratio"
for command in "${commands[@]}"; do
  limit=${ir[process-direct-$command]}
  row "$command: tarn_zlib_direct (the limit)" "$limit" "1.0000"
  row "$command: streamhost (FolderItems)" "${ir[process-streamhost-$command]}" \
      "$(ratio "${ir[process-streamhost-$command]}" "$limit")"
  row "$command: streamhost --objects" "${ir[process-streamhost-objects-$command]}" \
      "$(ratio "${ir[process-streamhost-objects-$command]}" "$limit")"
done
direct_sum=$((ir[process-direct-decompress] + ir[process-direct-compress]))
row "recompress: tarn_zlib_direct decompress, then compress" "$direct_sum" \
    "$(ratio "$direct_sum" "${ir[process-direct-recompress]}")"
row "  streamhost recompress against that decompress and compress" "" \
    "$(ratio "${ir[process-streamhost-recompress]}" "$direct_sum")"
row "  streamhost --objects recompress against the same" "" \
    "$(ratio "${ir[process-streamhost-objects-recompress]}" "$direct_sum")"
