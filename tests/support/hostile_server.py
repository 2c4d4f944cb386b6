#!/usr/bin/env python3
"""A misbehaving HTTPS file server for the catalog's fault tests and the fault-injection run.

    hostile_server.py --cert server.pem --key server.key --root DIR

prints "port <n>" on its first line, then serves the files under DIR over HTTPS on
127.0.0.1. A file behaves well (Range, If-Range, ETag, Last-Modified, 416 past the end)
unless a file "<path>.mode" beside it names a fault; the mode file is read at every request,
so a test can change the behaviour between two attempts:

    endless          200 without Content-Length: the file, then zeros until the client goes
                     (or 64 MiB have gone)
    liar             200 announcing 2 GiB, then the file and zeros
    cut:N            200 without Content-Length, N bytes, then the connection closes
    cutlen:N         200 (or 206) with the true Content-Length, N bytes, then it closes
    gzip             the file gzip-encoded (Content-Encoding: gzip), whatever was asked
    range-no-cr      a range request gets 206 without Content-Range and the whole file
    wrong-start:K    a range request gets 206 whose part starts K bytes before the asked one
    drip:S           the true head, then one byte every S seconds
    slow:B           the file at about B bytes per second (Range honoured)
    reset:N          N bytes, then a TCP reset
    status:C         status C with an empty body

Each request is logged on stderr ("GET /x range=bytes=5- if-range=...").
"""

import argparse
import email.utils
import gzip
import http.server
import os
import socket
import ssl
import struct
import sys
import time

CHUNK = 64 * 1024
# An "endless" body ends after this much, so a client that never stops cannot fill the disk.
ENDLESS_CAP = 64 * 1024 * 1024


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "hostile"

    def log_message(self, fmt, *args):  # quiet; the request line is logged below
        pass

    def _mode(self, path):
        try:
            with open(path + ".mode", "r", encoding="utf-8") as f:
                return f.read().strip()
        except OSError:
            return ""

    def _local(self):
        from urllib.parse import unquote, urlsplit
        rel = unquote(urlsplit(self.path).path).lstrip("/")
        full = os.path.realpath(os.path.join(self.server.root, rel))
        if not full.startswith(self.server.root + os.sep):
            return None
        return full

    def _validator(self, st):
        return '"%x-%x"' % (st.st_size, st.st_mtime_ns)

    def _send_bytes(self, data, rate=None):
        view = memoryview(data)
        step = CHUNK if rate is None else max(1, int(rate / 10))
        for i in range(0, len(view), step):
            self.wfile.write(view[i:i + step])
            if rate is not None:
                self.wfile.flush()
                time.sleep(step / rate)

    def _close_now(self, reset=False):
        self.close_connection = True
        try:
            self.wfile.flush()
        except OSError:
            pass
        if reset:
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        try:
            self.connection.close()
        except OSError:
            pass

    def do_HEAD(self):
        self._serve(head=True)

    def do_GET(self):
        self._serve(head=False)

    def _serve(self, head):
        rng = self.headers.get("Range")
        if_range = self.headers.get("If-Range")
        sys.stderr.write("%s %s range=%s if-range=%s\n" % (self.command, self.path, rng, if_range))
        sys.stderr.flush()
        path = self._local()
        if path is None or not os.path.isfile(path):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        mode = self._mode(path)
        name, _, arg = mode.partition(":")
        with open(path, "rb") as f:
            data = f.read()
        st = os.stat(path)
        validator = self._validator(st)
        modified = email.utils.formatdate(st.st_mtime, usegmt=True)
        size = len(data)

        if name == "status":
            self.send_response(int(arg))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return

        start = 0
        partial = False
        if rng and rng.startswith("bytes=") and rng.endswith("-"):
            try:
                start = int(rng[6:-1])
                partial = True
            except ValueError:
                start = 0
            if if_range is not None and if_range != validator and if_range != modified:
                start, partial = 0, False

        if name == "gzip":
            body = gzip.compress(data)
            self.send_response(200)
            self.send_header("Content-Encoding", "gzip")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("ETag", validator)
            self.end_headers()
            if not head:
                self._send_bytes(body)
            return
        if name in ("endless", "liar"):
            self.send_response(200)
            if name == "liar":
                self.send_header("Content-Length", str(2 * 1024 ** 3))
            else:
                self.send_header("Connection", "close")
            self.end_headers()
            if head:
                return
            try:
                self._send_bytes(data)
                zeros = bytes(CHUNK)
                sent = 0
                deadline = time.time() + 60
                while time.time() < deadline and sent < ENDLESS_CAP:
                    self.wfile.write(zeros)
                    sent += len(zeros)
            except OSError:
                pass
            self._close_now()
            return
        if name == "cut":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            if not head:
                self._send_bytes(data[:int(arg)])
            self._close_now()
            return
        if partial and name == "range-no-cr":
            self.send_response(206)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            if not head:
                self._send_bytes(data)
            return
        if partial and name == "wrong-start":
            first = max(0, start - int(arg))
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, size - 1, size))
            self.send_header("Content-Length", str(size - first))
            self.end_headers()
            if not head:
                self._send_bytes(data[first:])
            return
        if partial and start >= size:
            self.send_response(416)
            self.send_header("Content-Range", "bytes */%d" % size)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return

        body = data[start:] if partial else data
        self.send_response(206 if partial else 200)
        if partial:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))
        self.send_header("Content-Length", str(len(body)))
        self.send_header("ETag", validator)
        self.send_header("Last-Modified", modified)
        self.send_header("Accept-Ranges", "bytes")
        self.end_headers()
        if head:
            return
        try:
            if name == "cutlen":
                self._send_bytes(body[:int(arg)])
                self._close_now()
            elif name == "reset":
                self._send_bytes(body[:int(arg)])
                self._close_now(reset=True)
            elif name == "drip":
                for i in range(len(body)):
                    self.wfile.write(body[i:i + 1])
                    self.wfile.flush()
                    time.sleep(float(arg))
            elif name == "slow":
                self._send_bytes(body, rate=float(arg))
            else:
                self._send_bytes(body)
        except OSError:
            self.close_connection = True


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # a client that hangs up mid-body is expected here


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, default=0)
    options = parser.parse_args()
    server = Server(("127.0.0.1", options.port), Handler)
    server.root = os.path.realpath(options.root)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
