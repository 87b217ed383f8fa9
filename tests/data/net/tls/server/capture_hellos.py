#!/usr/bin/python3
# Captures the first TLS record (the ClientHello) that openssl s_client,
# gnutls-cli and curl send to a local listener, and records beside each what
# tshark's dissector makes of it: the extension types in order, the server
# name, the max_fragment_length code and the PSK identities.
# Writes client_hellos.txt next to this script. Needs openssl, gnutls-bin,
# curl and tshark (text2pcap).
import os
import socket
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PSK = "0123456789abcdef0123456789abcdef"

CLIENTS = [
    ("openssl-tls1.2", ["openssl", "s_client", "-connect", "127.0.0.1:{port}", "-servername", "localhost",
                        "-tls1_2"]),
    ("openssl-tls1.3", ["openssl", "s_client", "-connect", "127.0.0.1:{port}", "-servername", "localhost",
                        "-tls1_3"]),
    ("openssl-maxfraglen-512", ["openssl", "s_client", "-connect", "127.0.0.1:{port}", "-servername",
                                "localhost", "-tls1_2", "-maxfraglen", "512"]),
    ("openssl-psk", ["openssl", "s_client", "-connect", "127.0.0.1:{port}", "-tls1_3", "-psk", PSK,
                     "-psk_identity", "client one"]),
    ("gnutls-cli", ["gnutls-cli", "-p", "{port}", "--insecure", "localhost"]),
    ("curl", ["curl", "-sk", "--max-time", "5", "https://localhost:{port}/"]),
]


def first_record(conn):
    data = b""
    while len(data) < 5 or len(data) < 5 + int.from_bytes(data[3:5], "big"):
        chunk = conn.recv(65536)
        if not chunk:
            raise RuntimeError("connection closed before a whole record")
        data += chunk
    return data[:5 + int.from_bytes(data[3:5], "big")]


def capture(argv):
    lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    lsock.bind(("127.0.0.1", 0))
    lsock.listen(1)
    port = lsock.getsockname()[1]
    proc = subprocess.Popen([a.format(port=port) for a in argv], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        lsock.settimeout(10)
        conn, _ = lsock.accept()
        conn.settimeout(10)
        record = first_record(conn)
        conn.close()
    finally:
        lsock.close()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    return record


def dissect(record):
    with tempfile.TemporaryDirectory() as tmp:
        text = os.path.join(tmp, "hello.txt")
        pcap = os.path.join(tmp, "hello.pcap")
        with open(text, "w") as f:
            for off in range(0, len(record), 16):
                f.write("%06x %s\n" % (off, " ".join("%02x" % b for b in record[off:off + 16])))
        subprocess.run(["text2pcap", "-q", "-T", "50000,4433", text, pcap], check=True)
        fields = ["tls.handshake.extension.type", "tls.handshake.extensions_server_name",
                  "tls.handshake.max_fragment_length", "tls.handshake.extensions.psk.identity.identity"]
        cmd = ["tshark", "-r", pcap, "-d", "tcp.port==4433,tls", "-T", "fields", "-E", "separator=|"]
        for name in fields:
            cmd += ["-e", name]
        out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout.strip()
    values = out.split("|")
    return {
        "types": " ".join(values[0].split(",")),
        "server-name": values[1],
        "max-fragment-length": values[2],
        "psk-identity": values[3],
    }


def main():
    lines = ["# Made by capture_hellos.py: the first record of each client, and tshark's reading of it."]
    for name, argv in CLIENTS:
        record = capture(argv)
        seen = dissect(record)
        lines.append("")
        lines.append("[%s]" % name)
        lines.append("record = " + record.hex())
        for key in ("types", "server-name", "max-fragment-length", "psk-identity"):
            lines.append("%s = %s" % (key, seen[key]))
    with open(os.path.join(HERE, "client_hellos.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
