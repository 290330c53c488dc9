#!/usr/bin/env bash
# The field engine against its peers, side by side in one run on this machine:
#   bench/field/run.sh [JOBS...]
# JOBS are globs over the job names below (default: all of them), e.g.
#   bench/field/run.sh 'one_*'  'rf_*_1000_*'
# Environment:
#   BANDSIM      the executable (default build/bandsim of this tree)
#   BENCH_FIELD  bandsim_bench_field, the engine alone without start-up or
#                output (default build-bench/bench/bandsim_bench_field if it
#                exists; built with -DBANDSIM_BENCH=ON)
#   PEERS        the peers' R scripts (default ../shared/peers beside the
#                worktrees, else /work/shared/peers); copied into OUT/peers
#   OUT          results (default build/bench-field): results.tsv, logs/,
#                table.md (bench/field/summarise.py)
#   REPS         runs of each bandsim job, the median kept (default 3)
#   SCRATCH      where the timed runs write their output, removed after each
#                run (default /dev/shm, memory, so that the disk's write-back
#                does not set the pace; else OUT/scratch)
#   BANDSIM_FULL the executable for the runs with every output (the rows
#                "full" and the 4096 x 4096 run; default BANDSIM). If it
#                writes only the raw stand-in (realisations.f64), its rows say so.
#
# Every grid has unit cells; the model is spherical, sill 1, range 20 cells
# (the peers' scripts use the same). A peer reports its own seconds per
# realisation (its simulation call over nsim = 10, R's start-up and the
# model's setup left out). For bandsim the seconds per realisation are
#   (wall(1 + K realisations) - wall(1 realisation)) / K
# of the whole process, so start-up, reading the run file, the line plan
# and the first realisation are left out and everything else (tables, sums,
# the hand-over to the output, writing it) counted. Peak memory is the
# maximum resident set of /usr/bin/time -v, and "CPU %" its user + system
# time over wall: the share of the machine the run got (Linux divides the
# processors among sessions, so while others are busy a 15-thread run gets
# only some of them). Peers and bandsim alternate so
# that a change in the machine's load falls on both; `uptime` is recorded
# before and after.
set -uo pipefail
export LC_ALL=C
root="$(cd "$(dirname "$0")/../.." && pwd)"
BANDSIM="${BANDSIM:-$root/build/bandsim}"
BENCH_FIELD="${BENCH_FIELD:-$root/build-bench/bench/bandsim_bench_field}"
OUT="${OUT:-$root/build/bench-field}"
REPS="${REPS:-3}"
if [ -z "${PEERS:-}" ]; then
  PEERS="$root/../shared/peers"
  [ -d "$PEERS" ] || PEERS=/work/shared/peers
