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

source "$(dirname "${BASH_SOURCE[0]}")/ci-common.sh"
ci_parse ci-soft 3000 2027 "$@"

for tool in cmake python3; do
  command -v "$tool" >/dev/null || { echo "ci-soft.sh: $tool is missing" >&2; exit 1; }
done

ci_native
say "software extended build (build-portable/soft)"
ci_build "$root/build-portable/soft" -DBANDSIM_SOFT_EXTENDED=ON
soft=$root/build-portable/soft/bandsim
say "builds done in $((SECONDS - t0)) s; $("$native" --version) against $("$soft" --version)"

ci_compare "$native" "$soft"
