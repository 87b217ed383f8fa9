#!/bin/bash
# ovik-probe asic sign and asic files against outside peers:
#  - the application's road (ASiC-E, CAdES extended BES over an ASiCManifest):
#    zipinfo finds "mimetype" first and stored, openssl cms -verify accepts
#    the signature over the manifest, cms -print shows signingCertificateV2,
#    the commitments .6.1 and .6.6 and a UTCTime signing time; the manifest
#    digests with sha256 and the --mime file's reference carries its type;
#  - extended T with python3 http.server in front of openssl ts -reply: the
#    token passes openssl ts -verify -digest over the signature value;
#  - XAdES at levels 13 and 15 passes xmlsec1 --verify;
#  - XAdES with a baseline level and CAdES with level 22 are refused, the
#    time-stamp type without a server fails with 0x100002 (1048578);
#  - asic files lists what zipinfo -1 lists; a mask adds the matching files
#    of its folder only; two sources into ASiC-S are refused.
# Prints one line per check and exits 1 when one failed.
# Usage: tests/interop/asic_signer_checks.sh [PROBE]   (default build/bin/ovik-probe)
set -u
probe=$(realpath "${1:-build/bin/ovik-probe}")
keys=$(realpath "$(dirname "$0")/../data/containers/asic")
tsp=$(realpath "$(dirname "$0")/../data/pki/tsp")
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
failed=0
check() {  # name condition-status [file to show on failure]...
  if [ "$2" = 0 ]; then echo "ok   $1"; else echo "FAIL $1"; failed=1; shift 2; for f in "$@"; do sed 's/^/  | /' "$f"; done; fi
}
openssl pkcs12 -export -in "$keys/signer.pem" -inkey "$keys/signer.key" -passout pass:pw -out s.p12 2>/dev/null
echo "first document" > a.txt
echo "%PDF-1.4 not really" > b.pdf
echo "<x/>" > c.xml
cms_opts="--config CmsOptForceSigningCertificateV2Usage=Yes --config CmsOptIncludeCertToMessage=Yes --config CmsOptUseGeneralizedTimeFormat=No --config RefHashAlgorithm=SHA256"

# --- extended BES ----------------------------------------------------------------
"$probe" asic sign bes.asice --extended --cert s.p12:pw $cms_opts --mime b.pdf=application/pdf a.txt b.pdf c.xml > bes.out 2>&1
mkdir bes && (cd bes && unzip -q ../bes.asice)
first=$(zipinfo -1 bes.asice | head -1)
method=$(zipinfo -v bes.asice | awk '/^Central directory entry #1:/{f=1} f && /compression method/{print; exit}')
[ "$first" = mimetype ] && grep -q "none (stored)" <<< "$method"
check "bes: mimetype first and stored" $? bes.out
openssl cms -verify -inform DER -in bes/META-INF/signature.p7s -content bes/META-INF/ASiCManifest.xml -binary \
  -CAfile "$keys/ca.pem" -purpose any -out /dev/null > verify.out 2>&1
check "bes: openssl cms -verify over the manifest" $? verify.out
openssl cms -cmsout -print -inform DER -in bes/META-INF/signature.p7s > print.out 2>&1
grep -q "signingCertificateV2" print.out && grep -q "proofOfOrigin" print.out && grep -q "proofOfCreation" print.out &&
  grep -q "UTCTIME" print.out
