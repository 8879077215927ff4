#!/usr/bin/env bash
# Makes the Windows window's icons from the drawings the Qt window and the
# Debian package use (needs rsvg-convert from librsvg2-bin and ImageMagick).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for s in refresh-info package-tag undo-arrow; do
  rsvg-convert -w 32 -h 32 "$root/src/app/icons/$s.svg" -o "$work/$s.png"
  /usr/bin/convert "$work/$s.png" "$here/$s.ico"
done
for n in 16 32 48 256; do
  rsvg-convert -w $n -h $n "$root/packaging/morvaneupd2.svg" -o "$work/app$n.png"
done
/usr/bin/convert "$work/app16.png" "$work/app32.png" "$work/app48.png" "$work/app256.png" "$here/MorvaneUpd2.ico"
