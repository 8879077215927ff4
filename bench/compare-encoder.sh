#!/usr/bin/env bash
# Compresses the same file with morvane-publish (our -lh5- encoder) and with
# jlha, side by side, and prints the ratios of their compressed sizes and of
# their times: processor time (user + system, all threads) and wall time of
# the whole run, best of RUNS each.
#
#   bench/compare-encoder.sh [BUILD_DIR]      (default: build)
#
# The samples are made once into BUILD_DIR/bench-data/encoder: "libs", 48 MiB
# of this machine's shared libraries concatenated in name order (mixed
# binaries, the yardstick of the goal), and "text", 32 MiB of headers and
# documents. jlha archives the file; morvane-publish makes an update source of
# a folder holding only that file (package, descriptor, index), using every
# core. Sizes compare the -lh5- streams: jlha's packed size from its header,
# and our package less its marks and size field (its input also carries the
# few bytes of the collection image). The package is decoded back and
# compared; the encoder's tests check that lhasa decodes its streams and that
# the bytes do not depend on the number of threads.
# Needs: jlha-utils, python3, time, bc (scripts/setup --fixtures).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
runs=${RUNS:-5}
publish="$build/tools/morvane-publish/morvane-publish"
pack="$build/tools/morvane-pack/morvane-pack"
data="$build/bench-data/encoder"
[ -x "$publish" ] && [ -x "$pack" ] || { echo "no $publish or $pack: build first" >&2; exit 1; }
command -v jlha >/dev/null || { echo "jlha is missing (scripts/setup --fixtures)" >&2; exit 1; }

mkdir -p "$data"
# Regular files only, in name order, cut to the size.
gather() {
  /usr/bin/python3 - "$@" <<'EOF'
import glob, os, sys
out, size, patterns = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
buf = bytearray()
for pattern in patterns:
    for path in sorted(glob.glob(pattern, recursive=True)):
        if len(buf) >= size:
            break
        if os.path.isfile(path) and not os.path.islink(path):
            buf += open(path, "rb").read()
if len(buf) < size:
    sys.exit("not enough sample data for %s" % patterns)
open(out, "wb").write(buf[:size])
EOF
}
[ -f "$data/libs.dat" ] || gather "$data/libs.dat" $((48 << 20)) '/usr/lib/x86_64-linux-gnu/*.so*'
[ -f "$data/text.dat" ] || gather "$data/text.dat" $((32 << 20)) '/usr/include/**/*.h' \
  '/usr/share/doc/**/*.txt' '/usr/share/common-licenses/*'

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Best processor and wall time of $runs runs of the command, in seconds:
# "cpu wall". The command runs in $scratch/work, emptied before each run.
best_of() {
  local best_cpu="" best_wall="" cpu wall
  for _ in $(seq "$runs"); do
    rm -rf "$scratch/work" && mkdir "$scratch/work"
    (cd "$scratch/work" && /usr/bin/time -f "%U %S %e" -o "$scratch/time" "$@" >/dev/null)
    cpu=$(awk '{ print $1 + $2 }' "$scratch/time")
    wall=$(awk '{ print $3 }' "$scratch/time")
    if [ -z "$best_cpu" ] || [ "$(echo "$cpu < $best_cpu" | bc -l)" = 1 ]; then best_cpu=$cpu; fi
    if [ -z "$best_wall" ] || [ "$(echo "$wall < $best_wall" | bc -l)" = 1 ]; then best_wall=$wall; fi
  done
  echo "$best_cpu $best_wall"
}

le32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }

echo "$(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine skews wall times)"
printf '%-6s %11s %11s %7s %9s %9s %7s %9s %9s %7s\n' sample "jlha bytes" "our bytes" size \
  "jlha cpu" "our cpu" speed "jlha wall" "our wall" speed
for sample in libs text; do
  mkdir -p "$scratch/product-$sample"
  cp "$data/$sample.dat" "$scratch/product-$sample/$sample.dat"

  read -r jc jw < <(best_of jlha ao52q "$scratch/work/a.lzh" "$scratch/product-$sample/$sample.dat")
  rm -f "$scratch/a.lzh"
  jlha ao52q "$scratch/a.lzh" "$scratch/product-$sample/$sample.dat" >/dev/null
  jbytes=$(le32 "$scratch/a.lzh" 7)

  read -r oc ow < <(best_of "$publish" "$scratch/product-$sample" "$scratch/work/source")
  "$publish" "$scratch/product-$sample" "$scratch/source-$sample" >/dev/null
  obytes=$(($(stat -c %s "$scratch/source-$sample/$sample.trn") - 6))
  "$pack" extract "$scratch/source-$sample/$sample.trn" "$scratch/out-$sample" >/dev/null
  cmp -s "$scratch/out-$sample/$sample.dat" "$data/$sample.dat" || { echo "our package does not decode back" >&2; exit 1; }

  printf '%-6s %11d %11d %7.4f %9.3f %9.3f %7.2f %9.3f %9.3f %7.2f\n' "$sample" "$jbytes" "$obytes" \
    "$(echo "$obytes / $jbytes" | bc -l)" "$jc" "$oc" "$(echo "$jc / $oc" | bc -l)" \
    "$jw" "$ow" "$(echo "$jw / $ow" | bc -l)"
  rm -rf "$scratch/product-$sample" "$scratch/source-$sample" "$scratch/out-$sample"
done
echo "size = our bytes / jlha bytes (1.02 or less: the goal); speed = jlha time / our time"
echo "(the goal: wall-time speed 4 or more on libs)"