fi
sel=("$@")
[ ${#sel[@]} -gt 0 ] || sel=('*')

[ -x "$BANDSIM" ] || { echo "run.sh: no executable $BANDSIM (cmake --preset release && cmake --build --preset release)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "run.sh: /usr/bin/time is missing (Debian package: time)" >&2; exit 1; }
command -v Rscript >/dev/null || { echo "run.sh: Rscript is missing (scripts/setup.sh bench)" >&2; exit 1; }
[ -d "$PEERS" ] || { echo "run.sh: no peers' scripts in $PEERS (set PEERS)" >&2; exit 1; }
BANDSIM="$(cd "$(dirname "$BANDSIM")" && pwd)/$(basename "$BANDSIM")"
BANDSIM_FULL="${BANDSIM_FULL:-$BANDSIM}"
if [ -z "${SCRATCH:-}" ]; then
  SCRATCH="$OUT/scratch"
  [ -d /dev/shm ] && [ -w /dev/shm ] && SCRATCH="/dev/shm/bandsim-bench-$$"
fi
NCPU="$(nproc)"

mkdir -p "$OUT/logs" "$OUT/runs" "$OUT/peers"
cp -r "$PEERS/." "$OUT/peers/"
mkdir -p "$OUT/peers/work"
cc -O2 -shared -fPIC -o "$OUT/peers/work/padmalloc.so" "$OUT/peers/padmalloc.c" || exit 1
trap 'case "$SCRATCH" in /dev/shm/bandsim-bench-*) rm -rf "$SCRATCH" ;; esac' EXIT
tsv="$OUT/results.tsv"
[ -f "$tsv" ] || printf 'job\ttool\tmethod\tcase\tgrid\tthreads\tnsim\tper_real_s\tpeak_mb\twall_s\tsetup_s\tstatus\tcpu_pct\n' >"$tsv"

# ---- run files ----------------------------------------------------------------
runfile() {  # name columns rows variables(one|three|three_nugget)
  local f="$OUT/runs/$1.toml" n="$2" m="$3" kind="$4"
  {
    printf '[grid]\ncolumns = %d\nrows = %d\ncell = [1.0, 1.0]\norigin = [0.0, 0.0]\n\n' "$n" "$m"
    if [ "$kind" = one ]; then
      printf '[[variable]]\nname = "z"\n\n'
      printf '[[structure]]\ntype = "spherical"\nrange = 20.0\nsill = 1.0\n\n'
    elif [ "$kind" = one_nested ]; then
      printf '[[variable]]\nname = "z"\n\n'
      printf '[[structure]]\ntype = "spherical"\nrange = 20.0\nsill = 0.5\n\n'
      printf '[[structure]]\ntype = "exponential"\nrange = 40.0\nrange_minor = 20.0\nazimuth = 30.0\nsill = 0.5\n\n'
    else
      printf '[[variable]]\nname = "a"\n\n[[variable]]\nname = "b"\n\n[[variable]]\nname = "c"\n\n'
      [ "$kind" = three_nugget ] && printf '[[structure]]\ntype = "nugget"\nsill = [[0.1, 0.0, 0.0], [0.0, 0.1, 0.0], [0.0, 0.0, 0.1]]\n\n'
      printf '[[structure]]\ntype = "spherical"\nrange = 20.0\nsill = [[0.6, 0.3, 0.2], [0.3, 0.5, 0.1], [0.2, 0.1, 0.4]]\n\n'
      printf '[[structure]]\ntype = "exponential"\nrange = 40.0\nrange_minor = 20.0\nazimuth = 30.0\n'
      printf 'sill = [[0.4, 0.2, 0.1], [0.2, 0.5, 0.2], [0.1, 0.2, 0.6]]\n\n'
    fi
    printf '[simulation]\nseed = 2026\nrealisations = 1\n\n'
    if [ "${5:-}" = summaries ]; then
      printf '[output]\ndir = "out"\nnetcdf = true\ngeotiff = ["mean", "variance"]\nquantiles = [0.1, 0.5, 0.9]\n'
      printf 'thresholds = { z = [0.0, 1.0] }\nplots = true\n'
    else
      printf '[output]\ndir = "out"\nnetcdf = false\ngeotiff = []\nplots = false\nquantiles = []\n'
    fi
  } >"$f"
  echo "$f"
}

# ---- measuring ------------------------------------------------------------------
now() { date +%s.%N; }
peak_mb() { awk -F': ' '/Maximum resident set size/ {printf "%.0f", $2 / 1024}' "$1"; }
# The processors the process had on average (user + system over wall, as a
# percentage): on a shared machine, the part of it a run actually got.
cpu_pct() { awk -F': ' '/Percent of CPU this job got/ {sub(/%/, "", $2); print $2}' "$1"; }

# One bandsim process: wall seconds in $wall, peak MB in $peak, exit status in $rc.
bandsim_once() {  # log runfile realisations threads [executable]
  local log="$1" rf="$2" n="$3" t="$4" exe="${5:-$BANDSIM}" dir="$SCRATCH" a b
  rm -rf "$dir"
  a=$(now)
  /usr/bin/time -v -o "$log.time" "$exe" simulate "$rf" --realisations "$n" --threads "$t" --output "$dir" \
    >"$log.out" 2>"$log.err"
  rc=$?
  b=$(now)
  wall=$(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.4f", b - a}')
  peak=$(peak_mb "$log.time")
  stub=no
  [ -f "$dir/realisations.f64" ] && stub=yes
  ls -l "$dir" >"$log.ls" 2>/dev/null
  rm -rf "$dir"
}

# bandsim job: REPS pairs of runs (1 and 1 + K realisations); the median per
# realisation over the pairs, the largest peak.
bandsim_job() {  # job case grid kind threads K [summaries]
  local job="$1" case="$2" grid="$3" kind="$4" t="$5" k="$6" extra="${7:-}"
  local cols="${grid%x*}" rows="${grid#*x}" rf per=() w1 wk pk=0 r status=ok tt="$5" exe="$BANDSIM" method=simulate
  [ "$t" = all ] && tt="$NCPU"
  [ "$extra" = summaries ] && exe="$BANDSIM_FULL" && method="simulate, every output"
  rf=$(runfile "$job" "$cols" "$rows" "$kind" "$extra")
  for ((r = 0; r < REPS; ++r)); do
    bandsim_once "$OUT/logs/$job.1" "$rf" 1 "$tt" "$exe"
    w1=$wall; [ "$rc" = 0 ] || status="failed rc=$rc"
    [ "${peak:-0}" -gt "$pk" ] && pk=$peak
    bandsim_once "$OUT/logs/$job.k" "$rf" $((1 + k)) "$tt" "$exe"
    wk=$wall; [ "$rc" = 0 ] || status="failed rc=$rc: $(head -c 200 "$OUT/logs/$job.k.err" | tr '\n\t' '  ')"
    [ "${peak:-0}" -gt "$pk" ] && pk=$peak
    per+=("$(awk -v a="$w1" -v b="$wk" -v k="$k" 'BEGIN {printf "%.5f", (b - a) / k}')")
  done
  local med
  med=$(printf '%s\n' "${per[@]}" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}')
  [ "$stub" = yes ] && [ "$extra" = summaries ] && method="simulate, raw stand-in output only"
  [ "$status" = ok ] && [ "$REPS" -gt 1 ] && status="ok (runs: ${per[*]})"
  printf '%s\tbandsim\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$job" "$method" "$case" "$grid" "$tt" "$k" "$med" "$pk" \
    "$wk" "$w1" "$status" "$(cpu_pct "$OUT/logs/$job.k.time")" >>"$tsv"
  echo "$(date +%T) $job: $med s per realisation (${per[*]}), peak $pk MB, $status"
}

# The engine alone (bandsim_bench_field: median over REALISATIONS after one
# unmeasured), when it has been built.
engine_job() {  # job case grid kind(one|three) threads
  local job="$1" case="$2" grid="$3" kind="$4" t="$5" tt="$5" s
  [ -x "$BENCH_FIELD" ] || return 0
  [ "$t" = all ] && tt="$NCPU"
  /usr/bin/time -v -o "$OUT/logs/$job.time" "$BENCH_FIELD" "$kind" "${grid%x*}" "${grid#*x}" "$tt" 10 \
    >"$OUT/logs/$job.out" 2>"$OUT/logs/$job.err"
  s=$(sed -n 's/.*: \([0-9.]*\) s per realisation.*/\1/p' "$OUT/logs/$job.out")
  printf '%s\tbandsim\tengine only\t%s\t%s\t%s\t10\t%s\t%s\t\t\t%s\t%s\n' "$job" "$case" "$grid" "$tt" "${s:-}" \
    "$(peak_mb "$OUT/logs/$job.time")" "$([ -n "$s" ] && echo ok || echo failed)" "$(cpu_pct "$OUT/logs/$job.time")" >>"$tsv"
  echo "$(date +%T) $job: ${s:-?} s per realisation"
}

peer_job() {  # job case grid threads(1|all) script args...
  local job="$1" case="$2" grid="$3" t="$4" script="$5" nt=1 pre="" log="$OUT/logs/$1" rc res status
  shift 5
  [ "$t" = all ] && nt="$NCPU"
  [ "$script" = randomfields_large.R ] && pre="$OUT/peers/work/padmalloc.so"
  (cd "$OUT/peers" && env LD_PRELOAD="$pre" OMP_NUM_THREADS=$nt OPENBLAS_NUM_THREADS=$nt timeout 900 \
    /usr/bin/time -v -o "$log.time" Rscript "$script" "$@" >"$log.out" 2>"$log.err")
  rc=$?
  res=$(grep '^RESULT' "$log.out" | tail -1)
  field() { tr '\t' '\n' <<<"$res" | sed -n "s/^$1=//p"; }
  status=ok
  [ "$rc" = 0 ] && [ -n "$res" ] || status="failed rc=$rc: $(tail -c 200 "$log.err" | tr '\n\t' '  ')"
  local method
  method="$(field peer) $(field method)"
  [ "$(field workers)" != "" ] && [ "$(field workers)" != 1 ] && method="$method ($(field workers) processes)"
  printf '%s\tpeer\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$job" "$method" "$case" "$grid" "$nt" "$(field nsim)" \
    "$(field per_real_s)" "$(peak_mb "$log.time")" "$(field sim_s)" "$(field setup_s)" "$status" "$(cpu_pct "$log.time")" >>"$tsv"
  echo "$(date +%T) $job: $(field per_real_s) s per realisation, $status"
}

# ---- the jobs, peers and bandsim alternating -------------------------------------
jobs() {
  local n
  for n in 1000 2000; do
    local g="${n}x$n"
    echo "rf_ce_${n}_1|peer_job rf_ce_${n}_1 one $g 1 randomfields_large.R mode=uncond method=ce model=sph n=$n nsim=10 cores=1"
    echo "one_${n}_1|bandsim_job one_${n}_1 one $g one 1 20"
    echo "rf_tbm_${n}_1|peer_job rf_tbm_${n}_1 one $g 1 randomfields_large.R mode=uncond method=tbm model=sph n=$n nsim=10 cores=1"
    echo "one_${n}_all|bandsim_job one_${n}_all one $g one all 20"
    echo "gstat_ce_${n}_1|peer_job gstat_ce_${n}_1 one $g 1 gstat_large.R mode=uncond method=ce n=$n nsim=10"
    echo "engine_${n}_1|engine_job engine_${n}_1 one $g one 1"
    echo "rf_ce_${n}_all|peer_job rf_ce_${n}_all one $g all randomfields_large.R mode=uncond method=ce model=sph n=$n nsim=10 cores=$NCPU"
    echo "engine_${n}_all|engine_job engine_${n}_all one $g one all"
    echo "rf_tbm_${n}_all|peer_job rf_tbm_${n}_all one $g all randomfields_large.R mode=uncond method=tbm model=sph n=$n nsim=10 cores=$NCPU"
  done
  # gstat has no threads: NCPU forked processes, each its own krigeSimCE of
  # nsim realisations (about 0.7 GB each at 1000 x 1000; 2000 x 2000 would
  # need 2.3 GB a process, more than this machine holds for 15).
  echo "gstat_ce_1000_all|peer_job gstat_ce_1000_all one 1000x1000 all gstat_large.R mode=uncond method=ce n=1000 nsim=4 workers=$NCPU"
  # the repeated bandsim runs after the peers' all-core runs, so that both
  # orders of the load are seen
  echo "one_1000_1_b|bandsim_job one_1000_1_b one 1000x1000 one 1 20"
  echo "one_2000_all_b|bandsim_job one_2000_all_b one 2000x2000 one all 20"
  # three variables, two nested structures (and with a nugget); the one
  # variable of the same two structures; the one variable of one structure
  # again beside them, so that the ratios compare runs of the same minutes
  for t in 1 all; do
    echo "ref_1000_$t|bandsim_job ref_1000_$t one_ref 1000x1000 one $t 10"
    echo "three_1000_$t|bandsim_job three_1000_$t three 1000x1000 three $t 10"
    echo "three_nugget_1000_$t|bandsim_job three_nugget_1000_$t three_nugget 1000x1000 three_nugget $t 10"
    echo "nested_1000_$t|bandsim_job nested_1000_$t one_nested 1000x1000 one_nested $t 10"
  done
  # the scaling with threads at 2000 x 2000
  for t in 1 2 4 8 "$NCPU"; do echo "scale_2000_$t|bandsim_job scale_2000_$t scaling 2000x2000 one $t 10"; done
  # every output (ensemble.nc, GeoTIFF, quantiles, thresholds, pictures), all cores
  for n in 1000 2000; do echo "full_${n}_all|bandsim_job full_${n}_all full ${n}x$n one all 10 summaries"; done
  # 4096 x 4096, 100 realisations with every summary the outputs offer
  echo "big_4096|big_job"
}

# 4096 x 4096, 100 realisations: one process (REPS = 1), wall and peak memory.
big_job() {
  local rf log="$OUT/logs/big_4096" status=ok a b
  rf=$(runfile big_4096 4096 4096 one summaries)
  local dir="$OUT/scratch-big" method="simulate, every output"
  rm -rf "$dir"
  a=$(now)
  /usr/bin/time -v -o "$log.time" "$BANDSIM_FULL" simulate "$rf" --realisations 100 --threads "$NCPU" --output "$dir" \
    >"$log.out" 2>"$log.err"
  local rc=$?
  b=$(now)
  [ "$rc" = 0 ] || status="failed rc=$rc: $(head -c 200 "$log.err" | tr '\n\t' '  ')"
  [ -f "$dir/realisations.f64" ] && method="simulate, raw stand-in output only"
  du -sm "$dir" >"$log.du" 2>/dev/null
  ls -l "$dir" >"$log.ls" 2>/dev/null
  rm -rf "$dir"
  printf 'big_4096\tbandsim\t%s\tbig\t4096x4096\t%s\t100\t%s\t%s\t%s\t\t%s\t%s\n' "$method" "$NCPU" \
    "$(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.4f", (b - a) / 100}')" "$(peak_mb "$log.time")" \
    "$(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.2f", b - a}')" "$status" "$(cpu_pct "$log.time")" >>"$tsv"
  echo "$(date +%T) big_4096: $(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.1f", b - a}') s, peak $(peak_mb "$log.time") MB, $status"
}

# shellcheck disable=SC2254  # the selection is of globs
selected() { local p; for p in "${sel[@]}"; do case "$1" in $p) return 0 ;; esac; done; return 1; }

{
  echo "started $(date -u '+%F %T') UTC"
  echo "machine: $(lscpu | sed -n 's/^Model name: *//p'), $NCPU processors, $(free -g | awk '/^Mem:/ {print $2}') GB"
  echo "bandsim: $BANDSIM ($(git -C "$(dirname "$BANDSIM")" rev-parse --short HEAD 2>/dev/null || echo '?'))"
  echo "bandsim with every output: $BANDSIM_FULL ($(git -C "$(dirname "$BANDSIM_FULL")" rev-parse --short HEAD 2>/dev/null || echo '?'))"
  echo "scratch: $SCRATCH"
  echo "uptime before: $(uptime)"
} | tee "$OUT/machine.txt"
while IFS='|' read -r name cmd; do
  selected "$name" || continue
  echo "$(date +%T) load $(cut -d' ' -f1-3 /proc/loadavg): $name" >>"$OUT/load.txt"
  eval "$cmd"
done < <(jobs)
echo "uptime after: $(uptime)" | tee -a "$OUT/machine.txt"
python3 "$root/bench/field/summarise.py" "$OUT" | tee "$OUT/table.md"
