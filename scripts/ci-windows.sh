#!/usr/bin/env bash
# Cross-builds bandsim.exe with MinGW-w64 and compares it, run under Wine,
# with the native Linux bandsim on the same decks: every byte of standard
# output, standard error, the exit status, TEMP.DAT and every file the run
# writes (--export, --plots) must be the same.
#
#   scripts/ci-windows.sh [--native BIN] [--exe EXE] [-j N] [--generated N] [--keep]
#
#   --native BIN    the Linux program to compare with (default: build it,
#                   build-linux/bandsim, with the release preset's flags)
#   --exe EXE       a bandsim.exe already built (default: cross-build
#                   build-windows/bandsim.exe)
#   -j N            runs at a time (default: the processors, at most 8);
#                   Wine starts a program in about half a second, so the
#                   runs go in parallel
#   --generated N   random decks from scripts/gen-decks.py to compare too
#                   (default 500; 0 for none)
#   --keep          keep the work directory (the outputs of every run)
#
# What is compared: the decks of examples/, tests/data/golden/ and
# tests/data/reference/ and N random decks (scripts/gen-decks.py), each as a
# classic run and with --export (scripts/compare-builds.sh, with Wine as the
# runner of bandsim.exe); the bundled decks again with --export and --plots;
# ensembles without --export; decks with DOS line ends and a Ctrl-Z byte, a
# deck with a non-ASCII name (given as an argument and typed at the prompt),
# refused input and a missing file. Then what is Windows' own: a name typed
# in Windows-1252 finds the file, and an ensemble with --export stops with
# "NetCDF output is not available on Windows".
#
# Every run of bandsim.exe goes through scripts/wine-run.sh, which starts a
# run again that Wine itself failed (to start it, or its client lost the
# Wine server); the restarts are listed.
#
# Installs what is missing through scripts/setup.sh: the MinGW-w64 compiler
# with the posix thread model, and Wine. The Wine prefix is made new in a
# temporary directory. Exit status 0 when every comparison agrees.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
native=""
exe=""
jobs=""
generated=500
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --native) native="$2"; shift 2 ;;
    --exe) exe="$2"; shift 2 ;;
    -j) jobs="$2"; shift 2 ;;
    --generated) generated="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    -h | --help) sed -n '2,30p' "$0"; exit 0 ;;
    *) echo "ci-windows.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
if [ -z "$jobs" ]; then
  jobs="$(nproc)"
  [ "$jobs" -gt 8 ] && jobs=8
fi

say() { printf 'ci-windows: %s\n' "$*"; }
started=$(date +%s.%N)
elapsed() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }

# ---- tools ----------------------------------------------------------------
"$root/scripts/setup.sh" windows
wine_cmd="$(command -v wine || command -v wine64)"
# Every run of bandsim.exe goes through scripts/wine-run.sh, which starts a
# run again that Wine itself failed.
wine_run="$root/scripts/wine-run.sh"
export BANDSIM_WINE="$wine_cmd"

# ---- builds ---------------------------------------------------------------
if [ -z "$exe" ]; then
  t=$(date +%s.%N)
  cmake -S "$root" -B "$root/build-windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DBANDSIM_WERROR=ON >/dev/null
  cmake --build "$root/build-windows" -j4 --target bandsim >/dev/null
  exe="$root/build-windows/bandsim.exe"
  say "cross-built $exe in $(elapsed "$t") s"
fi
if [ -z "$native" ]; then
  # The release preset's flags, without the tests (no GoogleTest needed).
  t=$(date +%s.%N)
  cmake -S "$root" -B "$root/build-linux" -DCMAKE_BUILD_TYPE=Release -DBANDSIM_WERROR=ON -DBANDSIM_TESTS=OFF >/dev/null
  cmake --build "$root/build-linux" -j4 --target bandsim >/dev/null
  native="$root/build-linux/bandsim"
  say "built $native in $(elapsed "$t") s"
fi
exe="$(realpath "$exe")"
native="$(realpath "$native")"
# Only the system's own DLLs: the compiler's runtime is linked in.
if command -v x86_64-w64-mingw32-objdump >/dev/null; then
  dlls="$(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name/ { print $3 }' | sort | tr '\n' ' ')"
  say "bandsim.exe imports: $dlls"
  case "$dlls" in
    *libstdc++* | *libgcc* | *libwinpthread*) echo "ci-windows.sh: bandsim.exe is not static" >&2; exit 1 ;;
  esac
