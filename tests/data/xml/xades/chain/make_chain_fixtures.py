#!/usr/bin/python3
# Makes a three-level test PKI with openssl (run from anywhere; writes
# beside this script): root.pem, int.pem (CA under the root), good.pem and
# revoked.pem (signers under the intermediate, with CRL distribution points
# and an OCSP location), root.crl and int.crl from `openssl ca -gencrl`
# (int.crl revokes revoked.pem), offline OCSP responses for both signers
# from `openssl ocsp -index ... -respout`, signed by the intermediate (the
# good signer's naming its responder by key hash); and
# one enveloped XAdES 1.3.2 signature per signer (signed_good.xml,
# signed_revoked.xml) over the document and its SignedProperties, signed by
# xmlsec1 with the signer's key.
import base64, hashlib, os, shutil, subprocess, tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
WORK = tempfile.mkdtemp()

def sh(*args, **kw):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=WORK, **kw)

def w(name, text):
    open(os.path.join(WORK, name), 'w').write(text)

w('ext.cnf', '[req]\ndistinguished_name=dn\n[dn]\n'
  '[root]\nbasicConstraints=critical,CA:true\nkeyUsage=critical,keyCertSign,cRLSign\n'
  'subjectKeyIdentifier=hash\n'
  '[int]\nbasicConstraints=critical,CA:true\nkeyUsage=critical,keyCertSign,cRLSign\n'
  'subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n'
  'crlDistributionPoints=URI:http://ovik.dev/root.crl\n'
  '[leaf]\nbasicConstraints=CA:false\nkeyUsage=critical,digitalSignature,nonRepudiation\n'
  'subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n'
  'crlDistributionPoints=URI:http://ovik.dev/int.crl\n'
  'authorityInfoAccess=OCSP;URI:http://ovik.dev/ocsp\n')
for k in ('root', 'int', 'good', 'revoked'):
    sh('openssl', 'genpkey', '-algorithm', 'EC', '-pkeyopt', 'ec_paramgen_curve:P-256', '-out', k + '.key')
sh('openssl', 'req', '-x509', '-new', '-key', 'root.key', '-subj', '/C=SK/O=Ovik/CN=Ovik Chain Root', '-days', '7300',
   '-set_serial', '1', '-config', 'ext.cnf', '-extensions', 'root', '-out', 'root.pem')

def issue(name, ca, subj, serial, ext):
    sh('openssl', 'req', '-new', '-key', name + '.key', '-subj', subj, '-config', 'ext.cnf', '-out', name + '.csr')
    sh('openssl', 'x509', '-req', '-in', name + '.csr', '-CA', ca + '.pem', '-CAkey', ca + '.key', '-set_serial', serial,
       '-days', '7000', '-extfile', 'ext.cnf', '-extensions', ext, '-out', name + '.pem')

issue('int', 'root', '/C=SK/O=Ovik/CN=Ovik Chain Intermediate', '0x10', 'int')
issue('good', 'int', '/C=SK/O=Ovik/CN=Good Signer', '0x20', 'leaf')
issue('revoked', 'int', '/C=SK/O=Ovik/CN=Revoked Signer', '0x21', 'leaf')

# CRLs: the root's lists nothing; the intermediate's revokes one signer.
def gencrl(ca, index, out):
    w(index, open(os.path.join(WORK, index)).read() if os.path.exists(os.path.join(WORK, index)) else '')
    w(ca + '.cnf', '[ca]\ndefault_ca=c\n[c]\ndatabase=%s\ncrlnumber=%s.num\ncertificate=%s.pem\nprivate_key=%s.key\n'
      'default_md=sha256\ndefault_crl_days=3650\n' % (index, ca, ca, ca))
    w(ca + '.num', '01\n')
    sh('openssl', 'ca', '-gencrl', '-config', ca + '.cnf', '-out', out + '.pem')
    sh('openssl', 'crl', '-in', out + '.pem', '-outform', 'DER', '-out', out)

w('root_index.txt', 'V\t460101000000Z\t\t10\tunknown\t/C=SK/O=Ovik/CN=Ovik Chain Intermediate\n')
w('int_index.txt', 'V\t460101000000Z\t\t20\tunknown\t/C=SK/O=Ovik/CN=Good Signer\n'
  'R\t460101000000Z\t250101000000Z\t21\tunknown\t/C=SK/O=Ovik/CN=Revoked Signer\n')
