#!/bin/bash
# Makes the CMS fixtures with openssl and Debian's python3 (cryptography).
# Run from this folder; the outputs are committed.
set -euo pipefail
cd "$(dirname "$0")"
PY=/usr/bin/python3
days=7300

openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days $days \
  -subj "/C=AM/O=Ovik Test/CN=CMS Test CA" -sha256 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr \
  -subj "/C=AM/O=Ovik Test/OU=Signing+CN=CMS Signer" -sha256 2>/dev/null
openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -set_serial 0x00ff01 -days $days \
  -out signer.pem -sha256 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout recipient.key -out recipient.csr \
  -subj "/C=AM/O=Ovik Test/CN=CMS Recipient" -sha256 2>/dev/null
openssl x509 -req -in recipient.csr -CA ca.pem -CAkey ca.key -set_serial 4242 -days $days \
  -out recipient.pem -sha256 2>/dev/null
rm -f signer.csr recipient.csr ca.srl

printf 'Ovik CMS fixture content.\nSecond line.\n' > content.txt

sign() { openssl cms -sign -in content.txt -signer signer.pem -inkey signer.key -certfile ca.pem -outform DER "$@"; }
sign -out detached.der
sign -nodetach -out attached.der
sign -nodetach -stream -indef -out streamed.ber
sign -nodetach -cades -md sha384 -out cades.der
openssl cms -encrypt -in content.txt -aes256 -outform DER -out enveloped_cbc.der recipient.pem
openssl cms -encrypt -in content.txt -aes-256-gcm -outform DER -out authenveloped_gcm.der recipient.pem
openssl cms -EncryptedData_encrypt -in content.txt -aes256 \
  -secretkey 000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F -outform DER -out encrypted.der
openssl cms -digest_create -in content.txt -md sha256 -nodetach -outform DER -out digested.der

# A CRL of the test CA, and a certificates-and-CRLs-only SignedData holding it.
$PY - <<'PYEOF'
import datetime
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
ca = x509.load_pem_x509_certificate(open("ca.pem", "rb").read())
key = serialization.load_pem_private_key(open("ca.key", "rb").read(), None)
now = datetime.datetime(2026, 1, 1)
b = (x509.CertificateRevocationListBuilder().issuer_name(ca.subject)
     .last_update(now).next_update(now + datetime.timedelta(days=3650))
     .add_revoked_certificate(x509.RevokedCertificateBuilder().serial_number(7)
                              .revocation_date(now).build()))
open("ca.crl", "wb").write(b.sign(key, hashes.SHA256()).public_bytes(serialization.Encoding.DER))
PYEOF
openssl crl2pkcs7 -in ca.crl -inform DER -certfile ca.pem -certfile signer.pem -outform DER -out certs_crls.der

# CompressedData (RFC 3274) by hand: OpenSSL here is built without zlib.
$PY - <<'PYEOF'
import zlib
def tlv(tag, body):
    n = len(body)
    if n < 0x80:
        ln = bytes([n])
    else:
        b = n.to_bytes((n.bit_length() + 7) // 8, "big")
        ln = bytes([0x80 | len(b)]) + b
    return bytes([tag]) + ln + body
oid = lambda hexs: tlv(0x06, bytes.fromhex(hexs))
ZLIB = "2a864886f70d0109100308"
DATA = "2a864886f70d010701"
COMPRESSED = "2a864886f70d0109100109"
packed = zlib.compress(open("content.txt", "rb").read())
body = tlv(0x30, tlv(0x02, b"\x00") + tlv(0x30, oid(ZLIB)) +
           tlv(0x30, oid(DATA) + tlv(0xA0, tlv(0x04, packed))))
open("compressed.der", "wb").write(tlv(0x30, oid(COMPRESSED) + tlv(0xA0, body)))
PYEOF

# An OCSP response of the test CA for the signer certificate, made offline.
printf 'V\t460101000000Z\t\tFF01\tunknown\t/CN=CMS Signer\n' > ocsp_index.txt
openssl ocsp -issuer ca.pem -cert signer.pem -no_nonce -reqout ocsp_req.der 2>/dev/null
openssl ocsp -index ocsp_index.txt -rsigner ca.pem -rkey ca.key -CA ca.pem -reqin ocsp_req.der \
  -respout ocsp.der -ndays 3650 2>/dev/null
rm -f ocsp_index.txt ocsp_req.der
