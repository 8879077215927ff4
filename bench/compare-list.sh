#!/usr/bin/env bash
# One list pass of the main window (GetUpdateInfo, then BuildUpdateList) over
# an index of 1000 entries served by a local nginx, timed by list-bench from
# the start of the first to the end of the second:
#   far:      through a proxy that holds every chunk 50 ms each way, so that a
#             round trip costs 100 ms           (goal: under 3 s)
#   loopback: straight to nginx, against one curl process fetching the same
#             1001 addresses over one connection (goal: at most 2 times curl)
# Half the entries are installed (a real PE file each), so the pass probes
# too. Wall times, best of RUNS runs each.
#
#   bench/compare-list.sh [BUILD_DIR]      (default: build)
#
# Needs: nginx-light, curl, bc, /usr/bin/python3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/local-nginx.sh"
build=${1:-build}
runs=${RUNS:-3}
bench="$build/bench/list/list-bench"
[ -x "$bench" ] || { echo "no $bench: build first" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is missing" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/morvane-bench-XXXXXX")
nginx_pid="" proxy_pid=""
cleanup() {
  stop_pids $proxy_pid $nginx_pid
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$scratch/root" "$scratch/work" "$scratch/tmp" "$scratch/program"

# The source: an index, one descriptor per entry; the installation: every
# second entry, as a copy of a real DLL, half of them older than the server.
/usr/bin/python3 - "$scratch" "$here/../tests/data/catalogue/polish64.dll" <<'PY'
import os, shutil, sys, time
scratch, dll = sys.argv[1], sys.argv[2]
def field(text):
    b = text.encode("cp1250")
    return bytes([len(b)]) + b + b"\0" * (255 - len(b))
names = ["f%04d.dll" % i for i in range(1000)]
with open(os.path.join(scratch, "root", "MorvaneUpd.info"), "wb") as f:
    f.write("".join(n + "\r\n" for n in names).encode("cp1250"))
for i, n in enumerate(names):
    stem = n[: n.index(".") + 1]
    with open(os.path.join(scratch, "root", stem + "info"), "wb") as f:
        f.write(field("") + field("2.5.0.%d" % (17 + i % 3)) + field("2005-03-01 14:25"))
    if i % 2 == 0:
        target = os.path.join(scratch, "program", n)
        shutil.copyfile(dll, target)
        t = time.mktime((2005, 3, 1 + (i // 2) % 2, 10, 0, 0, 0, 0, -1))
        os.utime(target, (t, t))
PY
{ echo MorvaneUpd.info; sed 's/\.dll\r$/.info/' "$scratch/root/MorvaneUpd.info"; } >"$scratch/names"

start_local_nginx
port=${url#http://127.0.0.1:}
/usr/bin/python3 "$here/list/delay-proxy.py" "${port%/}" 50 >"$scratch/proxy.port" &
proxy_pid=$!
for _ in $(seq 100); do [ -s "$scratch/proxy.port" ] && break; sleep 0.05; done
far="http://127.0.0.1:$(cat "$scratch/proxy.port")/"

# curl's config for the same 1001 addresses: one process, one connection.
curl_config "$scratch/names" >"$scratch/curl.conf"

# Runs list-bench and checks that it saw every row; prints its seconds.
pass() {
  local out
  out=$("$bench" "$1" "$scratch/work" "$scratch/program/" 2>/dev/null)
  set -- $out
  [ "$2" = 1000 ] || { echo "list-bench: $2 rows, not 1000" >&2; exit 1; }
  cmp -s "$scratch/work/f0999.info" "$scratch/root/f0999.info" || { echo "list-bench: descriptor differs" >&2; exit 1; }
  echo "$1 $3"
}

export QT_QPA_PLATFORM=offscreen
ours_far="" ours_near="" curl_near="" ticked=""
for _ in $(seq "$runs"); do
  r=$(pass "$far")
  ours_far=$(min "$ours_far" "${r% *}")
  ticked=${r#* }
  r=$(pass "$url")
  ours_near=$(min "$ours_near" "${r% *}")
  rm -f "$scratch"/work/*
  t=$(wall curl -s -K "$scratch/curl.conf")
  curl_near=$(min "$curl_near" "$t")
  rm -f "$scratch"/work/*
done

printf '%-36s %10s %10s %8s\n' case "ours s" "curl s" ratio
printf '%-36s %10.3f %10s %8s   (goal: under 3 s; %s of 1000 rows ticked)\n' \
  "1000 entries, 100 ms round trip" "$ours_far" "-" "-" "$ticked"
printf '%-36s %10.3f %10.3f %8.2f   (time ours/curl; goal <= 2)\n' \
  "1000 entries, loopback" "$ours_near" "$curl_near" "$(echo "$ours_near / $curl_near" | bc -l)"
