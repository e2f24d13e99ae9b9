#!/usr/bin/env bash
# Runs one group of cases against the built streamhost program:
#
#   streamhost_cases.sh CASE STREAMHOST VOSK_STREAMS_PLUGIN ZSTREAM_PLUGIN WORKDIR
#
# CASE is round_trips, gzip_reads_output, reads_gzip_and_pigz, corrupt_input,
# verbose_figures or usage_and_plugins. The paths are absolute. WORKDIR is emptied and filled with the
# case's files. Every check runs; the exit status is 1 when any failed.
set -uo pipefail

case_name=$1
streamhost=$2
streams_plugin=$3
zstream_plugin=$4
work=$5

for file in "$streamhost" "$streams_plugin" "$zstream_plugin"; do
  [ -f "$file" ] || { echo "no file $file" >&2; exit 1; }
done
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# --- fixtures --------------------------------------------------------------

# Deterministic text, so that gzip's output for it (and the offsets of the
# corrupt fixtures) is the same on every run.
make_text() {
  awk 'BEGIN { for (i = 0; i < 6000; i++)
                 printf "%06d the quick brown fox %d jumps over %x lazy dogs\n", i, (i * i) % 9973, i * 7919 }'
}

# empty, one byte, exactly one 65536-byte block, and ~600 KiB of text, the
# program's own machine code and random bytes.
make_samples() {
  : > empty
  printf 'x' > one-byte
  make_text > text
  head -c 65536 text > block
  { cat text; head -c 200000 "$streamhost"; head -c 70000 /dev/urandom; cat text; } > mixed
}
samples=(empty one-byte block mixed)

size_of() { wc -c < "$1" | tr -d ' '; }

# The CRC-32 stored in a gzip file's trailer, as 8 hex digits.
trailer_crc() {
  tail -c 8 "$1" | od -An -tx1 -N4 | awk '{ print $4 $3 $2 $1 }'
}

# True when FILE is a non-empty prefix of ORIGINAL.
is_prefix() {
  local n
  n=$(size_of "$1")
  [ "$n" -gt 0 ] && cmp -s -n "$n" "$1" "$2"
}

# --- running the program ---------------------------------------------------

# run MODE COMMAND SRC DST [options...]: files names SRC and DST, objects adds
# --objects, stdio passes them as standard input and output. The program's
# standard error goes to the file err.
run() {
  local mode=$1 command=$2 src=$3 dst=$4
  shift 4
  case "$mode" in
    files)   "$streamhost" "$@" "$command" "$src" "$dst" 2> err ;;
    objects) "$streamhost" --objects "$@" "$command" "$src" "$dst" 2> err ;;
    stdio)   "$streamhost" "$@" "$command" - - < "$src" > "$dst" 2> err ;;
  esac
}

# run, and a failure when the exit status is not 0 or anything was printed.
run_quietly() {
  local what="$1 $2 $3"
  run "$@"
  local status=$?
  [ "$status" -eq 0 ] || fail "$what: exit $status: $(cat err)"
  [ ! -s err ] || fail "$what: printed on standard error: $(cat err)"
}

modes=(files objects stdio)

# --- cases -----------------------------------------------------------------

case_round_trips() {
  make_samples
  local mode s
  for mode in "${modes[@]}"; do
    for s in "${samples[@]}"; do
      run_quietly "$mode" compress "$s" "$s.$mode.gz"
      run_quietly "$mode" decompress "$s.$mode.gz" "$s.$mode.out"
      cmp -s "$s" "$s.$mode.out" || fail "$mode: compress then decompress changed $s"
      run_quietly "$mode" recompress "$s.$mode.gz" "$s.$mode.re.gz"
      run_quietly "$mode" decompress "$s.$mode.re.gz" "$s.$mode.re.out"
      cmp -s "$s" "$s.$mode.re.out" || fail "$mode: recompress then decompress changed $s"
      # Data without a gzip header is read through unchanged, and recompress
      # then simply compresses it.
      run_quietly "$mode" recompress "$s" "$s.$mode.plain.gz"
      gzip -dc < "$s.$mode.plain.gz" | cmp -s - "$s" || fail "$mode: recompress of plain $s"
    done
  done
  # The three modes agree on the bytes written.
  for s in "${samples[@]}"; do
    cmp -s "$s.files.gz" "$s.objects.gz" && cmp -s "$s.files.gz" "$s.stdio.gz" ||
      fail "the modes wrote different gzip files for $s"
  done
  # Commands chained through pipes.
  "$streamhost" compress - - < mixed | "$streamhost" recompress - - | "$streamhost" decompress - - |
    cmp -s - mixed || fail "compress | recompress | decompress through pipes changed mixed"
}

