#!/usr/bin/env python3
"""A loopback server for checking the launcher's HTTP client with httpcheck (e.g. the WinHTTP build under
Wine). Usage: check_server.py PORT FOLDER

  GET  /files/NAME        the file FOLDER/NAME (HEAD too)
  PUT  /upload            reads the body (Content-Length), answers "got N bytes sha256 H"
  GET  /redirect/N        N redirects, then the text "arrived"
  GET  /to-https          redirects to https://127.0.0.1:1/ (a refused downgrade test needs the reverse)
  GET  /stall             states 1 MiB, sends 64 KiB, then stays silent for 30 s
  GET  /trickle           sends 20 bytes, one every 100 ms
  GET  /drop              states 100000 bytes, sends 1000, closes
  GET  /drop-chunked      chunked: one 1000-byte chunk, then closes without the last chunk
  GET  /drop-header       sends half a header line, closes
  GET  /silent            reads the request, never answers (30 s)
"""
import hashlib
import os
import socketserver
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    folder = "."

    def log_message(self, fmt, *args):
        sys.stderr.write("server: %s %s\n" % (self.command, self.path))

    def raw(self, data):
        self.wfile.write(data)
        self.wfile.flush()

    def reply(self, status, body, extra=()):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.raw(body)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        p = self.path
        if p.startswith("/files/"):
            name = os.path.basename(p[len("/files/"):])
            try:
                with open(os.path.join(self.folder, name), "rb") as f:
                    data = f.read()
            except OSError:
                return self.reply(404, b"no such file")
            return self.reply(200, data)
        if p.startswith("/redirect/"):
            n = int(p[len("/redirect/"):])
            if n == 0:
                return self.reply(200, b"arrived")
            return self.reply(302, b"", [("Location", "/redirect/%d" % (n - 1))])
        if p == "/to-https":
            return self.reply(302, b"", [("Location", "https://127.0.0.1:1/")])
        if p == "/stall":
            self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n" + b"s" * 65536)
            time.sleep(30)
            return
        if p == "/trickle":
            self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n")
            for _ in range(20):
                time.sleep(0.1)
                self.raw(b"t")
            return
        if p == "/drop":
            self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + b"d" * 1000)
            self.close_connection = True
            return
        if p == "/drop-chunked":
            self.raw(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n" + b"c" * 1000 + b"\r\n")
            self.close_connection = True
            return
        if p == "/drop-header":
            self.raw(b"HTTP/1.1 200 OK\r\nContent-Len")
            self.close_connection = True
            return
        if p == "/silent":
            time.sleep(30)
            return
        self.reply(404, b"unknown path")

    def do_PUT(self):
        n = int(self.headers.get("Content-Length", "0"))
        h = hashlib.sha256()
        got = 0
        while got < n:
            chunk = self.rfile.read(min(1 << 20, n - got))
            if not chunk:
                break
            h.update(chunk)
            got += len(chunk)
        self.reply(200, ("got %d bytes sha256 %s type %s" % (got, h.hexdigest(), self.headers.get("Content-Type"))).encode())


if __name__ == "__main__":
    Handler.folder = sys.argv[2]
    ThreadingHTTPServer.daemon_threads = True
    ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
