#!/bin/bash
# ovik-probe asic upgrade and timestamp (through the signer) against outside
# peers, the authority being openssl ts -reply with the test TSA:
#  - baseline B upgraded to baseline LTA: check_archive3.py recomputes the
#    archive v3 imprint from the message and its hash index, and openssl ts
#    -verify -digest accepts the archive token over that imprint;
#  - timestamp without a server fails with 0x100002 and writes nothing.
# Prints one line per check and exits 1 when one failed.
# Usage: tests/interop/asic_upgrade_checks.sh [PROBE]   (default build/bin/ovik-probe)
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
py=/usr/bin/python3
echo 1000 > serial
tsa="cd '$tsp' && TSA_SERIAL='$work/serial' openssl ts -reply -config tsa.cnf -section tsa_full -queryfile /dev/stdin -out /dev/stdout 2>/dev/null"
openssl pkcs12 -export -in "$keys/signer.pem" -inkey "$keys/signer.key" -passout pass:pw -out s.p12 2>/dev/null
echo "first document" > a.txt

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