fi

# ---- Wine -----------------------------------------------------------------
work="$(mktemp -d "${TMPDIR:-/tmp}/bandsim-windows.XXXXXX")"
export WINEPREFIX="$work/wineprefix"
export WINEDEBUG=-all
# Wine maps Windows file names to Unix ones in the encoding of the locale:
# UTF-8, as the Linux program's names are.
export LC_ALL=C.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko dialogs
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  if [ "$keep" -eq 1 ]; then say "outputs kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
export BANDSIM_WINE_RETRIES="$work/wine-retries.txt"
: >"$BANDSIM_WINE_RETRIES"
t=$(date +%s.%N)
"$wine_cmd" wineboot -i >/dev/null 2>&1 || true
# One server for every run: starting a program is then much cheaper.
wineserver -p >/dev/null 2>&1 || true
say "Wine prefix made in $(elapsed "$t") s"
version="$("$wine_run" "$exe" --version 2>&1)"
[ "$version" = "$("$native" --version)" ] || { echo "ci-windows.sh: bandsim.exe --version says '$version'" >&2; exit 1; }

# ---- the cases --------------------------------------------------------------
# One line per case: NAME|SETUP|ARGUMENTS. SETUP is shell run in the empty
# run directory first (it may copy a deck there, or write stdin.txt, which
# then is the run's standard input); ARGUMENTS are the program's, split on
# blanks. $R is the source tree.
cases="$work/cases.txt"
: >"$cases"
add() { printf '%s|%s|%s\n' "$1" "$2" "$3" >>"$cases"; }
decks=()
for f in "$root"/examples/*.par "$root"/tests/data/golden/*.par "$root"/tests/data/reference/*.par; do
  decks+=("$f")
  d="${f#"$root"/}"
  add "${d//\//_}-plots" ":" "--export exp --plots pics \$R/$d"
done
add "plain" ":" "--plain \$R/examples/conditioned2.par"
add "threads-1" ":" "--threads 1 --export exp \$R/examples/largest.par"
add "ensemble" ":" "--realisations 20 --threads 4 --quantiles 0.1,0.5,0.9 --threshold 1:1.5 --plots pics \$R/examples/conditioned2.par"
add "ensemble-reports" ":" "--realisations 3 --first 5 --reports all \$R/examples/hermite1.par"
add "dos-line-ends" "sed 's/\$/\\r/' \$R/examples/conditioned2.par > crlf.par" "--export exp crlf.par"
add "ctrl-z" "{ printf '2 \\032 a comment after a control-Z\\n'; tail -n +2 \$R/examples/conditioned2.par; } > z.par" "z.par"
add "non-ascii-name" "cp \$R/examples/conditioned2.par données.par" "--export exp --plots pics données.par"
add "non-ascii-prompt" "cp \$R/examples/hermite1.par données.par; printf 'données.par\\n' > stdin.txt" ""
add "non-ascii-dir" ":" "--export sortie-é/ü --plots 图 \$R/examples/conditioned2.par"
add "non-ascii-refused" "sed '2s/.*/51 30 1.0 1.0/' \$R/examples/conditioned2.par > données.par" "données.par"
add "missing-file" ":" "absente-é.par"
add "directory" "mkdir d" "d"
add "temp-dat-exists" "touch TEMP.DAT" "\$R/examples/hermite1.par"
add "bad-word" "sed '1s/.*/two/' \$R/examples/conditioned2.par > bad.par" "bad.par"
add "bad-nan" "sed '7s/.*/4.0 NaN 8.0 0.1/' \$R/examples/conditioned2.par > bad.par" "bad.par"
add "usage" ":" "--bogus"
add "help" ":" "--help"
# Runs one case with one program: SIDE (lin or win), then the case line.
run_case() {
  local side="$1" line="$2"
  local name="${line%%|*}" rest="${line#*|}"
  local setup="${rest%%|*}" args="${rest#*|}"
  local dir="$WORK/runs/$name/$side"
  mkdir -p "$dir/run"
  (
    cd "$dir/run"
    R="$ROOT" eval "$setup"
    local in=/dev/null
    if [ -f stdin.txt ]; then mv stdin.txt ../stdin.txt; in=../stdin.txt; fi
    # shellcheck disable=SC2086
    set -f
    local argv=(${args//\$R/$ROOT})
    set +f
    local status=0
    if [ "$side" = lin ]; then
      "$NATIVE" "${argv[@]}" <"$in" >../stdout 2>../stderr || status=$?
    else
      "$WINE_RUN" "$EXE" "${argv[@]}" <"$in" >../stdout 2>../stderr || status=$?
    fi
    echo "$status" >../status
  )
}
export -f run_case
export WORK="$work" ROOT="$root" NATIVE="$native" EXE="$exe" WINE_RUN="$wine_run"

# ---- decks: every output of the classic run and of --export -----------------
t=$(date +%s.%N)
compare() {  # LABEL DECK...: compare-builds.sh with Wine as the runner of bandsim.exe
  local label="$1" line
  shift
  line="$("$root/scripts/compare-builds.sh" -q -j "$jobs" --runner-b "$wine_run" "$native" "$exe" "$@" |
    tee "$work/compare-$label.txt" | tail -n 1)" || true
  grep -v '^[0-9]* decks: ' "$work/compare-$label.txt" | head -n 40 | sed 's/^/    /' || true
  say "$label: $line"
  # "N decks: M identical, ..."
  deck_total=$((deck_total + ${line%% decks:*}))
  local m="${line#*: }"
  deck_same=$((deck_same + ${m%% identical*}))
}
deck_total=0
deck_same=0
compare "bundled decks" "${decks[@]}"
if [ "$generated" -gt 0 ]; then
  python3 "$root/scripts/gen-decks.py" --count "$generated" "$work/generated" >/dev/null
  compare "random decks" "$work/generated"/*.par
fi
say "decks took $(elapsed "$t") s"

total=$(wc -l <"$cases")
say "$total cases, each with both programs, $jobs at a time"
t=$(date +%s.%N)
while IFS= read -r line; do
  printf 'lin\0%s\0win\0%s\0' "$line" "$line"
done <"$cases" | xargs -0 -n 2 -P "$jobs" bash -c 'run_case "$1" "$2"' _
say "runs took $(elapsed "$t") s"

same=0
differ=0
while IFS= read -r line; do
  name="${line%%|*}"
  if diff -r "$work/runs/$name/lin" "$work/runs/$name/win" >"$work/runs/$name/diff.txt" 2>&1; then
    same=$((same + 1))
  else
    differ=$((differ + 1))
    say "DIFFERENT: $name"
    head -n 20 "$work/runs/$name/diff.txt" | sed 's/^/    /'
  fi
done <"$cases"

# What only Windows does: no NetCDF writer; a name typed at the prompt in
# the ANSI code page (here Windows-1252, as Wine sets it up for this locale)
# finds the file whose name is UTF-8 on the disk.
expect_fail=0
mkdir -p "$work/typed-cp1252" && (
  cd "$work/typed-cp1252"
  cp "$root/examples/hermite1.par" données.par
  status=0
  printf 'donn\xe9es.par\n' | "$wine_run" "$exe" >stdout 2>stderr || status=$?
  if [ "$status" -ne 0 ] || [ -s stderr ]; then
    echo "ci-windows.sh: a name typed in Windows-1252: status $status, stderr '$(cat stderr)'" >&2
    exit 1
  fi
) || expect_fail=1
mkdir -p "$work/netcdf" && (
  cd "$work/netcdf"
  status=0
  "$wine_run" "$exe" --realisations 3 --export exp "$root/examples/conditioned2.par" >stdout 2>stderr || status=$?
  want="bandsim: cannot write 'exp/ensemble.nc': NetCDF output is not available on Windows"
  if [ "$status" -ne 1 ] || [ "$(cat stderr)" != "$want" ]; then
    echo "ci-windows.sh: an ensemble with --export: status $status, stderr '$(cat stderr)'" >&2
    exit 1
  fi
) || expect_fail=1

say "$deck_same of $deck_total decks identical (classic and --export)"
retries=$(wc -l <"$BANDSIM_WINE_RETRIES")
if [ "$retries" -gt 0 ]; then
  say "Wine itself failed $retries times; each such run was started again:"
  sed 's/^/    /' "$BANDSIM_WINE_RETRIES"
fi
say "$same of $total cases identical, $differ different; Windows-only checks $([ $expect_fail -eq 0 ] && echo as expected || echo WRONG)"
say "wall time $(elapsed "$started") s"
[ "$differ" -eq 0 ] && [ "$expect_fail" -eq 0 ] && [ "$deck_same" -eq "$deck_total" ] && [ "$deck_total" -gt 0 ]
