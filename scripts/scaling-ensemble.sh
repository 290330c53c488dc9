#!/usr/bin/env bash
# scripts/scaling-ensemble.sh BANDSIM [BASELINE] [ROUNDS] [LOAD]
#
# Wall time of an ensemble by thread count: 5000 realisations of
# examples/largest.par with --export and --plots, for --threads 1, 2, 4, 8
# and the number of processors, ROUNDS times (default 5), the binaries and
# thread counts interleaved within each round so that a change in the
# machine's load touches every cell alike. With LOAD = half, as many busy
# loops as half the processors run meanwhile (started and stopped here).
# Prints one line per run and then the median of every cell.
set -euo pipefail
export LC_ALL=C
new=$(readlink -f "$1")
base=${2:+$(readlink -f "$2")}
rounds=${3:-5}
load=${4:-idle}
src=$(cd "$(dirname "$0")/.." && pwd)
cpus=$(nproc)
work=$(mktemp -d /tmp/bench-ens-XXXXXX)
cp "$src/examples/largest.par" "$work/"
loops=()
stop_loops() { for p in "${loops[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap 'stop_loops; rm -rf "$work"' EXIT
if [ "$load" = half ]; then
  for _ in $(seq $((cpus / 2))); do
    sh -c 'while :; do :; done' &
    loops+=($!)
  done
fi
bins=(new)
[ -n "$base" ] && bins+=(base)
for r in $(seq "$rounds"); do
  for t in 1 2 4 8 "$cpus"; do
    for b in "${bins[@]}"; do
      exe=$new; [ "$b" = base ] && exe=$base
      ( cd "$work" && rm -rf ex pl TEMP.DAT &&
        s=$(date +%s.%N) &&
        BANDSIM_NETCDF_HELPER="$(dirname "$exe")/bandsim-netcdf" "$exe" --realisations 5000 --threads "$t" \
          --export ex --plots pl largest.par > out.lst &&
        e=$(date +%s.%N) && echo "$b $t $(echo "$e - $s" | bc)" ) | tee -a "$work/times"
    done
  done
done
echo "medians over $rounds rounds ($load; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)):"
for b in "${bins[@]}"; do
  line="$b:"
  for t in 1 2 4 8 "$cpus"; do
    m=$(awk -v b="$b" -v t="$t" '$1 == b && $2 == t { print $3 }' "$work/times" | sort -n |
        awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
    line="$line  T=$t $(printf '%.2f' "$m") s"
  done
  echo "$line"
done
