# Sourced by the scripts that serve an update source from a folder.
# nginx_start ROOT: runs nginx in the foreground of a child process on
# 127.0.0.1 on a free port, with a configuration of its own under a temporary
# folder; sets NGINX_PORT and NGINX_URL (ending with "/"). nginx_stop ends it
# (call it from an EXIT trap).

nginx_free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

nginx_start() {
  local root
  root=$(cd "$1" && pwd)
  NGINX_DIR=$(mktemp -d)
  NGINX_PORT=$(nginx_free_port)
  NGINX_URL="http://127.0.0.1:$NGINX_PORT/"
  mkdir -p "$NGINX_DIR/tmp"
  cat > "$NGINX_DIR/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $NGINX_DIR/nginx.pid;
error_log $NGINX_DIR/error.log;
events { worker_connections 64; }
http {
  access_log $NGINX_DIR/access.log;
  client_body_temp_path $NGINX_DIR/tmp;
  proxy_temp_path $NGINX_DIR/tmp;
  fastcgi_temp_path $NGINX_DIR/tmp;
  uwsgi_temp_path $NGINX_DIR/tmp;
  scgi_temp_path $NGINX_DIR/tmp;
  types { text/html html; }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $root;
  }
}
CONF
  /usr/sbin/nginx -e "$NGINX_DIR/error.log" -c "$NGINX_DIR/nginx.conf" &
  NGINX_PID=$!
  local i
  for i in $(seq 100); do
    if /usr/bin/python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $NGINX_PORT), 0.2)" 2>/dev/null; then
      return 0
    fi
    sleep 0.05
  done
  echo "nginx did not start:" >&2
  cat "$NGINX_DIR/error.log" >&2
  return 1
}

nginx_stop() {
  if [ -n "${NGINX_PID:-}" ]; then
    kill "$NGINX_PID" 2>/dev/null || true
    wait "$NGINX_PID" 2>/dev/null || true
    NGINX_PID=
  fi
  [ -z "${NGINX_DIR:-}" ] || rm -rf "$NGINX_DIR"
}
