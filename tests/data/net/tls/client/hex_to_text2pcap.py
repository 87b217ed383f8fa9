#!/usr/bin/python3
# Turns the two raw payload files of a capture (hex lines, one per chunk)
# into text2pcap input (-D -T): client chunks outbound ("O"), server chunks
# inbound ("I"), alternating, cut to 1400-byte packets.
# hex_to_text2pcap.py CLIENT.hex SERVER.hex > input.txt
import itertools
import sys


def chunks(path):
    return [line.strip() for line in open(path) if line.strip()]


def emit(direction, hexline):
    data = bytes.fromhex(hexline)
    for off in range(0, len(data), 1400):
        packet = data[off:off + 1400]
        print(direction)
        for i in range(0, len(packet), 16):
            print("%06x %s" % (i, " ".join("%02x" % b for b in packet[i:i + 16])))


for c, s in itertools.zip_longest(chunks(sys.argv[1]), chunks(sys.argv[2])):
    if c:
        emit("O", c)
    if s:
        emit("I", s)
