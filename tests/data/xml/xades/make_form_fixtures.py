#!/usr/bin/python3
# Makes the fixtures of the XAdES forms (run from anywhere; writes into
# forms/ beside this script, reusing the CA, signer and TSA that
# make_fixtures.py made): CRLs from `openssl ca -gencrl`, OCSP responses
# from `openssl ocsp -index ... -rsigner ... -respout` (by name and by key),
# time-stamp tokens from `openssl ts -reply -token_out`, and one signature
# document per form, assembled with lxml.
import base64, hashlib, os, shutil, subprocess, tempfile
from lxml import etree

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, 'forms')
os.makedirs(OUT, exist_ok=True)
WORK = tempfile.mkdtemp()

def sh(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=WORK)

for f in ('ca.pem', 'ca.key', 'leaf.pem', 'tsa.pem', 'tsa.key'):
    shutil.copy(os.path.join(HERE, f), WORK)

# CRLs: one with a small number, one whose number needs nine octets.
open(os.path.join(WORK, 'index.txt'), 'w').write(
    'R\t400101000000Z\t240101000000Z\t80AB13\tunknown\t/C=SK/O=Ovik/CN=Signer\n'
    'V\t400101000000Z\t\t80AB12\tunknown\t/C=SK/O=Ovik/CN=Signer\n')
open(os.path.join(WORK, 'ca.cnf'), 'w').write(
    '[ca]\ndefault_ca=c\n[c]\ndatabase=index.txt\ncrlnumber=crlnumber\ncertificate=ca.pem\nprivate_key=ca.key\n'
    'default_md=sha256\ndefault_crl_days=3650\n')
for name, number in (('crl.der', '2A'), ('crl_big.der', '0102030405060708FF')):
    open(os.path.join(WORK, 'crlnumber'), 'w').write(number + '\n')
    sh('openssl', 'ca', '-gencrl', '-config', 'ca.cnf', '-out', 'crl.pem')
    sh('openssl', 'crl', '-in', 'crl.pem', '-outform', 'DER', '-out', name)
    shutil.copy(os.path.join(WORK, name), OUT)

# OCSP responses signed by the CA for the signer's certificate.
sh('openssl', 'ocsp', '-issuer', 'ca.pem', '-cert', 'leaf.pem', '-no_nonce', '-reqout', 'req.der')
for name, extra in (('ocsp.der', []), ('ocsp_key.der', ['-resp_key_id'])):
    sh('openssl', 'ocsp', '-index', 'index.txt', '-CA', 'ca.pem', '-rsigner', 'ca.pem', '-rkey', 'ca.key',
       '-reqin', 'req.der', '-respout', name, *extra)
    shutil.copy(os.path.join(WORK, name), OUT)

# Time-stamp tokens over distinct data.
open(os.path.join(WORK, 'tsa.cnf'), 'w').write(
    '[tsa]\ndefault_tsa=t\n[t]\nserial=tsa_serial\nsigner_cert=tsa.pem\nsigner_key=tsa.key\nsigner_digest=sha256\n'
    'default_policy=1.2.3.4.1\ndigests=sha256\ness_cert_id_alg=sha256\naccuracy=secs:1\nordering=no\n'
    'tsa_name=no\ness_cert_id_chain=no\n')
open(os.path.join(WORK, 'tsa_serial'), 'w').write('10\n')
TOKENS = []
for i in range(4):
    open(os.path.join(WORK, 'd.dat'), 'wb').write(b'time-stamped data %d' % i)
    sh('openssl', 'ts', '-query', '-data', 'd.dat', '-sha256', '-cert', '-out', 'd.tsq')
    sh('openssl', 'ts', '-reply', '-config', 'tsa.cnf', '-queryfile', 'd.tsq', '-token_out', '-out', 'ts%d.tst' % i)
    shutil.copy(os.path.join(WORK, 'ts%d.tst' % i), OUT)
    TOKENS.append(base64.b64encode(open(os.path.join(WORK, 'ts%d.tst' % i), 'rb').read()).decode())

def der_of_pem(path):
    text = open(os.path.join(HERE, path)).read()
    body = text.split('-----BEGIN CERTIFICATE-----')[1].split('-----END CERTIFICATE-----')[0]
    return base64.b64decode(''.join(body.split()))

def b64(b):
    return base64.b64encode(b).decode()

CRL = open(os.path.join(OUT, 'crl.der'), 'rb').read()
OCSP = open(os.path.join(OUT, 'ocsp.der'), 'rb').read()
LEAF, CA = der_of_pem('leaf.pem'), der_of_pem('ca.pem')
shutil.rmtree(WORK)

DS = 'http://www.w3.org/2000/09/xmldsig#'
NS = {v: 'http://uri.etsi.org/01903/v%s#' % v for v in ('1.1.1', '1.2.2', '1.3.2', '1.4.1')}
SHA256 = 'http://www.w3.org/2001/04/xmlenc#sha256'
EXC = 'http://www.w3.org/2001/10/xml-exc-c14n#'
ISSUER = 'CN=Ovik XAdES Test CA, O=Ovik, C=SK'

