#!/usr/bin/env bash
# Decodes the same -lh5- data with morvane-pack extract and with lhasa, side by
# side, and prints the ratio of their times: processor time (user + system),
# best of RUNS each, which a busy shared machine disturbs less than wall time.
#
#   bench/compare-lzh.sh [BUILD_DIR]      (default: build)
#
# The data (32 MiB of text and of mixed binaries, compressed by jlha) is made
# once into BUILD_DIR/bench-data by bench/package/make-bench-data.py. Both
# tools write the decoded 32 MiB into a scratch directory; morvane-pack also
# splits the collection image into its one entry.
# Needs: jlha-utils, lhasa, python3, time, bc (scripts/setup --fixtures).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
runs=${RUNS:-3}
pack="$build/tools/morvane-pack/morvane-pack"
data="$build/bench-data"
[ -x "$pack" ] || { echo "no $pack: build first" >&2; exit 1; }
command -v lhasa >/dev/null || { echo "lhasa is missing (scripts/setup --fixtures)" >&2; exit 1; }
/usr/bin/python3 "$here/package/make-bench-data.py" "$data" >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Best processor time (user + system) of $runs runs of the command, in seconds.
best_of() {
  local best="" t
  for _ in $(seq "$runs"); do
    rm -rf "$scratch/out" && mkdir "$scratch/out"
    /usr/bin/time -f "%U %S" -o "$scratch/time" "$@" >/dev/null
    t=$(awk '{ print $1 + $2 }' "$scratch/time")
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

printf '%-6s %12s %12s %12s %12s %8s\n' sample "lhasa s" "lhasa MB/s" "pack s" "pack MB/s" ratio
for sample in text mixed; do
  size=$(stat -c %s "$data/$sample.img")
  t_lhasa=$(best_of lhasa "xqfw=$scratch/out" "$data/$sample.lzh")
  cmp -s "$scratch/out/$sample.img" "$data/$sample.img" || { echo "lhasa output differs" >&2; exit 1; }
  t_pack=$(best_of "$pack" extract "$data/$sample.trn" "$scratch/out")
  cmp -s <(tail -c +$((8 + 4 + 2 + ${#sample} + 4 + 4 + 1)) "$data/$sample.img") "$scratch/out/$sample.dat" ||
    { echo "morvane-pack output differs" >&2; exit 1; }
  printf '%-6s %12.3f %12.1f %12.3f %12.1f %8.2f\n' "$sample" "$t_lhasa" "$(echo "$size / $t_lhasa / 1000000" | bc -l)" \
    "$t_pack" "$(echo "$size / $t_pack / 1000000" | bc -l)" "$(echo "$t_lhasa / $t_pack" | bc -l)"
done
echo "ratio = lhasa time / morvane-pack time (above 1: morvane-pack is faster)"
