#!/usr/bin/python3
"""An update source over HTTP/2 (TLS, h2 only) with faults no real server shows.

Serves the files of --root. Files named with --malformed get an answer whose
status does not parse, every time they are asked for; --oversized ones a head
so large that the client drops the whole connection over it; --reset ones get
their stream reset. With --goaway-after N each connection answers N requests, begins the
answers to the requests that came with them, then sends GOAWAY and hangs up. Prints its port on the first line of standard
output, then serves until it is killed.
"""
import argparse
import os
import socket
import ssl
import sys
import threading
from urllib.parse import unquote

import h2.config
import h2.connection
import h2.errors
import h2.events
import h2.settings


def is_fault(name, args):
    return name in args.malformed or name in args.oversized or name in args.reset


def send_fault(conn, stream_id, name, args):
    if name in args.malformed:
        conn.send_headers(stream_id, [(b':status', b'2x0'), (b'content-length', b'5')])
        conn.send_data(stream_id, b'bogus', end_stream=True)
    elif name in args.oversized:
        # 240 KB of head: the client gives up the whole connection over it.
        padding = [(b'x-pad-%d' % i, b'y' * 4000) for i in range(60)]
        conn.send_headers(stream_id, [(b':status', b'200'), (b'content-length', b'5')] + padding)
        conn.send_data(stream_id, b'bogus', end_stream=True)
    else:
        conn.reset_stream(stream_id, h2.errors.ErrorCodes.INTERNAL_ERROR)


def send_head(conn, stream_id, name, args):
    """Sends the head of a file's answer; returns its body, still to send."""
    path = os.path.join(args.root, name)
    if '/' in name or not os.path.isfile(path):
        conn.send_headers(stream_id, [(b':status', b'404'), (b'content-length', b'0')], end_stream=True)
        return b''
    with open(path, 'rb') as f:
        body = f.read()
    conn.send_headers(stream_id, [(b':status', b'200'), (b'content-length', str(len(body)).encode())],
                      end_stream=not body)
    return body


def send_body(conn, stream_id, body):
    # Files here are small; larger than a frame they are sent in pieces.
    size = conn.max_outbound_frame_size
    for at in range(0, len(body), size):
        conn.send_data(stream_id, body[at:at + size], end_stream=at + size >= len(body))


def answer_batch(conn, requests, args):
    """Answers the requests that came in one read: every head first, then the
    faults, then the bodies, so that a fault that ends the connection finds
    the other answers begun (and so not simply sent again by the client)."""
    bodies = []
    for stream_id, name in requests:
        if not is_fault(name, args):
            bodies.append((stream_id, send_head(conn, stream_id, name, args)))
    for stream_id, name in requests:
        if is_fault(name, args):
            send_fault(conn, stream_id, name, args)
    for stream_id, body in bodies:
        if body:
            send_body(conn, stream_id, body)


def serve(raw, context, args):
    try:
        sock = context.wrap_socket(raw, server_side=True)
    except (ssl.SSLError, OSError):
        raw.close()
        return
    config = h2.config.H2Configuration(client_side=False, validate_outbound_headers=False,
                                       normalize_outbound_headers=False)
    conn = h2.connection.H2Connection(config=config)
    # Room for every stream the client opens, as a busy real server gives.
    conn.local_settings = h2.settings.Settings(
        client=False, initial_values={h2.settings.SettingCodes.MAX_CONCURRENT_STREAMS: 1000})
    conn.initiate_connection()
    conn.increment_flow_control_window(1 << 24)
    sock.sendall(conn.data_to_send())
    answered = 0
    going = False
    try:
        while True:
            data = sock.recv(65536)
            if not data:
                break
            requests = []
            for event in conn.receive_data(data):
                if not isinstance(event, h2.events.RequestReceived):
                    continue
                headers = dict(event.headers)
                name = unquote(headers[b':path'].decode('latin-1').split('?')[0].lstrip('/'))
                if args.goaway_after and answered >= args.goaway_after:
                    # Past the limit an answer begins but never ends, so
                    # that the client may not simply send the request again.
                    conn.send_headers(event.stream_id, [(b':status', b'200'), (b'content-length', b'100')])
                    going = True
                    continue
                requests.append((event.stream_id, name))
                answered += 1
            answer_batch(conn, requests, args)
            if going:
                conn.close_connection(last_stream_id=conn.highest_inbound_stream_id)
                sock.sendall(conn.data_to_send())
                return
            sock.sendall(conn.data_to_send())
    except Exception:  # a client that went away, or a protocol error: this connection ends
        pass
    finally:
        sock.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--root', required=True)
    parser.add_argument('--cert', required=True)
    parser.add_argument('--key', required=True)
    parser.add_argument('--malformed', action='append', default=[])
    parser.add_argument('--oversized', action='append', default=[])
    parser.add_argument('--reset', action='append', default=[])
    parser.add_argument('--goaway-after', type=int, default=0)
    args = parser.parse_args()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    context.set_alpn_protocols(['h2'])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(('127.0.0.1', 0))
    listener.listen(256)
    print(listener.getsockname()[1], flush=True)
    while True:
        raw, _ = listener.accept()
        threading.Thread(target=serve, args=(raw, context, args), daemon=True).start()


if __name__ == '__main__':
    sys.exit(main())
