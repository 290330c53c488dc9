#!/usr/bin/env bash
# Builds bandsim with the software extended arithmetic
# (-DBANDSIM_SOFT_EXTENDED=ON, the arithmetic of every platform whose long
# double is not the x87 format) and compares it with the native x87 build:
# every output of every deck must be the same bytes (scripts/compare-builds.sh:
# exit status, report, standard error, TEMP.DAT and every file of --export).
#
#   scripts/ci-soft.sh [--native BIN] [-j N] [--generated N] [--seed S] [--keep DIR]
#
#   --native BIN    the x87 program to compare with (default: build it in
#                   build-portable/native, without the tests)
#   -j N            decks run at once (default: the processors)
#   --generated N   random decks of scripts/gen-decks.py (default 3000)
#   --seed S        their seed (default 2027)
#   --keep DIR      keep the outputs of each differing deck in DIR
#
# The decks: examples/, tests/data/golden/, tests/data/reference/ and the
# generated ones. The software build is in build-portable/soft. Exit status 0
# when every deck is identical.
set -euo pipefail
shopt -s nullglob

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
native="" jobs="" generated=3000 seed=2027 keep=""
while [ $# -gt 0 ]; do
  case $1 in
    --native) native=$2; shift 2 ;;
    -j) jobs=$2; shift 2 ;;
    --generated) generated=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    -h | --help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "ci-soft.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
[ -n "$jobs" ] || jobs=$(nproc)
say() { printf 'ci-soft: %s\n' "$*"; }
t0=$SECONDS

for tool in cmake python3; do
  command -v "$tool" >/dev/null || { echo "ci-soft.sh: $tool is missing" >&2; exit 1; }
done

build() {  # build DIR CMAKE-ARGS...: configure once, build bandsim only
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBANDSIM_WERROR=ON -DBANDSIM_TESTS=OFF "$@" >"$dir.log" 2>&1 &&
    cmake --build "$dir" --target bandsim -j4 >>"$dir.log" 2>&1 ||
    { tail -n 30 "$dir.log" >&2; echo "ci-soft.sh: the build in $dir failed (log: $dir.log)" >&2; return 1; }
}
mkdir -p "$root/build-portable"
if [ -z "$native" ]; then
  say "native build (build-portable/native)"
  build "$root/build-portable/native"
  native=$root/build-portable/native/bandsim
fi
say "software extended build (build-portable/soft)"
build "$root/build-portable/soft" -DBANDSIM_SOFT_EXTENDED=ON
soft=$root/build-portable/soft/bandsim
say "builds done in $((SECONDS - t0)) s; $("$native" --version) against $("$soft" --version)"

decks=$(mktemp -d "${TMPDIR:-/tmp}/ci-soft.XXXXXX")
trap 'rm -rf -- "$decks"' EXIT
python3 "$root/scripts/gen-decks.py" --seed "$seed" --count "$generated" "$decks"
t1=$SECONDS
status=0
"$root/scripts/compare-builds.sh" -j "$jobs" ${keep:+--keep "$keep"} "$native" "$soft" \
  "$root"/examples/*.par "$root"/tests/data/golden/*.par "$root"/tests/data/reference/*.par \
  "$decks"/*.par || status=$?
say "compared in $((SECONDS - t1)) s, $((SECONDS - t0)) s in all"
exit "$status"
