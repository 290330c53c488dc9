#!/usr/bin/env bash
# Times the whole program as a process on the largest example input and
# prints its wall time and peak resident memory:
#   scripts/time-run.sh [BANDSIM_EXE] [INPUT] [RUNS] [OPTIONS...]
# BANDSIM_EXE defaults to build/bandsim (the release preset), INPUT to
# examples/largest.par, RUNS to 20. Each run starts in a fresh directory
# (the program refuses an existing TEMP.DAT) with the report sent to a file.
# Wall time: bash's microsecond clock around the process (minimum, median
# and maximum of RUNS runs, after one warm-up run). Peak resident memory:
# /usr/bin/time -v ("Maximum resident set size"), the largest of RUNS runs.
# With hyperfine installed, its statistics are printed as well.
set -euo pipefail
export LC_ALL=C  # a decimal point in EPOCHREALTIME
root="$(cd "$(dirname "$0")/.." && pwd)"
exe="${1:-$root/build/bandsim}"
input="${2:-$root/examples/largest.par}"
runs="${3:-20}"
# Anything after the third argument is passed to the program before INPUT
# (for example --threads 1).
shift $(( $# < 3 ? $# : 3 ))
extra=("$@")

[ -x "$exe" ] || { echo "time-run.sh: no executable $exe (build it first: cmake --preset release && cmake --build --preset release)" >&2; exit 1; }
[ -r "$input" ] || { echo "time-run.sh: cannot read $input" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "time-run.sh: /usr/bin/time is missing (Debian package: time)" >&2; exit 1; }
exe="$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")"
input="$(cd "$(dirname "$input")" && pwd)/$(basename "$input")"

work="$(mktemp -d "${TMPDIR:-/tmp}/bandsim-time-XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

# One run; fails unless the report is complete.
run_once() {
  rm -f TEMP.DAT
  "$@" "$exe" "${extra[@]}" "$input" >report.lst 2>stderr.txt || { echo "time-run.sh: the run failed:" >&2; cat stderr.txt >&2; exit 1; }
}
run_once
tail -c 32 report.lst | grep -q "Stop - Program terminated." || { echo "time-run.sh: the report is incomplete" >&2; exit 1; }
bytes="$(wc -c <report.lst)"

# Wall time of the bare process.
times=()
for ((i = 0; i < runs; i++)); do
  rm -f TEMP.DAT
  t0=$EPOCHREALTIME
  "$exe" "${extra[@]}" "$input" >report.lst 2>stderr.txt
  t1=$EPOCHREALTIME
  times+=("$(( (${t1/./} - ${t0/./}) ))")  # microseconds
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
ms() { printf '%d.%03d' $(( $1 / 1000 )) $(( $1 % 1000 )); }
min="${sorted[0]}"
max="${sorted[$((runs - 1))]}"
med="${sorted[$((runs / 2))]}"

# Peak resident memory, and the kernel's view of user and system time.
rss=0
for ((i = 0; i < runs; i++)); do
  rm -f TEMP.DAT
  /usr/bin/time -v -o time.txt "$exe" "${extra[@]}" "$input" >report.lst 2>stderr.txt
  r="$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' time.txt)"
  [ "$r" -gt "$rss" ] && rss="$r"
done
user="$(sed -n 's/^[[:space:]]*User time (seconds): //p' time.txt)"
sys="$(sed -n 's/^[[:space:]]*System time (seconds): //p' time.txt)"

echo "input:        $input"
echo "executable:   $exe"
echo "report:       $bytes bytes"
echo "wall time:    min $(ms "$min") ms, median $(ms "$med") ms, max $(ms "$max") ms ($runs runs)"
echo "peak RSS:     $rss KiB ($(( (rss + 1023) / 1024 )) MiB), largest of $runs runs"
echo "CPU (1 run):  user ${user} s, system ${sys} s"

if command -v hyperfine >/dev/null 2>&1; then
  hyperfine --warmup 3 --runs "$runs" --prepare 'rm -f TEMP.DAT' --output=null "'$exe' '$input'"
fi