gencrl('root', 'root_index.txt', 'root.crl')
gencrl('int', 'int_index.txt', 'int.crl')

for who in ('good', 'revoked'):
    sh('openssl', 'ocsp', '-issuer', 'int.pem', '-cert', who + '.pem', '-no_nonce', '-reqout', who + '.req')
    sh('openssl', 'ocsp', '-index', 'int_index.txt', '-CA', 'int.pem', '-rsigner', 'int.pem', '-rkey', 'int.key',
       '-reqin', who + '.req', '-ndays', '3650', '-respout', 'ocsp_' + who + '.der',
       *(['-resp_key_id'] if who == 'good' else []))

def der_of_pem(name):
    text = open(os.path.join(WORK, name)).read()
    return base64.b64decode(''.join(text.split('-----BEGIN CERTIFICATE-----')[1].split('-----END')[0].split()))

DS = 'http://www.w3.org/2000/09/xmldsig#'
XADES = 'http://uri.etsi.org/01903/v1.3.2#'
SHA256 = 'http://www.w3.org/2001/04/xmlenc#sha256'
EXC = 'http://www.w3.org/2001/10/xml-exc-c14n#'

def template(who):
    leaf = der_of_pem(who + '.pem')
    serial = {'good': 32, 'revoked': 33}[who]
    return ('<Document><Data>Signed text</Data><ds:Signature xmlns:ds="%s" Id="sig"><ds:SignedInfo>'
            '<ds:CanonicalizationMethod Algorithm="%s"/>'
            '<ds:SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256"/>'
            '<ds:Reference URI=""><ds:Transforms><ds:Transform Algorithm="%senveloped-signature"/>'
            '<ds:Transform Algorithm="%s"/></ds:Transforms><ds:DigestMethod Algorithm="%s"/><ds:DigestValue/>'
            '</ds:Reference><ds:Reference URI="#sp" Type="http://uri.etsi.org/01903#SignedProperties">'
            '<ds:Transforms><ds:Transform Algorithm="%s"/></ds:Transforms><ds:DigestMethod Algorithm="%s"/>'
            '<ds:DigestValue/></ds:Reference></ds:SignedInfo><ds:SignatureValue Id="sv"/>'
            '<ds:KeyInfo><ds:X509Data><ds:X509Certificate>%s</ds:X509Certificate></ds:X509Data></ds:KeyInfo>'
            '<ds:Object><xades:QualifyingProperties xmlns:xades="%s" Target="#sig"><xades:SignedProperties Id="sp">'
            '<xades:SignedSignatureProperties><xades:SigningTime>2026-06-01T00:00:00Z</xades:SigningTime>'
            '<xades:SigningCertificate><xades:Cert><xades:CertDigest><ds:DigestMethod Algorithm="%s"/>'
            '<ds:DigestValue>%s</ds:DigestValue></xades:CertDigest><xades:IssuerSerial>'
            '<ds:X509IssuerName>CN=Ovik Chain Intermediate,O=Ovik,C=SK</ds:X509IssuerName>'
            '<ds:X509SerialNumber>%d</ds:X509SerialNumber></xades:IssuerSerial></xades:Cert>'
            '</xades:SigningCertificate></xades:SignedSignatureProperties></xades:SignedProperties>'
            '</xades:QualifyingProperties></ds:Object></ds:Signature></Document>'
            % (DS, EXC, DS, EXC, SHA256, EXC, SHA256, base64.b64encode(leaf).decode(), XADES, SHA256,
               base64.b64encode(hashlib.sha256(leaf).digest()).decode(), serial))

for who in ('good', 'revoked'):
    w(who + '.tmpl.xml', template(who))
    sh('xmlsec1', '--sign', '--privkey-pem', who + '.key', '--id-attr:Id', 'SignedProperties',
       '--output', 'signed_' + who + '.xml', who + '.tmpl.xml')

for f in ('root.pem', 'int.pem', 'good.pem', 'good.key', 'revoked.pem', 'root.crl', 'int.crl', 'ocsp_good.der',
          'ocsp_revoked.der', 'signed_good.xml', 'signed_revoked.xml'):
    shutil.copy(os.path.join(WORK, f), HERE)
shutil.rmtree(WORK)
