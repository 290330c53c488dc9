#!/usr/bin/env bash
# Runs two builds of bandsim on the same decks and compares every output.
#
#   scripts/compare-builds.sh [OPTIONS] BIN_A BIN_B DECK...
#
# For each deck and each build the deck is copied into a fresh directory of
# its own under its base name (the program refuses to start where TEMP.DAT
# exists, and a relative name works for any runner), and the program runs
# there twice, each run in its own directory:
#
#   classic   BIN deck.par                (the run as a user makes it)
#   export    BIN --export out deck.par   (the same, with the fields exported)
#
# Compared, for each run: the exit status, standard output (the report),
# standard error and TEMP.DAT; for the export run also the names and the
# bytes of every file in out/ (the fields with 9 significant digits, which
# is every bit of a float). A deck is identical when all of it is.
#
# Options:
#   --runner-a CMD, --runner-b CMD
#               a command put before BIN_A / BIN_B, split at blanks, e.g.
#               --runner-b 'qemu-aarch64 -L /usr/aarch64-linux-gnu' or 'wine'
#   --args ARGS extra options for both programs (split at blanks), given
#               before the deck, e.g. --args '--threads 1'
#   --classic-only, --export-only
#               make only one of the two runs
#   -j N        decks run at once (default: the processors, at most 8)
#   --timeout S a run still going after S seconds counts as status 124
#               (default 300; 0 for none)
#   --keep DIR  keep the run directories of each differing deck in DIR
#   -q          print only the differences and the count
#
# Prints one line per differing deck and output, with the first differing
# line (text) or byte (TEMP.DAT and other binary data), then the counts.
# Exit status: 0 when every deck is identical, 1 when any differs, 2 for a
# usage error or a build that cannot be run at all.
set -uo pipefail

usage() {  # usage [STATUS]: the text above; on standard error for a usage error
  local to=2
  [ "${1-2}" = 0 ] && to=1
  sed -n '2,/^set -uo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//' >&"$to"
  exit "${1-2}"
}

