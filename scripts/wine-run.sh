#!/usr/bin/env bash
# Runs a Windows program under Wine, for the comparisons of
# scripts/ci-windows.sh (a runner for scripts/compare-builds.sh):
#
#   scripts/wine-run.sh PROGRAM.exe [ARGS...]
#
# Standard input, output and error and the exit status are the program's
# (its output is held back until the run has ended). Wine itself fails now
# and then, in two ways seen here:
#   - it fails to start the program (its loader finds the fixed address of a
#     shared page taken: "failed to map the shared user data", about once in
#     3000 runs): the run ends with status 1 and has written nothing at all.
#     bandsim never ends with a non-zero status without a line on standard
#     error, so a run that failed, wrote nothing to standard output or error
#     and made no TEMP.DAT is Wine's failure;
#   - its client loses the connection to the Wine server ("wine client
#     error:NNN: write: Bad file descriptor" on standard error, status 1),
#     even after the program has written everything: a line bandsim never
#     writes.
# Such a run is started again, at most three times in all, after the files
# it made in the working directory are removed; each new start is noted in
# the file $BANDSIM_WINE_RETRIES when that is set. The Wine command is
# $BANDSIM_WINE, else wine or wine64 from PATH.
set -u
wine="${BANDSIM_WINE:-$(command -v wine || command -v wine64)}"
out="$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")"
err="$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")"
trap 'rm -f "$out" "$err"' EXIT
before="$(ls -A)"

# Removes what the last run added to the working directory.
remove_new_entries() {
  local name
  while IFS= read -r name; do
    [ -n "$name" ] || continue
    grep -Fxq -- "$name" <<<"$before" || rm -rf -- "$name"
  done < <(ls -A)
}

for try in 1 2 3; do
  "$wine" "$@" >"$out" 2>"$err"
  status=$?
  why=""
  if [ "$status" -ne 0 ] && [ ! -s "$out" ] && [ ! -s "$err" ] && [ ! -e TEMP.DAT ]; then
    why="status $status with nothing written"
  elif [ "$status" -ne 0 ] && grep -q '^wine client error:' "$err"; then
    why="status $status, $(grep -m1 '^wine client error:' "$err")"
  fi
  [ -n "$why" ] || break
  [ "$try" -lt 3 ] || break
  [ -n "${BANDSIM_WINE_RETRIES:-}" ] && echo "$PWD: $*: $why (try $try)" >>"$BANDSIM_WINE_RETRIES"
  remove_new_entries
done
cat "$out"
cat "$err" >&2
exit "$status"
