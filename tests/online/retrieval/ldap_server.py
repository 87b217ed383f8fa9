#!/usr/bin/python3
"""A scripted LDAP server on 127.0.0.1 for the client tests.
Usage: ldap_server.py PORT [CRLFILE CERTFILE]

Bind: any name but "cn=bad" succeeds (that one gets 49). Search by base:
an entry with a CRL value, a pause of 200 ms mid-answer, (for "cn=Ref,o=t"
a reference,) a result of another request and the result;
"cn=fail" answers noSuchObject (32); "cn=cut" sends the entry and closes.
Every answer is preceded by a notice with id 0. With CRLFILE the entry's
value is that CRL; "cn=Cert,o=t" answers a userCertificate;binary with an
empty value and then CERTFILE; "cn=Two,o=t" answers two entries; "cn=Echo"
answers one entry whose "request" value is the SearchRequest's content and
whose "message" value is the whole message as it came.

SASL binds of "alice" with the password "wonderland" by PLAIN, CRAM-MD5,
DIGEST-MD5, SCRAM-SHA-1 and SCRAM-SHA-256 (computed here from the
standards); a wrong proof gets 49. For "liar" the server accepts any proof
and sends a wrong one of its own (DIGEST-MD5, SCRAM)."""
import base64
import hashlib
import hmac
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
    """The message's contents, and the message as it came."""
    head = read(conn, 2)
    if head[1] & 0x80:
        k = head[1] & 0x7F
        head += read(conn, k)
        length = int.from_bytes(head[2:], "big")
    else:
        length = head[1]
    body = read(conn, length)
    return body, head + body


def message(mid, op):
    return tlv(0x30, integer(2, mid) + op)


def result(tag, code, diag=b""):
    return tlv(tag, integer(0x0A, code) + tlv(4, b"") + tlv(4, diag))


USER, PASSWORD = b"alice", b"wonderland"


def bind_response(mid, code, creds=None):
    body = integer(0x0A, code) + tlv(4, b"") + tlv(4, b"")
    if creds is not None:
        body += tlv(0x87, creds)
    return message(mid, tlv(0x61, body))


def directives(text):
    out = {}
    for part in text.split(","):
        k, _, v = part.partition("=")
        out[k.strip()] = v.strip().strip('"')
    return out


class Sasl:
    """One connection's SASL exchange: step(mechanism, credentials) gives
    (result code, server credentials or None)."""

    def __init__(self):
        self.state = None

    def step(self, mech, creds):
        if mech == b"PLAIN":
            parts = (creds or b"").split(b"\0")
            return (0 if parts[1:] == [USER, PASSWORD] else 49), None
        if mech == b"CRAM-MD5":
            if self.state is None:
                self.state = b"<1896.697170952@ovik.test>"
                return 14, self.state
            want = USER + b" " + hmac.new(PASSWORD, self.state, "md5").hexdigest().encode()
            self.state = None
            return (0 if creds == want else 49), None
        if mech == b"DIGEST-MD5":
            if self.state is None:
                self.state = "n0nce"
                return 14, b'realm="t",nonce="n0nce",qop="auth",charset=utf-8,algorithm=md5-sess'
            d = directives(creds.decode())
            user = d.get("username", "").encode()

            def response(a2):
                a1 = hashlib.md5(user + b":t:" + PASSWORD).digest() + (":%s:%s" % (d["nonce"], d["cnonce"])).encode()
                h = lambda x: hashlib.md5(x.encode() if isinstance(x, str) else x).hexdigest()
                return h("%s:%s:%s:%s:auth:%s" % (h(a1), d["nonce"], d["nc"], d["cnonce"], h(a2)))
            ok = d.get("nonce") == "n0nce" and response("AUTHENTICATE:" + d["digest-uri"]) == d.get("response")
            self.state = None
            if user == b"liar":
                return 0, b"rspauth=" + b"0" * 32
            return (0, ("rspauth=" + response(":" + d["digest-uri"])).encode()) if ok else (49, None)
        if mech in (b"SCRAM-SHA-1", b"SCRAM-SHA-256"):
            algo = "sha1" if mech == b"SCRAM-SHA-1" else "sha256"
            if self.state is None:
                bare = creds[3:]
                fields = dict(f.split(b"=", 1) for f in bare.split(b","))
                salt = b"ovik-salt"
                first = b"r=" + fields[b"r"] + b"srv,s=" + base64.b64encode(salt) + b",i=4096"
                self.state = (fields[b"n"], bare, first, salt)
                return 14, first
            user, bare, first, salt = self.state
            self.state = None
            without, _, proof = creds.rpartition(b",p=")
            salted = hashlib.pbkdf2_hmac(algo, PASSWORD, salt, 4096)
            client_key = hmac.new(salted, b"Client Key", algo).digest()
            auth = bare + b"," + first + b"," + without
            signature = hmac.new(hashlib.new(algo, client_key).digest(), auth, algo).digest()
            expected = bytes(a ^ b for a, b in zip(client_key, signature))
            server = hmac.new(hmac.new(salted, b"Server Key", algo).digest(), auth, algo).digest()
            if user == b"liar":
                return 0, b"v=" + base64.b64encode(bytes(len(server)))
            if user != USER or base64.b64decode(proof) != expected:
                return 49, None
            return 0, b"v=" + base64.b64encode(server)
        return 7, None  # authMethodNotSupported


def serve(conn):
    sasl = Sasl()
    with conn:
        while True:
            try:
                body, raw = read_message(conn)
            except EOFError:
                return
            (t0, idb), (op, content) = children(body)[:2]
            mid = int.from_bytes(idb, "big", signed=True)
            notice = message(0, tlv(0x78, integer(0x0A, 0) + tlv(4, b"") + tlv(4, b"")))
            if op == 0x42:
                return
            if op == 0x60:
                (_, _), (_, name), (auth, cred) = children(content)[:3]
                if auth == 0xA3:
                    parts = children(cred)
                    code, creds = sasl.step(parts[0][1], parts[1][1] if len(parts) > 1 else None)
                    conn.sendall(notice + bind_response(mid, code, creds))
                    continue
                conn.sendall(notice + message(mid, result(0x61, 49 if name == b"cn=bad" else 0)))
            elif op == 0x63:
                base = children(content)[0][1]
                if base == b"cn=Echo":
                    attributes = (tlv(0x30, tlv(4, b"request") + tlv(0x31, tlv(4, content))) +
                                  tlv(0x30, tlv(4, b"message") + tlv(0x31, tlv(4, raw))))
                    conn.sendall(message(mid, tlv(0x64, tlv(4, base) + tlv(0x30, attributes))) +
                                 message(mid, result(0x65, 0)))
                    continue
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
