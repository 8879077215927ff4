#!/usr/bin/env bash
# Installs one package from a local nginx the way the download command does,
# and compares it with downloading the same package with curl and unpacking
# it with morvane-pack extract. Prints wall time (best of RUNS) and peak
# memory of each, and the two ratios the installer is held to:
#   time:   installer / (curl + extract)                 at most 1.5
#   memory: (installer peak - baseline peak) / package    at most 3
# The baseline is the same installer process with nothing ticked.
#
#   bench/compare-install.sh [BUILD_DIR]      (default: build)
#
# The package (one entry of 64 MiB that -lh5- barely shrinks, compressed by
# jlha) is made once into BUILD_DIR/bench-data/install by
# bench/install/make-install-data.py. Needs: nginx-light, curl, jlha-utils,
# time, bc.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
runs=${RUNS:-3}
pack="$build/tools/morvane-pack/morvane-pack"
bench="$build/bench/install/install_bench"
data="$build/bench-data/install"
for exe in "$pack" "$bench"; do [ -x "$exe" ] || { echo "no $exe: build first" >&2; exit 1; }; done
/usr/bin/python3 "$here/install/make-install-data.py" "$data" >/dev/null

. "$here/../scripts/lib/nginx.sh"
scratch=$(mktemp -d)
trap 'nginx_stop; rm -rf "$scratch"' EXIT
mkdir -p "$scratch/www"
cp "$data/big.trn" "$scratch/www/big.trn"
nginx_start "$scratch/www"
size=$(stat -c %s "$data/big.trn")

# Best wall time and the peak memory (KiB) of that run, of $runs runs of
# the command line in $1 (run by bash in a fresh scratch folder).
best_of() {
  local best="" mem="" t m
  for _ in $(seq "$runs"); do
    rm -rf "$scratch/run" && mkdir -p "$scratch/run/work" "$scratch/run/taron"
    (cd "$scratch/run" && /usr/bin/time -f "%e %M" -o "$scratch/time" bash -c "$1" >/dev/null)
    read -r t m < "$scratch/time"
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; mem=$m; fi
  done
  echo "$best $mem"
}

# The undo backup of each run stays in its scratch folder.
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$scratch" MORVANE_UPD_WORKDIR="$scratch/run/work" \
  XDG_STATE_HOME="$scratch/run/state"
read -r t_ref m_ref < <(best_of "curl -sSf -o work/big.trn '${NGINX_URL}big.trn' && '$pack' extract work/big.trn taron")
read -r t_base m_base < <(best_of "'$bench' '$NGINX_URL' big.dll taron --baseline")
read -r t_inst m_inst < <(best_of "'$bench' '$NGINX_URL' big.dll taron")
cmp -s "$scratch/run/taron/big.dll" <(tail -c +$((8 + 4 + 2 + 7 + 4 + 1)) "$data/big.img") ||
  { echo "the installed file differs" >&2; exit 1; }

printf 'package: %d bytes\n' "$size"
printf '%-22s %8s %12s\n' run "wall s" "peak KiB"
printf '%-22s %8.2f %12d\n' "curl + extract" "$t_ref" "$m_ref" "installer, nothing" "$t_base" "$m_base" \
  "installer" "$t_inst" "$m_inst"
printf 'time ratio   installer / (curl + extract):       %.2f (at most 1.5)\n' "$(echo "$t_inst / $t_ref" | bc -l)"
printf 'memory ratio (installer - baseline) / package:    %.2f (at most 3)\n' \
  "$(echo "($m_inst - $m_base) * 1024 / $size" | bc -l)"