case_gzip_reads_output() {
  make_samples
  local mode s
  for mode in "${modes[@]}"; do
    for s in "${samples[@]}"; do
      run_quietly "$mode" compress "$s" "$s.$mode.gz"
      gzip -t "$s.$mode.gz" 2> gzip-err || fail "$mode: gzip -t rejects compress's output for $s: $(cat gzip-err)"
      gzip -dc < "$s.$mode.gz" | cmp -s - "$s" || fail "$mode: gzip -d of compress's output differs for $s"
      run_quietly "$mode" recompress "$s.$mode.gz" "$s.$mode.re.gz"
      gzip -dc < "$s.$mode.re.gz" | cmp -s - "$s" || fail "$mode: gzip -d of recompress's output differs for $s"
    done
  done
}

case_reads_gzip_and_pigz() {
  make_samples
  local s
  for s in "${samples[@]}"; do
    gzip -nc < "$s" > "$s.gzip-n.gz"           # no optional header fields
    gzip -c "$s" > "$s.gzip-name.gz"           # with the original name in the header
    gzip -1c < "$s" > "$s.gzip-1.gz"
    gzip -9c < "$s" > "$s.gzip-9.gz"
    pigz -c "$s" > "$s.pigz.gz"
    pigz -c -b 128 -i < "$s" > "$s.pigz-independent.gz"  # many small independent blocks
    # Two members back to back read as one stream.
    { gzip -c < "$s"; pigz -c < "$s"; } > "$s.members.gz"
    cat "$s" "$s" > "$s.twice"
  done
  local mode f expected
  for mode in "${modes[@]}"; do
    for f in *.gz; do
      s=${f%%.*}
      expected=$s
      [ "${f#*.}" = members.gz ] && expected=$s.twice
      run_quietly "$mode" decompress "$f" "$f.$mode.out"
      cmp -s "$f.$mode.out" "$expected" || fail "$mode: decompress of $f differs from $expected"
    done
  done
}

# One line on standard error naming the operation, the file, the error value
# and its meaning, exit status 1.
expect_failure() {
  local what=$1 status=$2 line=$3
  [ "$status" -eq 1 ] || fail "$what: exit $status, wanted 1"
  [ "$(wc -l < err)" -eq 1 ] || fail "$what: wanted one line on standard error, got: $(cat err)"
  grep -qxF "$line" err || fail "$what: wanted '$line', got: $(cat err)"
}

