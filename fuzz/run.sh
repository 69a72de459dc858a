#!/usr/bin/env bash
# Runs one fuzz target in the background-friendly way the team uses:
#   fuzz/run.sh TARGET SECONDS [extra libFuzzer flags]
# The working corpus lives in build/fuzz/corpus/TARGET (made by make_corpus.py on first use),
# findings go to build/fuzz/findings/TARGET/. Needs the "fuzz" preset built; the shared sample
# files are looked for in ../shared (or $OSTRIVEL_SHARED_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
target=$1 seconds=$2
shift 2
program=build/fuzz/fuzz/ostrivel-fuzz-${target//_/-}
corpus=build/fuzz/corpus/$target
findings=build/fuzz/findings/$target
shared=${OSTRIVEL_SHARED_DIR:-../shared}
[ -d build/fuzz/corpus ] || /usr/bin/python3 fuzz/make_corpus.py build/fuzz/corpus "$shared/corpus/sample-files"
# The document targets (writing, extraction) start from the loader's files.
seeds=fuzz/corpus/$target
if [ ! -d "$seeds" ]; then
  seeds=fuzz/corpus/load
  # (the loader may be fuzzing at the same time: files vanishing during the copy are fine)
  [ -d "$corpus" ] || cp -r build/fuzz/corpus/load "$corpus" 2>/dev/null || true
fi
mkdir -p "$corpus" "$findings"
# A target reading one format has a dictionary of its own; the others take the PDF tokens.
dict=fuzz/$target.dict
[ -f "$dict" ] || dict=fuzz/pdf.dict
case $target in
  load|write|extract|tables|decrypt|ffi|file_syntax) max_len=65536 ;;
  image|image_metadata|font_programs|compound|archives) max_len=32768 ;;
  truetype) max_len=16384 ;;
  *) max_len=8192 ;;
esac
exec "$program" "$corpus" "$seeds" -dict="$dict" -rss_limit_mb=2048 -timeout=1 \
  -max_len=$max_len -max_total_time="$seconds" -artifact_prefix="$findings/" -print_final_stats=1 "$@"
