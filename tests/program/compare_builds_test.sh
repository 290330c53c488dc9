#!/usr/bin/env bash
# The generated decks and the build comparison, as CI uses them:
#   - every deck scripts/gen-decks.py writes is accepted (exit status 0),
#     and a deck depends only on the seed and its number;
#   - a build compared with itself is identical on every deck (the runs
#     are reproducible, and the comparison reports no false difference);
#   - a difference in any one output is found, named and counted.
#
#   compare_builds_test.sh BANDSIM SOURCE_DIR      (PYTHON: the interpreter, default python3)
set -uo pipefail
bin=$1 src=$2
gen="$src/scripts/gen-decks.py"
python=${PYTHON:-python3}
cmpb="$src/scripts/compare-builds.sh"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/compare-builds-test.XXXXXX")
trap 'rm -rf -- "$tmp"' EXIT
failures=0
check() {  # check WHAT COMMAND...: counts a failure when COMMAND fails
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

"$python" "$gen" --seed 11 --count 120 "$tmp/decks" || exit 1
"$python" "$gen" --seed 11 --count 1 --first 77 "$tmp/one" || exit 1
"$python" "$gen" --seed 11 --count 120 "$tmp/again" || exit 1
"$python" "$gen" --seed 12 --count 5 "$tmp/other" || exit 1
check "120 decks written" test "$(ls "$tmp/decks" | wc -l)" -eq 120
check "the same seed writes the same decks" diff -r "$tmp/decks" "$tmp/again"
check "a deck made alone is the one of the set" cmp "$tmp/one/gen-11-00077.par" "$tmp/decks/gen-11-00077.par"
check "another seed writes other decks" test -n "$(cmp "$tmp/other/gen-12-00001.par" "$tmp/decks/gen-11-00001.par" 2>&1)"

# The build against itself: all identical, every deck accepted.
out=$("$cmpb" -j 4 "$bin" "$bin" "$tmp"/decks/*.par)
rc=$?
echo "$out" | tail -n 1
check "a build is identical to itself (exit 0)" test "$rc" -eq 0
check "every generated deck is accepted" grep -qx "120 decks: 120 identical, 0 differ (A exited non-zero on 0)" <<<"$out"

# A runner that changes one output of some decks.
cat >"$tmp/change.sh" <<'EOF'
#!/usr/bin/env bash
deck=${*: -1}
"$@"
s=$?
case $deck in
  *00002.par) [ -d out ] && sed -i '3s/[0-9]/#/' out/fields.csv ;;
  *00003.par) printf 'x' | dd of=TEMP.DAT bs=1 seek=7 conv=notrunc 2>/dev/null ;;
  *00004.par) exit 9 ;;
  *00005.par) [ -d out ] && rm -f out/raw.gslib ;;
  *00006.par) echo "one more line" ;;
esac
exit $s
EOF
chmod +x "$tmp/change.sh"
out=$("$cmpb" -j 4 --runner-b "$tmp/change.sh" "$bin" "$bin" "$tmp"/decks/gen-11-0000[1-7].par)
rc=$?
echo "$out"
check "a difference gives exit status 1" test "$rc" -eq 1
check "the differing decks are counted" grep -qx "7 decks: 2 identical, 5 differ (A exited non-zero on 0)" <<<"$out"
check "an exported file that differs is named with its line" grep -qx "  export: out/fields.csv: line 3" <<<"$out"
check "TEMP.DAT is compared byte by byte" grep -qx "  classic: TEMP.DAT: byte 8" <<<"$out"
check "the exit status is compared" grep -qx "  classic: exit status: A 0, B 9" <<<"$out"
check "a missing export file is found" grep -qx "  export: out/raw.gslib: only in A" <<<"$out"
check "the report is compared" grep -q "^  classic: stdout: line " <<<"$out"
check "identical decks are not listed" test -z "$(grep -e '^DIFF .*0000[17].par' <<<"$out")"

[ "$failures" -eq 0 ] || { echo "$failures checks failed"; exit 1; }
