#!/usr/bin/env bash
# Keeps the manual page and the bash completion in step with the tool: every
# option and subcommand that `z3az --help` prints must be described in the
# manual page and offered by the completion, every --type and --filter word
# the completion offers must be one the tool takes, and the page must name
# the tool's version.
#
#   consistency_test.sh TOOL MANUAL_PAGE COMPLETION_FILE
set -uo pipefail
tool=$1
page=$2
completion=$3

help=$("$tool" --help) || { echo "z3az --help failed" >&2; exit 1; }
options=$(grep -oE -- '(^|[^[:alnum:]-])--?[[:lower:]][[:lower:][:digit:]-]*' <<<"$help" |
          sed -E 's/^[^-]*//' | LC_ALL=C sort -u)
subcommands=$(sed -nE 's/^(Usage:)? +z3az +([a-z][a-z-]*)( .*)?$/\2/p' <<<"$help" | LC_ALL=C sort -u)
if [[ $(wc -l <<<"$options") -lt 10 ]]; then
    echo "found only these options in --help, the help text has changed shape:" $options >&2
    exit 1
fi

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The options the manual page describes: the tags of the items (the line
# after each .TP) of its OPTIONS section, where a minus is written \- and a
# word may be guarded with \%.
described=$(sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$page" | sed -n '/^\.TP/{n;p}' |
            sed -e 's/\\-/-/g' -e 's/\\%//g' -e 's/\\f[BIRP]//g' |
            grep -oE -- '(^|[^[:alnum:]-])--?[[:lower:]][[:lower:][:digit:]-]*' | sed -E 's/^[^-]*//')
# The options the completion offers, for a conversion and for 'z3az info'.
offered=$(bash -c 'source "$1"; printf "%s %s" "$_z3az_options" "$_z3az_info_options"' bash "$completion" |
          tr -s ' \n' '\n')
for option in $options; do
    grep -qxF -- "$option" <<<"$described" || fail "the manual page does not describe $option"
    grep -qxF -- "$option" <<<"$offered" || fail "the completion does not offer $option"
done
for subcommand in $subcommands; do
    grep -qE "^\.SS .*\<$subcommand\>" "$page" || fail "the manual page has no section on 'z3az $subcommand'"
    grep -qE "\<$subcommand\>" "$completion" || fail "the completion does not offer the subcommand $subcommand"
done

# The page's title line names the version the tool reports.
version=$("$tool" --version) || fail "z3az --version failed"
grep -qE "^\.TH Z3AZ 1 \"[^\"]*\" \"${version//./\\.}\"" "$page" ||
    fail "the manual page's .TH line does not name '$version'"

# The completion's words for --type and --filter, as the tool checks them
# (a value is checked as it is read, before --help is acted on).
for list in _z3az_types _z3az_filters; do
    words=$(bash -c 'source "$1"; printf "%s" "${!2}"' bash "$completion" "$list")
    [[ -n $words ]] || fail "the completion has no $list"
    option=--type
    [[ $list == _z3az_filters ]] && option=--filter
    for word in $words; do
        "$tool" "$option" "$word" --help >/dev/null 2>&1 || fail "the tool refuses $option $word, which the completion offers"
    done
    "$tool" "$option" no-such-word --help >/dev/null 2>&1 && fail "the tool takes $option no-such-word: this check proves nothing"
done

if ((failures)); then
    echo "$failures mismatch(es) between --help, the manual page and the completion" >&2
    exit 1
fi
echo "consistent:" $options $subcommands
