#!/usr/bin/env bash
# Time and peak memory of one list pass of the main window (GetUpdateInfo,
# then BuildUpdateList, through list-bench) over an index of 100 000 entries
# served by a local nginx:
#   bare:        the index alone, every descriptor answers 404 (what a hostile
#                source sends)
#   described:   a descriptor for every entry
# Nothing is installed, so every row is ticked. Goal for each: under 10 s and
# under 200 MB peak resident memory (the whole process, Qt included). The
# window alone, over an empty index, is shown for comparison, and so is one
# curl process fetching the same descriptors over one connection (the floor
# that the network and the file system set on this machine).
#
#   bench/list/large-list.sh [BUILD_DIR]      (default: build)
#
# Needs: nginx-light, curl, bc, /usr/bin/python3, GNU time (/usr/bin/time).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/local-nginx.sh"
build=${1:-build}
entries=${ENTRIES:-100000}
bench="$build/bench/list/list-bench"
[ -x "$bench" ] || { echo "no $bench: build first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time is missing" >&2; exit 1; }

scratch_with_nginx program

/usr/bin/python3 - "$scratch/root" "$entries" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
def field(text):
    b = text.encode("cp1250")
    return bytes([len(b)]) + b + b"\0" * (255 - len(b))
names = ["f%06d.dll" % i for i in range(n)]
index = "".join(x + "\r\n" for x in names).encode("cp1250")
os.makedirs(os.path.join(root, "bare"))
os.makedirs(os.path.join(root, "described"))
os.makedirs(os.path.join(root, "empty"))
for case in ("bare", "described"):
    with open(os.path.join(root, case, "MorvaneUpd.info"), "wb") as f:
        f.write(index)
open(os.path.join(root, "empty", "MorvaneUpd.info"), "wb").close()
record = field("") + field("2.5.0.17") + field("2005-03-01 14:25")
for x in names:
    with open(os.path.join(root, "described", x[: x.index(".") + 1] + "info"), "wb") as f:
        f.write(record)
PY

start_local_nginx
export QT_QPA_PLATFORM=offscreen

# Prints "seconds-of-the-pass rows ticked select-all-seconds wall-seconds
# peak-MB cpu-seconds" (cpu: user and system time of the process, the figure
# that a loaded machine changes least).
pass() {
  local out
  # list-bench empties the working folder itself, as a start does.
  out=$(/usr/bin/time -f "%e %M %U %S" -o "$scratch/time" "$bench" "$url$1/" "$scratch/work" "$scratch/program/" \
    2>/dev/null) || { echo "list-bench failed on $1" >&2; exit 1; }
  read -r wall kb user sys <"$scratch/time"
  echo "$out $wall $(echo "$kb / 1024" | bc) $(echo "$user + $sys" | bc)"
}

printf "entries: %s\n" "$entries"
printf '%-12s %8s %8s %8s %8s %10s %10s %8s %8s\n' case "pass s" "wall s" "peak MB" rows "pass/10s" "peak/200MB" \
  "select s" "cpu s"
for c in empty bare described; do
  set -- $(pass "$c")
  printf '%-12s %8.2f %8.2f %8s %8s %10.2f %10.2f %8.2f %8.2f\n' "$c" "$1" "$5" "$6" "$2" "$(echo "$1 / 10" | bc -l)" \
    "$(echo "$6 / 200" | bc -l)" "$4" "$7"
done

# The floor: curl, one connection, the same index and descriptors.
sed 's/\r$//; s/\..*$/.info/' "$scratch/root/described/MorvaneUpd.info" | sed 's|^|described/|' >"$scratch/names"
echo described/MorvaneUpd.info >>"$scratch/names"
find "$scratch/work" -mindepth 1 -delete
mkdir -p "$scratch/work/described"
curl_config "$scratch/names" >"$scratch/curl.conf"
/usr/bin/time -f "%e %M %U %S" -o "$scratch/time" curl -s -K "$scratch/curl.conf"
read -r wall kb user sys <"$scratch/time"
printf '%-12s %8s %8.2f %8s %8s %10s %10s %8s %8.2f\n' "curl" "-" "$wall" "$(echo "$kb / 1024" | bc)" "$entries" - - - \
  "$(echo "$user + $sys" | bc)"
