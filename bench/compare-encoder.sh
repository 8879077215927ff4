#!/usr/bin/env bash
# Compresses the same data with morvane-publish (our -lh5- encoder) and with
# jlha, side by side, and prints the ratios of their compressed sizes and of
# their times: processor time (user + system, all threads) and wall time,
# best of RUNS each.
#
#   bench/compare-encoder.sh [BUILD_DIR]      (default: build)
#
# The data (32 MiB of text and of mixed binaries) is made once into
# BUILD_DIR/bench-data by bench/package/make-bench-data.py. jlha archives the
# file; morvane-publish makes an update source of a folder holding only that
# file (package, descriptor, index). Sizes compare the -lh5- streams: jlha's
# packed size from its header, and our package less its marks and size field
# (its input also carries the few bytes of the collection image).
# Needs: jlha-utils, python3, time, bc (scripts/setup --fixtures).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
runs=${RUNS:-3}
publish="$build/tools/morvane-publish/morvane-publish"
pack="$build/tools/morvane-pack/morvane-pack"
data="$build/bench-data"
[ -x "$publish" ] && [ -x "$pack" ] || { echo "no $publish or $pack: build first" >&2; exit 1; }
command -v jlha >/dev/null || { echo "jlha is missing (scripts/setup --fixtures)" >&2; exit 1; }
/usr/bin/python3 "$here/package/make-bench-data.py" "$data" >/dev/null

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

printf '%-6s %11s %11s %7s %9s %9s %7s %9s %9s %7s\n' sample "jlha bytes" "our bytes" size \
  "jlha cpu" "our cpu" speed "jlha wall" "our wall" speed
for sample in text mixed; do
  mkdir -p "$scratch/product-$sample"
  cp "$data/$sample.img" "$scratch/product-$sample/$sample.dat"

  read -r jc jw < <(best_of jlha ao52q "$scratch/work/a.lzh" "$scratch/product-$sample/$sample.dat")
  rm -f "$scratch/a.lzh"
  jlha ao52q "$scratch/a.lzh" "$scratch/product-$sample/$sample.dat" >/dev/null
  jbytes=$(le32 "$scratch/a.lzh" 7)

  read -r oc ow < <(best_of "$publish" "$scratch/product-$sample" "$scratch/work/source")
  "$publish" "$scratch/product-$sample" "$scratch/source-$sample" >/dev/null
  obytes=$(($(stat -c %s "$scratch/source-$sample/$sample.trn") - 6))
  "$pack" extract "$scratch/source-$sample/$sample.trn" "$scratch/out-$sample" >/dev/null
  cmp -s "$scratch/out-$sample/$sample.dat" "$data/$sample.img" || { echo "our package does not decode back" >&2; exit 1; }

  printf '%-6s %11d %11d %7.4f %9.3f %9.3f %7.2f %9.3f %9.3f %7.2f\n' "$sample" "$jbytes" "$obytes" \
    "$(echo "$obytes / $jbytes" | bc -l)" "$jc" "$oc" "$(echo "$jc / $oc" | bc -l)" \
    "$jw" "$ow" "$(echo "$jw / $ow" | bc -l)"
done
echo "size = our bytes / jlha bytes (1.02 or less: the goal); speed = jlha time / our time (3 or more: the goal)"
