#!/usr/bin/env bash
# Cross-builds bandsim for 64-bit ARM Linux and compares it, run under
# qemu-user, with the native x86-64 build: every output of every deck must be
# the same bytes (scripts/compare-builds.sh: exit status, report, standard
# error, TEMP.DAT and every file of --export).
#
#   scripts/ci-aarch64.sh [--native BIN] [-j N] [--generated N] [--seed S] [--keep DIR]
#
#   --native BIN    the x86-64 program to compare with (default: build it in
#                   build-portable/native, without the tests)
#   -j N            decks run at once (default: the processors)
#   --generated N   random decks of scripts/gen-decks.py (default 300)
#   --seed S        their seed (default 2026)
#   --keep DIR      keep the outputs of each differing deck in DIR
#
# The decks: examples/, tests/data/golden/, tests/data/reference/ and the
# generated ones. The aarch64 program is static (build-portable/aarch64,
# cmake/aarch64-linux-gnu.cmake), so qemu needs none of the target's
# libraries. Installs what is missing through scripts/setup.sh: the cross
# compiler g++-aarch64-linux-gnu and qemu-user. Exit status 0 when every deck
# is identical.
set -euo pipefail
shopt -s nullglob

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
native="" jobs="" generated=300 seed=2026 keep=""
while [ $# -gt 0 ]; do
  case $1 in
    --native) native=$2; shift 2 ;;
    -j) jobs=$2; shift 2 ;;
    --generated) generated=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    -h | --help) sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "ci-aarch64.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
[ -n "$jobs" ] || jobs=$(nproc)
say() { printf 'ci-aarch64: %s\n' "$*"; }
t0=$SECONDS

# ---- tools ----------------------------------------------------------------
"$root/scripts/setup.sh" aarch64

# ---- builds ---------------------------------------------------------------
build() {  # build DIR CMAKE-ARGS...: configure once, build bandsim only
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBANDSIM_WERROR=ON -DBANDSIM_TESTS=OFF "$@" >"$dir.log" 2>&1 &&
    cmake --build "$dir" --target bandsim -j4 >>"$dir.log" 2>&1 ||
    { tail -n 30 "$dir.log" >&2; echo "ci-aarch64.sh: the build in $dir failed (log: $dir.log)" >&2; return 1; }
}
mkdir -p "$root/build-portable"
if [ -z "$native" ]; then
  say "native build (build-portable/native)"
  build "$root/build-portable/native"
  native=$root/build-portable/native/bandsim
fi
say "aarch64 build (build-portable/aarch64)"
build "$root/build-portable/aarch64" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake"
cross=$root/build-portable/aarch64/bandsim
say "builds done in $((SECONDS - t0)) s; $(qemu-aarch64 -L /usr/aarch64-linux-gnu "$cross" --version)"

# ---- decks and comparison -------------------------------------------------
decks=$(mktemp -d "${TMPDIR:-/tmp}/ci-aarch64.XXXXXX")
trap 'rm -rf -- "$decks"' EXIT
python3 "$root/scripts/gen-decks.py" --seed "$seed" --count "$generated" "$decks"
t1=$SECONDS
status=0
"$root/scripts/compare-builds.sh" -j "$jobs" ${keep:+--keep "$keep"} \
  --runner-b "qemu-aarch64 -L /usr/aarch64-linux-gnu" "$native" "$cross" \
  "$root"/examples/*.par "$root"/tests/data/golden/*.par "$root"/tests/data/reference/*.par \
  "$decks"/*.par || status=$?
say "compared in $((SECONDS - t1)) s, $((SECONDS - t0)) s in all"
exit "$status"
