#!/bin/bash
# The CAdES levels of ovik-probe against openssl (cms -verify, ts -verify,
# ocsp, pkeyutl) and asn1crypto readers. TSA: `openssl ts -reply` on the
# TSA of this folder.
# usage: probe_levels.sh PROBE WORKDIR   (prints "ok" when all hold)
set -u
P=$1
W=$2
D=$(cd "$(dirname "$0")" && pwd)
# An interpreter with asn1crypto (Debian's, or the first on the PATH).
PY=
for c in /usr/bin/python3 "$(command -v python3)"; do
  [ -n "$c" ] && "$c" -c 'import asn1crypto' 2>/dev/null && PY=$c && break
done
[ -n "$PY" ] || { echo "FAIL: no python3 with asn1crypto"; exit 1; }
mkdir -p "$W" && cd "$W" || exit 1
fail() { echo "FAIL: $*"; exit 1; }
echo 1000 > serial
TSA="cd '$D' && TSA_SERIAL='$W/serial' openssl ts -reply -config tsa.cnf -queryfile /dev/stdin -out /dev/stdout 2>/dev/null"
SRC=(--crl "$D/int.crl" --crl "$D/root.crl" --ocsp "$D/signer_ocsp.der" --trust "$D/root.pem")
SIGN=("$D/content.txt" "$D/signer.pem" "$D/signer.key" --chain "$D/int.pem" --tsa-cmd "$TSA" "${SRC[@]}")
verify() { openssl cms -verify -cades -binary -inform DER -in "$1" -CAfile "$D/root.pem" -out /dev/null 2>/dev/null; }
# The first signature time-stamp token of FILE to TOKEN, the signature value to VALUE.
token_and_value() {
  $PY - "$1" "$2" "$3" <<'PYEOF'
import sys
from asn1crypto import cms
si = cms.ContentInfo.load(open(sys.argv[1], 'rb').read())['content']['signer_infos'][0]
open(sys.argv[3], 'wb').write(si['signature'].native)
for a in si['unsigned_attrs']:
    if a['type'].dotted == '1.2.840.113549.1.9.16.2.14':
        open(sys.argv[2], 'wb').write(a['values'][0].dump())
        break
PYEOF
}
ts_verify() {  # FILE: the signature time-stamp verifies over the SHA-256 of the value
  token_and_value "$1" tok.der val.bin || return 1
  openssl ts -verify -digest "$(openssl dgst -sha256 -r val.bin | cut -d' ' -f1)" -token_in -in tok.der \
    -CAfile "$D/root.pem" -untrusted "$D/tsa.pem" >/dev/null 2>&1
}
# Reference hashes of the complete-certificate/revocation references equal
# the SHA-256 of the certificates and CRLs the message carries in its values.
refs_match() {
  $PY - "$1" <<'PYEOF'
import hashlib, sys
from asn1crypto import cms

def kids(der):
    """The child encodings of one constructed DER element."""
    def head(b, i):
        tag, n, j = b[i], b[i + 1], i + 2
        if n & 0x80:
            k = n & 0x7F
            n, j = int.from_bytes(b[j:j + k], 'big'), j + k
        return tag, j, j + n
    _, i, end = head(der, 0)
    out = []
    while i < end:
        tag, c, e = head(der, i)
        out.append((tag, der[i:e], der[c:e]))
        i = e
    return out

def content_of(der):
    return kids(b'\x30\x82' + len(der).to_bytes(2, 'big') + der)[0][2]

def other_hash(der):
    """OtherHash: a SHA-1 OCTET STRING, or (algorithm, value)."""
    return content_of(der) if der[0] == 0x04 else content_of(kids(der)[1][1])

si = cms.ContentInfo.load(open(sys.argv[1], 'rb').read())['content']['signer_infos'][0]
attrs = {a['type'].dotted: a['values'][0].dump() for a in si['unsigned_attrs']}
refs, revrefs = attrs['1.2.840.113549.1.9.16.2.21'], attrs['1.2.840.113549.1.9.16.2.22']
cert_hashes = {other_hash(kids(k[1])[0][1]) for k in kids(refs)}
for _, c, _ in kids(attrs['1.2.840.113549.1.9.16.2.23']):
    assert hashlib.sha256(c).digest() in cert_hashes, 'certificate value without reference'
crl_hashes = set()
for _, ref, _ in kids(revrefs):
    for tag, part, content in kids(ref):
        if tag == 0xA0:  # crlids: CRLListID, a SEQUENCE OF CrlValidatedID
            for _, ident, _ in kids(kids(kids(part)[0][1])[0][1]):
                crl_hashes.add(other_hash(kids(ident)[0][1]))
values = kids(attrs['1.2.840.113549.1.9.16.2.24'])
n = 0
for tag, part, _ in values:
    if tag == 0xA0:  # crlVals
        for _, crl, _ in kids(kids(part)[0][1]):
            assert hashlib.sha256(crl).digest() in crl_hashes, 'CRL value without reference'
            n += 1
assert n > 0 and cert_hashes
print('refs ok')
PYEOF
}

