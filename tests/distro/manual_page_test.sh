#!/usr/bin/env bash
# The manual page formats without a single warning, for print and for a
# terminal (groff -ww, and man --warnings as a reader's man runs it), and
# man-db reads its NAME line for whatis and apropos.
#
#   manual_page_test.sh MANUAL_PAGE
set -uo pipefail
page=$1
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

export LC_ALL=C.UTF-8
for device in ps utf8; do
    out=$(groff -z -ww -man -T"$device" "$page" 2>&1) || fail "groff -T$device failed"
    [[ -z $out ]] || fail "groff -ww -T$device: $out"
done
for width in 80 60; do
    out=$(MANWIDTH=$width man --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l failed"
    [[ -z $out ]] || fail "man --warnings at $width columns: $out"
done
whatis=$(lexgrog "$page" 2>&1) || fail "lexgrog cannot read the NAME section: $whatis"
[[ $whatis == *'"z3az - '* ]] || fail "the whatis line is not 'z3az - ...': $whatis"

# The sections a reader looks for, and the variable the tool reads.
for section in NAME SYNOPSIS DESCRIPTION OPTIONS '"EXIT STATUS"' ENVIRONMENT EXAMPLES '"SEE ALSO"'; do
    grep -qx "\.SH $section" "$page" || fail "no $section section"
done
sed -n '/^\.SH ENVIRONMENT/,/^\.SH /p' "$page" | grep -q '^\.B SOURCE_DATE_EPOCH$' ||
    fail "the ENVIRONMENT section does not describe SOURCE_DATE_EPOCH"

if ((failures)); then exit 1; fi
echo "manual page: clean"
