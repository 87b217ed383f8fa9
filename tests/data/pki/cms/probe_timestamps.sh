#!/bin/bash
# Time-stamps added by `ovik-probe cades timestamp` to an `openssl cms -sign
# -cades` signature, checked with openssl and asn1crypto:
#   probe_timestamps.sh PROBE WORKDIR
# The TSA is `openssl ts -reply` with the TSA of ../tsp. Prints one line per
# check and exits non-zero at the first that fails.
set -euo pipefail
probe=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
tsp=$(cd "$here/../tsp" && pwd)
py=/usr/bin/python3
mkdir -p "$work"
echo 1000 > "$work/serial"
tsa="cd '$tsp' && TSA_SERIAL='$work/serial' openssl ts -reply -config tsa.cnf -section tsa_full -queryfile /dev/stdin 2>/dev/null"
doc="$here/content.txt"
sig="$here/cades_detached.der"
verify_ca=(-CAfile "$tsp/ca.pem" -untrusted "$tsp/tsa.pem")

fail() { echo "FAIL $*"; exit 1; }

# cut OID FILE OUT: the first value of the first signer's unsigned attribute OID.
cut() {
  $py - "$@" <<'PYEOF'
import sys
from asn1crypto import cms
si = cms.ContentInfo.load(open(sys.argv[2], "rb").read())["content"]["signer_infos"][0]
value = next(a["values"][0] for a in si["unsigned_attrs"] if a["type"].dotted == sys.argv[1])
open(sys.argv[3], "wb").write(value.dump())
PYEOF
}

cades_verifies() {
  openssl cms -verify -cades -binary -inform DER -in "$1" -content "$doc" -CAfile "$here/ca.pem" -purpose any \
    -out /dev/null 2>/dev/null
}

# Signature time-stamp: over the signature value.
"$probe" cades timestamp "$sig" --content "$doc" --tsa-cmd "$tsa" --kind sig > "$work/sig.der"
cut 1.2.840.113549.1.9.16.2.14 "$work/sig.der" "$work/sig.tst"
value=$($py -c "
import sys, hashlib
from asn1crypto import cms
si = cms.ContentInfo.load(open(sys.argv[1], 'rb').read())['content']['signer_infos'][0]
print(hashlib.sha256(si['signature'].native).hexdigest())" "$work/sig.der")
openssl ts -verify -digest "$value" -token_in -in "$work/sig.tst" "${verify_ca[@]}" >/dev/null 2>&1 || fail sig ts-verify
cades_verifies "$work/sig.der" || fail sig cms-verify
echo "ok sig"

# Content time-stamp: over the document.
"$probe" cades timestamp "$sig" --content "$doc" --tsa-cmd "$tsa" --kind content > "$work/content.tst"
openssl ts -verify -data "$doc" -token_in -in "$work/content.tst" "${verify_ca[@]}" >/dev/null 2>&1 || fail content
echo "ok content"

# Validation time-stamps over the signature that carries a signature time-stamp.
for k in esc:1.2.840.113549.1.9.16.2.25 refs:1.2.840.113549.1.9.16.2.26 archive:1.2.840.113549.1.9.16.2.27 \
  archive2:1.2.840.113549.1.9.16.2.48; do
  kind=${k%%:*} oid=${k#*:}
  fresh=$("$probe" cades imprint "$work/sig.der" --kind "$kind" --content "$doc")
  "$probe" cades timestamp "$work/sig.der" --content "$doc" --tsa-cmd "$tsa" --kind "$kind" > "$work/$kind.der"
  cades_verifies "$work/$kind.der" || fail "$kind" cms-verify
  mapfile -t r < <("$probe" cades imprint "$work/$kind.der" --kind "$kind" --ts 0 --content "$doc")
  [ "${r[1]}" = valid ] || fail "$kind" "${r[*]}"
  # The imprint a new time-stamp is asked for is the one validation finds.
  [ "${r[0]}" = "$fresh" ] || fail "$kind" new imprint "$fresh"
  cut "$oid" "$work/$kind.der" "$work/$kind.tst"
  openssl ts -verify -digest "${r[0]}" -token_in -in "$work/$kind.tst" "${verify_ca[@]}" >/dev/null 2>&1 ||
    fail "$kind" ts-verify
  echo "ok $kind"
done

# Archive v3, in the index forms: asn1crypto recomputes the index entries and
# the imprint; openssl accepts the re-encoded token for it.
for opts in "" "--v3" "--v1 --v3"; do
  "$probe" cades timestamp "$work/sig.der" --content "$doc" --tsa-cmd "$tsa" --kind archive3 $opts > "$work/a3.der"
  cades_verifies "$work/a3.der" || fail "archive3 $opts" cms-verify
  index=$("$probe" cades hashindex "$work/a3.der")
  case "$opts" in
    "") want=0.4.0.19122.1.4 ;;
    "--v3") want=0.4.0.19122.1.5 ;;
    *) want=0.4.0.1733.2.5 ;;
  esac
  grep -qx "oid $want" <<<"$index" || fail "archive3 $opts" "$index"
  checked=$($py "$here/check_archive3.py" "$work/a3.der" "$doc") || fail "archive3 $opts" "$checked"
  imprint=$(sed -n 's/^imprint //p' <<<"$checked")
  cut 0.4.0.1733.2.4 "$work/a3.der" "$work/a3.tst"
  openssl ts -verify -digest "$imprint" -token_in -in "$work/a3.tst" "${verify_ca[@]}" >/dev/null 2>&1 ||
    fail "archive3 $opts" ts-verify
  mapfile -t r < <("$probe" cades imprint "$work/a3.der" --kind archive3 --ts 0 --content "$doc")
  [ "${r[0]}" = "${imprint^^}" ] && [ "${r[1]}" = valid ] || fail "archive3 $opts" "${r[*]}" "$imprint"
  echo "ok archive3 $opts $(sed -n 's/^listed //p' <<<"$checked")"
done
