#!/usr/bin/python3
"""A scripted LDAP server on 127.0.0.1 for the client tests.
Usage: ldap_server.py PORT [CRLFILE CERTFILE]

Bind: any name but "cn=bad" succeeds (that one gets 49). Search by base:
an entry with a CRL value, a pause of 200 ms mid-answer, (for "cn=Ref,o=t"
a reference,) a result of another request and the result;
"cn=fail" answers noSuchObject (32); "cn=cut" sends the entry and closes.
Every answer is preceded by a notice with id 0. With CRLFILE the entry's
value is that CRL; "cn=Cert,o=t" answers a userCertificate;binary with an
empty value and then CERTFILE; "cn=Two,o=t" answers two entries."""
import os
import socket
import sys
import threading
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from der_tlv import tlv, children  # noqa: E402

PORT = int(sys.argv[1])
CRL = open(sys.argv[2], "rb").read() if len(sys.argv) > 2 else b"\x30\x03\x02\x01\x07"
CERT = open(sys.argv[3], "rb").read() if len(sys.argv) > 3 else b""


def integer(tag, v):
    return tlv(tag, v.to_bytes(max(1, (v.bit_length() + 8) // 8), "big", signed=True))


def read(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_message(conn):
    head = read(conn, 2)
    if head[1] & 0x80:
        k = head[1] & 0x7F
        ext = read(conn, k)
        length = int.from_bytes(ext, "big")
    else:
        length = head[1]
    return read(conn, length)


def message(mid, op):
    return tlv(0x30, integer(2, mid) + op)


def result(tag, code, diag=b""):
    return tlv(tag, integer(0x0A, code) + tlv(4, b"") + tlv(4, diag))


def serve(conn):
    with conn:
        while True:
            try:
                body = read_message(conn)
            except EOFError:
                return
            (t0, idb), (op, content) = children(body)[:2]
            mid = int.from_bytes(idb, "big", signed=True)
            notice = message(0, tlv(0x78, integer(0x0A, 0) + tlv(4, b"") + tlv(4, b"")))
            if op == 0x42:
                return
            if op == 0x60:
                name = children(content)[1][1]
                conn.sendall(notice + message(mid, result(0x61, 49 if name == b"cn=bad" else 0)))
            elif op == 0x63:
                base = children(content)[0][1]
                if base == b"cn=fail":
                    conn.sendall(message(mid, result(0x65, 32, b"no such object")))
                    continue
                if base == b"cn=Cert,o=t":
                    attribute = tlv(4, b"userCertificate;binary") + tlv(0x31, tlv(4, b"") + tlv(4, CERT))
                else:
                    attribute = tlv(4, b"certificateRevocationList;binary") + tlv(0x31, tlv(4, CRL))
                entry = message(mid, tlv(0x64, tlv(4, base) + tlv(0x30, tlv(0x30, attribute))))
                if base == b"cn=Two,o=t":
                    entry += entry
                conn.sendall(notice + entry)
                if base == b"cn=cut":
                    return
                time.sleep(0.2)
                if base == b"cn=Ref,o=t":
                    conn.sendall(message(mid, tlv(0x73, tlv(4, b"ldap://other/o=t"))))
                conn.sendall(message(mid + 1000, result(0x65, 0)))
                conn.sendall(message(mid, result(0x65, 0)))
            elif op in (0x66, 0x68):
                conn.sendall(message(mid, result(op + 1, 0 if op == 0x66 else 68)))


listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", PORT))
listener.listen(8)
while True:
    c, _ = listener.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
