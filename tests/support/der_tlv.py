"""DER in a few lines, for the test servers and fixture scripts: tlv()
writes one element, oid() an OBJECT IDENTIFIER from its dotted text,
children() splits the contents of a constructed one."""


def tlv(tag, body):
    n = len(body)
    if n < 0x80:
        return bytes([tag, n]) + body
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(b)]) + b + body


def oid(dotted):
    arcs = [int(a) for a in dotted.split(".")]
    out = bytes([40 * arcs[0] + arcs[1]])
    for v in arcs[2:]:
        chunk = [v & 0x7F]
        v >>= 7
        while v:
            chunk.insert(0, 0x80 | (v & 0x7F))
            v >>= 7
        out += bytes(chunk)
    return tlv(0x06, out)


def children(body):
    out, i = [], 0
    while i < len(body):
        tag, n, j = body[i], body[i + 1], i + 2
        if n & 0x80:
            k = n & 0x7F
            n, j = int.from_bytes(body[j:j + k], "big"), j + k
        out.append((tag, body[j:j + n]))
        i = j + n
    return out
