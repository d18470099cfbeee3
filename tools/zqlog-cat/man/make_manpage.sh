#!/bin/sh
# Makes the manual page zqlog-cat(1) from the reader's own help, so that the
# page lists the options the reader has: the frame (zqlog-cat.1.in) with
#   @SYNOPSIS@     the "Usage:" line of `zqlog-cat --help`
#   @DESCRIPTION@  the paragraphs between it and "Options:" (less the exit
#                  status, which the frame gives as a list)
#   @OPTIONS@      each entry of the help's "Options:" section
#   @ARGUMENTS@    each entry of its "Arguments:" section
#   @EXAMPLES@     the first sh block after "## Examples" in docs/zqlog-cat.md
#   @VERSION@, @LNAVDIR@, @DOCDIR@   as given
# The help has the layout of Qt's QCommandLineParser: a section heading
# ending in ":", entries indented by two spaces with the names, two spaces or
# more, and the description, which goes on in lines indented further.
#
#   make_manpage.sh READER FRAME DOC VERSION LNAVDIR DOCDIR OUT
set -eu
reader=$1 frame=$2 doc=$3 version=$4 lnavdir=$5 docdir=$6 out=$7
tmp=$out.parts
rm -rf "$tmp"
mkdir -p "$tmp"
trap 'rm -rf "$tmp"' EXIT

LC_ALL=C.UTF-8 "$reader" --help >"$tmp/help" || { echo "make_manpage.sh: $reader --help failed" >&2; exit 1; }

# Text for roff: backslashes and minus signs escaped, and a line that would
# begin with a control character guarded.
roff_awk='
function esc(s) {
    gsub(/\\/, "\\\\e", s)
    gsub(/-/, "\\\\-", s)
    return s
}
function text(s) {
    s = esc(s)
    if (s ~ /^[.\047]/) s = "\\&" s
    return s
}
# "-f, --follow" or "--state <file>": names bold, arguments italic.
function names(s,    n, parts, i, w, r, sep) {
    n = split(s, parts, /, /)
    r = ""
    for (i = 1; i <= n; i++) {
        w = parts[i]
        sep = index(w, " ")
        if (sep) r = r (i > 1 ? ", " : "") "\\fB" esc(substr(w, 1, sep - 1)) "\\fR " italic(substr(w, sep + 1))
        else r = r (i > 1 ? ", " : "") "\\fB" esc(w) "\\fR"
    }
    return r
}
# s with every pat replaced by r, taken literally (gsub would read the
# backslashes in r).
function replace(s, pat, r,    i, res) {
    res = ""
    while ((i = index(s, pat)) > 0) {
        res = res substr(s, 1, i - 1) r
        s = substr(s, i + length(pat))
    }
    return res s
}
function italic(s) {
    gsub(/[<>]/, "", s)
    return "\\fI" esc(s) "\\fR"
}
'

awk "$roff_awk"'
    # A word of a synopsis: options bold, the rest italic, brackets and
    # "..." as they are.
    function synword(w,    pre, post) {
        pre = w; sub(/[^[].*$/, "", pre)
        w = substr(w, length(pre) + 1)
        post = w; sub(/^[^].]*/, "", post)
        w = substr(w, 1, length(w) - length(post))
        return pre (w ~ /^-/ ? "\\fB" esc(w) "\\fR" : italic(w)) esc(post)
    }
    # Each form of the command line: the first after the frame'"'"'s name,
    # the others on lines of their own.
    /^Usage: / || (usage && /^ +[^ ]+ /) {
        sub(/^(Usage:)? *[^ ]+ */, "")
        n = split($0, w, " ")
        line = ""
        for (i = 1; i <= n; i++) line = line (i > 1 ? " " : "") synword(w[i])
        print (usage ? ".br\n.B zqlog\\-cat\n" : "") line > (dir "/synopsis")
        usage = 1
        intro = 1
        next
    }
    { usage = 0 }
    /^[A-Za-z][A-Za-z ]*:$/ {
        intro = 0
        section = ($0 == "Options:") ? "options" : ($0 == "Arguments:") ? "arguments" : ""
        next
    }
    intro && /^Exit status:/ { next }
    # Paragraphs: lines that follow each other, one apart from the next.
    intro && !NF { gap = seen; next }
    intro { print (gap ? ".PP\n" : "") text($0) > (dir "/description"); seen = 1; gap = 0; next }
    section == "" { next }
    /^  [^ ]/ {
        entry = substr($0, 3)
        split_at = match(entry, /   */)
        if (split_at) { name = substr(entry, 1, split_at - 1); desc = substr(entry, split_at + RLENGTH) }
        else { name = entry; desc = "" }
        printf ".TP\n%s\n", names(name) > (dir "/" section)
        if (desc != "") print text(desc) > (dir "/" section)
        next
    }
    /^   +[^ ]/ {
        sub(/^ +/, "")
        print text($0) > (dir "/" section)
    }
' dir="$tmp" "$tmp/help"

for part in synopsis description options arguments; do
  if [ ! -s "$tmp/$part" ]; then
    echo "make_manpage.sh: no $part found in the output of $reader --help" >&2
    exit 1
  fi
done

awk "$roff_awk"'
    /^## Examples/ { want = 1; next }
    want && /^```/ { if (inblock) exit; inblock = 1; print ".PP\n.nf\n.RS 4"; next }
    inblock { print text($0) }
    END { if (inblock) print ".RE\n.fi" }
' "$doc" >"$tmp/examples"
grep -q . "$tmp/examples" || { echo "make_manpage.sh: no examples in $doc" >&2; exit 1; }

awk "$roff_awk"'
    $0 == "@SYNOPSIS@" || $0 == "@DESCRIPTION@" || $0 == "@OPTIONS@" || $0 == "@ARGUMENTS@" || $0 == "@EXAMPLES@" {
        f = dir "/" tolower(substr($0, 2, length($0) - 2))
        while ((getline l < f) > 0) print l
        close(f)
        next
    }
    {
        $0 = replace($0, "@VERSION@", version)
        $0 = replace($0, "@LNAVDIR@", esc(lnavdir))
        print replace($0, "@DOCDIR@", esc(docdir))
    }
' dir="$tmp" version="$version" lnavdir="$lnavdir" docdir="$docdir" "$frame" >"$out.new"
mv "$out.new" "$out"
