#!/usr/bin/python3
# Writes a copy of an OCSP answer with one bit of its signature cleared (a
# bit that was set, so that the copy's bytes sort before the original's).
# Usage: flip_signature_bit.py IN OUT
import sys

from cryptography.x509 import ocsp

data = bytearray(open(sys.argv[1], 'rb').read())
signature = ocsp.load_der_ocsp_response(bytes(data)).signature
start = data.find(signature)
at = next(i for i in range(start + len(signature) // 2, start + len(signature)) if data[i])
data[at] &= data[at] - 1
open(sys.argv[2], 'wb').write(bytes(data))
