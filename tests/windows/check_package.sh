#!/usr/bin/env bash
# Checks one package as a user gets it (scripts/windows --package runs it
# under Wine): the zip unpacks to exactly the files it should hold, its
# binaries carry no symbol table and ours a version resource of this version
# (check_pe.sh), the reader (and the self-contained DLL) import Windows system
# DLLs only, its text files have CRLF line ends, two hosts built against the
# package alone, one with MinGW and its libZarnQLog.dll.a, one with an
# MSVC-style linker (clang and lld-link) and ZarnQLog.lib, load the DLL and
# write from the package's folder with nothing else on the DLL path
# (WINEPATH empty), and the reader, run the same way, prints what they wrote,
# Chinese text too: under code page 936 (GBK), as on a Chinese Windows.
#   check_package.sh DIST ARCH FLAVOUR VERSION
set -euo pipefail
# Bytes are bytes to grep here (GBK text among them); the Windows programs get
# their own locale (run_in_pkg).
export LC_ALL=C
dist=$1 arch=$2 flavour=$3 version=$4
here=$(cd "$(dirname "$0")" && pwd)
if [ "$arch" = i686 ]; then win=win32 msvc=i686-pc-windows-msvc machine=i386 gcc_s=libgcc_s_dw2-1.dll exit=ExitProcess@4
else win=win64 msvc=x86_64-pc-windows-msvc machine=i386:x86-64 gcc_s=libgcc_s_seh-1.dll exit=ExitProcess; fi
tri=$arch-w64-mingw32
name=ZarnQLog-$version-$win-$flavour
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "check_package: $name: $*" >&2; exit 1; }

cmake -E chdir "$tmp" cmake -E tar xf "$dist/$name.zip"
pkg=$tmp/$name
expected="LICENSE LICENSE.GPL3 LICENSE.LGPL3 README.txt ZarnQLog.def ZarnQLog.dll ZarnQLog.lib libZarnQLog.dll.a zarnqlog_api.h
  zqlog-cat.exe zqlog-cat.md"
if [ "$flavour" = shared ]; then
  expected="$expected Qt5Core.dll $gcc_s libstdc++-6.dll libwinpthread-1.dll"
fi
got=$(cd "$pkg" && ls -A | sort | tr '\n' ' ')
want=$(printf '%s\n' $expected | sort | tr '\n' ' ')
[ "$got" = "$want" ] || fail "holds '$got', expected '$want'"

# Every binary shipped is stripped; the project's own carry the version; the
# reader (in both flavours) and the self-contained DLL need nothing but
# Windows.
own="ZarnQLog.dll zqlog-cat.exe"
self_contained="zqlog-cat.exe"
[ "$flavour" = self-contained ] && self_contained="$self_contained ZarnQLog.dll"
for f in $(cd "$pkg" && ls -A | grep -iE '\.(dll|exe)$'); do
  opts=(--stripped)
  case " $self_contained " in *" $f "*) opts+=(--system-imports) ;; esac
  case " $own " in
    *" $f "*) bash "$here/check_pe.sh" "${opts[@]}" "$arch" "$pkg/$f" "$version" ;;
    *) bash "$here/check_pe.sh" "${opts[@]}" --no-version "$arch" "$pkg/$f" ;;
  esac || fail "$f as shipped"
done
# Text files: every line ends in CR LF, and no CR stands alone.
for f in README.txt LICENSE LICENSE.LGPL3 LICENSE.GPL3 zarnqlog_api.h ZarnQLog.def zqlog-cat.md; do
  lf=$(tr -cd '\n' <"$pkg/$f" | wc -c)
  crlf=$(grep -c $'\r$' "$pkg/$f" || true)
  cr=$(tr -cd '\r' <"$pkg/$f" | wc -c)
  [ "$lf" -gt 0 ] && [ "$crlf" = "$lf" ] && [ "$cr" = "$lf" ] ||
    fail "$f: $lf line feeds, $crlf of them after a CR, $cr CRs"
done
echo "check_package: $name: stripped binaries, the version resource, CRLF text files"

# The hosts go into a copy of the folder, beside the DLLs, as a user would
# put them.
$tri-gcc-posix -static -I"$pkg" -o "$pkg/mingw_host.exe" "$here/package_client.c" -L"$pkg" -lZarnQLog
printf 'LIBRARY kernel32.dll\nEXPORTS\n%s\n' "$exit" > "$tmp/kernel32.def"
llvm-dlltool -m "$machine" -k -d "$tmp/kernel32.def" -l "$tmp/kernel32.lib"
clang --target="$msvc" -c -I"$pkg" -o "$tmp/client.obj" "$here/package_client.c"
lld-link /nologo /entry:mainCRTStartup /subsystem:console /out:"$pkg/msvc_host.exe" \
  "$tmp/client.obj" "$pkg/ZarnQLog.lib" "$tmp/kernel32.lib"