# -- worker: one deck, both builds; writes one result file ---------------------
if [ "${1-}" = "--worker" ]; then
  shift
  idx=$1 deck=$2
  read -ra runner_a <<<"$CB_RUNNER_A"
  read -ra runner_b <<<"$CB_RUNNER_B"
  read -ra extra <<<"$CB_ARGS"
  base=$(basename -- "$deck")
  case $base in -*) base="./$base" ;; esac
  dir="$CB_WORK/$idx"
  res="$CB_WORK/result.$idx"

  run() {  # run SIDE KIND: one program run into $dir/SIDE-KIND
    local side=$1 kind=$2 d="$dir/$1-$2" bin
    local -a runner opts=()
    if [ "$side" = a ]; then bin=$CB_BIN_A runner=("${runner_a[@]}"); else bin=$CB_BIN_B runner=("${runner_b[@]}"); fi
    [ "$kind" = export ] && opts=(--export out)
    mkdir -p "$d" && cp -- "$deck" "$d/$base" || return 1
    local -a tmo=()
    [ "$CB_TIMEOUT" != 0 ] && tmo=(timeout -k 5 "$CB_TIMEOUT")
    (cd "$d" && exec "${tmo[@]}" "${runner[@]}" "$bin" "${opts[@]}" "${extra[@]}" "$base" >stdout 2>stderr </dev/null)
    echo $? >"$d/status"
    rm -f -- "$d/$base"
  }

  # The first difference of two files: "line L: <a> | <b>" for text,
  # "byte N" for binary data, or which file is missing.
  first_diff() {
    local fa=$1 fb=$2 binary=$3 out line
    if [ ! -e "$fa" ] && [ ! -e "$fb" ]; then return 0; fi
    if [ ! -e "$fa" ]; then echo "only in B"; return 1; fi
    if [ ! -e "$fb" ]; then echo "only in A"; return 1; fi
    # cmp's words depend on the locale ("byte" or, in the POSIX locale,
    # "char"; translated elsewhere): read only its numbers, in the C locale.
    out=$(LC_ALL=C cmp -- "$fa" "$fb" 2>&1) && return 0
    if [ "$binary" = 1 ]; then
      case $out in
        *EOF*) echo "$out" | sed 's/^cmp: //; s/^EOF on [^ ]*/one is shorter:/; s/ char / byte /' ;;
        *) echo "byte $(sed -E 's/.* (byte|char) ([0-9]+), line .*/\2/' <<<"$out")" ;;
      esac
      echo "  sizes $(stat -c %s -- "$fa") and $(stat -c %s -- "$fb")"
      return 1
    fi
    case $out in
      *EOF*)
        line=$(($(wc -l <"$fa") < $(wc -l <"$fb") ? $(wc -l <"$fa") + 1 : $(wc -l <"$fb") + 1))
        ;;
      *) line=${out##*line } ;;
    esac
    echo "line $line"
    shown() {  # line $line of file $1, control bytes made visible
      if [ "$(wc -l <"$1")" -lt "$line" ] && [ -z "$(sed -n "${line}p" -- "$1")" ]; then
        echo "(end of file)"
      else
        sed -n "${line}p" -- "$1" | cut -c1-160 | cat -v
      fi
    }
    printf '  A: %s\n' "$(shown "$fa")"
    printf '  B: %s\n' "$(shown "$fb")"
    return 1
  }

  kinds=()
  [ "$CB_CLASSIC" = 1 ] && kinds+=(classic)
  [ "$CB_EXPORT" = 1 ] && kinds+=(export)
  report=""
  for kind in "${kinds[@]}"; do
    run a "$kind"
    run b "$kind"
    da="$dir/a-$kind" db="$dir/b-$kind"
    read -r sa <"$da/status"
    read -r sb <"$db/status"
    # One process for the usual case, all the same; the details otherwise.
    diff -rq -- "$da" "$db" >/dev/null 2>&1 && continue
    [ "$sa" = "$sb" ] || report+="  $kind: exit status: A $sa, B $sb"$'\n'
    for f in stdout stderr TEMP.DAT; do
      bin=0
      [ "$f" = TEMP.DAT ] && bin=1
      if ! d=$(first_diff "$da/$f" "$db/$f" "$bin"); then
        report+="  $kind: $f: $d"$'\n'
      fi
    done
    if [ "$kind" = export ]; then
      la=$( (cd "$da" && [ -d out ] && find out -type f | LC_ALL=C sort) )
      lb=$( (cd "$db" && [ -d out ] && find out -type f | LC_ALL=C sort) )
      for f in $(printf '%s\n%s\n' "$la" "$lb" | LC_ALL=C sort -u); do
        if ! d=$(first_diff "$da/$f" "$db/$f" 0); then
          report+="  $kind: $f: $d"$'\n'
        fi
      done
    fi
  done
  if [ -z "$report" ]; then
    echo "same $sa" >"$res"
    rm -rf -- "$dir"
  else
    { echo "diff $sa"; printf '%s' "$report"; } >"$res"
    if [ -n "$CB_KEEP" ]; then
      k="$CB_KEEP/$(printf '%05d' "$idx")-${base#./}"
      rm -rf -- "$k"
      mv -- "$dir" "$k"
    else
      rm -rf -- "$dir"
    fi
  fi
  exit 0
fi

# -- driver ----------------------------------------------------------------------
runner_a="" runner_b="" extra="" jobs="" timeout_s=300 keep="" quiet=0 classic=1 export_run=1
while [ $# -gt 0 ]; do
  case $1 in
    --runner-a) [ $# -ge 2 ] || usage; runner_a=$2; shift 2 ;;
    --runner-a=*) runner_a=${1#*=}; shift ;;
    --runner-b) [ $# -ge 2 ] || usage; runner_b=$2; shift 2 ;;
    --runner-b=*) runner_b=${1#*=}; shift ;;
    --args) [ $# -ge 2 ] || usage; extra=$2; shift 2 ;;
    --args=*) extra=${1#*=}; shift ;;
    -j) [ $# -ge 2 ] || usage; jobs=$2; shift 2 ;;
    -j*) jobs=${1#-j}; shift ;;
    --timeout) [ $# -ge 2 ] || usage; timeout_s=$2; shift 2 ;;
    --keep) [ $# -ge 2 ] || usage; keep=$2; shift 2 ;;
    --classic-only) classic=1 export_run=0; shift ;;
    --export-only) classic=0 export_run=1; shift ;;
    -q) quiet=1; shift ;;
    -h | --help) usage 0 ;;
    --) shift; break ;;
    -*) echo "compare-builds.sh: unknown option '$1'" >&2; usage ;;
    *) break ;;
  esac
