#!/usr/bin/python3
# A TLS origin for redirect and tunnel checks. Usage: tls_origin.py CERT KEY
# PORTFILE. GET /redirect?URL answers 302 to URL; any other request answers
# 200 with "auth=V proxy=V" (V the Authorization and Proxy-Authorization
# values seen, "-" when absent).
import os, socket, ssl, sys

cert, key, portfile = sys.argv[1:4]
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(8)
open(portfile + ".tmp", "w").write(str(s.getsockname()[1]))
os.rename(portfile + ".tmp", portfile)
s.settimeout(300)
while True:
    try:
        raw, _ = s.accept()
    except socket.timeout:
        break
    try:
        raw.settimeout(60)
        c = ctx.wrap_socket(raw, server_side=True)
        data = b""
        while b"\r\n\r\n" not in data:
            piece = c.recv(4096)
            if not piece:
                break
            data += piece
        lines = data.split(b"\r\n\r\n")[0].decode("latin-1").split("\r\n")
        target = lines[0].split(" ")[1]
        seen = {}
        for l in lines[1:]:
            name, _, value = l.partition(":")
            seen[name.strip().lower()] = value.strip()
        if target.startswith("/redirect?"):
            head = "HTTP/1.1 302 Found\r\nLocation: %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n" % target[10:]
            c.sendall(head.encode())
        else:
            body = ("auth=%s proxy=%s" % (seen.get("authorization", "-"), seen.get("proxy-authorization", "-"))).encode()
            c.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
        c.close()
    except Exception:
        raw.close()