# Runs a program of the package in its folder, with nothing else on the DLL
# path and code page 936; its standard output goes to $tmp/out. Wine now and
# then fails to start a program at all ("ShellExecuteEx failed: Internal
# error.", once in about fifty starts here): the program never ran, so it
# gets one more start. A package that cannot be loaded fails both.
run_in_pkg() { # PROGRAM ARGS...
  local rc=0
  (cd "$pkg" && WINEPATH= LANG=zh_CN.UTF-8 LC_ALL= wine "$@") >"$tmp/out" 2>"$tmp/wine.err" || rc=$?
  cat "$tmp/wine.err" >&2
  if [ "$rc" -ne 0 ] && grep -q 'ShellExecuteEx failed' "$tmp/wine.err"; then
    echo "check_package: $name: Wine could not start $1; starting it once more" >&2
    rc=0
    (cd "$pkg" && WINEPATH= LANG=zh_CN.UTF-8 LC_ALL= wine "$@") >"$tmp/out" || rc=$?
  fi
  tr -d '\r' <"$tmp/out" >"$tmp/out.lf"
  return "$rc"
}

gbk=$'\xd6\xd0\xce\xc4'  # "中文" in GBK, code page 936
for host in mingw_host msvc_host; do
  rm -rf "$pkg/Log"
  run_in_pkg "$host.exe" || fail "$host exited with $?"
  # (The prefix before the text is in the system code page.)
  grep -qa 'shipped$' "$pkg"/Log/*/Pkg_Log.log || fail "$host: no record in the log tree"
  grep -qa "$gbk\$" "$pkg"/Log/*/Pkg_Log.log || fail "$host: no Chinese record in GBK in the log tree"
  echo "check_package: $name: $host loaded the DLL from the package and wrote"
done

# The reader, from the folder alone, on the tree the last host wrote (two
# records: "中文", then "shipped"). It reads the files in the system code
# page: its JSON gives the text in UTF-8, its plain lines are in the system
# code page, as the files hold them.
run_in_pkg zqlog-cat.exe --version || fail "zqlog-cat --version exited with $?"
[ "$(cat "$tmp/out.lf")" = "zqlog-cat $version" ] || fail "zqlog-cat --version printed '$(cat "$tmp/out.lf")'"
run_in_pkg zqlog-cat.exe . Pkg || fail "zqlog-cat . Pkg exited with $?"
[ "$(wc -l <"$tmp/out.lf")" = 2 ] && [ "$(grep -ac "$gbk\$" "$tmp/out.lf")" = 1 ] &&
  [ "$(grep -ac 'shipped$' "$tmp/out.lf")" = 1 ] ||
  fail "zqlog-cat . Pkg printed, not the two records in code page 936:"$'\n'"$(od -c "$tmp/out" | head -20)"
run_in_pkg zqlog-cat.exe --json . Pkg || fail "zqlog-cat --json . Pkg exited with $?"
record='^\{"time":"[0-9-]{10} [0-9:]{12}","type":4,"text":"TEXT","file":"[0-9-]{10}/Pkg_Log.log","type_name":"operator","channel":"Pkg",.*"time_iso":"[0-9-]{10}T[0-9:.]{12}[+-][0-9]{2}:[0-9]{2}"[,}]'
{ sed -n 1p "$tmp/out.lf" | grep -qaE "${record/TEXT/中文}" &&
  sed -n 2p "$tmp/out.lf" | grep -qaE "${record/TEXT/shipped}" &&
  [ "$(wc -l <"$tmp/out.lf")" = 2 ]; } ||
  fail "zqlog-cat --json . Pkg printed, not the two records with the text in UTF-8:"$'\n'"$(cat "$tmp/out")"
# A regular expression (PCRE2 in its QtCore) that a plain substring would not match.
run_in_pkg zqlog-cat.exe --json --grep '^ship+ed$' . Pkg || fail "zqlog-cat --grep exited with $?"
[ "$(wc -l <"$tmp/out.lf")" = 1 ] && grep -qa '"text":"shipped"' "$tmp/out.lf" ||
  fail "zqlog-cat --grep '^ship+ed\$' printed, not the one record:"$'\n'"$(cat "$tmp/out")"
echo "check_package: $name: zqlog-cat.exe read the tree from the package (code page 936, JSON in UTF-8, --grep)"