def digest(ver, value):
    q = 'xades' if ver == '1.1.1' else 'ds'
    return '<%s:DigestMethod Algorithm="%s"/><%s:DigestValue>%s</%s:DigestValue>' % (q, SHA256, q, b64(value), q)

def timestamp(ver, name, token, p='xades'):
    if ver == '1.1.1':
        cover = '<xades:HashDataInfo uri="#sv"/>'
    else:
        cover = '<xades:Include URI="#sv"/><ds:CanonicalizationMethod Algorithm="%s"/>' % EXC
    if name.startswith('Archive') or name.endswith('V2'):
        cover = '<ds:CanonicalizationMethod Algorithm="%s"/>' % EXC
    return '<{p}:{n}>{c}<xades:EncapsulatedTimeStamp>{t}</xades:EncapsulatedTimeStamp></{p}:{n}>'.format(
        p=p, n=name, c=cover, t=token)

def cert_refs(ver):
    return ('<xades:CompleteCertificateRefs><xades:CertRefs><xades:Cert><xades:CertDigest>%s</xades:CertDigest>'
            '<xades:IssuerSerial><ds:X509IssuerName>%s</ds:X509IssuerName><ds:X509SerialNumber>1'
            '</ds:X509SerialNumber></xades:IssuerSerial></xades:Cert></xades:CertRefs></xades:CompleteCertificateRefs>'
            % (digest(ver, hashlib.sha256(CA).digest()), ISSUER))

def cert_refs_v2():
    return ('<xadesv141:CompleteCertificateRefsV2><xades:Cert><xades:CertDigest>%s</xades:CertDigest></xades:Cert>'
            '</xadesv141:CompleteCertificateRefsV2>' % digest('1.3.2', hashlib.sha256(CA).digest()))

def revocation_refs(ver):
    rid = ('<xades:ResponderID>%s</xades:ResponderID>' % ISSUER if ver in ('1.1.1', '1.2.2') else
           '<xades:ResponderID><xades:ByName>%s</xades:ByName></xades:ResponderID>' % ISSUER)
    return ('<xades:CompleteRevocationRefs><xades:CRLRefs><xades:CRLRef><xades:DigestAlgAndValue>%s'
            '</xades:DigestAlgAndValue><xades:CRLIdentifier><xades:Issuer>%s</xades:Issuer>'
            '<xades:IssueTime>2026-01-01T00:00:00Z</xades:IssueTime><xades:Number>42</xades:Number>'
            '</xades:CRLIdentifier></xades:CRLRef></xades:CRLRefs><xades:OCSPRefs><xades:OCSPRef><xades:OCSPIdentifier>'
            '%s<xades:ProducedAt>2026-01-01T00:00:00Z</xades:ProducedAt></xades:OCSPIdentifier>'
            '<xades:DigestAlgAndValue>%s</xades:DigestAlgAndValue></xades:OCSPRef></xades:OCSPRefs>'
            '</xades:CompleteRevocationRefs>'
            % (digest(ver, hashlib.sha256(CRL).digest()), ISSUER, rid, digest(ver, hashlib.sha256(OCSP).digest())))

DER = ' Encoding="http://uri.etsi.org/01903/v1.2.2#DER"'

def values(ver, crl=None):
    crl = b64(CRL) if crl is None else crl
    e = '' if ver == '1.1.1' else DER
    return ('<xades:CertificateValues><xades:EncapsulatedX509Certificate{e}>{}</xades:EncapsulatedX509Certificate>'
            '<xades:EncapsulatedX509Certificate{e}>{}</xades:EncapsulatedX509Certificate></xades:CertificateValues>'
            '<xades:RevocationValues><xades:CRLValues><xades:EncapsulatedCRLValue{e}>{}</xades:EncapsulatedCRLValue>'
            '</xades:CRLValues><xades:OCSPValues><xades:EncapsulatedOCSPValue{e}>{}</xades:EncapsulatedOCSPValue>'
            '</xades:OCSPValues></xades:RevocationValues>').format(b64(LEAF), b64(CA), crl, b64(OCSP), e=e)

