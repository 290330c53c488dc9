#!/usr/bin/env bash
# Times an ensemble run as a whole process and prints, for each number of
# threads, its wall time, the time per realisation and the peak resident
# memory:
#   scripts/time-ensemble.sh [BANDSIM_EXE] [INPUT] [N] [THREADS...]
# BANDSIM_EXE defaults to build/bandsim (the release preset), INPUT to
# examples/largest.par, N to 1000 realisations, THREADS to "1 2 4 8 all"
# ("all" = the processors available). Each run writes every export file
# (--export, default quantiles) in a fresh directory; the best of three runs
# is shown. Wall time and peak memory come from /usr/bin/time.
set -euo pipefail
export LC_ALL=C
root="$(cd "$(dirname "$0")/.." && pwd)"
exe="${1:-$root/build/bandsim}"
input="${2:-$root/examples/largest.par}"
n="${3:-1000}"
shift $(( $# < 3 ? $# : 3 ))
threads=("$@")
[ ${#threads[@]} -gt 0 ] || threads=(1 2 4 8 all)

[ -x "$exe" ] || { echo "time-ensemble.sh: no executable $exe (build it first: cmake --preset release && cmake --build --preset release)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "time-ensemble.sh: /usr/bin/time is missing (Debian package: time)" >&2; exit 1; }
exe="$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")"
input="$(cd "$(dirname "$input")" && pwd)/$(basename "$input")"
work="$(mktemp -d "${TMPDIR:-/tmp}/bandsim-ensemble-XXXXXX")"
trap 'rm -rf "$work"' EXIT

echo "executable:   $exe"
echo "input:        $input"
echo "realisations: $n, --export with the default quantiles"
printf '%-8s %10s %16s %12s\n' threads "wall (s)" "per real. (ms)" "peak RSS"
for t in "${threads[@]}"; do
  opt=()
  [ "$t" = all ] || opt=(--threads "$t")
  best="" rss=""
  for _ in 1 2 3; do
    rm -rf "$work/run" && mkdir "$work/run" && cd "$work/run"
    /usr/bin/time -f "%e %M" -o "$work/time" "$exe" "${opt[@]}" --realisations "$n" --export out "$input" > report.lst
    read -r secs kb < "$work/time"
    if [ -z "$best" ] || awk "BEGIN{exit !($secs < $best)}"; then best=$secs; fi
    if [ -z "$rss" ] || [ "$kb" -gt "$rss" ]; then rss=$kb; fi
  done
  per=$(awk "BEGIN{printf \"%.2f\", $best * 1000 / $n}")
  printf '%-8s %10s %16s %9s MiB\n' "$t" "$best" "$per" "$(( (rss + 1023) / 1024 ))"
done
