#!/bin/bash
# ovik-probe asic sign-external, sign-async-begin, sign-async-end, upgrade
# and timestamp against outside peers; the key only ever in openssl's hands:
#  - sign-external with "openssl pkeyutl -sign -inkey signer.key -pkeyopt
#    digest:sha256" (a new container, and an existing one in one pass):
#    openssl cms -verify accepts the signature over the manifest; a value
#    from another key fails and leaves no output file;
#  - sign-external for XAdES passes xmlsec1 --verify;
#  - sign-async-begin, dc answer around an openssl pkeyutl value, then
#    sign-async-end: CAdES passes openssl cms -verify, XAdES (XML and JSON
#    state) xmlsec1 --verify; a value over other data fails, nothing written;
#  - baseline B upgraded to baseline LTA (openssl ts -reply as the authority):
#    check_archive3.py recomputes the archive v3 imprint from the message and
#    its hash index, and openssl ts -verify -digest accepts the archive token
#    over that imprint; timestamp without a server fails with 0x100002 and
#    writes nothing.
# Prints one line per check and exits 1 when one failed.
# Usage: tests/interop/asic_change_checks.sh [PROBE]   (default build/bin/ovik-probe)
set -u
probe=$(realpath "${1:-build/bin/ovik-probe}")
keys=$(realpath "$(dirname "$0")/../data/containers/asic")
tsp=$(realpath "$(dirname "$0")/../data/pki/tsp")
checker=$(realpath "$(dirname "$0")/../data/pki/cms/check_archive3.py")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failed=0
check() {  # name condition-status [file to show on failure]...
  if [ "$2" = 0 ]; then echo "ok   $1"; else echo "FAIL $1"; failed=1; shift 2; for f in "$@"; do sed 's/^/  | /' "$f"; done; fi
}
cms_verify() {  # container
  rm -rf v && mkdir v && (cd v && unzip -q "../$1") &&
    openssl cms -verify -inform DER -in v/META-INF/signature.p7s -content v/META-INF/ASiCManifest.xml -binary \
      -CAfile "$keys/ca.pem" -purpose any -out /dev/null
}
xml_verify() {  # container
  rm -rf v && mkdir v && (cd v && unzip -q "../$1") &&
    (cd v && xmlsec1 --verify --trusted-pem "$keys/ca.pem" \
      --id-attr:Id http://uri.etsi.org/01903/v1.3.2#:SignedProperties META-INF/signatures.xml)
}
echo "first document" > a.txt
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out other.key 2>/dev/null
sign="openssl pkeyutl -sign -inkey $keys/signer.key -pkeyopt digest:sha256"

# --- external -------------------------------------------------------------------
"$probe" asic sign-external a.txt e.asice --cert "$keys/signer.pem" --sign-cmd "$sign" > e.out 2>&1
cms_verify e.asice > ev.out 2>&1
check "sign-external: openssl cms -verify" $? e.out ev.out
"$probe" asic sign-external e.asice e2.asice --cert "$keys/signer.pem" --sign-cmd "$sign" --method 1 > e2.out 2>&1
[ "$(zipinfo -1 e2.asice | grep -c 'META-INF/signature.*p7s')" = 2 ]
check "sign-external over an existing container adds a second signature" $? e2.out
"$probe" asic sign-external a.txt bad.asice --cert "$keys/signer.pem" \
  --sign-cmd "openssl pkeyutl -sign -inkey other.key -pkeyopt digest:sha256" > bad.out 2>&1
rc=$?
[ $rc != 0 ] && [ ! -e bad.asice ] && grep -q "Failed to sign data" bad.out
check "sign-external: another key's value fails, nothing written" $? bad.out
"$probe" asic sign-external a.txt ex.asice --cert "$keys/signer.pem" --sign-cmd "$sign" --type xades > ex.out 2>&1
xml_verify ex.asice > exv.out 2>&1
check "sign-external xades: xmlsec1 --verify" $? ex.out exv.out

# --- two steps ------------------------------------------------------------------
answer() {  # state value-input reply
  "$probe" dc show "$1" | sed -n 's/^digest: //p' | xxd -r -p > digest.bin
  [ "$2" = other ] && printf 'other data' | openssl dgst -sha256 -binary > digest.bin
  $sign -in digest.bin -out value.bin && "$probe" dc answer "$1" value.bin "$keys/signer.pem" > "$3"
}
for kind in cades xades xades-json; do
  type=${kind%-json}
  json=""; [ "$kind" = xades-json ] && json=--json
  "$probe" asic sign-async-begin a.txt p-$kind.asice state-$kind $json --cert "$keys/signer.pem" --type $type > b.out 2>&1
  answer state-$kind own reply-$kind >> b.out 2>&1
  "$probe" asic sign-async-end p-$kind.asice done-$kind.asice reply-$kind >> b.out 2>&1
  if [ $type = cades ]; then cms_verify done-$kind.asice > dv.out 2>&1; else xml_verify done-$kind.asice > dv.out 2>&1; fi
  check "two steps $kind: $([ $type = cades ] && echo openssl cms || echo xmlsec1) --verify" $? b.out dv.out
  answer state-$kind other reply-other-$kind > o.out 2>&1
  "$probe" asic sign-async-end p-$kind.asice other-$kind.asice reply-other-$kind >> o.out 2>&1
  rc=$?
  [ $rc != 0 ] && [ ! -e other-$kind.asice ]
  check "two steps $kind: a value over other data fails, nothing written" $? o.out
done

# --- upgrade and time-stamp -------------------------------------------------------
py=/usr/bin/python3
echo 1000 > serial
tsa="cd '$tsp' && TSA_SERIAL='$work/serial' openssl ts -reply -config tsa.cnf -section tsa_full -queryfile /dev/stdin -out /dev/stdout 2>/dev/null"
openssl pkcs12 -export -in "$keys/signer.pem" -inkey "$keys/signer.key" -passout pass:pw -out s.p12 2>/dev/null

"$probe" asic sign b.asice --extended --level 9 --cert s.p12:pw --config CmsOptIncludeCertToMessage=Yes a.txt > u.out 2>&1
"$probe" asic upgrade b.asice lta.asice 0 12 --tsa-cmd "$tsa" --trust "$tsp/ca.pem" --trust "$keys/ca.pem" >> u.out 2>&1
mkdir lta && (cd lta && unzip -q ../lta.asice)
$py "$checker" lta/META-INF/signature.p7s lta/META-INF/ASiCManifest.xml > a3.txt 2>&1 &&
  $py - lta/META-INF/signature.p7s > token.der 2>> a3.txt <<'PYEOF' &&
import sys
from asn1crypto import cms
si = cms.ContentInfo.load(open(sys.argv[1], 'rb').read())['content']['signer_infos'][0]
a = [a for a in si['unsigned_attrs'] if a['type'].dotted == '0.4.0.1733.2.4'][0]
sys.stdout.buffer.write(a['values'][0].dump())
PYEOF
  openssl ts -verify -digest "$(sed -n 's/^imprint //p' a3.txt)" -token_in -in token.der -CAfile "$tsp/ca.pem" \
    >> a3.txt 2>&1
check "upgrade to baseline LTA: archive v3 index and token pass the outside checker" $? u.out a3.txt

"$probe" asic timestamp b.asice none.asice 0 3 > n.out 2>&1
rc=$?
[ $rc != 0 ] && [ ! -e none.asice ] && grep -q "No timestamp server specified" n.out
check "timestamp without a server: refused, nothing written" $? n.out
exit $failed
