#!/usr/bin/python3
"""Serves the files of a folder on 127.0.0.1 for the retrieval tests.
Usage: file_server.py PORT DIR [CERT KEY]  (with CERT and KEY: over TLS)

/NAME?type=T   the file under Content-Type T (application/octet-stream;
               "none" sends no Content-Type)
/half/NAME     Content-Length of the whole file, half of it, then a reset
/big           a 65 MiB body of zeros
/empty         204 without a body
/hits          how many other requests came so far
/conns         how many connections were accepted so far (this one too)
POST /ocsp     `openssl ocsp` answers from DIR/index.txt, signed by the CA"""
import os
import socket
import ssl
import subprocess
import tempfile
import struct
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PORT, ROOT = int(sys.argv[1]), sys.argv[2]
hits = 0
conns = 0
lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", ctype="application/octet-stream", length=None):
        self.send_response(status)
        if ctype != "none":
            self.send_header("Content-Type", ctype)
        if status != 204:
            self.send_header("Content-Length", str(len(body) if length is None else length))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if urllib.parse.urlsplit(self.path).path != "/ocsp":
            return self.do_GET()
        with tempfile.TemporaryDirectory() as work:
            q, r = os.path.join(work, "q.der"), os.path.join(work, "r.der")
            open(q, "wb").write(body)
            subprocess.run(["openssl", "ocsp", "-index", "index.txt", "-CA", "ca.pem", "-rsigner", "ca.pem",
                            "-rkey", "ca.key", "-reqin", q, "-respout", r], cwd=ROOT, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.answer(200, open(r, "rb").read(), "application/ocsp-response")

    def do_GET(self):
        global hits
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/hits":
            return self.answer(200, str(hits).encode(), "text/plain")
        if url.path == "/conns":
            return self.answer(200, str(conns).encode(), "text/plain")
        with lock:
            hits += 1
        query = urllib.parse.parse_qs(url.query)
        ctype = query.get("type", ["application/octet-stream"])[0]
        if url.path == "/empty":
            return self.answer(204)
        if url.path == "/big":
            return self.answer(200, bytes(65 << 20))
        half = url.path.startswith("/half/")
        name = os.path.join(ROOT, os.path.basename(url.path))
        if not os.path.isfile(name):
            return self.answer(404, b"not found", "text/plain")
        body = open(name, "rb").read()
        if not half:
            return self.answer(200, body, ctype)
        self.answer(200, body[:len(body) // 2], ctype, len(body))
        time.sleep(0.2)  # let the client take what was sent before the reset
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.connection.close()


class Server(ThreadingHTTPServer):
    def process_request(self, request, client_address):
        global conns
        with lock:
            conns += 1
        super().process_request(request, client_address)


server = Server(("127.0.0.1", PORT), Handler)
if len(sys.argv) > 4:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[3], sys.argv[4])
    # The handshake runs in the request thread: a client that opens a second
    # connection before finishing the first must not stall the server.
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
server.serve_forever()
