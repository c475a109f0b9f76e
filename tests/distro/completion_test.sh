#!/usr/bin/env bash
# Drives the z3az bash completion as bash would: COMP_WORDS and COMP_CWORD
# set, the completion function called, COMPREPLY read back. Every case runs
# twice: with the completion sourced on its own, and loaded on top of
# bash-completion (whose _filedir then completes the file names).
#
#   completion_test.sh COMPLETION_FILE TOOL
set -uo pipefail
completion=$(realpath "$1")
tool=$(realpath "$2")

framework=$(pkg-config --variable=datadir bash-completion 2>/dev/null)/bash-completion/bash_completion
if [[ ! -f $framework ]]; then
    echo "bash-completion is not installed (scripts/setup.sh installs it)" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/photo.png" "$work/photo.dds" "$work/palette.bin"
mkdir "$work/photos"

# reply MODE CWORD WORD...: the completions offered for WORD[CWORD], sorted,
# on one line.
reply() {
    local mode=$1
    shift
    (cd "$work" && bash -c '
        mode=$1 framework=$2 completion=$3 COMP_CWORD=$4
        shift 4
        COMP_WORDS=("$@")
        COMP_LINE="${COMP_WORDS[*]}"
        COMP_POINT=${#COMP_LINE}
        if [[ $mode == framework ]]; then source "$framework"; fi
        source "$completion"
        [[ $(complete -p z3az) == "complete -F _z3az z3az" ]] || { echo "not registered for z3az"; exit 1; }
        _z3az "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd " " -
    ' bash "$mode" "$framework" "$completion" "$@" 2>&1)
}

failures=0
# expect "WANTED REPLY" CWORD WORD...; WORD 0 is the tool.
expect() {
    local wanted=$1 mode got
    shift
    for mode in plain framework; do
        got=$(reply "$mode" "$@")
        if [[ $got != "$wanted" ]]; then
            echo "FAIL ($mode): '${*:2}' at word $1 gave '$got', wanted '$wanted'" >&2
            failures=$((failures + 1))
        fi
    done
}

# Options by prefix.
expect "--type" 1 "$tool" --ty
expect "--srgb-in --srgb-out" 2 "$tool" --dither --srgb
expect "--json" 2 "$tool" info --j
# Pixel format names, from the tool's catalogue, in any case, with the value
# after a space, after '=' split off by bash, and in one word.
expect "DXT1 DXT2 DXT3 DXT4 DXT5" 2 "$tool" --format DXT
expect "A8R8G8B8" 3 "$tool" --format = a8r8g8
expect "--format=R5G6B5" 1 "$tool" --format=r5g6
expect "R5G6B5," 2 "$tool" --raw R5G6
# File types, filter kinds, cube faces.
expect "pfm png ppm" 2 "$tool" --type p
expect "triangle" 3 "$tool" --filter = t
expect "+X +Y +Z" 2 "$tool" --face +
# Files otherwise: any file for an input, directories for --out-dir, the
# subcommand in the first place.
expect "photo.dds photo.png photos" 2 "$tool" --quiet ph
expect "palette.bin" 2 "$tool" --palette pa
expect "photos" 2 "$tool" --out-dir ph
expect "photo.dds photo.png photos" 2 "$tool" info ph
expect "info" 1 "$tool" in
# No guesses for numbers.
expect "" 2 "$tool" --jobs ""
expect "" 3 "$tool" info --max-pixels ""

if ((failures)); then
    echo "$failures completion case(s) failed" >&2
    exit 1
fi
echo "completion: all cases pass"
