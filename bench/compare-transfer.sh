#!/usr/bin/env bash
# Downloads the same files from a local nginx with the updater's
# GetFileFromServer (progress bar and event pumping live, offscreen platform)
# and with curl, side by side, into the same scratch folder:
#   big:   one 256 MiB file          (goal: throughput at least 0.9 of curl's)
#   small: 1000 files of 768 bytes   (goal: time at most 1.5 times curl's,
#          curl fetching all 1000 addresses in one process over one connection)
# Wall times, best of RUNS runs each, taken in turn: transfer-bench measures
# its download loop (the window's set-up is not counted), curl is timed as a
# whole process (its start-up, about 10 ms, counts against curl).
#
#   bench/compare-transfer.sh [BUILD_DIR]      (default: build)
#
# Needs: nginx-light, curl, bc.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/local-nginx.sh"
build=${1:-build}
runs=${RUNS:-5}
bench="$build/bench/transfer/transfer-bench"
[ -x "$bench" ] || { echo "no $bench: build first" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is missing" >&2; exit 1; }

scratch_with_nginx

# The data: one big file of random bytes, 1000 small ones.
head -c $((256 << 20)) /dev/urandom >"$scratch/root/big.trn"
for i in $(seq 1000); do head -c 768 /dev/urandom >"$scratch/root/f$i.info"; done
seq 1000 | sed 's/^/f/; s/$/.info/' >"$scratch/names"

start_local_nginx

# curl's config for the 1000 addresses: one process, one connection.
curl_config "$scratch/names" >"$scratch/curl-small.conf"

ours_big="" curl_big="" ours_small="" curl_small=""
export QT_QPA_PLATFORM=offscreen
for _ in $(seq "$runs"); do
  t=$("$bench" "$url" "$scratch/work" big.trn 2>/dev/null)
  cmp -s "$scratch/work/big.trn" "$scratch/root/big.trn" || { echo "transfer-bench: big file differs" >&2; exit 1; }
  ours_big=$(min "$ours_big" "$t")
  rm -f "$scratch/work/big.trn"
  t=$(wall curl -s -o "$scratch/work/big.trn" "${url}big.trn")
  curl_big=$(min "$curl_big" "$t")
  rm -f "$scratch/work/big.trn"

  t=$("$bench" "$url" "$scratch/work" "@$scratch/names" 2>/dev/null)
  cmp -s "$scratch/work/f1000.info" "$scratch/root/f1000.info" || { echo "transfer-bench: small file differs" >&2; exit 1; }
  ours_small=$(min "$ours_small" "$t")
  rm -f "$scratch"/work/*.info
  t=$(wall curl -s -K "$scratch/curl-small.conf")
  curl_small=$(min "$curl_small" "$t")
  rm -f "$scratch"/work/*.info
done

mib=256
printf '%-28s %10s %10s %8s\n' case "ours s" "curl s" ratio
printf '%-28s %10.3f %10.3f %8.2f   (throughput ours/curl; goal >= 0.9; %.0f vs %.0f MiB/s)\n' \
  "256 MiB, one file" "$ours_big" "$curl_big" "$(echo "$curl_big / $ours_big" | bc -l)" \
  "$(echo "$mib / $ours_big" | bc -l)" "$(echo "$mib / $curl_big" | bc -l)"
printf '%-28s %10.3f %10.3f %8.2f   (time ours/curl; goal <= 1.5)\n' \
  "1000 x 768 B, in turn" "$ours_small" "$curl_small" "$(echo "$ours_small / $curl_small" | bc -l)"