done
[ $# -ge 3 ] || usage
bin_a=$1 bin_b=$2
shift 2
if [ -z "$jobs" ]; then
  jobs=$(nproc 2>/dev/null || echo 4)
  [ "$jobs" -gt 8 ] && jobs=8
fi
case $jobs in '' | *[!0-9]* | 0) echo "compare-builds.sh: -j needs a whole number >= 1" >&2; exit 2 ;; esac
case $timeout_s in '' | *[!0-9]*) echo "compare-builds.sh: --timeout needs a whole number of seconds" >&2; exit 2 ;; esac

# The programs run in other directories: make their paths absolute.
absolute() {
  case $1 in
    /*) printf '%s' "$1" ;;
    */*) printf '%s/%s' "$(cd "$(dirname -- "$1")" && pwd)" "$(basename -- "$1")" ;;
    *) printf '%s' "$1" ;;  # a command found on PATH
  esac
}
bin_a=$(absolute "$bin_a") bin_b=$(absolute "$bin_b")
for b in "$bin_a" "$bin_b"; do
  case $b in
    /*) [ -f "$b" ] || { echo "compare-builds.sh: no program '$b'" >&2; exit 2; } ;;
  esac
done
for d in "$@"; do
  [ -f "$d" ] || { echo "compare-builds.sh: no deck '$d'" >&2; exit 2; }
done
if [ -n "$keep" ]; then
  mkdir -p -- "$keep" && keep=$(cd "$keep" && pwd) || exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/compare-builds.XXXXXX") || exit 2
trap 'rm -rf -- "$work"' EXIT
trap 'exit 130' INT TERM

export CB_BIN_A="$bin_a" CB_BIN_B="$bin_b" CB_RUNNER_A="$runner_a" CB_RUNNER_B="$runner_b" \
  CB_ARGS="$extra" CB_WORK="$work" CB_TIMEOUT="$timeout_s" CB_KEEP="$keep" \
  CB_CLASSIC="$classic" CB_EXPORT="$export_run"

# Deck i goes to a worker as the pair (i, path), NUL-separated for xargs.
self=$(absolute "$0")
total=$#
for ((i = 1; i <= total; i++)); do
  printf '%s\0%s\0' "$i" "${!i}"
done | xargs -0 -n 2 -P "$jobs" bash "$self" --worker

same=0 differ=0 missing=0 nonzero=0
for ((i = 1; i <= total; i++)); do
  deck=${!i}
  r="$work/result.$i"
  if [ ! -f "$r" ]; then
    missing=$((missing + 1))
    echo "FAILED $deck: the comparison did not finish"
    continue
  fi
  read -r verdict status <"$r"
  [ "$status" = 0 ] || nonzero=$((nonzero + 1))
  if [ "$verdict" = same ]; then
    same=$((same + 1))
  else
    differ=$((differ + 1))
    echo "DIFF $deck"
    tail -n +2 "$r"
  fi
done
msg="$total decks: $same identical, $differ differ"
[ "$missing" -gt 0 ] && msg+=", $missing not compared"
msg+=" (A exited non-zero on $nonzero)"
[ "$quiet" = 1 ] || echo "A: ${runner_a:+$runner_a }$bin_a"$'\n'"B: ${runner_b:+$runner_b }$bin_b"
echo "$msg"
[ "$differ" -eq 0 ] && [ "$missing" -eq 0 ]
