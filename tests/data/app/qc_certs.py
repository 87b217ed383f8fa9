#!/usr/bin/python3
# Certificates for the one-line description: qc_certs.py DIR writes NAME.der
# for each row below (EC P-256, self-signed). Statements are DER of
# QCStatements; "days" place the validity around now.
import datetime
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.serialization import Encoding
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

COMPLIANCE = bytes.fromhex("3008060604008e460101")
SSCD = bytes.fromhex("3008060604008e460104")


def qc_type(last):
    oid = bytes.fromhex("060704008e46010601")[:-1] + bytes([last])
    inner = b"\x30" + bytes([len(oid)]) + oid
    body = bytes.fromhex("060604008e460106") + inner
    return b"\x30" + bytes([len(body)]) + body


def seq(*items):
    body = b"".join(items)
    return b"\x30" + bytes([len(body)]) + body


ROWS = {
    "zev": (seq(COMPLIANCE, SSCD), False, -1, 30),
    "adesqc": (seq(COMPLIANCE), False, -1, 30),
    "es": (None, False, -1, 30),
    "qeseal": (seq(COMPLIANCE, SSCD, qc_type(2)), False, -1, 30),
    "adesealqc": (seq(COMPLIANCE, qc_type(2)), False, -1, 30),
    "eseal": (seq(qc_type(2)), False, -1, 30),
    "web": (seq(COMPLIANCE, SSCD, qc_type(3)), False, -1, 30),
    "esigntype": (seq(COMPLIANCE, SSCD, qc_type(1)), False, -1, 30),
    "tsa": (seq(COMPLIANCE), True, -1, 30),
    "expired": (seq(COMPLIANCE, SSCD), False, -30, -1),
    "notyet": (seq(COMPLIANCE, SSCD), False, 10, 30),
}

now = datetime.datetime.now(datetime.timezone.utc)
for name, (qc, tsa, start, end) in ROWS.items():
    key = ec.generate_private_key(ec.SECP256R1())
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Ann " + name)])
    b = (x509.CertificateBuilder().subject_name(subject).issuer_name(subject).public_key(key.public_key())
         .serial_number(x509.random_serial_number()).not_valid_before(now + datetime.timedelta(days=start))
         .not_valid_after(now + datetime.timedelta(days=end)))
    if qc is not None:
        b = b.add_extension(x509.UnrecognizedExtension(x509.ObjectIdentifier("1.3.6.1.5.5.7.1.3"), qc), False)
    if tsa:
        b = b.add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.TIME_STAMPING]), True)
    cert = b.sign(key, hashes.SHA256())
    with open(os.path.join(sys.argv[1], name + ".der"), "wb") as f:
        f.write(cert.public_bytes(Encoding.DER))
