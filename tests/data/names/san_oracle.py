#!/usr/bin/python3
"""Reads the subject alternative names of a DER certificate with
python3-cryptography. Prints the DER of the extension value in hex on the
first line, then one name per line as kind:value (IP addresses in full
form, registered IDs as dotted text)."""
import sys

from cryptography import x509

cert = x509.load_der_x509_certificate(open(sys.argv[1], 'rb').read())
ext = cert.extensions.get_extension_for_class(x509.SubjectAlternativeName)
print(ext.value.public_bytes().hex().upper())
for n in ext.value:
    if isinstance(n, x509.IPAddress):
        print('IP:' + getattr(n.value, 'exploded'))
    elif isinstance(n, x509.DNSName):
        print('DNS:' + n.value)
    elif isinstance(n, x509.RFC822Name):
        print('email:' + n.value)
    elif isinstance(n, x509.UniformResourceIdentifier):
        print('URI:' + n.value)
    elif isinstance(n, x509.RegisteredID):
        print('RID:' + n.value.dotted_string)
    elif isinstance(n, x509.OtherName):
        print('othername:' + n.type_id.dotted_string + ';' + n.value.hex().upper())
    else:
        print('unknown:' + type(n).__name__)
