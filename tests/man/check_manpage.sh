#!/usr/bin/env bash
# The manual page zqlog-cat(1) as man shows it: it renders without a single
# groff warning, has its sections, and lists as an option every option that
# `zqlog-cat --help` lists, so that the page cannot fall behind the reader.
#   check_manpage.sh PAGE READER
set -euo pipefail
page=$1 reader=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check_manpage: $*" >&2; exit 1; }

MANWIDTH=80 MAN_KEEP_FORMATTING= man --warnings=w -E UTF-8 -l "$page" >"$work/page.txt" 2>"$work/warnings" ||
  fail "man -l $page failed: $(cat "$work/warnings")"
[ ! -s "$work/warnings" ] || fail "man -l $page warns:"$'\n'"$(cat "$work/warnings")"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS ARGUMENTS "EXIT STATUS" FILES EXAMPLES "SEE ALSO"; do
  grep -qx "$section" "$work/page.txt" || fail "no section $section"
done

# The options of the help: the names column of its "Options:" section.
LC_ALL=C.UTF-8 "$reader" --help >"$work/help"
awk '/^Options:$/ { on = 1; next } /^[A-Za-z].*:$/ { on = 0 } on && /^  -/ { print }' "$work/help" |
  grep -oE '(^|[ ,])--?[A-Za-z0-9][A-Za-z0-9-]*' | tr -d ' ,' | sort -u >"$work/options"
n=$(wc -l <"$work/options")
[ "$n" -ge 5 ] || fail "found only $n options in $reader --help"
missing=""
while read -r opt; do
  # An option heading: indented, the option alone or among its other names.
  grep -qE "^ +(-[^ ]*, )*$opt( |,|$)" "$work/page.txt" || missing="$missing $opt"
done <"$work/options"
[ -z "$missing" ] || fail "options in --help but not listed in the page:$missing"
echo "check_manpage: $page renders without warnings and lists all $n options of --help"
