#!/usr/bin/env bash
# Runs the commands of README.md as a newcomer would type them, then checks
# what they left. Usage: run_readme.sh SOURCE-TREE SCRATCH-FOLDER
#
# The blocks come from the README's source, each marked by an HTML comment on
# the line before it:
#   <!-- readme-test: run NAME -->   a sh block, run; output in
#                                    SCRATCH/out/NAME.out and .err
#   <!-- readme-test: file PATH -->  any block, written to PATH, which the
#                                    README must name in the text before it
#                                    and whose folder an earlier block made
# The blocks run in order in one shell (set -euo pipefail), started in the
# source tree's root as the README's first commands are, so that exports and
# a change of folder carry on, as for a reader typing them in. The README's
# fixed paths are moved into the scratch folder: the prefix /opt/zarnqlog,
# the host folder /tmp/myhost, the service's log folder /var/log/myservice
# and the build folders build/...
set -euo pipefail
src=$(cd "$1" && pwd)
work=$2
rm -rf "$work"
mkdir -p "$work/out"
work=$(cd "$work" && pwd)
case "$work" in *[!A-Za-z0-9/._-]*) echo "scratch folder with unusual characters: $work" >&2; exit 1 ;; esac

prefix=$work/prefix
myhost=$work/myhost
service_log=$work/var/log/myservice
script=$work/readme.sh

fail() { echo "readme_commands: $*" >&2; exit 1; }

