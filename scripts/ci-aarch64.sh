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

source "$(dirname "${BASH_SOURCE[0]}")/ci-common.sh"
ci_parse ci-aarch64 300 2026 "$@"

# ---- tools ----------------------------------------------------------------
"$root/scripts/setup.sh" aarch64

# ---- builds ---------------------------------------------------------------
ci_native
say "aarch64 build (build-portable/aarch64)"
ci_build "$root/build-portable/aarch64" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake"
cross=$root/build-portable/aarch64/bandsim
say "builds done in $((SECONDS - t0)) s; $(qemu-aarch64 -L /usr/aarch64-linux-gnu "$cross" --version)"

# ---- decks and comparison -------------------------------------------------
ci_compare --runner-b "qemu-aarch64 -L /usr/aarch64-linux-gnu" "$native" "$cross"
