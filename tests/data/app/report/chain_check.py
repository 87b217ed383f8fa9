#!/usr/bin/python3
# chain_check.py PROBE WORK: four certificates under a fresh PKI (valid,
# revoked by the CRL a loopback server serves, expired, unknown issuer);
# each one's chain block of "ovik-probe app report --cert --online" beside
# "openssl verify -crl_check". Prints one line per case, "ok" or what
# differs, then "chain check: ok" when all agree.
import datetime
import http.server
import os
import subprocess
import sys
import threading

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

probe, work = sys.argv[1], sys.argv[2]
os.makedirs(os.path.join(work, "CFG", "ReportCA"), exist_ok=True)
now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
day = datetime.timedelta(days=1)


class Quiet(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **k):
        super().__init__(*a, directory=work, **k)

    def log_message(self, *a):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Quiet)
threading.Thread(target=server.serve_forever, daemon=True).start()
crl_url = "http://127.0.0.1:%d/ca.crl" % server.server_address[1]


def name(cn):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def make(subject, key, issuer, issuer_key, ca, begin, end, serial):
    b = (x509.CertificateBuilder().subject_name(name(subject)).issuer_name(name(issuer))
         .public_key(key.public_key()).serial_number(serial).not_valid_before(begin).not_valid_after(end)
         .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if ca:
        b = b.add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False, False), critical=True)
    else:
        b = b.add_extension(x509.KeyUsage(True, False, False, False, False, False, False, False, False), critical=True)
        b = b.add_extension(x509.CRLDistributionPoints([x509.DistributionPoint(
            [x509.UniformResourceIdentifier(crl_url)], None, None, None)]), critical=False)
    b = b.add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False)
    if issuer_key is not key:
        b = b.add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(issuer_key.public_key()),
                            critical=False)
    return b.sign(issuer_key, hashes.SHA256())


def pem(path, cert):
    with open(path, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))


root_key, other_key = ec.generate_private_key(ec.SECP256R1()), ec.generate_private_key(ec.SECP256R1())
root = make("Chain Root", root_key, "Chain Root", root_key, True, now - 10 * day, now + 3650 * day, 1)
pem(os.path.join(work, "CFG", "ReportCA", "root.pem"), root)
pem(os.path.join(work, "root.pem"), root)
cases = []
for i, (cn, issuer_key, begin, end) in enumerate([
        ("Valid Leaf", root_key, now - day, now + 300 * day),
        ("Revoked Leaf", root_key, now - day, now + 300 * day),
        ("Expired Leaf", root_key, now - 300 * day, now - 2 * day),
        ("Orphan Leaf", other_key, now - day, now + 300 * day)]):
    key = ec.generate_private_key(ec.SECP256R1())
    issuer = "Chain Root" if issuer_key is root_key else "Other Root"
    cert = make(cn, key, issuer, issuer_key, False, begin, end, 100 + i)
    path = os.path.join(work, "leaf%d.pem" % i)
    pem(path, cert)
    cases.append((cn, path))
crl = (x509.CertificateRevocationListBuilder().issuer_name(name("Chain Root")).last_update(now - day)
       .next_update(now + 30 * day)
       .add_revoked_certificate(x509.RevokedCertificateBuilder().serial_number(101).revocation_date(now - day)
                                .build())
       .add_extension(x509.CRLNumber(1), critical=False)
       .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(root_key.public_key()), critical=False)
       .sign(root_key, hashes.SHA256()))
with open(os.path.join(work, "ca.crl"), "wb") as f:
    f.write(crl.public_bytes(serialization.Encoding.DER))
with open(os.path.join(work, "ca.crl.pem"), "wb") as f:
    f.write(crl.public_bytes(serialization.Encoding.PEM))
with open(os.path.join(work, "ovik.ini"), "w") as f:
    f.write("[Ovik]\n")

# openssl's verdict: the error number of the first failure, 0 for OK.
OPENSSL_TO_BIT = {0: 0, 23: 0x0002, 10: 0x0008, 20: 0x0020, 2: 0x0020}
DETAIL_TEXTS = {0x0002: "One or more certificates are revoked", 0x0008: "One or more certificates are expired",
                0x0020: "A CA certificate for one or more certificates has not been found (chain incomplete)"}
VALID = "<dd><code> The chain is valid </code></dd>"
INVALID = "<dd><code> The chain is not valid (some of certificates are revoked, expired, or contain an invalid " \
          "signature) </code></dd>"
ok = True
for cn, path in cases:
    r = subprocess.run(["openssl", "verify", "-crl_check", "-CAfile", os.path.join(work, "root.pem"), "-CRLfile",
                        os.path.join(work, "ca.crl.pem"), path], capture_output=True, text=True)
    err = 0
    for line in (r.stdout + r.stderr).splitlines():
        if line.startswith("error "):
            err = int(line.split()[1])
            break
    want_bit = OPENSSL_TO_BIT.get(err)
    page = subprocess.run([probe, "app", "report", "--cert", path, "--online", "--ini",
                           os.path.join(work, "ovik.ini")], capture_output=True).stdout.decode()
    block = page.split("<dt>Chain Validation Result</dt>\r\n", 1)[-1]
    result = block.split("\r\n", 1)[0]
    details = [t for b, t in DETAIL_TEXTS.items() if "<dd><code>%s</code></dd>" % t in block]
    problems = []
    if want_bit is None:
        problems.append("openssl error %d not mapped" % err)
    elif want_bit == 0:
        if result != VALID or details:
            problems.append("openssl OK, ovik %r %r" % (result, details))
    else:
        if result != INVALID:
            problems.append("ovik result %r" % result)
        if DETAIL_TEXTS[want_bit] not in details:
            problems.append("ovik details %r lack %r" % (details, DETAIL_TEXTS[want_bit]))
    print("%s: openssl %d, %s" % (cn, err, "ok" if not problems else "; ".join(problems)))
    ok = ok and not problems
server.shutdown()
print("chain check: ok" if ok else "chain check: differs")
