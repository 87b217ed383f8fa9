# Prints what asn1crypto reads from a PEM certificate, one NAME=value line per
# field, in the text forms the certificate façade uses.
import hashlib
import sys
from asn1crypto import pem, x509

der = open(sys.argv[1], 'rb').read()
if pem.detect(der):
    _, _, der = pem.unarmor(der)
c = x509.Certificate.load(der)
tbs = c['tbs_certificate']
pk = c.public_key

KU = ['digital_signature', 'non_repudiation', 'key_encipherment', 'data_encipherment', 'key_agreement',
      'key_cert_sign', 'crl_sign', 'encipher_only', 'decipher_only']
EKU = ['1.3.6.1.5.5.7.3.1', '1.3.6.1.5.5.7.3.2', '1.3.6.1.5.5.7.3.3', '1.3.6.1.5.5.7.3.4', '1.3.6.1.5.5.7.3.8',
       '1.3.6.1.5.5.7.3.9', '2.5.29.37.0', '1.3.6.1.4.1.311.20.2.2', '1.3.6.1.5.5.7.3.36']
usage = 0
if c.key_usage_value is not None:
    for name in c.key_usage_value.native:
        usage |= 1 << KU.index('non_repudiation' if name == 'content_commitment' else name)
if c.extended_key_usage_value is not None:
    for p in c.extended_key_usage_value:
        usage |= 0x200 << EKU.index(p.dotted)

qc = 0
for e in tbs['extensions']:
    if e['extn_id'].dotted == '1.3.6.1.5.5.7.1.3':
        v = e['extn_value'].contents
        if bytes.fromhex('060604008E460101') in v:
            qc = 1 if bytes.fromhex('060604008E460104') in v else 2

ski, aki = c.key_identifier, c.authority_key_identifier
self_signed = c.self_issued and (ski is None or aki is None or ski == aki)
# RSA: SHA-1 of the modulus without leading zero octets; other keys: SHA-1 of
# the whole BIT STRING content, its unused-bits octet included.
if pk.algorithm == 'rsa':
    n = pk['public_key'].parsed['modulus'].native
    key_fingerprint = hashlib.sha1(n.to_bytes((n.bit_length() + 7) // 8, 'big')).digest()
else:
    key_fingerprint = hashlib.sha1(pk['public_key'].contents).digest()
curve = ''
if pk.algorithm == 'ec':
    curve = pk.curve[1].upper()

def names(v):
    return '|'.join(v)

print('Fingerprint=' + c.sha1.hex().upper())
print('SerialNumber=' + tbs['serial_number'].contents.hex().upper())
print('ValidFrom=' + c.not_valid_before.strftime('%Y-%m-%d %H:%M:%S'))
print('ValidTo=' + c.not_valid_after.strftime('%Y-%m-%d %H:%M:%S'))
# Ed25519 keys are 256-bit (RFC 8032); asn1crypto does not size them.
print('KeyBits=%d' % (256 if pk.algorithm == 'ed25519' else pk.bit_size))
print('KeyFingerprint=' + key_fingerprint.hex().upper())
print('Curve=' + curve)
print('KeyUsage=%d' % usage)
print('CA=' + ('true' if c.ca else 'false'))
print('SubjectAlternativeName=' + names(str(n.native) for n in (c.subject_alt_name_value or [])))
print('CRLDistributionPoints=' + names(u for dp in (c.crl_distribution_points_value or [])
                                       for u in dp['distribution_point'].native))
print('OCSPLocations=' + names(c.ocsp_urls))
print('PolicyIDs=' + names(p['policy_identifier'].dotted for p in (c.certificate_policies_value or [])))
print('QualifiedStatements=%d' % qc)
print('SelfSigned=' + ('true' if self_signed else 'false'))
