#!/usr/bin/env bash
# Reads a Windows binary of the project back: it must be a PE file of the
# architecture (PE32 for i686, PE32+ for x86_64); its version resource
# (through the target's windres, which reads the resource section of a PE
# file) must give the project's version as file and product version, the
# file's own name as original file name, the product name and the license in
# the comments; with --stripped, the COFF header must count no symbols; with
# --system-imports, every DLL it imports must be one of Windows' own (the
# self-contained DLL and reader: no Qt, no GCC runtime).
# --no-version leaves the resource out (a DLL shipped beside ours).
#   check_pe.sh [--stripped] [--system-imports] [--no-version] ARCH FILE [VERSION]
set -euo pipefail
stripped=0 resource=1 system_imports=0
while [ $# -gt 0 ]; do
  case "$1" in
    --stripped) stripped=1 ;;
    --system-imports) system_imports=1 ;;
    --no-version) resource=0 ;;
    *) break ;;
  esac
  shift
done
arch=$1 file=$2 version=${3:-}
name=$(basename "$file")
fail() { echo "check_pe: $name: $*" >&2; exit 1; }
[ -f "$file" ] || fail "no such file: $file"

# objdump's headings are translated in other locales.
dump=$(LC_ALL=C LANGUAGE= "$arch-w64-mingw32-objdump" -p "$file") || fail "objdump cannot read it"
format=$(sed -n 's/.*file format \([a-z0-9-]*\).*/\1/p' <<<"$dump" | head -1)
[ "$arch" = i686 ] && want=pei-i386 || want=pei-x86-64
[ "$format" = "$want" ] || fail "file format '$format', expected $want"

if [ "$system_imports" = 1 ]; then
  # Windows' own DLLs (and its API sets), as QtCore and the GCC runtime use
  # them when linked in.
  system=" advapi32 kernel32 user32 gdi32 ole32 oleaut32 shell32 shlwapi ws2_32 userenv version
    winmm netapi32 mpr msvcrt ntdll uuid secur32 crypt32 bcrypt rpcrt4 iphlpapi dnsapi "
  imports=$(sed -n 's/^[[:space:]]*DLL Name: \(.*\)$/\1/p' <<<"$dump" | tr -d '\r')
  [ -n "$imports" ] || fail "no import table"
  for dll in $imports; do
    lower=$(tr '[:upper:]' '[:lower:]' <<<"${dll%.[dD][lL][lL]}")
    case "$system" in *[[:space:]]"$lower"[[:space:]]*) continue ;; esac
    case "$lower" in api-ms-win-*) continue ;; esac
    fail "imports $dll, which is not a Windows system DLL"
  done
  echo "check_pe: $name: imports Windows system DLLs only:" $imports
fi

if [ "$resource" = 1 ]; then
  rc=$("$arch-w64-mingw32-windres" -i "$file" -O rc 2>&1) || fail "windres cannot read it: $rc"
  value() { # KEY: the string value of KEY in the StringFileInfo block
    printf '%s\n' "$rc" | sed -n "s/^ *VALUE \"$1\", \"\(.*\)\"\$/\1/p"
  }
  IFS=. read -r major minor patch <<<"$version"
  grep -q "^ *FILEVERSION $major, $minor, $patch, 0\$" <<<"$rc" || fail "FILEVERSION is not $version.0:"$'\n'"$rc"
  grep -q "^ *PRODUCTVERSION $major, $minor, $patch, 0\$" <<<"$rc" || fail "PRODUCTVERSION is not $version.0"
  [ "$(value FileVersion)" = "$version" ] || fail "FileVersion '$(value FileVersion)', not $version"
  [ "$(value ProductVersion)" = "$version" ] || fail "ProductVersion '$(value ProductVersion)', not $version"
  [ "$(value OriginalFilename)" = "$name" ] || fail "OriginalFilename '$(value OriginalFilename)'"
  [ "$(value ProductName)" = ZarnQLog ] || fail "ProductName '$(value ProductName)'"
  case "$(value Comments)" in *"MIT License"*) ;; *) fail "Comments name no license: '$(value Comments)'" ;; esac
  case "$(value LegalCopyright)" in Copyright*) ;; *) fail "LegalCopyright '$(value LegalCopyright)'" ;; esac
  echo "check_pe: $name: version resource $version, $(value OriginalFilename), '$(value Comments)'"
fi

if [ "$stripped" = 1 ]; then
  # The COFF file header follows "PE\0\0" at the offset stored at 0x3c:
  # Machine (2 bytes), NumberOfSections (2), TimeDateStamp (4),
  # PointerToSymbolTable (4), NumberOfSymbols (4).
  u32() { od -An -tu4 -j "$1" -N4 "$file" | tr -d ' '; }
  pe=$(u32 60)
  [ "$(od -An -c -j "$pe" -N2 "$file" | tr -d ' ')" = PE ] || fail "no PE signature at $pe"
  # (PointerToSymbolTable stays set when section names longer than eight
  # characters, such as .eh_frame, keep the string table that follows it.)
  nsyms=$(u32 $((pe + 16)))
  [ "$nsyms" = 0 ] || fail "a COFF symbol table of $nsyms entries is left"
  echo "check_pe: $name: no COFF symbol table"
fi
