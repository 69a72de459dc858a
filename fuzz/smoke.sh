#!/usr/bin/env bash
# A few seconds of every fuzz target on its committed seeds, so the harnesses keep building and
# stay green. New inputs go to a scratch folder; the seeds are left as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${SMOKE_SECONDS:-4}
scratch=build/fuzz/smoke
rm -rf "$scratch"
passed=0 failed=0
for program in build/fuzz/fuzz/ostrivel-fuzz-*; do
  target=${program##*/ostrivel-fuzz-}
  target=${target//-/_}
  seeds=fuzz/corpus/$target
  [ -d "$seeds" ] || seeds=fuzz/corpus/load
  dict=fuzz/$target.dict
  [ -f "$dict" ] || dict=fuzz/pdf.dict
  mkdir -p "$scratch/$target"
  if "$program" "$scratch/$target" "$seeds" -dict="$dict" -rss_limit_mb=2048 -timeout=5 \
       -max_len=65536 -max_total_time="$seconds" -artifact_prefix="$scratch/" > "$scratch/$target.log" 2>&1; then
    echo "fuzz smoke $target: $(grep -Eo '^#[0-9]+' "$scratch/$target.log" | tail -1 | tr -d '#') runs, ok"
    passed=$((passed + 1))
  else
    echo "fuzz smoke $target: FAILED"
    tail -40 "$scratch/$target.log"
    failed=$((failed + 1))
  fi
done
echo "fuzz-smoke: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
