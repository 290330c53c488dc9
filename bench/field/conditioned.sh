#!/usr/bin/env bash
# The conditioned field engine against its peers, on this machine:
#   bench/field/conditioned.sh [JOBS...]
# JOBS are globs over the job names below (default: all of them), e.g.
#   bench/field/conditioned.sh 'rf_*' 'gstat_*'    # the peers alone
#   bench/field/conditioned.sh 'bandsim_*'         # bandsim alone
# Environment:
#   BANDSIM   the executable (default build/bandsim of this tree)
#   PEERS     the peers' R scripts (default ../shared/peers beside the
#             worktrees, else /work/shared/peers); copied into OUT/peers
#   OUT       results (default build/bench-cond): results.tsv, logs/, load.txt
#   REPS      runs of each bandsim job, the median kept (default 3)
#   CAP       seconds a peer run may take (timeout; default 1500): beyond it
#             the row says "> CAP s"
#   P         one-thread peer runs at once (default 1: one after another).
#             The all-core runs wait until at most one other run is left.
#   SCRATCH   where bandsim writes its output, removed after each run
#             (default /dev/shm, else OUT/scratch)
#
# Every grid has unit cells and nodes at integer coordinates 1..n (bandsim:
# origin 0.5, so that node centres fall on them); the model is spherical,
# sill 1, range 20 cells; the data are the peers' own (gen_data.R: distinct
# nodes drawn at random, values of one unconditional realisation of the same
# model), written again as a plain CSV for bandsim. Peers: RandomFields'
# RFsimulate with data (global simple kriging of the residuals) and gstat's
# sequential Gaussian simulation (krige with nsim, nmax = 30), their own
# seconds per realisation (the simulation call over its realisations; R's
# start-up and the data's reading left out). bandsim: simple kriging (mean 0),
# the 30 nearest samples, outputs off; seconds per realisation = the wall
# time of the whole process (start-up, reading the data, the kriging
# weights and every realisation) over the realisations, the median of REPS
# runs; beside it the marginal cost (wall(N) - wall(1)) / (N - 1).
# Peak memory: the maximum resident set of /usr/bin/time -v; CPU %: user +
# system over wall. The load average is recorded with every job (load.txt
# and the results' last column).
set -uo pipefail
export LC_ALL=C
root="$(cd "$(dirname "$0")/../.." && pwd)"
BANDSIM="${BANDSIM:-$root/build/bandsim}"
OUT="${OUT:-$root/build/bench-cond}"
REPS="${REPS:-3}"
CAP="${CAP:-1500}"
P="${P:-1}"
if [ -z "${PEERS:-}" ]; then
  PEERS="$root/../shared/peers"
  [ -d "$PEERS" ] || PEERS=/work/shared/peers
