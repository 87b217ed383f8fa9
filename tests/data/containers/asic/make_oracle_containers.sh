#!/bin/sh
# Builds ASiC containers with outside tools only, into the folder $1:
#   cades.asice  python3 zipfile, an ASiCManifest made here, openssl cms -sign over it
#   tst.asics    a token of openssl ts -reply (the TSA of tests/data/pki/tsp) over doc.txt
#   xades.asice  xmlsec1 --sign of a template referencing doc.txt
# and each with one byte of doc.txt changed (*_changed.*), manifests and
# signatures as they were.
set -e
here="$(cd "$(dirname "$0")" && pwd)"
tsp="$here/../../pki/tsp"
out="$1"
cd "$out"
printf 'document for the outside tools\n' > doc.txt
printf 'document for the outside toolz\n' > changed.txt
digest=$(openssl dgst -sha256 -binary doc.txt | base64)
cat > ASiCManifest.xml <<XML
<?xml version="1.0" encoding="UTF-8"?><asic:ASiCManifest xmlns:asic="http://uri.etsi.org/02918/v1.2.1#" xmlns:ds="http://www.w3.org/2000/09/xmldsig#"><asic:SigReference URI="META-INF/signature.p7s" MimeType="application/x-pkcs7-signature"/><asic:DataObjectReference URI="doc.txt" MimeType="text/plain"><ds:DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><ds:DigestValue>$digest</ds:DigestValue></asic:DataObjectReference></asic:ASiCManifest>
XML
openssl cms -sign -binary -md sha256 -in ASiCManifest.xml -signer "$here/signer.pem" -inkey "$here/signer.key" \
  -outform DER -out signature.p7s
openssl ts -query -data doc.txt -sha256 -cert -out req.tsq 2>/dev/null
echo 2001 > serial
(cd "$tsp" && TSA_SERIAL="$out/serial" openssl ts -reply -config tsa.cnf -section tsa_full -queryfile "$out/req.tsq" \
  -token_out -out "$out/timestamp.tst" 2>/dev/null)
cat > template.xml <<XML
<?xml version="1.0" encoding="UTF-8"?><asic:XAdESSignatures xmlns:asic="http://uri.etsi.org/02918/v1.2.1#"><ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#"><ds:SignedInfo><ds:CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/><ds:SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/><ds:Reference URI="doc.txt"><ds:DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><ds:DigestValue/></ds:Reference></ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data/></ds:KeyInfo></ds:Signature></asic:XAdESSignatures>
XML
xmlsec1 --sign --privkey-pem "$here/signer.key,$here/signer.pem" --output signatures.xml template.xml 2>/dev/null
python3 - <<PY
import zipfile
def build(name, mime, doc, service):
    with zipfile.ZipFile(name, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), mime, compress_type=zipfile.ZIP_STORED)
        z.write(doc, "doc.txt", compress_type=zipfile.ZIP_DEFLATED)
        for arc, path in service:
            z.write(path, arc, compress_type=zipfile.ZIP_DEFLATED)
e, s = "application/vnd.etsi.asic-e+zip", "application/vnd.etsi.asic-s+zip"
cades = [("META-INF/ASiCManifest.xml", "ASiCManifest.xml"), ("META-INF/signature.p7s", "signature.p7s")]
tst = [("META-INF/timestamp.tst", "timestamp.tst")]
xades = [("META-INF/signatures.xml", "signatures.xml")]
for doc, suffix in (("doc.txt", ""), ("changed.txt", "_changed")):
    build("cades%s.asice" % suffix, e, doc, cades)
    build("tst%s.asics" % suffix, s, doc, tst)
    build("xades%s.asice" % suffix, e, doc, xades)
PY
