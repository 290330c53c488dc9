#!/usr/bin/env bash
# The merge of a split field-engine ensemble against the raw reading of the
# same bytes: makes PARTS tasks of a SIDE x SIDE ensemble of REALISATIONS
# realisations with `simulate --slice` (quantiles kept as the tasks' stored
# realisations; no ensemble.nc or pictures, so that the merge reads the
# parts and writes only the summaries), then times `cat` of every part file
# to /dev/null and `bandsim merge`, each with its peak memory
# (/usr/bin/time -v), and prints MB/s of both. The parts are kept in WORK
# and made again only when missing; both readings find the files in the
# page cache after the first.
#   scripts/bench-merge.sh [BANDSIM [WORK [PARTS [REALISATIONS [SIDE [THREADS]]]]]]
set -euo pipefail
bin=$(readlink -f "${1:-build/bandsim}")
work=${2:-/tmp/bandsim-bench-merge}
parts=${3:-100}
reals=${4:-1000}
side=${5:-1000}
threads=${6:-6}
mkdir -p "$work"
cd "$work"
cat > run.toml <<TOML
[grid]
columns = $side
rows = $side
cell = 10.0
[[variable]]
name = "cu"
mean = 1.0
[[structure]]
type = "spherical"
range = 200.0
sill = 1.0
[simulation]
seed = 3
realisations = $reals
[output]
netcdf = false
plots = false
geotiff = ["mean", "variance", "q0p5"]
TOML
start=$(date +%s)
for ((i = 0; i < parts; i++)); do
  [ -f "p$i/partial.bsp" ] || "$bin" simulate run.toml --slice "$i/$parts" --output "p$i" --threads "$threads"
done
echo "parts made in $(($(date +%s) - start)) s"
files=(p*/partial.bsp p*/realisations.f32)
bytes=$(cat "${files[@]}" | wc -c)
mb=$(awk -v b="$bytes" 'BEGIN { printf "%.0f", b / 1e6 }')
measure() { # measure LABEL CMD...: wall seconds and peak memory
  local label=$1; shift
  /usr/bin/time -v "$@" 2> time.txt > /dev/null
  local wall rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s }' time.txt)
  rss=$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' time.txt)
  awk -v l="$label" -v w="$wall" -v m="$mb" -v r="$rss" \
    'BEGIN { printf "%-6s %8.2f s  %8.0f MB/s  peak memory %6d MiB\n", l, w, m / w, r }'
}
cat "${files[@]}" > /dev/null  # into the page cache
echo "$parts parts, ${side} x ${side} nodes, $reals realisations: $mb MB of partial summaries and stored realisations"
measure cat cat "${files[@]}"
rm -rf merged
measure merge "$bin" merge p* --output merged
ls merged
