#!/usr/bin/env bash
# The start pass's work in the main window (CheckConnection, GetUpdateInfo,
# then BuildUpdateList) over an index of 1000 entries served by a local
# nginx, timed by list-bench from the start of the probe to the end of the
# list:
#   far:       through a proxy that holds every chunk 50 ms each way, so that
#              a round trip costs 100 ms        (goal: under 2.5 s)
#   far https: the same over HTTPS with HTTP/2, the certificate signed by a
#              test CA that the script makes and passes to the transfer
#              (goal: under 1.5 s)
#   loopback:  straight to nginx, against one curl process fetching the same
#              1001 addresses over one connection (goal: at most 2 times curl)
# Half the entries are installed (a real PE file each), so the pass probes
# too. Wall times, best of RUNS runs each.
#
# Given a Windows build too, the whole command `morvane-update check --json`
# of the Windows build under Wine against the Linux build's, both over the
# same source at loopback and at 100 ms over HTTP/1.1
# (goal: Windows at most 1.5 times Linux at 100 ms). One Wine prefix is made
# and its wineserver kept running before anything is timed, so neither counts;
# the start of each Wine process does count, as it does for a user, and is
# shown alone (`morvane-update.exe --help`) beside the Linux one.
#
#   bench/compare-list.sh [BUILD_DIR [WINDOWS_BUILD_DIR]]
#                                          (default: build; or WIN_BUILD=...)
#
# A build without the window (-DMORVANE_GUI=OFF) has no list-bench: given a
# Windows build, the script then makes the Windows comparison alone, and what
# the Linux command ticks is what both must tick.
#
# Needs: nginx-light, curl, bc, openssl, /usr/bin/python3; wine for Windows.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/local-nginx.sh"
build=${1:-build}
runs=${RUNS:-3}
bench="$build/bench/list/list-bench"
win_build=${2:-${WIN_BUILD:-}}
with_bench=true
if [ ! -x "$bench" ]; then
  [ -n "$win_build" ] || { echo "no $bench: build first" >&2; exit 1; }
  echo "no $bench: the Windows comparison alone" >&2
  with_bench=false
fi
cli="$build/tools/morvane-update/morvane-update"
if [ -n "$win_build" ]; then
  for f in "$cli" "$win_build/tools/morvane-update/morvane-update.exe" /usr/lib/wine/wine64; do
    [ -x "$f" ] || { echo "no $f: build first" >&2; exit 1; }
  done
