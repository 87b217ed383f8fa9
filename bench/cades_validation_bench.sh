#!/bin/bash
# Offline validation of a CAdES-T with a 100,000-entry CRL of the issuer
# known, whole process per validation:
#   ovik:    ovik-probe cades check t_signer.der --trust root.pem --crl big.der
#            --offline --moment T   (signature, token and chain, both walks)
#   openssl: openssl cms -verify -cades -crl_check, the CRL beside the root in
#            -CAfile (3.0 has no -CRLfile for cms), -attime T
# Fixtures: tests/data/pki/cades_processor (make_cades.sh, make_timestamped.sh).
# Usage: bench/cades_validation_bench.sh [RUNS] [PROBE]   (default 200, build/bin/ovik-probe)
set -euo pipefail
here=$(dirname "$(realpath "$0")")
d=$(realpath "$here/../tests/data/pki/cades_processor")
runs=${1:-200}
probe=$(realpath "${2:-build/bin/ovik-probe}")
work=$(mktemp -d /tmp/ovik_cades_validation_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
source "$here/bench_run.sh"
moment=$(( $(cat "$d/moments.txt") + 3600 ))

# The intermediate's CRL with 100,000 revoked serials besides the fixture's.
/usr/bin/python3 - "$work/index.txt" <<'PY'
import sys
with open(sys.argv[1], 'w') as f:
    for i in range(100000):
        f.write('R\t390101000000Z\t250301000000Z\t%X\tunknown\t/CN=Revoked %d\n' % (0x100000 + i, i))
PY
index_crl 2000 "$d/int.pem" "$d/int.key" big.crl -md sha256 \
  -crl_lastupdate 20250601000000Z -crl_nextupdate 20390101000000Z
cat "$d/root.pem" big.crl > root_and_crl.pem
openssl crl -in big.crl -outform DER -out big.der

ovik() { "$probe" cades check "$d/t_signer.der" --trust "$d/root.pem" --crl big.der --offline --moment "$moment"; }
peer() {
  openssl cms -verify -cades -crl_check -binary -inform DER -in "$d/t_signer.der" -CAfile root_and_crl.pem \
    -certfile "$d/int.pem" -purpose any -attime "$moment" -out /dev/null 2>/dev/null
}
# Both accept the signature first.
[ "$(ovik | head -1)" = 0 ] || { echo "ovik does not validate"; ovik; exit 1; }
peer || { echo "openssl does not verify"; exit 1; }

time_runs() {  # command -> seconds for RUNS runs
  local start end
  start=$(date +%s.%N)
  for _ in $(seq "$runs"); do "$1" > /dev/null; done
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.2f", b - a}'
}
o=$(time_runs ovik); p=$(time_runs peer)
echo "Ovik_CAdESValidation ${o}s  OpenSSL_CAdESValidation ${p}s  ratio $(awk -v a="$o" -v b="$p" 'BEGIN {printf "%.2f", a / b}') ($runs runs each)"
