#!/usr/bin/python3
# make_expired_crl_signer.py OUTDIR: a CA whose earlier certificate, of its
# name with another key, has expired (python3-cryptography).
#   root.pem                  the trust anchor
#   cnew.pem                  "CN=Int" under root.pem, valid from 50 days ago
#   cold.pem                  "CN=Int", another key, under root.pem, valid from
#                             40 to 10 days ago
#   leaf.pem                  serial 0x99 under cnew.pem, valid from 50 days
#                             ago, at http://crl.test/int.crl
# CRLs of "CN=Int", nextUpdate in 10 days:
#   backdated.der/.pem        signed with cold's key, lastUpdate 20 days ago,
#                             lists nothing
#   genuine.der/.pem          cnew's, lastUpdate a day ago, lists the leaf
import sys
import datetime, os
os.makedirs(sys.argv[1], exist_ok=True)
os.chdir(sys.argv[1])
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID
now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
D = lambda d: now + datetime.timedelta(days=d)
key = lambda: ec.generate_private_key(ec.SECP256R1())
nm = lambda cn: x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])
def cert(subj, sk, iss, ik, serial, ca, nb, na, dp=None):
    b = (x509.CertificateBuilder().subject_name(subj).issuer_name(iss).public_key(sk.public_key()).serial_number(serial)
         .not_valid_before(nb).not_valid_after(na)
         .add_extension(x509.SubjectKeyIdentifier.from_public_key(sk.public_key()), False)
         .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(ik.public_key()), False)
         .add_extension(x509.BasicConstraints(ca=ca, path_length=None), True))
    b = b.add_extension(x509.KeyUsage(not ca, False, False, False, False, ca, ca, False, False), True)
    if dp: b = b.add_extension(x509.CRLDistributionPoints([x509.DistributionPoint([x509.UniformResourceIdentifier(dp)], None, None, None)]), False)
    return b.sign(ik, hashes.SHA256())
def save(c, n):
    open(n + ".pem", "wb").write(c.public_bytes(serialization.Encoding.PEM))
rk = key(); root = cert(nm("Root"), rk, nm("Root"), rk, 1, True, D(-100), D(3000)); save(root, "root")
nk = key(); cnew = cert(nm("Int"), nk, nm("Root"), rk, 2, True, D(-50), D(3000)); save(cnew, "cnew")
ok = key(); cold = cert(nm("Int"), ok, nm("Root"), rk, 3, True, D(-40), D(-10)); save(cold, "cold")
lk = key(); leaf = cert(nm("Leaf"), lk, nm("Int"), nk, 0x99, False, D(-50), D(300), "http://crl.test/int.crl"); save(leaf, "leaf")
def crl(n, k, tu, nu, serials):
    b = (x509.CertificateRevocationListBuilder().issuer_name(nm("Int")).last_update(tu).next_update(nu)
         .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(k.public_key()), False).add_extension(x509.CRLNumber(1), False))
    for s in serials: b = b.add_revoked_certificate(x509.RevokedCertificateBuilder().serial_number(s).revocation_date(D(-1)).build())
    c = b.sign(k, hashes.SHA256()); open(n + ".der", "wb").write(c.public_bytes(serialization.Encoding.DER)); open(n + ".pem", "wb").write(c.public_bytes(serialization.Encoding.PEM))
crl("backdated", ok, D(-20), D(10), [])
crl("genuine", nk, D(-1), D(10), [0x99])