for L in bes epes t c x1 x2 xl1 xl2 b bt lt lta e-bes e-epes e-t e-c e-x1 e-x2 e-xl1 e-xl2 ea; do
  pol=(); [[ $L == *epes ]] && pol=(--policy 1.3.6.1.4.1.55555.2.1:0101010101010101010101010101010101010101)
  "$P" cades sign "${SIGN[@]}" --level $L "${pol[@]}" > $L.der || fail "sign $L"
  verify $L.der || fail "openssl cms -verify $L"
  case $L in bes|epes|b|e-bes|e-epes) ;; *) ts_verify $L.der || fail "ts -verify $L" ;; esac
done
declare -A NAME=([bes]=bes [epes]=epes [t]=t [c]=c [x1]=x1 [x2]=x2 [xl1]=xl1 [xl2]=xl2 [lt]=lt [lta]=lta [ea]=lta)
for L in "${!NAME[@]}"; do
  # Signatures that carry their validation data are checked for completeness too.
  chk=(); case $L in c|xl1|xl2|lt|lta|ea) chk=(--check --trust "$D/root.pem") ;; esac
  got=$("$P" cades levels $L.der "${chk[@]}" | sed -n 's/^level //p')
  [ "$got" = "${NAME[$L]}" ] || fail "levels $L: $got"
done
# LT: chain, CRL and OCSP in the SignedData sets, no reference or value attribute.
openssl cms -cmsout -print -inform DER -in lt.der > lt.txt
grep -q 'CN=Ovik Levels Intermediate' lt.txt && grep -q 'crls:' lt.txt && grep -q '1.3.6.1.5.5.7.16.2' lt.txt ||
  fail "LT sets"
grep -Eq 'id-smime-aa-ets-(certificateRefs|revocationRefs|certValues|revocationValues|CertificateRefs|RevocationRefs|certValues)' lt.txt &&
  fail "LT carries reference or value attributes"
for L in lta ea; do
  $PY "$D/../cms/check_archive3.py" $L.der "$D/content.txt" > a3.txt || fail "archive v3 index $L"
  # The archive token verifies over the imprint the checker recomputed.
  $PY - $L.der <<'PYEOF' > a3tok.der || fail "no archive token $L"
import sys
from asn1crypto import cms
si = cms.ContentInfo.load(open(sys.argv[1], 'rb').read())['content']['signer_infos'][0]
a = [a for a in si['unsigned_attrs'] if a['type'].dotted == '0.4.0.1733.2.4'][0]
sys.stdout.buffer.write(a['values'][0].dump())
PYEOF
  openssl ts -verify -digest "$(sed -n 's/^imprint //p' a3.txt)" -token_in -in a3tok.der -CAfile "$D/root.pem" \
    -untrusted "$D/tsa.pem" >/dev/null 2>&1 || fail "archive ts -verify $L"
done
for L in c xl1 xl2; do refs_match $L.der > /dev/null || fail "reference hashes $L"; done

# An openssl BES upgraded to T, LT and LTA.
up=("${SRC[@]}" --tsa-cmd "$TSA")
"$P" cades upgrade "$D/bes_openssl.der" --to t "${up[@]}" > up_t.der && verify up_t.der && ts_verify up_t.der ||
  fail "upgrade to T"
