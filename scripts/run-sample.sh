#!/usr/bin/env bash
# The main job: sets up what is missing, builds the native preset, and shows a
# round trip of a sample file through the plug-ins with the sample host
# program streamhost: compress, decompress and recompress, each checked with
# cmp and with gzip. Exits non-zero on any failure.
#
#   scripts/run-sample.sh
#
# The sample and the files made from it stay in build/native/sample/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

step() { printf '\n== %s\n' "$*"; }
fail() { echo "run-sample: FAILED: $*" >&2; exit 1; }
trap 'echo "run-sample: FAILED at line $LINENO" >&2' ERR

step "Setting up what is missing"
bash scripts/install-deps.sh --native

step "Building (native preset)"
cmake --preset native
cmake --build --preset native -j "$(nproc)"

streamhost=$root/build/native/platform/streamhost/streamhost
[ -x "$streamhost" ] || fail "the build made no $streamhost"

sample_dir=build/native/sample
rm -rf "$sample_dir"
mkdir -p "$sample_dir"
cd "$sample_dir"

step "Making a sample file: text and binary data"
{
  for _ in $(seq 60); do cat "$root/README.md"; done
  head -c 131072 /dev/urandom
  head -c 131072 "$streamhost"
} > sample.bin
echo "sample.bin: $(wc -c < sample.bin) bytes in $PWD"

# Shows a streamhost command, then runs it.
run() {
  echo "\$ streamhost $*"
  "$streamhost" "$@"
}

step "compress, decompress and recompress through the plug-ins (-v prints the figures)"
run -v compress sample.bin sample.gz
run -v decompress sample.gz sample.out
run -v recompress sample.gz sample.re.gz
run -v --objects decompress sample.re.gz sample.re.out
echo "\$ streamhost compress - - < sample.bin | streamhost decompress - - > sample.pipe.out"
"$streamhost" compress - - < sample.bin | "$streamhost" decompress - - > sample.pipe.out

step "Checking the round trip"
for out in sample.out sample.re.out sample.pipe.out; do
  cmp sample.bin "$out" || fail "$out differs from sample.bin"
  echo "cmp: $out is byte for byte sample.bin"
done
for gz in sample.gz sample.re.gz; do
  gzip -t "$gz" || fail "gzip -t rejects $gz"
  gzip -dc < "$gz" | cmp - sample.bin || fail "gzip -d of $gz differs from sample.bin"
  echo "gzip -d: $gz decompresses to sample.bin"
done
gzip -9c < sample.bin > sample.by-gzip.gz
run -v decompress sample.by-gzip.gz sample.by-gzip.out
cmp sample.bin sample.by-gzip.out || fail "streamhost's decompress of gzip's output differs"
echo "cmp: streamhost decompress reads gzip's output byte for byte"

step "Done: the plug-ins compressed, decompressed and recompressed the sample correctly"
