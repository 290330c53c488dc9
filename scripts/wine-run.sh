#!/usr/bin/env bash
# Runs a Windows program under Wine, for the comparisons of
# scripts/ci-windows.sh (a runner for scripts/compare-builds.sh):
#
#   scripts/wine-run.sh PROGRAM.exe [ARGS...]
#
# Standard input, output and error and the exit status are the program's.
# Wine fails now and then to start a program (its loader finds the fixed
# address of a shared page taken: "failed to map the shared user data",
# about once in 3000 runs): the run ends with status 1 and has written
# nothing at all. bandsim never ends
# with a non-zero status without a line on standard error, so a run that
# failed, wrote nothing to standard output or error and made no TEMP.DAT is
# started again, at most three times in all; each such start is noted in the
# file $BANDSIM_WINE_RETRIES when that is set. The Wine command is
# $BANDSIM_WINE, else wine or wine64 from PATH.
set -u
wine="${BANDSIM_WINE:-$(command -v wine || command -v wine64)}"
err="$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")"
trap 'rm -f "$err"' EXIT
for try in 1 2 3; do
  "$wine" "$@" 2>"$err"
  status=$?
  if [ "$status" -eq 0 ] || [ -s "$err" ] || [ -s /dev/stdout ] || [ -e TEMP.DAT ]; then break; fi
  [ -n "${BANDSIM_WINE_RETRIES:-}" ] && echo "$PWD: $*: status $status with nothing written (try $try)" >>"$BANDSIM_WINE_RETRIES"
done
cat "$err" >&2
exit "$status"
