#!/usr/bin/env bash
# Rebuilds the demo product images from the .rc sources with the mingw-w64
# binutils (scripts/setup --fixtures). product/ is what the demo publishes,
# installed/ the older installation it updates. Run only when a source
# changes; the demo itself uses the committed images.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# link RC OUT --dll|--exe
link() {
  local rc=$1 out=$2 kind=$3
  x86_64-w64-mingw32-windres --preprocessor=cpp --codepage=1250 -i "$rc" -o "$tmp/res.o"
  x86_64-w64-mingw32-as -o "$tmp/entry.o" entry.s
  local opts=(--entry=start --no-insert-timestamp -s)
  if [ "$kind" = --dll ]; then opts+=(--dll); fi
  x86_64-w64-mingw32-ld "${opts[@]}" -o "$out" "$tmp/entry.o" "$tmp/res.o"
}

mkdir -p ../product ../installed
link taron-new.rc ../product/TaRoN.exe --exe
link grafika-new.rc ../product/grafika.dll --dll
link raporty-new.rc ../product/raporty.dll --dll
link slownik-new.rc ../product/slownik.dll --dll
link taron-old.rc ../installed/TaRoN.exe --exe
link grafika-old.rc ../installed/grafika.dll --dll
link slownik-old.rc ../installed/slownik.dll --dll
# raporty.dll is missing from the installation on purpose.
