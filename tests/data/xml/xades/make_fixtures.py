#!/usr/bin/python3
# Makes the XAdES element fixtures (run from anywhere; writes beside this
# script): a CA, a signing certificate, one with the same key and another
# serial, a TSA with two openssl time-stamp tokens, and one document per
# XAdES version holding the elements, written by hand around those values.
import base64, hashlib, os, subprocess
from cryptography import x509

HERE = os.path.dirname(os.path.abspath(__file__))
os.chdir(HERE)

def sh(*args, **kw):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)

def key(name):
    if not os.path.exists(name):
        sh('openssl', 'genpkey', '-algorithm', 'EC', '-pkeyopt', 'ec_paramgen_curve:P-256', '-out', name)

open('ext.cnf', 'w').write('[req]\ndistinguished_name=dn\n[dn]\n[ca]\nbasicConstraints=critical,CA:true\nkeyUsage=critical,keyCertSign,cRLSign\n'
                           '[leaf]\nbasicConstraints=CA:false\nkeyUsage=critical,digitalSignature,nonRepudiation\n'
                           '[tsa]\nbasicConstraints=CA:false\nextendedKeyUsage=critical,timeStamping\n')
key('ca.key'); key('leaf.key'); key('tsa.key')
sh('openssl', 'req', '-x509', '-new', '-key', 'ca.key', '-subj', '/C=SK/O=Ovik/CN=Ovik XAdES Test CA', '-days', '7300',
   '-set_serial', '1', '-config', 'ext.cnf', '-extensions', 'ca',
   '-out', 'ca.pem')

def issue(name, keyfile, subj, serial, ext):
    sh('openssl', 'req', '-new', '-key', keyfile, '-subj', subj, '-config', 'ext.cnf', '-out', name + '.csr')
    sh('openssl', 'x509', '-req', '-in', name + '.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-set_serial', serial,
       '-days', '7300', '-extfile', 'ext.cnf', '-extensions', ext, '-out', name + '.pem')
    os.remove(name + '.csr')

issue('leaf', 'leaf.key', '/C=SK/O=Ovik/CN=Signer', '0x80AB12', 'leaf')
issue('other', 'leaf.key', '/C=SK/O=Ovik/CN=Signer', '0x80AB13', 'leaf')
issue('tsa', 'tsa.key', '/C=SK/O=Ovik/CN=Ovik TSA', '7', 'tsa')

open('tsa.cnf', 'w').write('[tsa]\ndefault_tsa=t\n[t]\nserial=tsa_serial\nsigner_cert=tsa.pem\nsigner_key=tsa.key\n'
                           'signer_digest=sha256\ndefault_policy=1.2.3.4.1\ndigests=sha256\ness_cert_id_alg=sha256\n'
                           'accuracy=secs:1\nordering=no\ntsa_name=no\ness_cert_id_chain=no\n')
open('tsa_serial', 'w').write('01\n')
for n, data in (('token1', b'signature value one'), ('token2', b'signature value two')):
    open(n + '.dat', 'wb').write(data)
    sh('openssl', 'ts', '-query', '-data', n + '.dat', '-sha256', '-cert', '-out', n + '.tsq')
    sh('openssl', 'ts', '-reply', '-config', 'tsa.cnf', '-queryfile', n + '.tsq', '-token_out', '-out', n + '.tst')
    for f in (n + '.dat', n + '.tsq'):
        os.remove(f)
for f in ('tsa_serial', 'tsa_serial.old', 'tsa.cnf', 'ext.cnf'):
    if os.path.exists(f):
        os.remove(f)

def der(pem):
    return x509.load_pem_x509_certificate(open(pem, 'rb').read()).public_bytes(encoding=__import__(
        'cryptography.hazmat.primitives.serialization', fromlist=['Encoding']).Encoding.DER)

def b64(b):
    return base64.b64encode(b).decode()

