#!/usr/bin/env bash
# The manual page: groff formats it without a warning (all warnings on), and
# it names every option the program's --help lists.
#   man_test.sh BANDSIM MANPAGE
set -uo pipefail
bin=$1 page=$2
failures=0
warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
if [ -n "$warnings" ]; then echo "FAILED: groff warns:"; echo "$warnings"; failures=$((failures + 1)); fi
text=$(groff -man -Tutf8 -P-cbou "$page" 2>/dev/null)
options=$("$bin" --help | grep -oE -- '(^|[ ,])-(-[a-z]+|[a-zA-Z])\b' | sed 's/^[ ,]*//' | sort -u)
[ -n "$options" ] || { echo "FAILED: no options in --help"; exit 1; }
for o in $options; do
  if grep -qE -- "(^|[^a-z-])$o([^a-z-]|$)" <<<"$text"; then echo "ok: $o"; else echo "FAILED: $o is not on the page"; failures=$((failures + 1)); fi
done
for s in "EXIT STATUS" "FILES" "INPUT FILE" "ENVIRONMENT"; do
  if grep -q "^$s" <<<"$text"; then echo "ok: section $s"; else echo "FAILED: no section $s"; failures=$((failures + 1)); fi
done
[ "$failures" -eq 0 ] || { echo "$failures checks failed"; exit 1; }
