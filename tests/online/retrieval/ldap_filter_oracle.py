#!/usr/bin/python3
"""Two outside readings of search filters as they went over the wire.
Reads lines "TEXT<TAB>HEX": a filter text and the SearchRequest message
that carried it, as the server read it off the socket. Writes one line per
input: the filter as tshark decodes the message, the elements inside the
message's filter element (hex), and the elements python3-ldap3 encodes for
TEXT (hex; "-" when ldap3 refuses the text), separated by tabs. tshark runs
once, over a capture file holding every message in its own TCP stream."""
import os
import re
import struct
import subprocess
import sys
import tempfile

from ldap3.operation.search import compile_filter, parse_filter
from pyasn1.codec.ber import encoder

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from der_tlv import children  # noqa: E402


def capture(messages):
    """A pcap file (raw IPv4) with each message sent to port 389."""
    out = struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 101)
    for i, m in enumerate(messages):
        tcp = struct.pack("!HHIIBBHHH", 40000 + i, 389, 1, 1, 5 << 4, 0x18, 65535, 0, 0) + m
        ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(tcp), i, 0, 64, 6, 0,
                         b"\x7f\x00\x00\x01", b"\x7f\x00\x00\x01") + tcp
        out += struct.pack("<IIII", i, 0, len(ip), len(ip)) + ip
    return out


def ldap3_hex(text):
    try:
        node = parse_filter(text, None, False, False, None, False).elements[0]
        return encoder.encode(compile_filter(node)).hex().upper()
    except BaseException:  # ldap3 raises a non-exception on some texts
        return "-"


rows = [line.rstrip("\n").split("\t") for line in sys.stdin if line.strip()]
messages = [bytes.fromhex(h) for _, h in rows]
with tempfile.NamedTemporaryFile(suffix=".pcap") as f:
    f.write(capture(messages))
    f.flush()
    decoded = subprocess.run(["tshark", "-r", f.name, "-V", "-Y", "ldap"], capture_output=True,
                             text=True, check=True).stdout
# The first "Filter:" line of each frame is the request's whole filter.
shown = []
for frame in re.split(r"^Frame \d+:", decoded, flags=re.M)[1:]:
    m = re.search(r"^\s+Filter: (.*)$", frame, flags=re.M)
    shown.append(m.group(1) if m else "")
for (text, _), message, seen in zip(rows, messages, shown):
    (_, op), = [c for c in children(children(message)[0][1]) if c[0] == 0x63]
    wire = [body for tag, body in children(op) if tag == 0xA0][0]
    print("\t".join([seen, wire.hex().upper(), ldap3_hex(text)]))
