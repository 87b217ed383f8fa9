#!/usr/bin/python3
"""A loopback TSA for the HTTP time-stamp client tests: `openssl ts -reply`
behind http.server. Usage: tsa_server.py PORT FIXTURE_DIR

The path picks the answer: /ok, /ct?TYPE (the reply under Content-Type TYPE,
none when TYPE is empty), /status500, /b64 (Base64 text), /replay (an old
reply with another nonce), /notoken (granted, no token), /refusedtoken
(rejection carrying an old token), /half (Content-Length announced, half of
the body, then a reset), /resetafter (the whole body, then a reset), /big
(5 MiB). GET /count answers the number of POSTs seen."""
import base64
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, HTTPServer

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from der_tlv import tlv  # noqa: E402

PORT, FIXTURES = int(sys.argv[1]), sys.argv[2]
posts = 0
serial = [0x100]


def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


def reply_for(query):
    with tempfile.TemporaryDirectory() as work:
        q, s, out = (os.path.join(work, n) for n in ("q.tsq", "serial", "r.tsr"))
        open(q, "wb").write(query)
        serial[0] += 1
        open(s, "w").write("%04X\n" % serial[0])
        subprocess.run(["openssl", "ts", "-reply", "-config", "tsa.cnf", "-section", "tsa_full", "-queryfile", q,
                        "-out", out], cwd=FIXTURES, check=True, stderr=subprocess.DEVNULL,
                       env=dict(os.environ, TSA_SERIAL=s))
        return open(out, "rb").read()


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send(self, body, ctype="application/timestamp-reply", status=200, length=None):
        self.send_response(status)
        if ctype:
            self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def reset(self):
        time.sleep(0.2)  # let the client take what was sent before the reset
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.connection.close()

    def do_GET(self):
        self.send(str(posts).encode(), "text/plain")

    def do_POST(self):
        global posts
        posts += 1
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        url = urllib.parse.urlsplit(self.path)
        path = url.path
        if path == "/status500":
            return self.send(b"busy", "text/plain", 500)
        if path == "/replay":
            return self.send(fixture("reply_nonce.tsr"))
        if path == "/notoken":
            return self.send(tlv(0x30, tlv(0x30, tlv(0x02, b"\x00"))))
        if path == "/refusedtoken":
            return self.send(tlv(0x30, tlv(0x30, tlv(0x02, b"\x02")) + fixture("token_nonce.der")))
        if path == "/big":
            return self.send(b"\x30" * (5 << 20))
        body = reply_for(query)
        if path == "/ct":
            return self.send(body, urllib.parse.unquote(url.query))
        if path == "/b64":
            return self.send(base64.b64encode(body))
        if path == "/half":
            self.send(body[:len(body) // 2], length=len(body))
            return self.reset()
        if path == "/resetafter":
            self.send(body)
            return self.reset()
        self.send(body)


HTTPServer(("127.0.0.1", PORT), Handler).serve_forever()
