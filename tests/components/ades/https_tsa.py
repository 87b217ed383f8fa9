#!/usr/bin/python3
"""An HTTPS time-stamping authority for the tests. It asks every client for
a certificate chaining to CLIENTCA and answers each POST with openssl ts
-reply from the committed test authority in TSADIR. LOG gets one line per
event: "conn", "peer CN" (the verified client), "handshake-failed", "post
N" (request body size), "closed" (connection ended before a request).

usage: https_tsa.py CERT KEY CLIENTCA TSADIR LOG PORTFILE
"""
import os
import socket
import ssl
import subprocess
import sys
import tempfile

cert, key, client_ca, tsa_dir, log_path, portfile = sys.argv[1:7]


def log(line):
    with open(log_path, "a") as f:
        f.write(line + "\n")


ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
ctx.verify_mode = ssl.CERT_REQUIRED
ctx.load_verify_locations(client_ca)
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(8)
open(portfile + ".tmp", "w").write(str(s.getsockname()[1]))
os.rename(portfile + ".tmp", portfile)
s.settimeout(300)
work = tempfile.mkdtemp()
serial = os.path.join(work, "serial")
open(serial, "w").write("01\n")
while True:
    try:
        raw, _ = s.accept()
    except socket.timeout:
        break
    log("conn")
    raw.settimeout(60)
    try:
        c = ctx.wrap_socket(raw, server_side=True)
    except (ssl.SSLError, OSError):
        log("handshake-failed")
        raw.close()
        continue
    subject = dict(x[0] for x in c.getpeercert()["subject"])
    log("peer " + subject.get("commonName", "?"))
    try:
        data = b""
        while b"\r\n\r\n" not in data:
            piece = c.recv(4096)
            if not piece:
                break
            data += piece
        if b"\r\n\r\n" not in data:
            log("closed")
            c.close()
            continue
        head, body = data.split(b"\r\n\r\n", 1)
        length = 0
        for line in head.decode("latin-1").split("\r\n")[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "content-length":
                length = int(value.strip())
        while len(body) < length:
            piece = c.recv(4096)
            if not piece:
                break
            body += piece
        log("post %d" % len(body))
        query = os.path.join(work, "q.tsq")
        open(query, "wb").write(body)
        reply = subprocess.run(["openssl", "ts", "-reply", "-config", "tsa.cnf", "-queryfile", query],
                               cwd=tsa_dir, env=dict(os.environ, TSA_SERIAL=serial),
                               capture_output=True).stdout
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/timestamp-reply\r\n"
                  b"Connection: close\r\nContent-Length: %d\r\n\r\n" % len(reply) + reply)
        c.close()
    except (ssl.SSLError, OSError):
        log("closed")