check "bes: signingCertificateV2, commitments .6.1 and .6.6, UTCTime" $? print.out
m=bes/META-INF/ASiCManifest.xml
[ "$(grep -o 'DigestMethod Algorithm="[^"]*"' $m | sort -u)" = 'DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"' ] &&
  grep -q 'URI="b.pdf" MimeType="application/pdf"' $m && grep -q 'URI="a.txt"><ds:DigestMethod' $m
check "bes: manifest digests sha256, b.pdf carries its type" $? $m
"$probe" asic files bes.asice | cut -f1 > files.out
zipinfo -1 bes.asice | sed 's|/$||' > zipinfo.out
# Same entries; the list puts a folder's entries right after the folder.
diff <(sed 's|/$||' files.out | sort) <(sort zipinfo.out) > files.diff
check "asic files lists what zipinfo -1 lists" $? files.diff

# --- extended EPES: the record's policy reaches the signature --------------------
policy=00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF
"$probe" asic sign epes.asice --extended --level 14 --cert s.p12:pw --config NewSignature.SigPolicyID=1.2.3.4 \
  --config NewSignature.SigPolicyHashAlgorithm=SHA256 --config NewSignature.SigPolicyHash=$policy \
  --config NewSignature.SigPolicyURI=http://policy.example/ a.txt > epes.out 2>&1
mkdir epes && (cd epes && unzip -q ../epes.asice)
openssl cms -cmsout -print -inform DER -in epes/META-INF/signature.p7s > epes.print 2>&1
grep -q "OBJECT *:1.2.3.4" epes.print && grep -q "HEX DUMP\]:$policy" epes.print &&
  grep -q "IA5STRING *:http://policy.example/" epes.print
check "epes: policy identifier, digest and URI in the signature" $? epes.out epes.print

# --- extended T through an HTTP authority ---------------------------------------
echo 01 > serial
cat > tsa.py <<PY
import http.server, subprocess, sys
class H(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        q = self.rfile.read(int(self.headers['Content-Length']))
        r = subprocess.run(['openssl', 'ts', '-reply', '-config', 'tsa.cnf', '-queryfile', '/dev/stdin', '-out', '/dev/stdout'],
                           input=q, capture_output=True, cwd='$tsp', env={'TSA_SERIAL': '$work/serial', 'PATH': '/usr/bin:/bin'}).stdout
        self.send_response(200); self.send_header('Content-Type', 'application/timestamp-reply')
        self.send_header('Content-Length', str(len(r))); self.end_headers(); self.wfile.write(r)
    def log_message(self, *a): pass
s = http.server.HTTPServer(('127.0.0.1', 0), H)
open('port', 'w').write(str(s.server_address[1]))
s.serve_forever()
PY
/usr/bin/python3 tsa.py & 
for _ in $(seq 50); do [ -s port ] && break; sleep 0.1; done
url="http://127.0.0.1:$(cat port)/tsa"
"$probe" asic sign t.asice --extended --cert s.p12:pw $cms_opts --tsa "$url" --trust "$tsp/ca.pem" a.txt b.pdf > t.out 2>&1
mkdir t && (cd t && unzip -q ../t.asice)
/usr/bin/python3 - t/META-INF/signature.p7s > t.digest 2> t.err <<'PY'
import sys, hashlib
from asn1crypto import cms
ci = cms.ContentInfo.load(open(sys.argv[1], 'rb').read())
si = ci['content']['signer_infos'][0]
for a in si['unsigned_attrs']:
    if a['type'].dotted == '1.2.840.113549.1.9.16.2.14':
        open('token.der', 'wb').write(a['values'][0].dump())
print(hashlib.sha256(si['signature'].native).hexdigest())
PY
openssl ts -verify -digest "$(cat t.digest)" -in token.der -token_in -CAfile "$tsp/ca.pem" > tsverify.out 2>&1
check "t: the signature time-stamp passes openssl ts -verify -digest" $? t.out t.err tsverify.out

# --- XAdES ----------------------------------------------------------------------
for level in 13 15; do
  tsa=""
  [ $level = 15 ] && tsa="--tsa $url --trust $tsp/ca.pem"
  "$probe" asic sign x$level.asice --extended --type xades --level $level --cert s.p12:pw $tsa a.txt b.pdf > x.out 2>&1
  mkdir x$level && (cd x$level && unzip -q ../x$level.asice)
  (cd x$level && xmlsec1 --verify --trusted-pem "$keys/ca.pem" \
    --id-attr:Id http://uri.etsi.org/01903/v1.3.2#:SignedProperties META-INF/signatures.xml) > xv.out 2>&1
  check "xades level $level: xmlsec1 --verify" $? x.out xv.out
done

# --- refusals -------------------------------------------------------------------
"$probe" asic sign r1.asice --extended --type xades --level 9 --cert s.p12:pw a.txt > r1.out 2>&1
grep -q "The selected level cannot be used with the signature type" r1.out
check "xades with a baseline level refused" $? r1.out
"$probe" asic sign r2.asice --extended --type cades --level 22 --cert s.p12:pw a.txt > r2.out 2>&1
grep -q "The selected level cannot be used with the signature type" r2.out
check "cades with level 22 refused" $? r2.out
"$probe" asic sign r3.asice --extended --type tst a.txt > r3.out 2>&1
grep -q "No timestamp server specified (1048578/0x00100002)" r3.out
check "time-stamp type without a server: 0x100002" $? r3.out
mkdir -p dir/sub && cp a.txt dir/x.pdf && cp b.pdf dir/y.pdf && cp c.xml dir/z.xml && cp a.txt dir/sub/w.pdf
"$probe" asic sign mask.asice --extended --cert s.p12:pw 'dir/*.pdf' c.xml > mask.out 2>&1
[ "$(zipinfo -1 mask.asice | grep -v META-INF | sort | tr '\n' ' ')" = "c.xml mimetype x.pdf y.pdf " ]
check "a mask adds the matching files of its folder only" $? mask.out
"$probe" asic sign s2.asics --cert s.p12:pw a.txt b.pdf > s2.out 2>&1
# Edit mode: the container refuses the second data object.
grep -q "ASiC-S can be used only with single document in archive" s2.out
check "two sources into ASiC-S refused" $? s2.out
exit $failed
