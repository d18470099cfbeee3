#!/usr/bin/env bash
# Writes the golden outputs of the reader over tree/: one NAME.out for each
# line of runs (NAME, then the arguments, tab-separated; DIR is the tree),
# as tst_reader runs them: LANG=C.UTF-8, TZ=Asia/Shanghai, and this machine's
# name in "host" written as HOST. Run it with the reader whose output the
# tests are to hold the reader to, only when that output is meant to change:
#   tests/data/reader-golden/make-golden.sh build/test/tools/zqlog-cat/zqlog-cat
set -euo pipefail
reader=$(realpath "$1")
cd "$(dirname "$0")"
host=$(LANG=C.UTF-8 TZ=Asia/Shanghai "$reader" --json tree Main | sed -n 's/.*,"host":"\([^"]*\)".*/\1/p' | head -1)
[ -n "$host" ] || { echo "make-golden.sh: no host name in the reader's output" >&2; exit 1; }
while IFS=$'\t' read -r -a fields; do
  name=${fields[0]}
  args=("${fields[@]:1}")
  for i in "${!args[@]}"; do [ "${args[$i]}" = DIR ] && args[$i]=$PWD/tree; done
  env -u LC_ALL LANG=C.UTF-8 TZ=Asia/Shanghai "$reader" "${args[@]}" >"$name.out.new"
  # The machine's name, the one part that differs between machines.
  sed -i "s/,\"host\":\"$host\",/,\"host\":\"HOST\",/" "$name.out.new"
  mv "$name.out.new" "$name.out"
done <runs
