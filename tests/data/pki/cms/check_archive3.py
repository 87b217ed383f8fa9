#!/usr/bin/python3
"""Recomputes an archive time-stamp v3 (ETSI EN 319 122-1 5.5.3) of the first
signer of a CMS signature, independently of the library under test.

usage: check_archive3.py SIGNATURE.der CONTENT

Reads the message with asn1crypto, takes the first archive-time-stamp-v3
attribute, checks that every hash its ATSHashIndex lists is the hash of a
certificate, revocation entry or unsigned attribute (value) of the message
now, and prints "imprint HEX": the hash of the eContentType OID element,
H(content), the SignerInfo fields but unsignedAttrs, and the index value.
Exits 1 when a listed hash is missing.
"""
import hashlib
import sys

from asn1crypto import cms

ARCHIVE_V3 = "0.4.0.1733.2.4"
INDEX_TYPES = {"0.4.0.1733.2.5": "v1", "0.4.0.19122.1.4": "v2", "0.4.0.19122.1.5": "v3"}
DIGESTS = {"2.16.840.1.101.3.4.2.1": "sha256", "2.16.840.1.101.3.4.2.2": "sha384",
           "2.16.840.1.101.3.4.2.3": "sha512", "1.3.14.3.2.26": "sha1"}


def tlvs(data):
    """The (tag, encoding, content) of each element of a run of DER."""
    out, i = [], 0
    while i < len(data):
        tag, n, j = data[i], data[i + 1], i + 2
        if n & 0x80:
            k = n & 0x7F
            n, j = int.from_bytes(data[j:j + k], "big"), j + k
        out.append((tag, data[i:j + n], data[j:j + n]))
        i = j + n
    return out


def oid_text(content):
    first, rest, v = content[0], [], 0
    for b in content[1:]:
        v = v << 7 | (b & 0x7F)
        if not b & 0x80:
            rest.append(v)
            v = 0
    return ".".join(str(x) for x in [min(first // 40, 2), first - 40 * min(first // 40, 2)] + rest)


def main():
    message = cms.ContentInfo.load(open(sys.argv[1], "rb").read())
    content = open(sys.argv[2], "rb").read()
    sd = message["content"]
    si = sd["signer_infos"][0]
    unsigned = si["unsigned_attrs"]
    token = next(a["values"][0] for a in unsigned if a["type"].dotted == ARCHIVE_V3)
    token = cms.ContentInfo.load(token.dump())
    index_attr = next(a for a in token["content"]["signer_infos"][0]["unsigned_attrs"]
                      if a["type"].dotted in INDEX_TYPES)
    form = INDEX_TYPES[index_attr["type"].dotted]
    index = index_attr["values"][0].dump()
    (tag, _, body), = tlvs(index)
    parts = tlvs(body)
    assert tag == 0x30 and len(parts) in (3, 4), "index shape"
    name = "sha256"
    if len(parts) == 4:
        (_, _, oid), = [p for p in tlvs(parts[0][2]) if p[0] == 0x06][:1]
        name = DIGESTS[oid_text(oid)]
        parts = parts[1:]
    h = lambda data: hashlib.new(name, data).digest()
    listed = [[c for t, _, c in tlvs(p[2]) if t == 0x04] for p in parts]

    certs = {h(c.dump()) for c in sd["certificates"] or []}
    revocations = set()
    for r in sd["crls"] or []:
        revocations.add(h(r.dump()))
    per_attribute = {h(a.dump()) for a in unsigned}
    per_value = {h(a["type"].dump() + v.dump()) for a in unsigned for v in a["values"]}
    # 0.4.0.1733.2.5 is written in either form.
    by_value = form == "v3" or (form == "v1" and all(x in per_value for x in listed[2]))
    attrs = per_value if by_value else per_attribute
    missing = [x.hex() for x in listed[0] if x not in certs] + \
              [x.hex() for x in listed[1] if x not in revocations] + \
              [x.hex() for x in listed[2] if x not in attrs]
    if missing:
        print("missing " + " ".join(missing))
        return 1
    print("listed %d %d %d %s" % (len(listed[0]), len(listed[1]), len(listed[2]),
                                  "per-value" if by_value else "per-attribute"))

    (_, _, info), = tlvs(si.dump())
    fields = b"".join(enc for t, enc, _ in tlvs(info) if t != 0xA1)
    econtent_type = sd["encap_content_info"]["content_type"].dump()
    imprint = hashlib.new(name, econtent_type + h(content) + fields + index).digest()
    print("imprint " + imprint.hex())
    return 0


sys.exit(main())
