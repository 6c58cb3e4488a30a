#!/usr/bin/env bash
# Folds what fuzz runs found into the corpora kept in the repository. For every fuzz target, the
# inputs that `make fuzz` left in BUILD_DIR/fuzz-corpus/<target> and that reach code the kept
# corpus tests/fuzz/corpus/<target> does not reach are copied into it (libFuzzer's -merge=1);
# the rest are left out. Crashes are never merged: they stay in BUILD_DIR/fuzz-crashes/.
# Usage: scripts/fuzz_merge.sh BUILD_DIR
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: scripts/fuzz_merge.sh BUILD_DIR" >&2
  exit 2
fi
build=$1
root="$(cd "$(dirname "$0")/.." && pwd)"

shopt -s nullglob
status=0
for src in "$root"/tests/fuzz/*.cpp; do
  target=$(basename "$src" .cpp)
  binary="$build/bin/$target"
  found="$build/fuzz-corpus/$target"
  corpus="$root/tests/fuzz/corpus/$target"
  if [ ! -x "$binary" ]; then
    echo "fuzz_merge.sh: $binary is not built (make fuzz builds it)" >&2
    exit 1
  fi
  new=("$found"/*)
  if [ ${#new[@]} -eq 0 ]; then
    echo "== $target: nothing found to merge (make fuzz fills $found)"
    continue
  fi
  mkdir -p "$corpus"
  before=$(find "$corpus" -type f | wc -l)
  "$binary" -merge=1 -timeout=10 "$corpus" "$found" >"$build/$target-merge.log" 2>&1 || {
    cat "$build/$target-merge.log" >&2
    status=1
    continue
  }
  after=$(find "$corpus" -type f | wc -l)
  echo "== $target: $((after - before)) of ${#new[@]} inputs added to tests/fuzz/corpus/$target"
done
exit $status
