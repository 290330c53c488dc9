# Sourced by scripts/ci-soft.sh and scripts/ci-aarch64.sh, which compare a
# build of bandsim with the native x86-64 one on the same decks: their
# options, the builds in build-portable/ and the comparison.
#
#   ci_parse NAME GENERATED SEED ARG...
#       the options --native, -j, --generated, --seed, --keep and --help
#       (the calling script's first comment block); sets root, native, jobs,
#       generated, seed, keep, the function say and t0
#   ci_build DIR CMAKE-ARG...
#       configures DIR once and builds bandsim only, the log in DIR.log
#   ci_native
#       builds build-portable/native unless --native gave the program
#   ci_compare ARG...
#       writes the generated decks, runs scripts/compare-builds.sh with ARG...
#       (the two programs, and a runner) on them and the bundled decks, and
#       exits with its status

ci_parse() {
  ci_name=$1 generated=$2 seed=$3
  shift 3
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  native="" jobs="" keep=""
  while [ $# -gt 0 ]; do
    case $1 in
      --native) native=$2; shift 2 ;;
      -j) jobs=$2; shift 2 ;;
      --generated) generated=$2; shift 2 ;;
      --seed) seed=$2; shift 2 ;;
      --keep) keep=$2; shift 2 ;;
      -h | --help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; exit 0 ;;
      *) echo "$ci_name.sh: unknown argument '$1'" >&2; exit 2 ;;
    esac
  done
  [ -n "$jobs" ] || jobs=$(nproc)
  t0=$SECONDS
}

say() { printf '%s: %s\n' "$ci_name" "$*"; }

ci_build() {
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBANDSIM_WERROR=ON -DBANDSIM_TESTS=OFF "$@" >"$dir.log" 2>&1 &&
    cmake --build "$dir" --target bandsim -j4 >>"$dir.log" 2>&1 ||
    { tail -n 30 "$dir.log" >&2; echo "$ci_name.sh: the build in $dir failed (log: $dir.log)" >&2; return 1; }
}

ci_native() {
  mkdir -p "$root/build-portable"
  if [ -z "$native" ]; then
    say "native build (build-portable/native)"
    ci_build "$root/build-portable/native"
    native=$root/build-portable/native/bandsim
  fi
}

ci_compare() {
  decks=$(mktemp -d "${TMPDIR:-/tmp}/$ci_name.XXXXXX")
  trap 'rm -rf -- "$decks"' EXIT
  python3 "$root/scripts/gen-decks.py" --seed "$seed" --count "$generated" "$decks"
  local t1=$SECONDS status=0
  "$root/scripts/compare-builds.sh" -j "$jobs" ${keep:+--keep "$keep"} "$@" \
    "$root"/examples/*.par "$root"/tests/data/golden/*.par "$root"/tests/data/reference/*.par \
    "$decks"/*.par || status=$?
  say "compared in $((SECONDS - t1)) s, $((SECONDS - t0)) s in all"
  exit "$status"
}