case_corrupt_input() {
  make_text > text
  gzip -nc < text > good.gz
  local size
  size=$(size_of good.gz)
  # Bytes in the middle of the deflate data overwritten.
  cp good.gz bad-data.gz
  printf '\377\377\377\377\377\377\377\377' | dd of=bad-data.gz bs=1 seek=$((size / 2)) conv=notrunc 2> /dev/null
  # The trailer's CRC-32 changed: every byte comes out, then the mismatch.
  cp good.gz bad-crc.gz
  printf '\001' | dd of=bad-crc.gz bs=1 seek=$((size - 8)) conv=notrunc 2> /dev/null
  # Cut inside the deflate data.
  head -c $((size / 2)) good.gz > truncated.gz

  #        fixture       value  meaning                          what DST keeps
  local table=(
    "bad-data.gz  -3 corrupt data or CRC mismatch   some"
    "bad-crc.gz   -3 corrupt data or CRC mismatch   all"
    "truncated.gz -5 truncated input                prefix"
    "missing.gz    1 open failed                    nothing"
  )
  local row fixture value rest kept meaning mode file dst command
  for row in "${table[@]}"; do
    read -r fixture value rest <<< "$row"
    kept=${rest##* }
    meaning=${rest% *}
    meaning=$(echo "$meaning" | sed 's/ *$//')
    for mode in "${modes[@]}"; do
      [ "$fixture" = missing.gz ] && [ "$mode" = stdio ] && continue
      file="'$fixture'"
      [ "$mode" = stdio ] && file="standard input"
      for command in decompress recompress; do
        dst=$fixture.$mode.$command
        run "$mode" "$command" "$fixture" "$dst"
        expect_failure "$mode $command $fixture" $? "streamhost: $command failed on $file: error $value ($meaning)"
        # What recompress wrote is a finished gzip member of what it received.
        local got=$dst
        if [ "$command" = recompress ] && [ -s "$dst" ]; then
          gzip -dc < "$dst" > "$dst.out" 2> /dev/null || fail "$mode recompress $fixture: DST is no finished gzip file"
          got=$dst.out
        fi
        case "$kept" in
          all)     cmp -s "$got" text || fail "$mode $command $fixture: DST does not hold all the data" ;;
          prefix)  is_prefix "$got" text || fail "$mode $command $fixture: DST does not hold a prefix of the data" ;;
          some)    [ -s "$got" ] || fail "$mode $command $fixture: DST lost the bytes delivered" ;;
          nothing) [ ! -s "$got" ] || fail "$mode $command $fixture: DST got bytes" ;;
        esac
      done
    done
  done

  # A sink that takes nothing: a short write, and a failed sink on the
  # program's own side.
  if [ -w /dev/full ]; then
    for mode in files objects; do
      run "$mode" compress text /dev/full
      expect_failure "$mode compress to /dev/full" $? "streamhost: compress failed on '/dev/full': error 1 (short write)"
      run "$mode" decompress good.gz /dev/full
      expect_failure "$mode decompress to /dev/full" $? \
        "streamhost: decompress failed on '/dev/full': error -1 (the source or sink failed)"
    done
  fi
  # A source whose reads fail: a directory opens but cannot be read.
  run objects decompress . dir-out
  expect_failure "decompress of a directory" $? "streamhost: decompress failed on '.': error -1 (the source or sink failed)"
}

# run with -v, then the one line it must print.
expect_figures() {
  local what=$1 line=$2
  [ "$run_status" -eq 0 ] || fail "$what: exit $run_status: $(cat err)"
  [ "$(cat err)" = "$line" ] || fail "$what: wanted '$line', got '$(cat err)'"
}

ratio() { awk -v c="$1" -v u="$2" 'BEGIN { printf "%.1f", 100 * c / u }'; }

case_verbose_figures() {
  make_text > text
  gzip -nc < text > reference.gz
  local text_size reference_size crc mode size
  text_size=$(size_of text)
  reference_size=$(size_of reference.gz)
  crc=$(trailer_crc reference.gz)

  for mode in "${modes[@]}"; do
    run "$mode" compress text "c.$mode.gz" -v
    run_status=$?
    size=$(size_of "c.$mode.gz")
    expect_figures "$mode compress -v" \
      "streamhost: compress: uncompressed $text_size bytes, compressed $size bytes, ratio $(ratio "$size" "$text_size")%, CRC-32 $crc"

    run "$mode" decompress reference.gz "d.$mode.out" -v
    run_status=$?
    expect_figures "$mode decompress -v" \
      "streamhost: decompress: compressed $reference_size bytes, uncompressed $text_size bytes, ratio $(ratio "$reference_size" "$text_size")%, CRC-32 $crc"

    run "$mode" recompress reference.gz "r.$mode.gz" -v
    run_status=$?
    size=$(size_of "r.$mode.gz")
    expect_figures "$mode recompress -v" \
      "streamhost: recompress: compressed in $reference_size bytes, uncompressed $text_size bytes, compressed out $size bytes, ratio $(ratio "$size" "$text_size")%, CRC-32 $crc"
  done
  [ "$(trailer_crc c.files.gz)" = "$crc" ] || fail "the CRC-32 in compress's trailer differs from gzip's"

  # Without -v nothing is printed, on either stream.
  local command
  for command in compress recompress; do
    "$streamhost" "$command" text "quiet-$command.gz" > out 2> err
    [ ! -s out ] && [ ! -s err ] || fail "$command without -v printed something"
  done
  "$streamhost" decompress reference.gz quiet.out > out 2> err
  [ ! -s out ] && [ ! -s err ] || fail "decompress without -v printed something"
}

