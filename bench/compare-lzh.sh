#!/usr/bin/env bash
# Decodes the same data with morvane-pack extract (-lh5-), lhasa (the same
# -lh5- archive) and libdeflate-gunzip (the same bytes compressed by gzip -6,
# the nearest fast decoder of the same family of codes: LZ77 with Huffman),
# side by side, and prints morvane-pack's user, system and wall time as
# ratios to each of the others (below 1: morvane-pack is faster). Each figure
# is the best of RUNS runs, taken separately.
#
#   bench/compare-lzh.sh [BUILD_DIR]      (default: build; RUNS=5)
#
# The data (32 MiB of text and of mixed binaries, compressed by jlha) is made
# once into BUILD_DIR/bench-data by bench/package/make-bench-data.py, the gzip
# copies next to it. Every tool writes the decoded 32 MiB into a file in a
# scratch directory; morvane-pack also splits the collection image into its
# one entry. The machine may be shared and loaded: wall time suffers most
# from that, user time least.
# Needs: jlha-utils, lhasa, libdeflate-tools, gzip, python3, bc
# (scripts/setup --fixtures).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
runs=${RUNS:-5}
pack="$build/tools/morvane-pack/morvane-pack"
data="$build/bench-data"
[ -x "$pack" ] || { echo "no $pack: build first" >&2; exit 1; }
for tool in lhasa libdeflate-gunzip gzip; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup --fixtures)" >&2; exit 1; }
done
/usr/bin/python3 "$here/package/make-bench-data.py" "$data" >/dev/null
for sample in text mixed; do
  [ -s "$data/$sample.img.gz" ] || gzip -6 -c "$data/$sample.img" >"$data/$sample.img.gz"
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Runs a command with its standard output into a file and prints its user,
# system and wall seconds, to the microsecond.
timed() {
  /usr/bin/python3 -c '
import os, sys, time
out = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
start = time.monotonic()
pid = os.fork()
if pid == 0:
    os.dup2(out, 1)
    os.execvp(sys.argv[2], sys.argv[2:])
_, status, usage = os.wait4(pid, 0)
wall = time.monotonic() - start
if status != 0:
    sys.exit("%s failed" % sys.argv[2])
print("%.6f %.6f %.6f" % (usage.ru_utime, usage.ru_stime, wall))
' "$@"
}

# Best user, system and wall time of $runs runs of the command, each taken
# separately: "user sys wall".
best_of() {
  local stdout=$1 u s w bu="" bs="" bw=""
  shift
  for _ in $(seq "$runs"); do
    rm -rf "$scratch/out" && mkdir "$scratch/out"
    read -r u s w < <(timed "$stdout" "$@")
    if [ -z "$bu" ] || [ "$(echo "$u < $bu" | bc -l)" = 1 ]; then bu=$u; fi
    if [ -z "$bs" ] || [ "$(echo "$s < $bs" | bc -l)" = 1 ]; then bs=$s; fi
    if [ -z "$bw" ] || [ "$(echo "$w < $bw" | bc -l)" = 1 ]; then bw=$w; fi
  done
  echo "$bu $bs $bw"
}

ratio() { echo "scale=2; $1 / $2" | bc -l | sed 's/^\./0./'; }

printf '%-6s %-18s %8s %8s %8s   %s\n' sample tool "user s" "sys s" "wall s" "morvane-pack / tool: user sys wall"
for sample in text mixed; do
  read -r pu ps pw < <(best_of /dev/null "$pack" extract "$data/$sample.trn" "$scratch/out")
  cmp -s <(tail -c +$((8 + 4 + 2 + ${#sample} + 4 + 4 + 1)) "$data/$sample.img") "$scratch/out/$sample.dat" ||
    { echo "morvane-pack output differs" >&2; exit 1; }
  printf '%-6s %-18s %8.3f %8.3f %8.3f\n' "$sample" morvane-pack "$pu" "$ps" "$pw"

  read -r lu ls lw < <(best_of /dev/null lhasa "xqfw=$scratch/out" "$data/$sample.lzh")
  cmp -s "$scratch/out/$sample.img" "$data/$sample.img" || { echo "lhasa output differs" >&2; exit 1; }
  printf '%-6s %-18s %8.3f %8.3f %8.3f   %s %s %s\n' "$sample" lhasa "$lu" "$ls" "$lw" \
    "$(ratio "$pu" "$lu")" "$(ratio "$ps" "$ls")" "$(ratio "$pw" "$lw")"

  read -r gu gs gw < <(best_of "$scratch/gunzipped" libdeflate-gunzip -c "$data/$sample.img.gz")
  cmp -s "$scratch/gunzipped" "$data/$sample.img" || { echo "libdeflate-gunzip output differs" >&2; exit 1; }
  printf '%-6s %-18s %8.3f %8.3f %8.3f   %s %s %s\n' "$sample" libdeflate-gunzip "$gu" "$gs" "$gw" \
    "$(ratio "$pu" "$gu")" "$(ratio "$ps" "$gs")" "$(ratio "$pw" "$gw")"
done