"$P" cades upgrade up_t.der --to lt "${up[@]}" > up_lt.der && verify up_lt.der || fail "upgrade to LT"
"$P" cades upgrade up_lt.der --to lta "${up[@]}" > up_lta.der && verify up_lta.der || fail "upgrade to LTA"
[ "$("$P" cades levels up_lta.der --check --trust "$D/root.pem" | tail -1)" = "level lta" ] || fail "upgraded level"
$PY "$D/../cms/check_archive3.py" up_lta.der "$D/content.txt" > /dev/null || fail "upgraded archive index"
out=$("$P" cades upgrade up_t.der --to t "${up[@]}" 2>&1 >/dev/null) && fail "T upgraded to T"
[[ $out == "error 0x2522 "* ]] || fail "T to T: $out"
# LTA over a complete LT: only the archive time-stamp is new.
n_lt=$(openssl cms -cmsout -print -inform DER -in up_lt.der | grep -c 'timeStampToken\|d.crl\|subject:')
n_lta=$(openssl cms -cmsout -print -inform DER -in up_lta.der | grep -c 'timeStampToken\|d.crl\|subject:')
[ $((n_lta - n_lt)) -le 2 ] || fail "LTA added more than its time-stamp ($n_lt -> $n_lta)"

# Missing archive or second client: refused before signing; offline without data: incomplete.
for L in lta x1; do
  out=$("$P" cades sign "$D/content.txt" "$D/signer.pem" "$D/signer.key" --level $L 2>&1 >/dev/null) &&
    fail "$L without a TSA"
  [[ $out == "error 0x2504 "* ]] || fail "$L without TSA: $out"
done
out=$("$P" cades sign "$D/content.txt" "$D/signer.pem" "$D/signer.key" --chain "$D/int.pem" --tsa-cmd "$TSA" \
  --level lt 2>&1 >/dev/null) && fail "LT without revocation data"
[[ $out == "error 0x2513 "* ]] || fail "LT without data: $out"
# EPES with no hash algorithm: SHA-1 and no qualifiers.
$PY - epes.der <<'PYEOF' || fail "EPES policy"
import sys
from asn1crypto import cms, core
si = cms.ContentInfo.load(open(sys.argv[1], 'rb').read())['content']['signer_infos'][0]
p = [a for a in si['signed_attrs'] if a['type'].dotted == '1.2.840.113549.1.9.16.2.15'][0]['values'][0]
spi = core.Sequence.load(p.dump())
hashes = core.Sequence.load(spi[1].dump())
alg = core.Sequence.load(hashes[0].dump())
assert core.ObjectIdentifier.load(alg[0].dump()).dotted == '1.3.14.3.2.26', 'not SHA-1'
assert len(spi) == 2, 'qualifiers written'
PYEOF
# Two-step BES and EPES through the processor, answered around an openssl pkeyutl value.
for L in bes epes; do
  pol=(); [ $L = epes ] && pol=(--policy 1.3.6.1.4.1.55555.2.1:0101010101010101010101010101010101010101)
  "$P" cades sign-async-begin "$D/content.txt" "$D/signer.pem" pre.der st.der --level $L "${pol[@]}" >/dev/null ||
    fail "begin $L"
  "$P" dc show st.der | sed -n 's/^digest: //p' | xxd -r -p > d.bin
  openssl pkeyutl -sign -inkey "$D/signer.key" -pkeyopt digest:sha256 -in d.bin -out v.bin || fail "pkeyutl $L"
  "$P" dc answer st.der v.bin "$D/signer.pem" > reply.der || fail "answer $L"
  "$P" cades sign-async-end pre.der st.der reply.der > done.der || fail "end $L"
  # The first step names no chain: the intermediate comes with the anchors.
  cat "$D/root.pem" "$D/int.pem" > anchors.pem
  openssl cms -verify -cades -binary -inform DER -in done.der -CAfile anchors.pem -out /dev/null 2>/dev/null ||
    fail "two-step $L verify"
  [ "$("$P" cades levels done.der | tail -1)" = "level $L" ] || fail "two-step level $L"
done
echo ok
