#!/usr/bin/env bash
# Builds the fuzz targets and runs each for SECONDS over its seed corpus:
#   fuzz/run.sh SECONDS [BUILD_DIR]      (default BUILD_DIR: build-fuzz)
# The committed seeds (tests/fuzz-corpus/<target>/) are only read; inputs
# the fuzzer finds go to BUILD_DIR/corpus-<target>/, and a crashing, leaking
# or hanging input to BUILD_DIR/artifacts-<target>/. Any crash, leak,
# sanitizer report or hang (one input running over 10 s) ends the script
# with a non-zero status.
set -euo pipefail
if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]] || [ "$1" -lt 1 ]; then
  echo "usage: fuzz/run.sh SECONDS [BUILD_DIR]" >&2
  exit 2
fi
secs="$1"
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${2:-$root/build-fuzz}"

"$root/fuzz/build.sh" "$out"
out="$(cd "$out" && pwd)"

export ASAN_OPTIONS="detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

status=0
for name in format input runfile samples; do
  seeds="$root/tests/fuzz-corpus/$name"
  work="$out/corpus-$name"
  artifacts="$out/artifacts-$name"
  mkdir -p "$work" "$artifacts"
  args=(-max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$artifacts/")
  [ -f "$root/fuzz/$name.dict" ] && args+=(-dict="$root/fuzz/$name.dict")
  echo "== fuzz_$name for $secs s"
  if "$out/fuzz_$name" "${args[@]}" "$work" "$seeds" >"$out/fuzz_$name.log" 2>&1; then
    grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' "$out/fuzz_$name.log" || true
  else
    rc=$?
    echo "fuzz_$name FAILED (status $rc); the end of its log ($out/fuzz_$name.log):" >&2
    tail -n 60 "$out/fuzz_$name.log" >&2
    ls -l "$artifacts" >&2 || true
    status=1
  fi
done
exit "$status"
