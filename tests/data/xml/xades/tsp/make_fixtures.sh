#!/bin/bash
# Time-stamp fixtures for the XAdES hashing tests: a small document, the
# digests of what its time-stamps cover (canonical forms by python3-lxml),
# and tokens over those digests from the test TSA of tests/data/pki/tsp
# (openssl ts). Run from anywhere; the outputs are committed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tsa="$here/../../../pki/tsp"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$here"

cat > covered.xml <<'XML'
<R xmlns="urn:ovik:r" xmlns:ds="http://www.w3.org/2000/09/xmldsig#"><Obj Id="o1" b="2" a="1">text &amp; more<In/></Obj><ds:Reference URI="#o1"><ds:Transforms><ds:Transform Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"/></ds:Transforms><ds:DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><ds:DigestValue/></ds:Reference></R>
XML

# NAME ALG HEX lines: inclusive and exclusive canonical forms of Obj, and
# the empty input.
/usr/bin/python3 - > digests.txt <<'PY'
import hashlib
from lxml import etree
obj = etree.parse("covered.xml").getroot()[0]
inc = etree.tostring(obj, method="c14n", exclusive=False, with_comments=False)
exc = etree.tostring(obj, method="c14n", exclusive=True, with_comments=False)
for name, data in (("obj_c14n", inc), ("obj_exc", exc), ("empty", b"")):
    for alg in ("sha256", "sha384"):
        print(name, alg, hashlib.new(alg, data).hexdigest())
PY

token() {  # digest-name output [-token_out]
  local hex
  hex=$(awk -v n="$1" '$1 == n && $2 == "sha256" {print $3}' digests.txt)
  openssl ts -query -digest "$hex" -sha256 -cert -out "$work/q.tsq" 2>/dev/null
  echo 0100 > "$work/serial"
  (cd "$tsa" && TSA_SERIAL="$work/serial" openssl ts -reply -config tsa.cnf -section tsa_full \
    -queryfile "$work/q.tsq" -out "$here/$2" "${@:3}" 2>/dev/null)
}
token obj_c14n tok_obj_c14n.der -token_out
token obj_exc tok_obj_exc.der -token_out
token empty tok_empty.der -token_out
token obj_c14n reply_obj_c14n.tsr
