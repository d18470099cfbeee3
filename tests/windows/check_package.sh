#!/usr/bin/env bash
# Checks one package as a user gets it (scripts/windows --package runs it
# under Wine): the zip unpacks to exactly the files it should hold, its
# binaries carry no symbol table and ours a version resource of this version
# (check_pe.sh), its text files have CRLF line ends, and two
# hosts built against the package alone, one with MinGW and its
# libZarnQLog.dll.a, one with an MSVC-style linker (clang and lld-link) and
# ZarnQLog.lib, load the DLL and write from the package's folder with nothing
# else on the DLL path (WINEPATH empty).
#   check_package.sh DIST ARCH FLAVOUR VERSION
set -euo pipefail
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
expected="LICENSE LICENSE.GPL3 LICENSE.LGPL3 README.txt ZarnQLog.def ZarnQLog.dll ZarnQLog.lib libZarnQLog.dll.a zarnqlog_api.h"
if [ "$flavour" = shared ]; then
  expected="$expected Qt5Core.dll $gcc_s libstdc++-6.dll libwinpthread-1.dll"
fi
got=$(cd "$pkg" && ls -A | sort | tr '\n' ' ')
want=$(printf '%s\n' $expected | sort | tr '\n' ' ')
[ "$got" = "$want" ] || fail "holds '$got', expected '$want'"

# Every binary shipped is stripped; the project's own carry the version.
own="ZarnQLog.dll"
for f in $(cd "$pkg" && ls -A | grep -iE '\.(dll|exe)$'); do
  case " $own " in
    *" $f "*) bash "$here/check_pe.sh" --stripped "$arch" "$pkg/$f" "$version" ;;
    *) bash "$here/check_pe.sh" --stripped --no-version "$arch" "$pkg/$f" ;;
  esac || fail "$f as shipped"
done
# Text files: every line ends in CR LF, and no CR stands alone.
for f in README.txt LICENSE LICENSE.LGPL3 LICENSE.GPL3 zarnqlog_api.h ZarnQLog.def; do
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

# Wine now and then fails to start a program at all ("ShellExecuteEx failed:
# Internal error.", once in about fifty starts here): the host never ran,
# so it gets one more start. A package that cannot be loaded fails both.
run_host() { # HOST
  local rc=0
  (cd "$pkg" && WINEPATH= wine "$1.exe") 2>"$tmp/wine.err" || rc=$?
  cat "$tmp/wine.err" >&2
  if [ "$rc" -ne 0 ] && grep -q 'ShellExecuteEx failed' "$tmp/wine.err"; then
    echo "check_package: $name: Wine could not start $1; starting it once more" >&2
    rc=0
    (cd "$pkg" && WINEPATH= wine "$1.exe") || rc=$?
  fi
  return "$rc"
}

for host in mingw_host msvc_host; do
  rm -rf "$pkg/Log"
  run_host "$host" || fail "$host exited with $?"
  # (The prefix before the text is in the system code page.)
  grep -qa 'shipped$' "$pkg"/Log/*/Pkg_Log.log || fail "$host: no record in the log tree"
  echo "check_package: $name: $host loaded the DLL from the package and wrote"
done
