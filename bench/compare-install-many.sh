#!/usr/bin/env bash
# Installations of many small files: the whole `morvane-update install` of N
# one-file packages, each replacing an installed file (the undo backup on, as
# always), against a plain careful copy of the same files from the same
# nginx onto the same disk (bench/install/careful-copy.py: one keep-alive
# connection, each file written to a temporary file, flushed, renamed into
# place, the folder flushed). Then `morvane-update undo` of that
# installation. For each N: wall times (best of RUNS, the runs of the two
# taking turns), time per file, the ratio updater / copy (goal at N = 3000:
# at most 1.0), undo / install (goal: at most 0.5); at the end install time
# at 3000 / at 1000 (goal: at most 3.3, the time per file not growing).
#
#   bench/compare-install-many.sh [BUILD_DIR]      (default: build)
#   SIZES="100 1000" RUNS=1 bench/compare-install-many.sh   (a quicker look)
#
# The scratch folder is under TMPDIR (default /tmp): set it to the disk to
# measure. Needs: nginx-light, curl, bc, /usr/bin/python3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/local-nginx.sh"
build=${1:-build}
runs=${RUNS:-3}
sizes=${SIZES:-100 1000 3000}
publish="$build/tools/morvane-publish/morvane-publish"
update="$build/tools/morvane-update/morvane-update"
copy="$here/install/careful-copy.py"
for exe in "$publish" "$update"; do [ -x "$exe" ] || { echo "no $exe: build first" >&2; exit 1; }; done

scratch_with_nginx
start_local_nginx

export MORVANE_UPD_WORKDIR="$scratch/work" XDG_CACHE_HOME="$scratch/cache" XDG_STATE_HOME="$scratch/state"
export MORVANE_UPD_SETTINGS="$scratch/settings.conf" WINEPREFIX="$scratch/wine" DISPLAY=:9999
export MORVANE_UPD_PUBLIC_KEY=

# For N files: the product (new files, dated now) published into root/nN/
# and copied plain into root/rawN/ for the copy; the installation as it
# stands before each run (the same names, other bytes, dated 2001, and
# TaRoN.exe) in old-N/; the names in names-N.
make_data() {
  local n=$1
  /usr/bin/python3 - "$scratch" "$n" <<'PY'
import os, sys
scratch, n = sys.argv[1], int(sys.argv[2])
product, raw, old = (os.path.join(scratch, d) for d in ("product-%d" % n, "root/raw%d" % n, "old-%d" % n))
for d in (product, raw, old):
    os.makedirs(d)
old_time = 978350400  # 2001-01-01
with open(os.path.join(scratch, "names-%d" % n), "w") as names:
    for i in range(n):
        name = "f%05d.dll" % i
        names.write(name + "\n")
        new = b"MZ new %d\n" % i + bytes((i * 7 + k) % 251 for k in range(1024))
        for d in (product, raw):
            with open(os.path.join(d, name), "wb") as f:
                f.write(new)
        target = os.path.join(old, name)
        with open(target, "wb") as f:
            f.write(b"MZ old %d\n" % i)
        os.utime(target, (old_time, old_time))
open(os.path.join(old, "TaRoN.exe"), "wb").write(b"MZ")
PY
  "$publish" "$scratch/product-$n" "$scratch/root/n$n" >/dev/null
}

# The TaRoN folder as before an installation, with no backup, no downloads
# and nothing of it waiting to be written to the disk.
fresh_program() {
  rm -rf "$scratch/program" "$scratch/state" "$scratch/work"
  cp -a "$scratch/old-$1" "$scratch/program"
  mkdir -p "$scratch/work"
  sync
}

# Seconds that the command took; fails unless it ended with status 0.
timed() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>"$scratch/stderr" || { echo "failed ($?): $*" >&2; cat "$scratch/stderr" >&2; exit 1; }
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}

# Fails unless file $2 of the TaRoN folder is file $2 of folder $1.
same_as() {
  cmp -s "$scratch/program/$2" "$scratch/$1/$2" || { echo "program/$2 differs from $1/$2" >&2; exit 1; }
}

echo "$(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg); scratch on $(df --output=source,fstype "$scratch" | tail -n 1)"
printf '%6s %10s %8s %10s %8s %7s %9s %8s %8s\n' N "install s" "ms/file" "copy s" "ms/file" ratio \
  "undo s" "ms/file" undo/inst
declare -A install_s
for n in $sizes; do
  make_data "$n"
  last=$(printf 'f%05d.dll' $((n - 1)))
  ours="" base="" undo=""
  for _ in $(seq "$runs"); do
    fresh_program "$n"
    t=$(MORVANE_UPD_SOURCE="${url}n$n/" timed "$update" install "$scratch/program")
    same_as "product-$n" f00000.dll
    same_as "product-$n" "$last"
    ours=$(min "$ours" "$t")
    sync
    t=$(MORVANE_UPD_SOURCE="${url}n$n/" timed "$update" undo "$scratch/program")
    same_as "old-$n" f00000.dll
    same_as "old-$n" "$last"
    undo=$(min "$undo" "$t")

    fresh_program "$n"
    t=$(timed /usr/bin/python3 "$copy" "${url}raw$n/" "$scratch/names-$n" "$scratch/program")
    same_as "product-$n" "$last"
    base=$(min "$base" "$t")
  done
  install_s[$n]=$ours
  printf '%6d %10.3f %8.3f %10.3f %8.3f %7.2f %9.3f %8.3f %8.2f\n' "$n" "$ours" "$(echo "$ours * 1000 / $n" | bc -l)" \
    "$base" "$(echo "$base * 1000 / $n" | bc -l)" "$(echo "$ours / $base" | bc -l)" \
    "$undo" "$(echo "$undo * 1000 / $n" | bc -l)" "$(echo "$undo / $ours" | bc -l)"
  rm -rf "$scratch/product-$n" "$scratch/old-$n" "$scratch/root/raw$n" "$scratch/root/n$n"
done
echo "ratio = install / copy (goal at N = 3000: at most 1.0); undo/inst: goal at most 0.5"
if [ -n "${install_s[1000]:-}" ] && [ -n "${install_s[3000]:-}" ]; then
  printf 'install 3000 / 1000: %.2f (goal: at most 3.3)\n' "$(echo "${install_s[3000]} / ${install_s[1000]}" | bc -l)"
fi