case_usage_and_plugins() {
  make_text > text
  local status
  #      arguments                   (each must be a usage error)
  local usage_errors=(
    ""
    "frobnicate text out"
    "compress text"
    "compress text out extra"
    "-x compress text out"
    "--plugins"
    "compress text text"
  )
  local args
  for args in "${usage_errors[@]}"; do
    # shellcheck disable=SC2086
    "$streamhost" $args > out 2> err
    status=$?
    [ "$status" -eq 2 ] || fail "'streamhost $args': exit $status, wanted 2"
    [ -s err ] || fail "'streamhost $args': no message"
  done
  cmp -s text <(make_text) || fail "compress text text damaged its input"

  "$streamhost" --help > out 2> err
  status=$?
  [ "$status" -eq 0 ] || fail "--help: exit $status"
  grep -q -- '--plugins DIR' out && grep -q TARN_PLUGIN_DIR out && grep -q -- '--objects' out ||
    fail "--help does not document --plugins, TARN_PLUGIN_DIR and --objects"

  # Plug-ins from a directory named by the option or the environment; the
  # option comes first, and a named directory without them is a failure even
  # though the build tree has them.
  mkdir plugins empty-dir
  cp "$streams_plugin" "$zstream_plugin" plugins/
  "$streamhost" --plugins plugins compress text a.gz 2> err || fail "--plugins DIR: $(cat err)"
  TARN_PLUGIN_DIR=$PWD/plugins "$streamhost" compress text b.gz 2> err || fail "TARN_PLUGIN_DIR: $(cat err)"
  TARN_PLUGIN_DIR=$PWD/empty-dir "$streamhost" --plugins plugins compress text c.gz 2> err ||
    fail "--plugins before TARN_PLUGIN_DIR: $(cat err)"
  TARN_PLUGIN_DIR=$PWD/empty-dir "$streamhost" compress text d.gz 2> err
  status=$?
  [ "$status" -eq 1 ] && grep -q "TARN_PLUGIN_DIR" err || fail "TARN_PLUGIN_DIR without plug-ins: exit $status: $(cat err)"
  "$streamhost" --plugins empty-dir compress text e.gz 2> err
  status=$?
  [ "$status" -eq 1 ] && grep -q -- "--plugins" err || fail "--plugins without plug-ins: exit $status: $(cat err)"
  # Beside the program.
  mkdir beside
  cp "$streamhost" "$streams_plugin" "$zstream_plugin" beside/
  beside/"$(basename "$streamhost")" compress text f.gz 2> err || fail "plug-ins beside the program: $(cat err)"
  for f in a b c f; do
    gzip -dc < "$f.gz" | cmp -s - text || fail "output $f.gz is wrong"
  done
}

# ---------------------------------------------------------------------------

case "$case_name" in
  round_trips | gzip_reads_output | reads_gzip_and_pigz | corrupt_input | verbose_figures | usage_and_plugins)
    "case_$case_name" ;;
  *) echo "unknown case '$case_name'" >&2; exit 2 ;;
esac

if [ "$failures" -gt 0 ]; then
  echo "$case_name: $failures check(s) failed" >&2
  exit 1
fi
echo "$case_name: all checks passed"
