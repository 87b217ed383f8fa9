#!/bin/bash
# A 200,000-entry CRL made by python3-cryptography, loaded and asked 10,000
# lookups (half hits) by bench/crl_bench.cpp and by python3-cryptography;
# then its signature checked 100 times on one loaded object by each.
# Usage: bench/crl_bench.sh [BENCH_BINARY] [PY_LOOKUPS]
#   BENCH_BINARY defaults to build-bench/bin/crl_bench (make bench);
#   PY_LOOKUPS (default 10000) may be lowered: python3-cryptography scans the
#   list for each lookup, so its time is then scaled up to 10,000.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bench=$(realpath "${1:-$here/build-bench/bin/crl_bench}")
pylookups=${2:-10000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$here/tests/data/pki/x509/crl/make_crl.py" "$work" >/dev/null
/usr/bin/python3 "$here/tests/data/pki/x509/crl/make_crl.py" "$work" --big 200000
# One run per benchmark: the CSV report holds the counters of one.
run() {
  OVIK_CRL_BENCH_FILE=$work/big.der OVIK_CRL_BENCH_ISSUER=$work/root.der OVIK_CRL_BENCH_SIGNER=$work/root.der \
    "$bench" --benchmark_filter="$1" --benchmark_format=csv 2>/dev/null | awk -F, "/$1/ {print \$3 / 1000}"
}
ovik=$(run BM_LoadAndLookup)
ovik_checks=$(run BM_SignatureCheckedRepeatedly)
py_checks=$(/usr/bin/python3 - "$work/big.der" "$work/root.der" <<'PY'
import sys, time
from cryptography import x509
crl = x509.load_der_x509_crl(open(sys.argv[1], "rb").read())
key = x509.load_der_x509_certificate(open(sys.argv[2], "rb").read()).public_key()
t = time.perf_counter()
assert all(crl.is_signature_valid(key) for _ in range(100))
print(time.perf_counter() - t)
PY
)
py=$(/usr/bin/python3 - "$work/big.der" "$pylookups" <<'PY'
import sys, time
from cryptography import x509
t = time.perf_counter()
crl = x509.load_der_x509_crl(open(sys.argv[1], "rb").read())
n = int(sys.argv[2])
serials = [((i * 7919 + 3) << 64) + i if i % 2 else i for i in range(1, n + 1)]
hits = sum(1 for s in serials if crl.get_revoked_certificate_by_serial_number(s) is not None)
print((time.perf_counter() - t) * 10000 / n)
PY
)
echo "ovik: ${ovik} s  python3-cryptography: ${py} s (10,000 lookups, measured with $pylookups and scaled)"
echo "ratio python/ovik: $(echo "$py / $ovik" | bc -l | cut -c1-8)"
echo "signature of one loaded CRL checked 100 times: ovik: ${ovik_checks} s  python3-cryptography: ${py_checks} s"
echo "ratio python/ovik: $(echo "$py_checks / $ovik_checks" | bc -l | cut -c1-8)"
