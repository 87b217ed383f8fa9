#!/usr/bin/python3
# Writes an OCSP answer for CERT whose thisUpdate and nextUpdate lie the
# given number of days from now (negative: in the past; NEXT_DAYS "none"
# leaves nextUpdate out), signed by SIGNER with KEY. The status is "good",
# or with STATUS "unknown", or "revoked:DAYS[:REASON]" for a revocation
# dated that many days from now (REASON: a name of x509.ReasonFlags, e.g.
# certificateHold). openssl's responder always answers with the current
# time.
# Usage: make_dated_answer.py CERT ISSUER SIGNER KEY THIS_DAYS NEXT_DAYS OUT [STATUS]
import datetime
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.x509 import ocsp

cert, issuer, signer = (x509.load_pem_x509_certificate(open(p, 'rb').read()) for p in sys.argv[1:4])
key = serialization.load_pem_private_key(open(sys.argv[4], 'rb').read(), None)
now = datetime.datetime.utcnow().replace(microsecond=0)
this_update = now + datetime.timedelta(days=float(sys.argv[5]))
next_update = None if sys.argv[6] == 'none' else now + datetime.timedelta(days=float(sys.argv[6]))
status, revocation_time, reason = ocsp.OCSPCertStatus.GOOD, None, None
if len(sys.argv) > 8 and sys.argv[8] == 'unknown':
    status = ocsp.OCSPCertStatus.UNKNOWN
elif len(sys.argv) > 8:
    status = ocsp.OCSPCertStatus.REVOKED
    parts = sys.argv[8].split(':')
    revocation_time = now + datetime.timedelta(days=float(parts[1]))
    if len(parts) > 2:
        reason = next(r for r in x509.ReasonFlags if r.value == parts[2])
builder = ocsp.OCSPResponseBuilder().add_response(
    cert=cert, issuer=issuer, algorithm=hashes.SHA1(), cert_status=status,
    this_update=this_update, next_update=next_update, revocation_time=revocation_time, revocation_reason=reason)
builder = builder.responder_id(ocsp.OCSPResponderEncoding.NAME, signer).certificates([signer])
answer = builder.sign(key, hashes.SHA256())
open(sys.argv[7], 'wb').write(answer.public_bytes(serialization.Encoding.DER))
