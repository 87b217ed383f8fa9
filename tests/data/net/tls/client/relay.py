#!/usr/bin/python3
# A TCP relay for one connection that writes what each side sent as hex,
# one line per received chunk, the way "tshark -z follow,tcp,raw" lists it.
# relay.py LISTENPORT TARGETPORT CLIENT.hex SERVER.hex
import select
import socket
import sys

listen_port, target_port, client_out, server_out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
ls = socket.socket()
ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
ls.bind(("127.0.0.1", listen_port))
ls.listen(1)
ls.settimeout(20)
c, _ = ls.accept()
s = socket.create_connection(("127.0.0.1", target_port))
logs = {c: open(client_out, "w"), s: open(server_out, "w")}
peer = {c: s, s: c}
open_ends = {c, s}
while open_ends:
    ready, _, _ = select.select(list(open_ends), [], [], 20)
    if not ready:
        break
    for sock in ready:
        data = sock.recv(65536)
        if not data:
            open_ends.discard(sock)
            try:
                peer[sock].shutdown(socket.SHUT_WR)
            except OSError:
                pass
            continue
        logs[sock].write(data.hex() + "\n")
        peer[sock].sendall(data)
for f in logs.values():
    f.close()