fi
command -v curl >/dev/null || { echo "curl is missing" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/morvane-bench-XXXXXX")
nginx_pid="" proxy_pid="" tls_nginx_pid="" tls_proxy_pid=""
cleanup() {
  stop_pids $proxy_pid $tls_proxy_pid $nginx_pid $tls_nginx_pid
  [ -z "$win_build" ] || WINEPREFIX="$scratch/prefix" /usr/lib/wine/wineserver64 -k 2>/dev/null || true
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

# The same root over HTTPS with HTTP/2: a test CA and a certificate for
# 127.0.0.1 signed by it, trusted by the transfer alone.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=bench-ca \
  -keyout "$scratch/ca.key" -out "$scratch/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 \
  -keyout "$scratch/tls.key" -out "$scratch/tls.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' >"$scratch/tls.ext"
openssl x509 -req -in "$scratch/tls.csr" -CA "$scratch/ca.pem" -CAkey "$scratch/ca.key" -CAcreateserial \
  -days 2 -extfile "$scratch/tls.ext" -out "$scratch/tls.pem" 2>/dev/null
tls_port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$scratch/tls-tmp"
sed -e "s|listen 127.0.0.1:[0-9]*;|listen 127.0.0.1:$tls_port ssl http2; ssl_certificate $scratch/tls.pem; ssl_certificate_key $scratch/tls.key;|" \
  -e "s|^pid .*|pid $scratch/tls-nginx.pid;|" -e "s|_temp_path $scratch/tmp;|_temp_path $scratch/tls-tmp;|" \
  "$scratch/nginx.conf" >"$scratch/tls-nginx.conf"
/usr/sbin/nginx -p "$scratch/" -c "$scratch/tls-nginx.conf" -e "$scratch/error.log" &
tls_nginx_pid=$!
for _ in $(seq 100); do curl -s -o /dev/null --cacert "$scratch/ca.pem" "https://127.0.0.1:$tls_port/" && break; sleep 0.05; done

# Proxies that make each side a long link away.
delay_proxy() {
  /usr/bin/python3 "$here/list/delay-proxy.py" "$1" 50 >"$scratch/$2" &
  for _ in $(seq 100); do [ -s "$scratch/$2" ] && break; sleep 0.05; done
}
delay_proxy "${port%/}" proxy.port
proxy_pid=$!
delay_proxy "$tls_port" tls-proxy.port
tls_proxy_pid=$!
far="http://127.0.0.1:$(cat "$scratch/proxy.port")/"
far_tls="https://127.0.0.1:$(cat "$scratch/tls-proxy.port")/"
export MORVANE_UPD_CAFILE="$scratch/ca.pem"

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
ours_far="" ours_tls="" ours_near="" curl_near="" ticked=""
$with_bench && for _ in $(seq "$runs"); do
  r=$(pass "$far")
  ours_far=$(min "$ours_far" "${r% *}")
  ticked=${r#* }
  r=$(pass "$far_tls")
  ours_tls=$(min "$ours_tls" "${r% *}")
  [ "${r#* }" = "$ticked" ] || { echo "list-bench: HTTPS ticked ${r#* }, HTTP $ticked" >&2; exit 1; }
  r=$(pass "$url")
  ours_near=$(min "$ours_near" "${r% *}")
  rm -f "$scratch"/work/*
  t=$(wall curl -s -K "$scratch/curl.conf")
  curl_near=$(min "$curl_near" "$t")
  rm -f "$scratch"/work/*
done

$with_bench && {
printf '%-36s %10s %10s %8s\n' case "ours s" "curl s" ratio
printf '%-36s %10.3f %10s %8s   (goal: under 2.5 s; %s of 1000 rows ticked)\n' \
  "1000 entries, 100 ms, HTTP/1.1" "$ours_far" "-" "-" "$ticked"
printf '%-36s %10.3f %10s %8s   (goal: under 1.5 s)\n' \
  "1000 entries, 100 ms, HTTPS HTTP/2" "$ours_tls" "-" "-"
printf '%-36s %10.3f %10.3f %8.2f   (time ours/curl; goal <= 2)\n' \
  "1000 entries, loopback" "$ours_near" "$curl_near" "$(echo "$ours_near / $curl_near" | bc -l)"
}

[ -n "$win_build" ] || exit 0

# The whole command on both systems over the same source and installation
# (which needs TaRoN.exe to count as one); each side has a working folder of
# its own. The Windows one reaches the files through Wine's drive Z:.
: >"$scratch/program/TaRoN.exe"
mkdir -p "$scratch/cli-work" "$scratch/win-work"
cp "$win_build/tools/morvane-update/morvane-update.exe" "$scratch/"
z() { printf 'Z:%s' "${1//\//\\}"; }
export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
/usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
/usr/lib/wine/wineserver64 -w
/usr/lib/wine/wineserver64 -p
/usr/lib/wine/wine64 "$scratch/morvane-update.exe" --help >/dev/null 2>&1

# Runs one side's check against source $2 (the JSON in $scratch/$1.json);
# prints its seconds after checking that it listed every entry and ticked
# what list-bench (or else the first Linux run) ticked.
check_pass() {
  local side=$1 t0 t1 status=0 rows marked
  t0=$(date +%s.%N)
  if [ "$side" = linux ]; then
    MORVANE_UPD_SOURCE=$2 MORVANE_UPD_WORKDIR="$scratch/cli-work" MORVANE_UPD_SETTINGS="$scratch/settings" \
      "$cli" check --json "$scratch/program" >"$scratch/$side.json" 2>"$scratch/$side.err" || status=$?
  else
    MORVANE_UPD_SOURCE=$2 MORVANE_UPD_WORKDIR=$(z "$scratch/win-work") \
      /usr/lib/wine/wine64 "$scratch/morvane-update.exe" check --json "$(z "$scratch/program")" \
      >"$scratch/$side.json" 2>"$scratch/$side.err" || status=$?
  fi
  t1=$(date +%s.%N)
  rows=$(grep -c '"update":' "$scratch/$side.json" || true)
  marked=$(grep -c '"update": true' "$scratch/$side.json" || true)
  [ -n "$ticked" ] || ticked=$marked  # the reference, with no list-bench
  if [ "$status" != 100 ] || [ "$rows" != 1000 ] || [ "$marked" != "$ticked" ]; then
    echo "morvane-update ($side): status $status, $rows rows, $marked ticked (list-bench $ticked)" >&2
    tail -n 5 "$scratch/$side.err" >&2
    exit 1
  fi
  echo "$t1 - $t0" | bc -l
}
# One process start without the network, each side.
start_only() {
  if [ "$1" = linux ]; then wall "$cli" --help; else wall /usr/lib/wine/wine64 "$scratch/morvane-update.exe" --help; fi
}

lin_far="" lin_near="" win_far="" win_near="" lin_start="" win_start=""
for _ in $(seq "$runs"); do
  lin_far=$(min "$lin_far" "$(check_pass linux "$far")")
  [ -n "$ticked" ] || ticked=$(grep -c '"update": true' "$scratch/linux.json" || true)
  win_far=$(min "$win_far" "$(check_pass windows "$far")")
  lin_near=$(min "$lin_near" "$(check_pass linux "$url")")
  win_near=$(min "$win_near" "$(check_pass windows "$url")")
  lin_start=$(min "$lin_start" "$(start_only linux)")
  win_start=$(min "$win_start" "$(start_only windows)")
done

echo
printf '%-36s %10s %10s %8s\n' "morvane-update check --json" "Linux s" "Wine s" ratio
printf '%-36s %10.3f %10.3f %8.2f   (time Windows/Linux; goal <= 1.5)\n' \
  "1000 entries, 100 ms, HTTP/1.1" "$lin_far" "$win_far" "$(echo "$win_far / $lin_far" | bc -l)"
printf '%-36s %10.3f %10.3f %8.2f\n' \
  "1000 entries, loopback" "$lin_near" "$win_near" "$(echo "$win_near / $lin_near" | bc -l)"
printf '%-36s %10.3f %10.3f %8s\n' "process start alone (--help)" "$lin_start" "$win_start" "-"
