#!/usr/bin/python3
# Sends each row's records to "ovik-probe tls serve" on its own connection
# and prints one line per row: the row's name, the content types of the
# records the server sent back, its last alert (level.description) and the
# error the server reported on stderr (the probe writes "tls error CODE ...").
#   raw_records.py PORT STDERR-FILE HELLO-HEX
import socket, sys, time

port, errfile, hello = int(sys.argv[1]), sys.argv[2], bytes.fromhex(sys.argv[3])

def rec(t, body, ver=b"\x03\x03"):
    return bytes([t]) + ver + len(body).to_bytes(2, "big") + body

def with_suites(codes):
    """The captured hello offering only CODES."""
    body = bytearray(hello[9:])
    at = 2 + 32 + 1 + body[34]
    n = int.from_bytes(body[at:at + 2], "big")
    suites = b"".join(c.to_bytes(2, "big") for c in codes)
    body[at:at + 2 + n] = len(suites).to_bytes(2, "big") + suites
    msg = b"\x01" + len(body).to_bytes(3, "big") + bytes(body)
    return rec(22, msg, hello[1:3])

# RC4 and 3DES with RSA and ECDHE_RSA key exchange.
weak = with_suites([0x0005, 0x000A, 0xC011, 0xC012])
aes = with_suites([0x002F])

rows = [
    ("version-3.5", [bytes([22, 3, 5, 0, 4, 1, 0, 0, 0])]),
    # An SSL 2.0-form CLIENT-HELLO offering one suite.
    ("sslv2-hello", [bytes.fromhex("801c0103010003000000100000" "2f") + bytes(16)]),
    ("type-25", [rec(25, b"\x00")]),
    ("appdata-first", [rec(23, b"hello")]),
    ("ccs-first", [rec(20, b"\x01")]),
    ("appdata-after-hello", [hello, rec(23, b"hello")]),
    ("ccs-after-hello", [hello, rec(20, b"\x01")]),
    ("weak-suites-only", [weak]),
    ("aes-only", [aes, rec(23, b"hello")]),
]

def errors():
    try:
        with open(errfile) as f:
            return [l.split()[2] for l in f if l.startswith("tls error ")]
    except FileNotFoundError:
        return []

for name, records in rows:
    seen = len(errors())
    s = socket.create_connection(("127.0.0.1", port))
    s.settimeout(60)
    got = b""
    for r in records:
        s.sendall(r)
        if r in (hello, aes):
            # Wait for the server's first flight to end (ServerHelloDone).
            while b"\x0e\x00\x00\x00" not in got:
                chunk = s.recv(65536)
                if not chunk:
                    break
                got += chunk
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            got += chunk
    except (ConnectionResetError, socket.timeout):
        pass
    s.close()
    types, alert, i = [], "-", 0
    while i + 5 <= len(got):
        n = int.from_bytes(got[i + 3:i + 5], "big")
        types.append(str(got[i]))
        if got[i] == 21 and n == 2:
            alert = "%d.%d" % (got[i + 5], got[i + 6])
        i += 5 + n
    deadline = time.monotonic() + 10
    while len(errors()) == seen and time.monotonic() < deadline:
        time.sleep(0.02)
    errs = errors()
    print(name, ",".join(types) or "-", alert, errs[seen] if len(errs) > seen else "-")
