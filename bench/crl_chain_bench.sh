#!/bin/bash
# A 4-deep chain (root, two intermediates, leaf) checked against a
# 200,000-entry CRL of the leaf's issuer, whole process, beside openssl:
#   Ovik_ChainCRL:    ovik-probe validate leaf.pem --trusted root.pem --known cas.pem --crl big.crl --offline
#   OpenSSL_ChainCRL: openssl verify -crl_check -CAfile root.pem -untrusted cas.pem -CRLfile big.crl leaf.pem
# The CRL is PEM for both (openssl ca -gencrl; serials of 16 random bytes, as
# CAs issue them); the leaf is not on it, so both read the whole list and
# answer OK. The intermediates have no CRL distribution point and Ovik is
# told nothing of their revocation either way.
# Usage: bench/crl_chain_bench.sh [PROBE]   (default build/bin/ovik-probe)
# Each side runs alternately on one core (BENCH_CPU, default 5), three
# rounds; medians of CPU time (user + system) and peak resident memory.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
probe=$(realpath "${1:-$here/build/bin/ovik-probe}")
work=$(mktemp -d /tmp/ovik_crl_chain_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
source "$here/bench/bench_run.sh"
cat > ext.cnf <<'CNF'
[ca]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid:always
[leaf]
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid:always
crlDistributionPoints=URI:http://crl.ovik.test/ca2.crl
CNF
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null; }
key root
openssl req -x509 -new -key root.key -subj "/O=Ovik Bench/CN=Bench Root" -days 3650 -out root.pem \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
issue() {  # name issuer profile
  key "$1"
  openssl req -new -key "$1.key" -subj "/O=Ovik Bench/CN=Bench $1" -out "$1.csr" 2>/dev/null
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -set_serial "0x$(openssl rand -hex 16)" \
    -days 3000 -extfile ext.cnf -extensions "$3" -out "$1.pem" 2>/dev/null
}
issue ca1 root ca
issue ca2 ca1 ca
issue leaf ca2 leaf
cat ca1.pem ca2.pem > cas.pem
/usr/bin/python3 - index.txt <<'PY'
import os, sys
with open(sys.argv[1], 'w') as f:
    for i in range(200000):
        f.write('R\t390101000000Z\t250301000000Z\t%s\tunknown\t/CN=Revoked %d\n' % (os.urandom(16).hex().upper(), i))
PY
index_crl 1000 ca2.pem ca2.key big.crl -crldays 30

ovik() { cpu_run out.txt "$probe" validate leaf.pem --trusted root.pem --known cas.pem --crl big.crl --offline; }
peer() { cpu_run out.txt openssl verify -crl_check -CAfile root.pem -untrusted cas.pem -CRLfile big.crl leaf.pem; }
declare -A wall rss
for round in 1 2 3; do
  r=$(ovik); [ "$(head -1 out.txt)" = VALID ] || { cat out.txt; exit 1; }
  keep Ovik "$r"
  r=$(peer); grep -q ': OK' out.txt || { cat out.txt; exit 1; }
  keep OpenSSL "$r"
done
echo "4-deep chain, 200,000-entry CRL ($(stat -c %s big.crl) bytes PEM), median of 3 rounds on CPU ${BENCH_CPU:-5}:"
echo "Ovik_ChainCRL / OpenSSL_ChainCRL: $(ratios Ovik OpenSSL)"
