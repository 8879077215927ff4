#!/usr/bin/env bash
# What a signed source costs a check with morvane-update, and what the
# descriptor cache saves: a source of 1000 files, published and signed by
# morvane-publish with a key made for the run, served by a local nginx that
# logs every request.
#   unsigned:       no key: the probe, the index and 1000 descriptors
#   signed, first:  an empty descriptor cache: the probe, manifest,
#                   signature, index and 1000 descriptors
#   signed, second: the source unchanged: the probe, manifest, signature and
#                   index only (goal: 3 requests besides the probe)
# Requests are counted in nginx's access log; wall times are the best of
# RUNS runs.
#
#   bench/compare-signed-check.sh [BUILD_DIR]      (default: build)
#
# Needs: nginx-light, curl, bc, /usr/bin/python3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/local-nginx.sh"
build=${1:-build}
runs=${RUNS:-3}
publish="$build/tools/morvane-publish/morvane-publish"
update="$build/tools/morvane-update/morvane-update"
for exe in "$publish" "$update"; do [ -x "$exe" ] || { echo "no $exe: build first" >&2; exit 1; }; done

scratch_with_nginx product program

# The product: 1000 small files; the installation: TaRoN.exe alone.
/usr/bin/python3 - "$scratch" <<'PY'
import os, sys
scratch = sys.argv[1]
for i in range(1000):
    with open(os.path.join(scratch, "product", "f%04d.dll" % i), "wb") as f:
        f.write(b"MZ file %d\n" % i)
open(os.path.join(scratch, "program", "TaRoN.exe"), "wb").write(b"MZ")
PY
MORVANE_SIGN_PASSWORD= "$publish" --new-key "$scratch/keys" >/dev/null
"$publish" "$scratch/product" "$scratch/root" --store --sign "$scratch/keys/morvane-source.key" --serial 1 >/dev/null
key=$(tail -n 1 "$scratch/keys/morvane-source.pub")

nginx_access_log="$scratch/access.log"
start_local_nginx

export MORVANE_UPD_SOURCE="$url" MORVANE_UPD_WORKDIR="$scratch/work" XDG_CACHE_HOME="$scratch/cache"
export MORVANE_UPD_SETTINGS="$scratch/settings.conf" WINEPREFIX="$scratch/wine" DISPLAY=:9999

requests() { wc -l <"$scratch/access.log"; }
# One check; prints its seconds and its requests.
check() {
  local before t0 t1 t after
  before=$(requests)
  t0=$(date +%s.%N)
  check_once || { echo "morvane-update check failed" >&2; exit 1; }
  t1=$(date +%s.%N)
  t=$(echo "$t1 - $t0" | bc -l)
  sleep 0.2  # nginx logs after it answered
  after=$(requests)
  echo "$t $((after - before))"
}
# Status 100: updates wait (all 1000 do).
check_once() { "$update" check "$scratch/program" >/dev/null 2>&1 || [ $? = 100 ]; }

plain="" first="" second=""
for _ in $(seq "$runs"); do
  r=$(MORVANE_UPD_PUBLIC_KEY= check)
  plain=$(min "$plain" "${r% *}")
  plain_n=${r#* }
  rm -rf "$scratch/cache"
  r=$(MORVANE_UPD_PUBLIC_KEY="$key" check)
  first=$(min "$first" "${r% *}")
  first_n=${r#* }
  r=$(MORVANE_UPD_PUBLIC_KEY="$key" check)
  second=$(min "$second" "${r% *}")
  second_n=${r#* }
  [ "$first_n" = 1004 ] && [ "$second_n" = 4 ] || { echo "requests: first $first_n, second $second_n" >&2; exit 1; }
done

printf '%-32s %10s %10s\n' case seconds requests
printf '%-32s %10.3f %10s\n' "1000 files, unsigned" "$plain" "$plain_n"
printf '%-32s %10.3f %10s\n' "1000 files, signed, first" "$first" "$first_n"
printf '%-32s %10.3f %10s   (goal: 3 besides the probe)\n' "1000 files, signed, second" "$second" "$second_n"
printf 'second/first: time %.3f, requests %.4f\n' "$(echo "$second / $first" | bc -l)" \
  "$(echo "$second_n / $first_n" | bc -l)"
