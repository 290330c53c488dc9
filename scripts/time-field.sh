#!/usr/bin/env bash
# Times the field engine per realisation (no outputs) and prints a table:
#   scripts/time-field.sh [BUILD_DIR] [REALISATIONS]
# BUILD_DIR (default build-bench) is configured with the benchmarks
# (-DBANDSIM_BENCH=ON) and bandsim_bench_field built in it. One variable,
# spherical of range 20 cells, at 1000 x 1000 and 2000 x 2000 nodes on 1, 2,
# 4, 8 and all threads; three variables with two nested structures at
# 1000 x 1000 on 1 and all threads, with the cost per variable against one
# variable. Each figure is the best of REALISATIONS (default 10) realisations
# (the machine is shared: the best is the least disturbed), and the two
# models of the ratio are timed in turn.
set -euo pipefail
export LC_ALL=C
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
reps="${2:-10}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBANDSIM_BENCH=ON -DBANDSIM_TESTS=OFF >/dev/null
cmake --build "$build" --target bandsim_bench_field -j"$(nproc)" >/dev/null
exe="$build/bench/bandsim_bench_field"
all="$(nproc)"
sec() { "$exe" "$@" | sed -E 's/.*best ([0-9.]+)\)$/\1/'; }

echo "| model | grid | threads | s per realisation |"
echo "|---|---|---|---|"
for side in 1000 2000; do
  for t in 1 2 4 8 "$all"; do
    echo "| one variable, spherical | ${side} x ${side} | $t | $(sec one "$side" "$side" "$t" "$reps") |"
  done
done
for t in 1 "$all"; do
  one="$(sec one 1000 1000 "$t" "$reps")"
  three="$(sec three 1000 1000 "$t" "$reps")"
  ratio="$(awk -v a="$three" -v b="$one" 'BEGIN { printf "%.2f", a / 3 / b }')"
  echo "| three variables, two nested structures | 1000 x 1000 | $t | $three (per variable $ratio x one variable) |"
done
