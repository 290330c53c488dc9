#!/usr/bin/env bash
# `cmake --install` into a fresh prefix, and the installed program run from
# there as a user would:
#   - the program, its NetCDF writer, the manual page, the README, the
#     documents and the examples are where GNUInstallDirs puts them;
#   - the installed program runs the installed example to the same report
#     as the program of the build tree;
#   - in an ensemble it starts the writer the install put beside it in
#     libexec/bandsim, also when started through a symbolic link from
#     elsewhere, and never a bandsim-netcdf of the working directory.
#
#   install_test.sh CMAKE BUILD_DIR BANDSIM
set -uo pipefail
cmake=$1 build=$(readlink -f "$2") bin=$(readlink -f "$3")
tmp=$(mktemp -d "${TMPDIR:-/tmp}/install-test.XXXXXX")
trap 'rm -rf -- "$tmp"' EXIT
failures=0
check() {  # check WHAT COMMAND...: counts a failure when COMMAND fails
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

prefix=$tmp/usr
"$cmake" --install "$build" --prefix "$prefix" >"$tmp/install.log" || { cat "$tmp/install.log"; exit 1; }
for f in bin/bandsim share/man/man1/bandsim.1 share/doc/bandsim/README.md share/doc/bandsim/LICENSE \
         share/doc/bandsim/docs/bad-input.md share/doc/bandsim/examples/conditioned2.par; do
  check "installed: $f" test -f "$prefix/$f"
done
check "the program is executable" test -x "$prefix/bin/bandsim"

# The example, installed program against the build tree's.
mkdir -p "$tmp/a" "$tmp/b"
(cd "$tmp/a" && "$prefix/bin/bandsim" "$prefix/share/doc/bandsim/examples/conditioned2.par" >report.lst 2>err)
check "the installed program runs the example (exit 0)" test $? -eq 0
(cd "$tmp/b" && "$bin" "$prefix/share/doc/bandsim/examples/conditioned2.par" >report.lst 2>err)
check "the same report as the build tree's program" cmp -s "$tmp/a/report.lst" "$tmp/b/report.lst"
check "the report is complete" grep -q "Stop - Program terminated." "$tmp/a/report.lst"
check "nothing on standard error" test ! -s "$tmp/a/err"

if [ -e "$build/bandsim-netcdf" ]; then
  check "installed: libexec/bandsim/bandsim-netcdf" test -x "$prefix/libexec/bandsim/bandsim-netcdf"
  # A decoy in the working directory that leaves a mark when started.
  mkdir -p "$tmp/run" "$tmp/links"
  printf '#!/bin/sh\ntouch "%s/decoy-started"\nexit 1\n' "$tmp" >"$tmp/run/bandsim-netcdf"
  chmod +x "$tmp/run/bandsim-netcdf"
  ln -s "$prefix/bin/bandsim" "$tmp/links/bandsim"
  cp "$prefix/share/doc/bandsim/examples/conditioned2.par" "$tmp/run/deck.par"
  for program in "$prefix/bin/bandsim" "$tmp/links/bandsim"; do
    rm -rf "$tmp/run/out" "$tmp/run/TEMP.DAT"
    (cd "$tmp/run" && env -u BANDSIM_NETCDF_HELPER "$program" --realisations 2 --export out deck.par >/dev/null 2>err)
    check "an ensemble with --export from $program (exit 0)" test $? -eq 0
    check "ensemble.nc written by the installed writer ($program)" test -s "$tmp/run/out/ensemble.nc"
  done
  check "the working directory's bandsim-netcdf is never started" test ! -e "$tmp/decoy-started"
fi

[ "$failures" -eq 0 ] || { echo "$failures checks failed"; exit 1; }
