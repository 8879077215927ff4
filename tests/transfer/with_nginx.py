#!/usr/bin/python3
"""Runs a Windows test program under Wine against a real nginx on 127.0.0.1.

The program cannot start nginx from within Wine, so this starts one (in the
foreground, as one process, in a temporary folder of its own) with three
servers: plain HTTP, HTTPS with a certificate for "localhost" that the test
adds to the prefix's trusted roots, and HTTPS with a certificate no one
trusts; beside it, a server that stalls or drops an answer halfway. It tells
the program where they are in environment variables, which Wine passes
through, runs the command given (the emulator and the program), stops the
servers and ends with the program's exit status.

    with_nginx.py cmake/wine-run transfer_tests.exe [arguments...]
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

NGINX = "/usr/sbin/nginx"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


def certificate(folder, name, host):
    cert, key = os.path.join(folder, name + ".pem"), os.path.join(folder, name + ".key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "2", "-subj", "/CN=" + host, "-addext",
                    "subjectAltName=DNS:" + host + ",IP:127.0.0.1", "-keyout", key, "-out", cert],
                   check=True, stderr=subprocess.DEVNULL)
    der = os.path.join(folder, name + ".der")
    subprocess.run(["openssl", "x509", "-in", cert, "-outform", "der", "-out", der], check=True)
    return cert, key, der


def listen(port, tls):
    # Wine looks "localhost" up as the system does, which may give ::1 first.
    hosts = ["127.0.0.1"] + (["[::1]"] if ipv6_loopback() else [])
    return "".join("    listen %s:%d%s;\n" % (h, port, " ssl" if tls else "") for h in hosts)


def config(folder, ports, trusted, untrusted):
    http, tls, other = ports
    plain = "http://127.0.0.1:%d" % http
    root = os.path.join(folder, "root")
    # The same log line as the Linux tests' nginx, field by field.
    return f"""daemon off;
