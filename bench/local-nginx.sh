# Sourced by the comparison scripts: a local nginx serving $scratch/root, and
# the timing helpers. Needs $scratch (with root/ and tmp/); sets $url and
# $nginx_pid. The caller stops nginx (stop_pids) in its exit trap. With
# $nginx_access_log set to a file, nginx logs one line per request there.

start_local_nginx() {
  local port
  port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  cat >"$scratch/nginx.conf" <<CONF
daemon off;
master_process off;
pid $scratch/nginx.pid;
error_log $scratch/error.log warn;
events { worker_connections 1024; }
http {
  access_log ${nginx_access_log:-off};
  default_type application/octet-stream;
  sendfile on;
  keepalive_requests 100000;
  client_body_temp_path $scratch/tmp;
  proxy_temp_path $scratch/tmp;
  fastcgi_temp_path $scratch/tmp;
  uwsgi_temp_path $scratch/tmp;
  scgi_temp_path $scratch/tmp;
  server { listen 127.0.0.1:$port; root $scratch/root; }
}
CONF
  /usr/sbin/nginx -p "$scratch/" -c "$scratch/nginx.conf" -e "$scratch/error.log" &
  nginx_pid=$!
  url="http://127.0.0.1:$port/"
  for _ in $(seq 100); do curl -s -o /dev/null "$url" && break; sleep 0.05; done
}

# Makes $scratch with root/, work/, tmp/ and the folders named, and removes
# it with the local nginx when the script exits.
scratch_with_nginx() {
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/morvane-bench-XXXXXX")
  nginx_pid=""
  trap 'stop_pids $nginx_pid; rm -rf "$scratch"' EXIT
  mkdir -p "$scratch/root" "$scratch/work" "$scratch/tmp"
  local sub
  for sub in "$@"; do mkdir -p "$scratch/$sub"; done
}

# Stops the given processes and waits for them; never fails.
stop_pids() {
  local pid
  for pid in "$@"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}

# curl's config for the names of file $1 (one a line) from $url into
# $scratch/work: one process, one connection.
curl_config() {
  while read -r n; do printf 'url = "%s%s"\noutput = "%s/work/%s"\n' "$url" "$n" "$scratch" "$n"; done <"$1"
}

# Wall time of a command, in seconds.
wall() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}

# The smaller of two times; an empty first one counts as none.
min() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc -l)" = 1 ]; then echo "$2"; else echo "$1"; fi; }
