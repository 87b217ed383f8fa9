#!/usr/bin/python3
# tsa.py DIR PORTFILE [--other-nonce] [--tls CERT KEY] [--tls11]: a
# time-stamp authority on 127.0.0.1 that answers each POSTed request with
# `openssl ts -reply -config DIR/ts.cnf`. With --other-nonce the request's
# nonce is changed before openssl sees it, so the reply carries a nonce the
# client never sent. --tls serves HTTPS with the given certificate; --tls11
# caps it at TLS 1.1. The chosen port is written to PORTFILE; the server
# runs until killed.
import http.server
import os
import ssl
import subprocess
import sys
import tempfile

from asn1crypto import tsp

DIR, PORTFILE = sys.argv[1], sys.argv[2]
OTHER_NONCE = "--other-nonce" in sys.argv[3:]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if OTHER_NONCE:
            req = tsp.TimeStampReq.load(body)
            nonce = req["nonce"].native or 0
            req["nonce"] = nonce + 1
            body = req.dump(force=True)
        with tempfile.TemporaryDirectory() as tmp:
            q, r = os.path.join(tmp, "q.tsq"), os.path.join(tmp, "r.tsr")
            with open(q, "wb") as f:
                f.write(body)
            subprocess.run(["openssl", "ts", "-reply", "-config", os.path.join(DIR, "ts.cnf"), "-queryfile", q,
                            "-out", r], check=True, capture_output=True, cwd=DIR)
            with open(r, "rb") as f:
                reply = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
if "--tls" in sys.argv:
    i = sys.argv.index("--tls")
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if "--tls11" in sys.argv:
        ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
        ctx.minimum_version = ssl.TLSVersion.TLSv1
        ctx.maximum_version = ssl.TLSVersion.TLSv1_1
    ctx.load_cert_chain(sys.argv[i + 1], sys.argv[i + 2])
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
with open(PORTFILE + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(PORTFILE + ".tmp", PORTFILE)
server.serve_forever()
