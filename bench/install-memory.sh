#!/usr/bin/env bash
# Peak memory of installing a package that decodes to 1 GiB, with the
# updater's own installation code (morvane-pack install), above the peak of
# the same process installing an empty entry; beside it, for scale, the
# peak of loading the same package whole (morvane-pack test). Held to:
#   installation peak - baseline peak   under 64 MiB, whatever the size
#
#   bench/install-memory.sh [BUILD_DIR]        (default: build)
#   SIZE_MIB=2032 bench/install-memory.sh      (a multiple of 16, below 2048)
#
# The package is a few hundred bytes (bench/install/make-large-package.py).
# The installation writes SIZE_MIB of data into a scratch folder under
# TMPDIR. Needs: time (GNU time).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
size_mib=${SIZE_MIB:-1024}
pack="$build/tools/morvane-pack/morvane-pack"
[ -x "$pack" ] || { echo "no $pack: build first" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
/usr/bin/python3 "$here/install/make-large-package.py" "$scratch/large.trn" $((size_mib << 20))
/usr/bin/python3 "$here/install/make-large-package.py" "$scratch/empty.trn" 0

# Peak resident memory (KiB) of one command.
peak() {
  /usr/bin/time -f %M -o "$scratch/time" "$@" >/dev/null
  cat "$scratch/time"
}

mkdir -p "$scratch/taron"
base=$(peak "$pack" install "$scratch/empty.trn" "$scratch/taron")
inst=$(peak "$pack" install "$scratch/large.trn" "$scratch/taron")
[ "$(stat -c %s "$scratch/taron/big.dll")" = $((size_mib << 20)) ] || { echo "big.dll not installed whole" >&2; exit 1; }
rm -f "$scratch/taron/big.dll"
load=$(peak "$pack" test "$scratch/large.trn" || true)

mib() { printf "%.1f" "$(echo "scale=2; $1 / 1024" | bc)"; }
echo "package:            $(stat -c %s "$scratch/large.trn") bytes, decoding to ${size_mib} MiB"
echo "install peak:       $(mib "$inst") MiB (baseline $(mib "$base") MiB)"
echo "above the baseline: $(mib $((inst - base))) MiB = $(printf "%.5f" "$(echo "scale=6; ($inst - $base) / 1024 / $size_mib" | bc)") of the decoded size (goal: under 64 MiB)"
echo "whole-load peak:    $(mib "$load") MiB = $(echo "scale=2; ($load - $base) / 1024 / $size_mib" | bc) of the decoded size"
[ $((inst - base)) -lt $((64 << 10)) ]