master_process off;
worker_processes 1;
pid {folder}/nginx.pid;
error_log {folder}/error.log warn;
events {{ worker_connections 1024; }}
http {{
  default_type application/octet-stream;
  log_format morvane '$request\\t$status\\t$http_range\\t$http_user_agent\\t$http_accept\\t$connection\\t$body_bytes_sent';
  access_log {folder}/access.log morvane;
  client_body_temp_path {folder}/tmp;
  proxy_temp_path {folder}/tmp;
  fastcgi_temp_path {folder}/tmp;
  uwsgi_temp_path {folder}/tmp;
  scgi_temp_path {folder}/tmp;
  keepalive_requests 100000;
  keepalive_timeout 60s;
  root {root};
  server {{
{listen(http, False)}
    location = /old.trn {{ return 301 {plain}/new.trn; }}
    location ~ ^/loop(\\d+)$ {{ return 302 {plain}/loop$1x; }}
    location = /ftp.trn {{ return 301 ftp://127.0.0.1/new.trn; }}
    # Five steps, some of them relative.
    absolute_redirect off;
    location = /five.trn {{ return 302 /r4; }}
    location = /r4 {{ return 302 r3; }}
    location = /r3 {{ return 302 {plain}/r2; }}
    location = /r2 {{ return 302 /r1; }}
    location = /r1 {{ return 302 /new.trn; }}
    # A whole file comes slowly after its first 64 KiB, a range at full speed.
    location /slow/ {{
      alias {root}/;
      set $rate 0;
      if ($http_range = "") {{ set $rate 16k; }}
      limit_rate_after 64k;
      limit_rate $rate;
    }}
    # The head and a little of the body at once, the rest at 200 bytes/s.
    location /trickle/ {{ alias {root}/; limit_rate_after 400; limit_rate 200; }}
  }}
  server {{
{listen(tls, True)}
    ssl_certificate {trusted[0]};
    ssl_certificate_key {trusted[1]};
    location = /down.trn {{ return 301 {plain}/new.trn; }}
    location = /up.trn {{ return 301 https://localhost:{tls}/new.trn; }}
  }}
  server {{
{listen(other, True)}
    ssl_certificate {untrusted[0]};
    ssl_certificate_key {untrusted[1]};
  }}
}}
"""


class FaultyServer:
    """The faults no real server shows on purpose, by the path asked for:
    /stall/... sends the head and ten bytes of a 1000-byte body, then nothing
    more until the client hangs up; /drop/... sends the head and 400 bytes
    of 1000 and closes the connection, and the rest (a 206) to a request for
    bytes 400 on with If-Range "v1"."""

    BODY = bytes(ord("a") + i % 23 for i in range(1000))

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.answer, args=(conn,), daemon=True).start()

    def answer(self, conn):
        with conn:
            head = b""
            while b"\r\n\r\n" not in head:
                data = conn.recv(4096)
                if not data:
                    return
                head += data
            if head.startswith(b"GET /stall/"):
                conn.sendall(b'HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nETag: "t"\r\n\r\n' + self.BODY[:10])
                while conn.recv(4096):
                    pass
            elif b"\r\nRange: bytes=400-\r\n" in head and b'\r\nIf-Range: "v1"\r\n' in head:
                conn.sendall(b"HTTP/1.1 206 Partial Content\r\nContent-Length: 600\r\n"
                             b"Content-Range: bytes 400-999/1000\r\n\r\n" + self.BODY[400:])
            else:
                conn.sendall(b'HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nETag: "v1"\r\n\r\n' + self.BODY[:400])

    def close(self):
        self.listener.close()


def answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def main(command):
    folder = tempfile.mkdtemp(prefix="morvane-nginx-")
    nginx = None
    faulty = FaultyServer()
    try:
        os.makedirs(os.path.join(folder, "root"))
        os.makedirs(os.path.join(folder, "tmp"))
        trusted = certificate(folder, "trusted", "localhost")
        untrusted = certificate(folder, "untrusted", "localhost")
        # Another process may take a port between the look and the start.
        for attempt in range(5):
            ports = [free_port() for _ in range(3)]
            closed = free_port()
            if len(set(ports + [closed])) < 4:
                continue
            with open(os.path.join(folder, "nginx.conf"), "w") as f:
                f.write(config(folder, ports, trusted, untrusted))
            nginx = subprocess.Popen([NGINX, "-p", folder + "/", "-c", folder + "/nginx.conf", "-e",
                                      folder + "/error.log"], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 10
            while nginx.poll() is None and not all(answers(p) for p in ports) and time.monotonic() < deadline:
                time.sleep(0.01)
            if nginx.poll() is None and all(answers(p) for p in ports):
                break
            if nginx.poll() is None:
                nginx.kill()
            nginx.wait()
            nginx = None
        if nginx is None:
            with open(os.path.join(folder, "error.log")) as log:
                sys.stderr.write("nginx did not start:\n" + log.read())
            return 1
        http, tls, other = ports
        env = dict(os.environ,
                   MORVANE_NGINX_URL="http://127.0.0.1:%d/" % http,
                   MORVANE_NGINX_TLS_URL="https://localhost:%d/" % tls,
                   MORVANE_NGINX_UNTRUSTED_URL="https://localhost:%d/" % other,
                   MORVANE_NGINX_ROOT="Z:" + os.path.join(folder, "root"),
                   MORVANE_NGINX_LOG="Z:" + os.path.join(folder, "access.log"),
                   MORVANE_NGINX_CA="Z:" + trusted[2],
                   MORVANE_CLOSED_URL="http://127.0.0.1:%d/" % closed,
                   MORVANE_FAULTY_URL="http://127.0.0.1:%d/" % faulty.port)
        return subprocess.run(command, env=env).returncode
    finally:
        faulty.close()
        if nginx is not None:
            nginx.send_signal(signal.SIGTERM)
            try:
                nginx.wait(timeout=5)
            except subprocess.TimeoutExpired:
                nginx.kill()
                nginx.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