# 1. The README's marked blocks as one script. After each run block the
# harness's hook after_block (below) may look at what it left.
awk -v out="$work/out" '
  /^<!-- readme-test: (run|file) [^ ]+ -->$/ { kind = $3; arg = $4; next }
  /^```/ {
    if (inblock) {
      if (kind == "run") { print "} >\"" out "/" arg ".out\" 2>\"" out "/" arg ".err\""; print "after_block " arg }
      else print "ZQL_README_EOF"
      inblock = 0; kind = ""; next
    }
    if (kind != "") {
      inblock = 1
      if (kind == "run") {
        print "current=" arg; print "echo \"== " arg "\""; print "{"
      } else {
        print "current=" arg; print "cat >" arg " <<'"'"'ZQL_README_EOF'"'"'"
      }
    }
    next
  }
  inblock { print }
' "$src/README.md" >"$script.body"
sed -E -e "s#/opt/zarnqlog#$prefix#g" -e "s#/tmp/myhost#$myhost#g" \
       -e "s#/var/log/myservice#$service_log#g" -e "s#(^|[ =\"])build/#\\1$work/build/#g" \
       "$script.body" >"$script"

names=$(grep -c '^current=' "$script" || true)
[ "$names" -gt 0 ] || fail "no marked blocks in README.md"
for want in install install-debug myhost c-host qt-host python log-dir quiet zqlog-cat; do
  grep -qx "current=$want" "$script" || fail "README.md lacks the marked block '$want'"
done

# A block that becomes a file is introduced by text a reader sees, which
# names the file: the last line of text before the (hidden) marker.
awk '
  /^<!-- readme-test: file [^ ]+ -->$/ {
    if (index(last, "`" $4 "`") == 0) { print $4; bad = 1 }
    next
  }
  NF { last = $0 }
  END { exit bad }
' "$src/README.md" >"$work/out/unnamed" ||
  fail "README.md writes these files without naming them in the text before the block: $(cat "$work/out/unnamed")"

# 2. Run it, in a clean environment of the kind a reader has. after_block
# keeps a record of the prefix after the Release install: the Debug install
# must add its own files and change none of those.
{
  echo 'set -euo pipefail'
  echo 'current=start'
  echo "trap 'rc=\$?; if [ \$rc != 0 ]; then echo \"README block \$current failed (\$rc):\" >&2; cat \"$work/out/\$current.err\" >&2 2>/dev/null; fi' EXIT"
  echo "prefix_record() { (cd \"$prefix\" && find . ! -type d | LC_ALL=C sort | while read -r f; do if [ -L \"\$f\" ]; then echo \"\$f -> \$(readlink \"\$f\")\"; else echo \"\$f \$(sha256sum <\"\$f\" | cut -c1-64) \$(stat -c %a \"\$f\")\"; fi; done); }"
  echo "after_block() { case \$1 in install) prefix_record >\"$work/out/prefix.release\" ;; install-debug) prefix_record >\"$work/out/prefix.debug\" ;; esac; }"
  echo 'cd "$SRC"'
  cat "$script"
} >"$script.run"
env -u PKG_CONFIG_PATH -u ZARNQLOG_LOG_DIR -u QT_LOGGING_RULES -u LD_LIBRARY_PATH \
    SRC="$src" CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-4}" \
    bash "$script.run" || fail "a README command failed (script: $script.run)"

# 3. What the blocks should have left.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
has() { grep -q -- "$2" "$1" || fail "$1 lacks '$2':"$'\n'"$(cat "$1" 2>/dev/null)"; }
record="√操作：operator pressed Start"

# The Debug install after the Release one: every file the Release install
# made is there with the same bytes (the reader among them), and the Debug
# build added exactly its library, its .pc file and its CMake configuration.
changed=$(LC_ALL=C comm -23 "$work/out/prefix.release" "$work/out/prefix.debug")
[ -z "$changed" ] || fail "the Debug install replaced or removed: $changed"
added=$(LC_ALL=C comm -13 "$work/out/prefix.release" "$work/out/prefix.debug" | sed 's/ .*//' | LC_ALL=C sort | tr '\n' ' ')
want="./lib/cmake/ZarnQLog/ZarnQLogTargets-debug.cmake ./lib/libZarnQLogd.so ./lib/libZarnQLogd.so.1 ./lib/libZarnQLogd.so.1.0.0 ./lib/pkgconfig/zarnqlog-debug.pc "
[ "$added" = "$want" ] || fail "the Debug install added '$added', expected '$want'"
grep -q '^./bin/zqlog-cat ' "$work/out/prefix.release" || fail "the Release install has no bin/zqlog-cat"
has "$work/out/install-debug.out" "Kept: .*/bin/zqlog-cat"

# Release and then Debug into one prefix: zarnqlog.pc still names the
# Release library, zarnqlog-debug.pc the Debug one, and the C host built
# after both installs links the Release library.
libs=$(pkg-config --libs zarnqlog)
case " $libs " in *" -lZarnQLog "*) ;; *) fail "zarnqlog.pc after the Debug install: $libs" ;; esac
dlibs=$(pkg-config --libs zarnqlog-debug)
case " $dlibs " in *" -lZarnQLogd "*) ;; *) fail "zarnqlog-debug.pc: $dlibs" ;; esac
for f in libZarnQLog.so.1 libZarnQLogd.so.1; do
  [ -e "$prefix/lib/$f" ] || fail "not installed: lib/$f"
done
dynamic=$(readelf -d "$myhost/host")
grep -q 'NEEDED.*\[libZarnQLog\.so\.1\]' <<<"$dynamic" || fail "host does not need libZarnQLog.so.1"
grep -q "R.*PATH.*$prefix" <<<"$dynamic" || fail "host carries no run path to $prefix"

# Without the run path or LD_LIBRARY_PATH the loader does not find the library.
if (cd "$myhost" && env -u LD_LIBRARY_PATH ./host-norpath) >"$work/out/norpath.out" 2>&1; then
  fail "host-norpath ran without a run path"
fi
has "$work/out/norpath.out" "libZarnQLog.so.1: cannot open shared object file"

# The C host: its record, and the library's messages on stderr by default.
has "$work/out/c-host.out" "$record"
has "$work/out/c-host.err" "日志路径："
# The Qt host built with find_package.
has "$(ls "$myhost"/qt/build/Log/*/Main_Log.log)" "$record"
# Python, into the folder ZARNQLOG_LOG_DIR named.
has "$(ls "$myhost"/pylog/*/PyHost_Log.log)" "$record"
has "$work/out/python.out" "WriteLog: all written"
# ZARNQLOG_LOG_DIR: the whole tree in the named folder.
has "$(ls "$service_log"/*/Main_Log.log)" "$record"

# The sample Debug.ini, as the library reads it beside a host's executable.
cc "$src/examples/c_host/main.c" $(pkg-config --cflags --libs zarnqlog) \
   -Wl,-rpath,"$(pkg-config --variable=libdir zarnqlog)" -o "$myhost/example_c"
(cd "$myhost" && ./example_c) >"$work/out/ini.out" 2>"$work/out/ini.err"
has "$work/out/ini.out" "GetDebug() = 1"
has "$work/out/ini.out" 'GetLocalIPFromIni() = 1 "192.168.1.10"'
has "$(ls "$myhost"/Log/*/CHost_Debug.log)" "~调试：dropped unless"

# Quieting: nothing at all on stderr or stdout, with either rule.
[ ! -s "$work/out/quiet.err" ] && [ ! -s "$work/out/quiet.out" ] || fail "QT_LOGGING_RULES=default.debug=false left output: $(cat "$work/out/quiet.err")"
QT_LOGGING_RULES="*.debug=false" "$myhost/host" >"$work/out/quiet2.out" 2>&1
[ ! -s "$work/out/quiet2.out" ] || fail "QT_LOGGING_RULES=*.debug=false left output: $(cat "$work/out/quiet2.out")"

# zqlog-cat: the plain record and its JSON object.
has "$work/out/zqlog-cat.out" "$record"
has "$work/out/zqlog-cat.out" '"type":4,"text":"operator pressed Start"'
# --all-channels prints each record once as "[Main] ..."; the second run with
# the same state file prints nothing again.
plain=$(grep -c -- "^[0-9].*operator pressed Start" "$work/out/zqlog-cat.out" || true)
merged=$(grep -c -- "^\[Main\] .*operator pressed Start" "$work/out/zqlog-cat.out" || true)
[ "$plain" -gt 0 ] && [ "$merged" = "$plain" ] ||
  fail "zqlog-cat --all-channels --state printed the record $merged times over two runs, the plain run $plain"

# The encoding the README states: UTF-8 bytes under a GBK locale on
# Debian's Qt. The locale is made with the README's localedef command, into
# a folder of the test's own (LOCPATH) rather than the system's archive.
# Without the locale sources (Debian's locales package) it cannot be made.
if command -v localedef >/dev/null && [ -e /usr/share/i18n/charmaps/GBK.gz ] &&
   [ -e /usr/share/i18n/locales/zh_CN ]; then
  mkdir -p "$work/locale"
  localedef -i zh_CN -f GBK "$work/locale/zh_CN.GBK" >"$work/out/localedef.out" 2>&1 ||
    [ -d "$work/locale/zh_CN.GBK" ] || fail "localedef: $(cat "$work/out/localedef.out")"
  [ "$(LOCPATH=$work/locale LC_ALL=zh_CN.GBK locale charmap)" = GBK ] || fail "zh_CN.GBK is no GBK locale"
  mkdir -p "$work/gbk" && cp "$myhost/host" "$work/gbk/"
  (cd "$work/gbk" && LOCPATH=$work/locale LANG=zh_CN.GBK LC_ALL=zh_CN.GBK ./host 2>/dev/null)
  od -An -tx1 -v "$work"/gbk/Log/*/Main_Log.log | tr -d ' \n' >"$work/out/gbk.hex"
  has "$work/out/gbk.hex" "20e2889ae6938de4bd9cefbc9a"
  echo "encoding under zh_CN.GBK: UTF-8, as the README states"
else
  echo "encoding under zh_CN.GBK: not checked (no localedef or no zh_CN and GBK sources; scripts/deps test installs them)"
fi

echo "readme_commands: every marked block ran ($names), and left what the README says"
