#!/bin/bash
# A CRL of N entries (python3-cryptography, default 100,000) fetched from
# slapd as certificateRevocationList;binary and parsed: `ovik-probe fetch
# crl ldap://...` beside OpenLDAP's ldapsearch writing the value to a file
# and `openssl crl` reading it. Median of RUNS whole-process runs each,
# everything on cores 2-7.
# Usage: bench/ldap_crl_bench.sh [RUNS] [PROBE] [N]   (default 5, build/bin/ovik-probe, 100000)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
probe=$(realpath "${2:-$here/build/bin/ovik-probe}")
entries=${3:-100000}
work=$(mktemp -d /tmp/ovik_ldap_bench.XXXXXX)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 "$here/tests/data/pki/x509/crl/make_crl.py" "$work" --big "$entries" >/dev/null
port=$((20000 + RANDOM % 20000))
taskset -c 2-7 bash "$here/tests/online/retrieval/slapd_peer.sh" "$work/run" "$port" big.der > slapd.log 2>&1 &
pid=$!
for _ in $(seq 200); do ldapsearch -x -H "ldap://127.0.0.1:$port" -b '' -s base >/dev/null 2>&1 && break; sleep 0.05; done
url="ldap://127.0.0.1:$port/cn=CA,o=t?certificateRevocationList;binary"

ovik() { taskset -c 2-7 "$probe" fetch crl "$url" > o.der; }
peer() {
  rm -rf t && mkdir t
  taskset -c 2-7 ldapsearch -x -LLL -t -T "$work/t" -H "ldap://127.0.0.1:$port" -b cn=CA,o=t -s base \
    'certificateRevocationList;binary' > /dev/null
  taskset -c 2-7 openssl crl -inform DER -in t/ldapsearch-* -noout
}
median() {  # FUNCTION -> median seconds of the runs
  local f=$1
  for _ in $(seq "$runs"); do
    local s=$(date +%s.%N)
    "$f"
    echo "$(date +%s.%N) - $s" | bc -l
  done | sort -g | awk '{a[NR] = $1} END {printf "%.3f", a[int((NR + 1) / 2)]}'
}
ovik && cmp -s o.der big.der || { echo "fetched CRL differs from the served one" >&2; exit 1; }
o=$(median ovik); p=$(median peer)
printf 'LDAP CRL fetch of %d entries (%d KiB): ovik %s s, ldapsearch+openssl crl %s s, ratio ovik/peer %.2f\n' \
  "$entries" $(( $(stat -c %s big.der) / 1024 )) "$o" "$p" "$(echo "$o / $p" | bc -l)"
