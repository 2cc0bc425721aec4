#!/usr/bin/env bash
# Every option of ambrel-status --help is in its manual page and its bash
# completion, and the other way round; the page renders without a warning;
# the completion completes options, and file names after --output and
# --library.
#   options_documented_test.sh AMBREL_STATUS SOURCE
set -u
host=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../support/check.sh"
page="$source/docs/ambrel-status.1"
completion="$source/contrib/bash-completion/ambrel-status"
command -v man >/dev/null || { echo "man is not installed: run scripts/setup.sh clients"; exit 1; }

"$host" --help | sed -n 's/^  \(--[a-z-]*\).*/\1/p' | sort -u >"$work/help"
# The options the page describes: the tags of its OPTIONS section.
MANWIDTH=200 man -l "$page" 2>/dev/null | col -b | sed -n '/^OPTIONS/,/^[A-Z]/p' |
  grep -oE '^ {7}--[a-z-]+' | tr -d ' ' | sort -u >"$work/page"
sed -n "s/.*compgen -W '\([^']*\)'.*/\1/p" "$completion" | tr ' ' '\n' | sort -u >"$work/completion"

check "--help lists the options ($(tr '\n' ' ' <"$work/help"))" [ "$(wc -l <"$work/help")" -ge 8 ]
check "the manual page describes every option of --help and no other" cmp -s "$work/help" "$work/page"
check "the completion offers every option of --help and no other" cmp -s "$work/help" "$work/completion"
check "the manual page renders without a warning" \
  sh -c 'man --warnings -l "$1" >/dev/null 2>"$2" && [ ! -s "$2" ]' sh "$page" "$work/man.err"

# Completing as bash does: the words so far, the word being completed last.
complete_words() {
  bash -c '. "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _ambrel_status; printf "%s\n" "${COMPREPLY[@]}"' \
    bash "$completion" "$@" | sort
}
mkdir "$work/files"
touch "$work/files/ambrel.prom" "$work/files/ambrel.json" "$work/files/other"
check "an option is completed" [ "$(complete_words ambrel-status --pro)" = --prometheus ]
check "every option is offered" [ "$(complete_words ambrel-status "" | wc -l)" -eq "$(wc -l <"$work/help")" ]
check "a file is completed after --output" \
  [ "$(complete_words ambrel-status --output "$work/files/amb" | tr '\n' ' ')" = "$work/files/ambrel.json $work/files/ambrel.prom " ]
check "a file is completed after --library" [ "$(complete_words ambrel-status --library "$work/files/ot")" = "$work/files/other" ]
check "nothing is offered for --watch's seconds" [ -z "$(complete_words ambrel-status --watch 3)" ]
exit $fail
