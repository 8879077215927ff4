#!/usr/bin/env bash
# Rebuilds the PE fixtures from the .rc sources with the mingw-w64 binutils
# (scripts/setup --fixtures), then derives the damaged images and checks every
# image against pefile, an independent reader of version resources.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# link ARCH RC OUT [--dll|--exe]
link() {
  local arch=$1 rc=$2 out=$3 kind=$4
  # The host preprocessor serves: the sources use no target headers.
  "$arch-w64-mingw32-windres" --preprocessor=cpp --codepage=1250 -i "$rc" -o "$tmp/res.o"
  "$arch-w64-mingw32-as" -o "$tmp/entry.o" entry.s
  local opts=(--entry=start --no-insert-timestamp -s)
  if [ "$kind" = --dll ]; then opts+=(--dll); fi
  "$arch-w64-mingw32-ld" "${opts[@]}" -o "$out" "$tmp/entry.o" "$tmp/res.o"
}

link x86_64 polish.rc polish64.dll --dll
link i686 polish.rc polish32.dll --dll
link x86_64 polish.rc polish64.exe --exe
link i686 polish.rc polish32.exe --exe
link x86_64 wrongkey.rc wrongkey.dll --dll
link x86_64 multi.rc multi.dll --dll
link x86_64 noversion.rc noversion.dll --dll

/usr/bin/python3 damage-fixtures.py
/usr/bin/python3 check-fixtures.py
/usr/bin/python3 make-corpus.py