fi
sel=("$@")
[ ${#sel[@]} -gt 0 ] || sel=('*')

[ -x /usr/bin/time ] || { echo "conditioned.sh: /usr/bin/time is missing (Debian package: time)" >&2; exit 1; }
command -v Rscript >/dev/null || { echo "conditioned.sh: Rscript is missing (scripts/setup.sh bench)" >&2; exit 1; }
[ -d "$PEERS" ] || { echo "conditioned.sh: no peers' scripts in $PEERS (set PEERS)" >&2; exit 1; }
if [ -z "${SCRATCH:-}" ]; then
  SCRATCH="$OUT/scratch"
  [ -d /dev/shm ] && [ -w /dev/shm ] && SCRATCH="/dev/shm/bandsim-cond-$$"
fi
NCPU="$(nproc)"

mkdir -p "$OUT/logs" "$OUT/runs" "$OUT/peers"
cp -r "$PEERS/." "$OUT/peers/"
mkdir -p "$OUT/peers/work"
[ "$OUT/peers/work/padmalloc.so" -nt "$OUT/peers/padmalloc.c" ] ||
  cc -O2 -shared -fPIC -o "$OUT/peers/work/padmalloc.so" "$OUT/peers/padmalloc.c" || exit 1
trap 'case "$SCRATCH" in /dev/shm/bandsim-cond-*) rm -rf "$SCRATCH"* ;; esac' EXIT
tsv="$OUT/results.tsv"
[ -f "$tsv" ] ||
  printf 'job\ttool\tmethod\tgrid\tdata\tthreads\tnsim\tper_real_s\tmarginal_s\twall_1_s\tpeak_mb\twall_s\tstatus\tcpu_pct\tload\n' >"$tsv"

# ---- data -----------------------------------------------------------------------
# The peers' data sets (RandomFields circulant embedding, exact on the grid).
data_csv() {  # n nd -> the peers' file
  local f="$OUT/peers/work/data_sph_$1_$2.csv"
  if [ ! -f "$f" ]; then
    (cd "$OUT/peers" && LD_PRELOAD="$OUT/peers/work/padmalloc.so" OMP_NUM_THREADS=1 \
      Rscript gen_data.R "sizes=$1" "ns=$2" >"$OUT/logs/gen_data_$1_$2.log" 2>&1) ||
      { echo "conditioned.sh: gen_data.R failed (see $OUT/logs/gen_data_$1_$2.log)" >&2; exit 1; }
  fi
  echo "$f"
}

# bandsim's copy: the same samples, header x,y,z without quotes.
bandsim_csv() {  # n nd -> file
  local src f="$OUT/runs/data_$1_$2.csv"
  src=$(data_csv "$1" "$2") || exit 1
  [ -f "$f" ] || { echo "x,y,z" && tail -n +2 "$src"; } >"$f"
  echo "$f"
}

runfile() {  # name n nd [summaries]
  local f="$OUT/runs/$1.toml" n="$2" csv
  csv=$(bandsim_csv "$n" "$3") || exit 1
  {
    printf '[grid]\ncolumns = %d\nrows = %d\ncell = [1.0, 1.0]\norigin = [0.5, 0.5]\n\n' "$n" "$n"
    printf '[[variable]]\nname = "z"\nmean = 0.0\n\n'
    printf '[[structure]]\ntype = "spherical"\nrange = 20.0\nsill = 1.0\n\n'
    printf '[simulation]\nseed = 2026\nrealisations = 1\n\n'
    printf '[data]\nfile = "%s"\nx = "x"\ny = "y"\ncolumns = { z = "z" }\n\n' "$(basename "$csv")"
    printf '[kriging]\ntype = "simple"\nneighbours = 30\n\n'
    if [ "${4:-}" = summaries ]; then
      printf '[output]\ndir = "out"\nnetcdf = false\ngeotiff = ["mean", "variance"]\nplots = false\nquantiles = []\n'
    else
      printf '[output]\ndir = "out"\nnetcdf = false\ngeotiff = []\nplots = false\nquantiles = []\n'
    fi
  } >"$f"
  echo "$f"
}

# ---- measuring ------------------------------------------------------------------
now() { date +%s.%N; }
load() { cut -d' ' -f1-3 /proc/loadavg; }
peak_mb() { awk -F': ' '/Maximum resident set size/ {printf "%.0f", $2 / 1024}' "$1"; }
cpu_pct() { awk -F': ' '/Percent of CPU this job got/ {sub(/%/, "", $2); print $2}' "$1"; }
median() { sort -g | awk '{v[NR] = $1} END {if (NR) print v[int((NR + 1) / 2)]}'; }

# One bandsim process: wall seconds in $wall, peak MB in $peak, exit status in $rc.
bandsim_once() {  # log runfile realisations threads
  local log="$1" dir a b
  dir="$SCRATCH-$(basename "$1")"
  rm -rf "$dir"
  a=$(now)
  /usr/bin/time -v -o "$log.time" "$BANDSIM" simulate "$2" --realisations "$3" --threads "$4" --output "$dir" \
    >"$log.out" 2>"$log.err"
  rc=$?
  b=$(now)
  wall=$(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.4f", b - a}')
  peak=$(peak_mb "$log.time")
  ls -l "$dir" >"$log.ls" 2>/dev/null
  rm -rf "$dir"
}

# bandsim job: `reps` runs of N realisations and of 1; per realisation the
# median whole run over N, the marginal cost (median(N) - median(1)) / (N - 1).
bandsim_job() {  # job n nd threads N reps [summaries]
  local job="$1" n="$2" nd="$3" t="$4" k="$5" reps="$6" extra="${7:-}" rf r wk=() w1=() pk=0 status=ok tt="$4" l0
  [ "$t" = all ] && tt="$NCPU"
  [ -x "$BANDSIM" ] || { echo "conditioned.sh: no executable $BANDSIM" >&2; return 1; }
  rf=$(runfile "$job" "$n" "$nd" "$extra") || return 1
  l0=$(load)
  for ((r = 0; r < reps; ++r)); do
    bandsim_once "$OUT/logs/$job.1" "$rf" 1 "$tt"
    w1+=("$wall"); [ "$rc" = 0 ] || status="failed rc=$rc: $(head -c 200 "$OUT/logs/$job.1.err" | tr '\n\t' '  ')"
    [ "${peak:-0}" -gt "$pk" ] && pk=$peak
    bandsim_once "$OUT/logs/$job.k" "$rf" "$k" "$tt"
    wk+=("$wall"); [ "$rc" = 0 ] || status="failed rc=$rc: $(head -c 200 "$OUT/logs/$job.k.err" | tr '\n\t' '  ')"
    [ "${peak:-0}" -gt "$pk" ] && pk=$peak
  done
  local m1 mk per marg
  m1=$(printf '%s\n' "${w1[@]}" | median)
  mk=$(printf '%s\n' "${wk[@]}" | median)
  per=$(awk -v b="$mk" -v k="$k" 'BEGIN {printf "%.5f", b / k}')
  marg=$(awk -v a="$m1" -v b="$mk" -v k="$k" 'BEGIN {printf "%.5f", (b - a) / (k - 1)}')
  [ "$status" = ok ] && status="ok (wall $k: ${wk[*]}; wall 1: ${w1[*]})"
  local method="simulate, simple kriging, k = 30"
  [ "$extra" = summaries ] && method="$method, mean and variance (GeoTIFF)"
  printf '%s\tbandsim\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$job" "$method" "${n}x$n" "$nd" "$tt" "$k" \
    "$per" "$marg" "$m1" "$pk" "$mk" "$status" "$(cpu_pct "$OUT/logs/$job.k.time")" "$l0 .. $(load)" >>"$tsv"
  echo "$(date +%T) $job: $per s per realisation (whole run $mk s; 1 realisation $m1 s; marginal $marg s), peak $pk MB, load $l0, $status"
}

# 2000 x 2000 with 100,000 data: the kriging weights and one realisation
# apart. Runs of 0 (if the program takes it), 1 and 21 realisations: one
# realisation is (wall(21) - wall(1)) / 20, the weights wall(0) (or, failing
# that, wall(1) less one realisation: start-up and reading the data, a few
# hundredths of a second, counted in); the program's own stage times, when
# it prints them, are in the logs ($job.*.err) and noted in the status.
stages_job() {  # job n nd threads
  local job="$1" n="$2" nd="$3" tt="$4" rf r k w=() pk=0 status=ok l0 stage runs=
  [ "$tt" = all ] && tt="$NCPU"
  [ -x "$BANDSIM" ] || { echo "conditioned.sh: no executable $BANDSIM" >&2; return 1; }
  rf=$(runfile "$job" "$n" "$nd") || return 1
  l0=$(load)
  for k in 0 1 21; do
    local ws=()
    for ((r = 0; r < REPS; ++r)); do
      bandsim_once "$OUT/logs/$job.$k" "$rf" "$k" "$tt"
      ws+=("$wall")
      [ "$rc" = 0 ] || { [ "$k" = 0 ] && ws=() && break; status="failed rc=$rc: $(head -c 200 "$OUT/logs/$job.$k.err" | tr '\n\t' '  ')"; }
      [ "${peak:-0}" -gt "$pk" ] && pk=$peak
    done
    w[k]=$([ ${#ws[@]} -gt 0 ] && printf '%s\n' "${ws[@]}" | median)
    [ ${#ws[@]} -gt 0 ] && runs="$runs wall $k: ${ws[*]};"
  done
  local one weights
  one=$(awk -v a="${w[1]}" -v b="${w[21]}" 'BEGIN {printf "%.4f", (b - a) / 20}')
  if [ -n "${w[0]}" ]; then
    weights="${w[0]} (whole run of 0 realisations)"
  else
    weights=$(awk -v a="${w[1]}" -v o="$one" 'BEGIN {printf "%.3f", a - o}')" (wall 1 - one realisation)"
  fi
  stage=$(grep -h -i -E 'weights|kriging|condition|realisation.*[0-9] s' "$OUT/logs/$job.1.err" "$OUT/logs/$job.1.out" 2>/dev/null | head -5 | tr '\n\t' '  ')
  [ "$status" = ok ] && status="ok (weights $weights;$runs program: ${stage:-no stage times})"
  printf '%s\tbandsim\tsimulate, simple kriging, k = 30: one realisation ((wall 21 - wall 1) / 20)\t%s\t%s\t%s\t1\t%s\t\t%s\t%s\t%s\t%s\t%s\t%s\n' \
    "$job" "${n}x$n" "$nd" "$tt" "$one" "${w[1]}" "$pk" "${w[21]}" "$status" "$(cpu_pct "$OUT/logs/$job.21.time")" \
    "$l0 .. $(load)" >>"$tsv"
  echo "$(date +%T) $job: one realisation $one s; weights $weights; peak $pk MB; load $l0; $status"
}

peer_job() {  # job grid-n nd threads(1|all) script args...
  local job="$1" n="$2" nd="$3" t="$4" script="$5" nt=1 pre="" log="$OUT/logs/$1" rc res status l0
  shift 5
  [ "$t" = all ] && nt="$NCPU"
  [ "$script" = randomfields_large.R ] && pre="$OUT/peers/work/padmalloc.so"
  data_csv "$n" "$nd" >/dev/null || return 1
  l0=$(load)
  (cd "$OUT/peers" && env LD_PRELOAD="$pre" OMP_NUM_THREADS=$nt OPENBLAS_NUM_THREADS=$nt timeout "$CAP" \
    /usr/bin/time -v -o "$log.time" nice Rscript "$script" "$@" >"$log.out" 2>"$log.err")
  rc=$?
  res=$(grep '^RESULT' "$log.out" | tail -1)
  field() { tr '\t' '\n' <<<"$res" | sed -n "s/^$1=//p"; }
  status=ok
  if [ "$rc" = 124 ]; then
    status="> $CAP s (timeout)"
  elif [ "$rc" != 0 ] || [ -z "$res" ]; then
    status="failed rc=$rc: $(tail -c 200 "$log.err" | tr '\n\t' '  ')"
  fi
  [ "$status" = ok ] && status="ok (sim $(field sim_s) s; data max deviation $(field data_maxdev))"
  local method nsim
  method="$(field peer) $(field method)"
  [ "$(field peer)" = gstat ] && method="$method nmax=$(field nmax)"
  [ "$(field workers)" != "" ] && [ "$(field workers)" != 1 ] && method="$method ($(field workers) processes)"
  [ -z "$res" ] && method="$script $*"
  nsim=$(field nsim)
  [ -n "$nsim" ] || nsim=$(tr ' ' '\n' <<<"$*" | sed -n 's/^nsim=//p')
  printf '%s\tpeer\t%s\t%s\t%s\t%s\t%s\t%s\t\t\t%s\t%s\t%s\t%s\t%s\n' "$job" "$method" "${n}x$n" "$nd" "$nt" "$nsim" \
    "$(field per_real_s)" "$(peak_mb "$log.time")" "$(field sim_s)" "$status" "$(cpu_pct "$log.time")" \
    "$l0 .. $(load)" >>"$tsv"
  echo "$(date +%T) $job: $(field per_real_s) s per realisation, load $l0, $status"
}

# ---- the jobs -------------------------------------------------------------------
# name|kind|command; kind: peer1 (one thread: P at a time), peerall (waits
# until at most one other run is left), bandsim (waits for every peer run).
job_list() {
  local rf="randomfields_large.R mode=cond model=sph" gs="gstat_large.R mode=cond nmax=30"
  # the long ones first, so that the short ones fill the other slots
  echo "rf_cond_1000_10000_1|peer1|peer_job rf_cond_1000_10000_1 1000 10000 1 $rf n=1000 nd=10000 nsim=10 cores=1"
  echo "gstat_sgs_1000_10000_1|peer1|peer_job gstat_sgs_1000_10000_1 1000 10000 1 $gs n=1000 nd=10000 nsim=10"
  echo "gstat_sgs_1000_1000_1|peer1|peer_job gstat_sgs_1000_1000_1 1000 1000 1 $gs n=1000 nd=1000 nsim=10"
  echo "gstat_sgs_500_1000_1_n100|peer1|peer_job gstat_sgs_500_1000_1_n100 500 1000 1 $gs n=500 nd=1000 nsim=100"
  echo "rf_cond_1000_1000_1|peer1|peer_job rf_cond_1000_1000_1 1000 1000 1 $rf n=1000 nd=1000 nsim=10 cores=1"
  echo "gstat_sgs_500_1000_1|peer1|peer_job gstat_sgs_500_1000_1 500 1000 1 $gs n=500 nd=1000 nsim=10"
  echo "rf_cond_500_1000_1|peer1|peer_job rf_cond_500_1000_1 500 1000 1 $rf n=500 nd=1000 nsim=10 cores=1"
  # all cores: gstat as NCPU forked processes (parallel::mclapply), each its
  # own seed and 10 realisations; RandomFields with its own threads
  echo "gstat_sgs_500_1000_all|peerall|peer_job gstat_sgs_500_1000_all 500 1000 all $gs n=500 nd=1000 nsim=10 workers=$NCPU"
  echo "rf_cond_500_1000_all|peerall|peer_job rf_cond_500_1000_all 500 1000 all $rf n=500 nd=1000 nsim=10 cores=$NCPU"
  echo "rf_cond_1000_1000_all|peerall|peer_job rf_cond_1000_1000_all 1000 1000 all $rf n=1000 nd=1000 nsim=10 cores=$NCPU"
  # bandsim
  echo "bandsim_500_1000_1|bandsim|bandsim_job bandsim_500_1000_1 500 1000 1 100 $REPS"
  echo "bandsim_500_1000_all|bandsim|bandsim_job bandsim_500_1000_all 500 1000 all 100 $REPS"
  echo "bandsim_1000_10000_all|bandsim|bandsim_job bandsim_1000_10000_all 1000 10000 all 100 $REPS"
  echo "bandsim_1000_1000_all|bandsim|bandsim_job bandsim_1000_1000_all 1000 1000 all 10 $REPS"
  echo "bandsim_1000_1000_1|bandsim|bandsim_job bandsim_1000_1000_1 1000 1000 1 10 $REPS"
  echo "bandsim_etype_1000_1000_all|bandsim|bandsim_job bandsim_etype_1000_1000_all 1000 1000 all 1000 $REPS summaries"
  echo "bandsim_2000_100000_all|bandsim|stages_job bandsim_2000_100000_all 2000 100000 all"
}

# shellcheck disable=SC2254  # the selection is of globs
selected() { local p; for p in "${sel[@]}"; do case "$1" in $p) return 0 ;; esac; done; return 1; }
running() { jobs -rp | wc -l; }

{
  echo "started $(date -u '+%F %T') UTC; selection: ${sel[*]}"
  echo "machine: $(lscpu | sed -n 's/^Model name: *//p'), $NCPU processors, $(free -g | awk '/^Mem:/ {print $2}') GB"
  [ -x "$BANDSIM" ] && echo "bandsim: $BANDSIM ($(git -C "$(dirname "$BANDSIM")" rev-parse --short HEAD 2>/dev/null || echo '?'))"
  echo "uptime before: $(uptime)"
} | tee -a "$OUT/machine.txt"
while IFS='|' read -r name kind cmd; do
  selected "$name" || continue
  case "$kind" in
    peer1) while [ "$(running)" -ge "$P" ]; do wait -n; done ;;
    peerall) while [ "$(running)" -gt 1 ]; do wait -n; done ;;
    *) wait ;;
  esac
  echo "$(date +%T) load $(load): $name" >>"$OUT/load.txt"
  if [ "$kind" = peer1 ] && [ "$P" -gt 1 ]; then
    eval "$cmd" &
  else
    eval "$cmd"
  fi
done < <(job_list)
wait
echo "uptime after: $(uptime)" | tee -a "$OUT/machine.txt"
python3 "$root/bench/field/summarise_cond.py" "$OUT" | tee "$OUT/table.md"