def signature(ver, unsigned, v141=False, extra_signed=''):
    container = NS['1.3.2'] if ver == '1.4.1' else NS[ver]
    decl = 'xmlns:xades="%s"' % container + (' xmlns:xadesv141="%s"' % NS['1.4.1'] if v141 else '')
    signed = ('<xades:SignedSignatureProperties><xades:SigningTime>2026-01-02T03:04:05Z</xades:SigningTime>'
              '<xades:SigningCertificate><xades:Cert><xades:CertDigest>%s</xades:CertDigest><xades:IssuerSerial>'
              '<ds:X509IssuerName>%s</ds:X509IssuerName><ds:X509SerialNumber>8432402</ds:X509SerialNumber>'
              '</xades:IssuerSerial></xades:Cert></xades:SigningCertificate>%s</xades:SignedSignatureProperties>'
              % (digest(ver, hashlib.sha256(LEAF).digest()), ISSUER, extra_signed))
    if ver == '1.1.1':
        # The policy is mandatory in 1.1.1.
        signed = signed.replace('</xades:SigningCertificate>', '</xades:SigningCertificate><xades:SignaturePolicyIdentifier>'
                                '<xades:SignaturePolicyImplied/></xades:SignaturePolicyIdentifier>')
    return ('<Document><ds:Signature xmlns:ds="%s" Id="sig"><ds:SignedInfo><ds:CanonicalizationMethod Algorithm="%s"/>'
            '<ds:SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256"/>'
            '<ds:Reference URI="#sp"><ds:DigestMethod Algorithm="%s"/><ds:DigestValue>AAAA</ds:DigestValue>'
            '</ds:Reference></ds:SignedInfo><ds:SignatureValue Id="sv">AAAA</ds:SignatureValue><ds:Object>'
            '<xades:QualifyingProperties %s Target="#sig">\n<xades:SignedProperties Id="sp">%s</xades:SignedProperties>\n'
            '<xades:UnsignedProperties>\n<xades:UnsignedSignatureProperties>\n%s\n</xades:UnsignedSignatureProperties>\n'
            '</xades:UnsignedProperties></xades:QualifyingProperties></ds:Object></ds:Signature></Document>'
            % (DS, EXC, SHA256, decl, signed, unsigned))

def write(name, text):
    # lxml both checks the document is well formed and writes it.
    tree = etree.ElementTree(etree.fromstring(text.encode()))
    tree.write(os.path.join(OUT, name), xml_declaration=True, encoding='UTF-8')

T0, T1, T2, T3 = TOKENS
for ver in ('1.1.1', '1.2.2', '1.3.2'):
    v = ver.replace('.', '')
    t = timestamp(ver, 'SignatureTimeStamp', T0)
    c = t + cert_refs(ver) + revocation_refs(ver)
    x = c + timestamp(ver, 'SigAndRefsTimeStamp', T1)
    xl = x + values(ver)
    a = xl + timestamp(ver, 'ArchiveTimeStamp', T2)
    for form, body in (('T', t), ('C', c), ('X', x), ('XL', xl), ('A', a)):
        write('form_%s_v%s.xml' % (form, v), signature(ver, body))

# Extended forms: 1.3.2 containers with the 1.4.1 elements.
t = timestamp('1.3.2', 'SignatureTimeStamp', T0)
ec = t + cert_refs_v2() + revocation_refs('1.3.2')
ex = ec + timestamp('1.3.2', 'SigAndRefsTimeStampV2', T1, 'xadesv141')
exl = ex + values('1.3.2')
ea = exl + timestamp('1.3.2', 'ArchiveTimeStamp', T2, 'xadesv141')
for form, body in (('E_BES', cert_refs_v2()), ('E_T', t + cert_refs_v2()), ('E_C', ec), ('E_X', ex),
                   ('E_X_L', exl), ('E_X_Long', ec + values('1.3.2')), ('E_A', ea)):
    write('form_%s.xml' % form, signature('1.4.1', body, v141=True))

# Unsigned properties interleaved, with an element the model does not know
# and validation data of a time-stamp.
store = ('<xadesv141:SignaturePolicyStore><xadesv141:SPDocSpecification><xades:Identifier>urn:oid:1.2.3.4.5'
         '</xades:Identifier></xadesv141:SPDocSpecification><xadesv141:SigPolicyDocument>%s'
         '</xadesv141:SigPolicyDocument></xadesv141:SignaturePolicyStore>' % b64(b'policy document'))
tsvd = ('<xadesv141:TimeStampValidationData><xades:CertificateValues><xades:EncapsulatedX509Certificate%s>%s'
        '</xades:EncapsulatedX509Certificate></xades:CertificateValues></xadesv141:TimeStampValidationData>'
        % (DER, b64(CA)))
interleaved = (t + '\n<xades:CounterSignature><ds:Signature Id="cs"><ds:SignedInfo/></ds:Signature>'
               '</xades:CounterSignature>\n' + timestamp('1.3.2', 'SignatureTimeStamp', T1) + '\n' + store + '\n' +
               cert_refs('1.3.2') + revocation_refs('1.3.2') + values('1.3.2') + '\n' +
               timestamp('1.3.2', 'ArchiveTimeStamp', T2, 'xadesv141') + '\n' + tsvd)
write('interleaved.xml', signature('1.4.1', interleaved, v141=True))

# A CRL value that is not a CRL.
write('bad_crl_value.xml', signature('1.3.2', t + values('1.3.2', b64(os.urandom(64)))))
