#!/usr/bin/python3
# An origin server that parses every request with h11 (server role) and
# answers 200 with "clean METHOD TARGET BODYLEN HOST" when h11 accepts it,
# else 400 with the parser's complaint. Usage: h11_origin.py PORTFILE
import socket, sys, zlib, gzip
import h11

def serve(conn):
    h = h11.Connection(h11.SERVER)
    while True:
        req, body = None, b""
        try:
            while True:
                ev = h.next_event()
                if ev is h11.NEED_DATA:
                    data = conn.recv(65536)
                    h.receive_data(data)
                    if not data and h.their_state is h11.IDLE:
                        return
                    continue
                if isinstance(ev, h11.Request):
                    req = ev
                elif isinstance(ev, h11.Data):
                    body += ev.data
                elif isinstance(ev, h11.EndOfMessage):
                    break
                elif isinstance(ev, h11.ConnectionClosed):
                    return
            headers = {k.decode().lower(): v.decode() for k, v in req.headers}
            coding = headers.get("transfer-encoding", "")
            if coding.startswith("gzip"):
                body = gzip.decompress(body)
            elif coding.startswith("deflate"):
                body = zlib.decompress(body)
            text = "clean %s %s %d %s %s" % (req.method.decode(), req.target.decode(), len(body),
                                             headers.get("host", "-"), coding or "-")
            status = 200
        except Exception as e:  # h11.RemoteProtocolError and decoding failures
            text, status = "broken " + repr(e), 400
        out = text.encode()
        conn.sendall(h.send(h11.Response(status_code=status, headers=[("Content-Length", str(len(out)))])))
        conn.sendall(h.send(h11.Data(data=out)) + h.send(h11.EndOfMessage()))
        if status != 200 or h.our_state is not h11.DONE:
            return
        h.start_next_cycle()

s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(8)
open(sys.argv[1] + ".tmp", "w").write(str(s.getsockname()[1]))
import os
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
s.settimeout(300)
while True:
    try:
        c, _ = s.accept()
    except socket.timeout:
        break
    c.settimeout(60)
    try:
        serve(c)
    except Exception:
        pass
    c.close()
