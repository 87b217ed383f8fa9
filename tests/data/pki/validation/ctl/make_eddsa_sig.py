#!/usr/bin/env python3
# eddsa_sig_root.pem: a self-signed Ed25519 CA whose two signature algorithm
# elements are rewritten to id-EdDSA-sig (1.3.101.101, no variant) and whose
# TBS part is signed again; eddsa_sig_leaf.pem: a leaf of the same key,
# signed under Ed25519. Both valid from 2026-12-30 for some 3,000 days.
# Run in a scratch folder; the keys are not kept.
import base64, re, subprocess

def run(*a):
    return subprocess.run(a, check=True, capture_output=True).stdout

run("openssl", "req", "-x509", "-newkey", "ed25519", "-nodes", "-keyout", "root.key", "-out", "root.pem",
    "-subj", "/CN=ed25519 root", "-days", "3650", "-addext", "basicConstraints=critical,CA:true",
    "-addext", "keyUsage=critical,keyCertSign,cRLSign")
run("openssl", "req", "-newkey", "ed25519", "-nodes", "-keyout", "leaf.key", "-out", "leaf.csr",
    "-subj", "/CN=ed25519 leaf")
open("ext", "w").write("basicConstraints=CA:false\nkeyUsage=critical,digitalSignature\n")
run("openssl", "x509", "-req", "-in", "leaf.csr", "-CA", "root.pem", "-CAkey", "root.key", "-CAcreateserial",
    "-out", "eddsa_sig_leaf.pem", "-days", "3000", "-extfile", "ext")
pem = open("root.pem").read()
der = bytearray(base64.b64decode("".join(l for l in pem.splitlines() if not l.startswith("-----"))))
alg = bytes([0x30, 5, 6, 3, 0x2B, 0x65, 0x70])
at = [m.start() for m in re.finditer(re.escape(alg), bytes(der))]
assert len(at) == 3
der[at[0] + 6] = der[at[-1] + 6] = 0x65
tbs_at = 2 if der[1] < 0x80 else 2 + (der[1] & 0x7F)
length, header = der[tbs_at + 1], 2
if length >= 0x80:
    n = length & 0x7F
    header += n
    length = int.from_bytes(der[tbs_at + 2:tbs_at + 2 + n], "big")
open("tbs.der", "wb").write(bytes(der[tbs_at:tbs_at + header + length]))
sig = run("openssl", "pkeyutl", "-sign", "-rawin", "-inkey", "root.key", "-in", "tbs.der")
der[-64:] = sig
body = "\n".join(re.findall(".{1,64}", base64.b64encode(bytes(der)).decode()))
open("eddsa_sig_root.pem", "w").write("-----BEGIN CERTIFICATE-----\n" + body + "\n-----END CERTIFICATE-----\n")
