#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build against its corpus in tests/fuzz/corpus/<target>/.
# Usage: scripts/fuzz.sh BUILD_DIR SECONDS [WORKERS]
#   SECONDS = 0: execute each corpus input once (no fuzzing; what CI does).
#   SECONDS > 0: fuzz each target for that long with WORKERS processes (default 4). New inputs
#                go to BUILD_DIR/fuzz-corpus/<target>, never into the repository's corpus;
#                crashes are written to BUILD_DIR/fuzz-crashes/.
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: scripts/fuzz.sh BUILD_DIR SECONDS [WORKERS]" >&2
  exit 2
fi
build=$1
seconds=$2
workers=${3:-4}
root="$(cd "$(dirname "$0")/.." && pwd)"

shopt -s nullglob
sources=("$root"/tests/fuzz/*.cpp)
if [ ${#sources[@]} -eq 0 ]; then
  echo "fuzz.sh: no fuzz targets in tests/fuzz" >&2
  exit 0
fi

status=0
for src in "${sources[@]}"; do
  target=$(basename "$src" .cpp)
  binary="$build/bin/$target"
  corpus="$root/tests/fuzz/corpus/$target"
  if [ ! -x "$binary" ]; then
    echo "fuzz.sh: $binary is not built (make fuzz builds it)" >&2
    exit 1
  fi
  mkdir -p "$corpus"
  inputs=("$corpus"/*)
  if [ "$seconds" -eq 0 ]; then
    echo "== $target: ${#inputs[@]} corpus inputs"
    if [ ${#inputs[@]} -gt 0 ]; then
      "$binary" -runs=1 "${inputs[@]}" >/dev/null 2>"$build/$target-corpus.log" || {
        cat "$build/$target-corpus.log" >&2
        status=1
      }
    fi
  else
    work="$build/fuzz-corpus/$target"
    crashes="$build/fuzz-crashes/$target"
    mkdir -p "$work" "$crashes"
    echo "== $target: fuzzing for $seconds s with $workers workers (new inputs in $work)"
    "$binary" -fork="$workers" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
      -artifact_prefix="$crashes/" "$work" "$corpus" || status=1
  fi
done
exit $status
