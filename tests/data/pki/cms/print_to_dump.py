#!/usr/bin/python3
# Turns `openssl cms -cmsout -print` text (stdin) into the lines that
# `ovik-probe cms dump` prints, so that the two can be compared.
import re
import sys

lines = [l.rstrip("\n") for l in sys.stdin if not re.match(r"^ *[0-9a-f]{4} - ", l)]
oid = lambda l: re.search(r"\(([0-9.]+)\)\s*$", l).group(1)
indent = lambda l: len(l) - len(l.lstrip(" "))

out, signers, recipients = [], [], []
ctype = version = etype = cea = None
has_recipients = False
kinds = {"kari": "key agreement", "kekri": "KEK", "pwri": "password", "ori": "other", "keyid": "key identifier"}
digests, certs, crls = [], 0, 0
section = None
cur = None        # the signer or recipient being read
sub = None        # the algorithm block inside it
for l in lines:
    s = l.strip()
    ind = indent(l)
    if ind == 2 and s.startswith("contentType:"):
        ctype = oid(l)
    elif ind == 4 and s.startswith("version:") and section is None:
        version = s.split()[1]
    elif ind == 4 and s.endswith(":") or ind == 4 and s.endswith(": "):
        section = s.rstrip(": ").rstrip(":")
        if section in ("signerInfos", "recipientInfos"):
            cur = None
        has_recipients = has_recipients or section == "recipientInfos"
        continue
    if s.startswith("eContentType:"):
        etype = oid(l)
    elif section == "digestAlgorithms" and s.startswith("algorithm:"):
        digests.append(oid(l))
    elif section == "digestAlgorithm" and s.startswith("algorithm:"):
        digests.append(oid(l))
    elif section == "certificates" and ind == 6 and s.startswith("d.certificate"):
        certs += 1
    elif section == "crls" and ind == 6 and (s.startswith("d.crl") or s.startswith("d.other")):
        crls += 1
    elif section == "signerInfos":
        if ind == 8 and s.startswith("version:"):
            cur = {"issuer": "", "serial": "", "digest": "", "sig": "", "attrs": []}
            signers.append(cur)
        elif s.startswith("issuer:"):
            cur["issuer"] = s[len("issuer: "):]
        elif s.startswith("serialNumber:"):
            cur["serial"] = s.split()[1]
        elif s.startswith("d.subjectKeyIdentifier:"):
            cur["issuer"] = "ski"
        elif ind == 8 and s.startswith("digestAlgorithm"):
            sub = "digest"
        elif ind == 8 and s.startswith("signatureAlgorithm"):
            sub = "sig"
        elif ind == 8:
            sub = None
        if s.startswith("algorithm:") and sub:
            cur[sub] = oid(l)
        if ind == 12 and s.startswith("object:") and cur is not None:
            cur["attrs"].append(oid(l))
    elif section == "recipientInfos":
        if ind == 6 and s.startswith("d."):
            cur = {"kind": s[2:].rstrip(":"), "issuer": "", "serial": "", "alg": ""}
            recipients.append(cur)
        elif cur["kind"] != "ktri":
            pass
        elif ind == 8 and s == "version: 2":
            cur["kind"] = "keyid"
        elif s.startswith("issuer:"):
            cur["issuer"] = s[len("issuer: "):]
        elif s.startswith("serialNumber:"):
            cur["serial"] = s.split()[1]
        elif s.startswith("algorithm:"):
            cur["alg"] = oid(l)
    if s.startswith("algorithm:") and section in ("encryptedContentInfo", "authEncryptedContentInfo"):
        cea = oid(l)
    if ind == 6 and s.startswith("contentType:") and section in ("encryptedContentInfo", "authEncryptedContentInfo"):
        etype = oid(l)

out.append("contentType: " + ctype)
if ctype == "1.2.840.113549.1.7.2":
    out.append("version: " + version)
    out.append("eContentType: " + etype)
    out += ["digestAlgorithm: " + d for d in digests]
    out.append("certificates: %d" % certs)
    out.append("crls: %d" % crls)
    for sg in signers:
        out.append("signer: %s;%s %s %s %s" % (sg["issuer"], sg["serial"], sg["digest"], sg["sig"],
                                               ",".join(sg["attrs"]) or "-"))
elif ctype == "1.2.840.113549.1.7.5":
    out.append("version: " + version)
    out.append("eContentType: " + etype)
    out += ["digestAlgorithm: " + d for d in digests]
elif ctype == "1.2.840.113549.1.9.16.1.9":
    out.append("version: " + version)
    out.append("eContentType: " + etype)
else:
    out.append("version: " + version)
    if has_recipients:
        out.append("recipients: %d" % len(recipients))
    for r in recipients:
        if r["kind"] == "ktri":
            out.append("recipient: %s;%s %s" % (r["issuer"], r["serial"], r["alg"]))
        else:
            out.append("recipient: %s (not supported)" % kinds[r["kind"]])
    out.append("eContentType: " + etype)
    out.append("contentEncryptionAlgorithm: " + cea)
print("\n".join(out))