def tlv(tag, content):
    n = len(content)
    if n < 128:
        head = bytes([n])
    else:
        l = n.to_bytes((n.bit_length() + 7) // 8, 'big')
        head = bytes([0x80 | len(l)]) + l
    return bytes([tag]) + head + content

leaf = x509.load_pem_x509_certificate(open('leaf.pem', 'rb').read())
leaf_der = der('leaf.pem')
serial = leaf.serial_number
serial_int = tlv(0x02, serial.to_bytes((serial.bit_length() + 8) // 8, 'big'))
issuer_name = leaf.issuer.public_bytes()
# IssuerSerial ::= SEQUENCE { GeneralNames (directoryName [4]), CertificateSerialNumber }
issuer_serial_v2 = tlv(0x30, tlv(0x30, tlv(0xA4, issuer_name)) + serial_int)
open('leaf_issuer_serial.der', 'wb').write(issuer_serial_v2)

T1 = b64(open('token1.tst', 'rb').read())
T2 = b64(open('token2.tst', 'rb').read())
SHA1 = 'http://www.w3.org/2000/09/xmldsig#sha1'
SHA256 = 'http://www.w3.org/2001/04/xmlenc#sha256'
C14N = 'http://www.w3.org/TR/2001/REC-xml-c14n-20010315'
EXC = 'http://www.w3.org/2001/10/xml-exc-c14n#'
DS = 'http://www.w3.org/2000/09/xmldsig#'
ISSUER = 'CN=Ovik XAdES Test CA, O=Ovik, C=SK'
POLICY_HASH = b64(hashlib.sha256(b'policy document').digest())
POLICY_HASH1 = b64(hashlib.sha1(b'policy document').digest())
COUNTER = ('<ds:Signature Id="cs-1"><ds:SignedInfo><ds:CanonicalizationMethod Algorithm="%s"/>'
           '<ds:SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256"/>'
           '<ds:Reference URI="#sv"><ds:DigestMethod Algorithm="%s"/><ds:DigestValue>AAAA</ds:DigestValue>'
           '</ds:Reference></ds:SignedInfo><ds:SignatureValue>AAAA</ds:SignatureValue></ds:Signature>' % (EXC, SHA256))

def digest(p, uri, value, dsig):
    q = 'ds' if dsig else p
    return '<%s:DigestMethod Algorithm="%s"/><%s:DigestValue>%s</%s:DigestValue>' % (q, uri, q, value, q)

def cert(p, uri_attr, method, value, dsig):
    return ('<{p}:Cert{u}><{p}:CertDigest>{d}</{p}:CertDigest><{p}:IssuerSerial><ds:X509IssuerName>{i}'
            '</ds:X509IssuerName><ds:X509SerialNumber>{s}</ds:X509SerialNumber></{p}:IssuerSerial></{p}:Cert>').format(
        p=p, u=uri_attr, d=digest(p, method, value, dsig), i=ISSUER, s=serial)

def policy(p, dsig, method, value, transforms=''):
    return ('<{p}:SignaturePolicyIdentifier><{p}:SignaturePolicyId><{p}:SigPolicyId>'
            '<{p}:Identifier Qualifier="OIDAsURN">urn:oid:1.2.3.4.5</{p}:Identifier><{p}:Description>Test policy'
            '</{p}:Description></{p}:SigPolicyId>{t}<{p}:SigPolicyHash>{d}</{p}:SigPolicyHash><{p}:SigPolicyQualifiers>'
            '<{p}:SigPolicyQualifier><{p}:SPURI>http://example.test/policy.pdf</{p}:SPURI></{p}:SigPolicyQualifier>'
            '<{p}:SigPolicyQualifier><{p}:SPUserNotice><{p}:NoticeRef><{p}:Organization>Ovik</{p}:Organization>'
            '<{p}:NoticeNumbers><{p}:int>1</{p}:int><{p}:int>22</{p}:int></{p}:NoticeNumbers></{p}:NoticeRef>'
            '<{p}:ExplicitText>Read the policy</{p}:ExplicitText></{p}:SPUserNotice></{p}:SigPolicyQualifier>'
            '</{p}:SigPolicyQualifiers></{p}:SignaturePolicyId></{p}:SignaturePolicyIdentifier>').format(
        p=p, t=transforms, d=digest(p, method, value, dsig))

def common(p, all_objects):
    refs = ('<{p}:AllSignedDataObjects/>' if all_objects else
            '<{p}:ObjectReference>#ref-1</{p}:ObjectReference><{p}:ObjectReference>#ref-2</{p}:ObjectReference>')
    return ('<{p}:SignatureProductionPlace><{p}:City>Bratislava</{p}:City><{p}:StateOrProvince>BA</{p}:StateOrProvince>'
            '<{p}:PostalCode>81101</{p}:PostalCode><{p}:CountryName>SK</{p}:CountryName></{p}:SignatureProductionPlace>\n'
            '<{p}:DataObjectFormat ObjectReference="#ref-1"><{p}:Description>Contract</{p}:Description>'
            '<{p}:ObjectIdentifier><{p}:Identifier Qualifier="OIDAsURI">http://example.test/oid/1</{p}:Identifier>'
            '</{p}:ObjectIdentifier><{p}:MimeType>text/plain</{p}:MimeType>'
            '<{p}:Encoding>http://www.w3.org/2000/09/xmldsig#base64</{p}:Encoding></{p}:DataObjectFormat>\n'
            '<{p}:CommitmentTypeIndication><{p}:CommitmentTypeId><{p}:Identifier>'
            'http://uri.etsi.org/01903/v1.2.2#ProofOfOrigin</{p}:Identifier><{p}:DocumentationReferences>'
            '<{p}:DocumentationReference>http://example.test/doc</{p}:DocumentationReference>'
            '</{p}:DocumentationReferences></{p}:CommitmentTypeId>' + refs + '<{p}:CommitmentTypeQualifiers>'
            '<{p}:CommitmentTypeQualifier>free <q:b xmlns:q="urn:q">text</q:b></{p}:CommitmentTypeQualifier>'
            '</{p}:CommitmentTypeQualifiers></{p}:CommitmentTypeIndication>\n'
            '<{p}:CounterSignature>' + COUNTER + '</{p}:CounterSignature>\n').format(p=p)

def doc(name, decls, body):
    open(name, 'w').write('<?xml version="1.0" encoding="UTF-8"?>\n<Fixture %s xmlns:ds="%s">\n%s</Fixture>\n'
                          % (decls, DS, body))

S1 = b64(hashlib.sha1(leaf_der).digest())
S256 = b64(hashlib.sha256(leaf_der).digest())
NS = {v: 'http://uri.etsi.org/01903/v%s#' % v for v in ('1.1.1', '1.2.2', '1.3.2', '1.4.1')}

p = 'xades'
doc('xades_v111.xml', 'xmlns:xades="%s"' % NS['1.1.1'],
    '<xades:SigningCertificate>' + cert(p, '', SHA1, S1, False) + '</xades:SigningCertificate>\n' +
    policy(p, False, SHA1, POLICY_HASH1) + '\n' + common(p, False) +
    '<xades:SignatureTimeStamp><xades:HashDataInfo uri="#sv"><xades:Transforms><ds:Transform Algorithm="%s"/>'
    '</xades:Transforms></xades:HashDataInfo><xades:EncapsulatedTimeStamp>%s</xades:EncapsulatedTimeStamp>'
    '</xades:SignatureTimeStamp>\n' % (EXC, T1))

p = 'XAdES'
doc('xades_v122.xml', 'xmlns:XAdES="%s"' % NS['1.2.2'],
    '<XAdES:SigningCertificate>' + cert(p, ' URI="#cert-1"', SHA256, S256, True) + '</XAdES:SigningCertificate>\n'
    '<XAdES:SignaturePolicyIdentifier><XAdES:SignaturePolicyImplied/></XAdES:SignaturePolicyIdentifier>\n' +
    common(p, True) +
    '<XAdES:SignatureTimeStamp Id="ts-1"><XAdES:Include URI="#sv" referencedData="true"/>'
    '<ds:CanonicalizationMethod Algorithm="%s"/><XAdES:EncapsulatedTimeStamp Encoding="%sDER">%s'
    '</XAdES:EncapsulatedTimeStamp></XAdES:SignatureTimeStamp>\n' % (C14N, NS['1.2.2'], T1))

p = 'xades'
doc('xades_v132.xml', 'xmlns:xades="%s"' % NS['1.3.2'],
    '<xades:SigningCertificate>' + cert(p, '', SHA256, S256, True) + '</xades:SigningCertificate>\n'
    '<xades:SigningCertificateV2><xades:Cert><xades:CertDigest>' + digest(p, SHA256, S256, True) +
    '</xades:CertDigest><xades:IssuerSerialV2>' + b64(issuer_serial_v2) + '</xades:IssuerSerialV2></xades:Cert>'
    '</xades:SigningCertificateV2>\n' +
    policy(p, True, SHA256, POLICY_HASH, '<ds:Transforms><ds:Transform Algorithm="%s"/></ds:Transforms>' % C14N) +
    '\n' + common(p, False) +
    '<xades:SignatureTimeStamp Id="ts-1"><xades:Include URI="#sv"/><ds:CanonicalizationMethod Algorithm="%s"/>'
    '<xades:EncapsulatedTimeStamp Id="tst-1" Encoding="%sDER">%s</xades:EncapsulatedTimeStamp>'
    '<xades:EncapsulatedTimeStamp Id="tst-2" Encoding="%sDER">%s</xades:EncapsulatedTimeStamp>'
    '</xades:SignatureTimeStamp>\n' % (EXC, NS['1.2.2'], T1, NS['1.2.2'], T2))

doc('xades_v141.xml', 'xmlns:xades="%s" xmlns:xades141="%s"' % (NS['1.3.2'], NS['1.4.1']),
    '<xades:SigningCertificateV2><xades:Cert URI="#cert-1"><xades:CertDigest>' + digest('xades', SHA256, S256, True) +
    '</xades:CertDigest><xades:IssuerSerialV2>' + b64(issuer_serial_v2) + '</xades:IssuerSerialV2></xades:Cert>'
    '</xades:SigningCertificateV2>\n'
    '<xades141:ArchiveTimeStamp Id="ats-1"><ds:CanonicalizationMethod Algorithm="%s"/>'
    '<xades:EncapsulatedTimeStamp Encoding="%sDER">%s</xades:EncapsulatedTimeStamp></xades141:ArchiveTimeStamp>\n'
    % (EXC, NS['1.2.2'], T2))
