#!/bin/bash
# The certificate storage against the tools that read the same stores: a
# SoftHSM token holding 200 certificate/key pairs opened, logged in and
# listed (ovik-probe storage beside pkcs11-tool -O --login), and a
# 150-certificate PFX listed (beside openssl pkcs12 -info -nokeys). Each side
# runs RUNS times; the mean wall time of one run is compared.
# EC keys keep the set-up short; each key has its public key object beside it.
# Usage: bench/certstorage_bench.sh [OVIK_PROBE] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
probe=$(realpath "${1:-$here/build/bin/ovik-probe}")
runs=${2:-5}
[ -x "$probe" ] || { echo "no ovik-probe at $probe" >&2; exit 1; }
module=/usr/lib/softhsm/libsofthsm2.so
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir tokens
printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\n' "$work" > softhsm2.conf
export SOFTHSM2_CONF=$work/softhsm2.conf
softhsm2-util --init-token --free --label bench --pin 1234 --so-pin 5678 >/dev/null
for i in $(seq 1 200); do
  id=$(printf '%04x' "$i")
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout k.pem -out c.pem \
    -days 30 -subj "/CN=Bench $i" 2>/dev/null
  openssl pkey -in k.pem -outform DER -out k.der
  openssl pkey -in k.pem -pubout -outform DER -out p.der
  openssl x509 -in c.pem -outform DER -out c.der
  pkcs11-tool --module $module --login --pin 1234 --write-object k.der --type privkey --id "$id" >/dev/null 2>&1
  pkcs11-tool --module $module --login --pin 1234 --write-object p.der --type pubkey --id "$id" >/dev/null 2>&1
  pkcs11-tool --module $module --login --pin 1234 --write-object c.der --type cert --id "$id" >/dev/null 2>&1
  [ "$i" -le 150 ] && cat c.pem >> all.pem
done
openssl pkcs12 -export -nokeys -in all.pem -passout pass:pw -out all.p12

mean() {  # mean seconds of one run of "$@"
  local t0 t1
  t0=$(date +%s.%N)
  for _ in $(seq 1 "$runs"); do "$@" >/dev/null 2>&1; done
  t1=$(date +%s.%N)
  echo "($t1 - $t0) / $runs" | bc -l
}
[ "$("$probe" storage "pkcs11://$module?slot=-1" --slot 0 --pin 1234 2>/dev/null | grep -c 'key: yes')" = 200 ] ||
  { echo "the token does not list 200 keyed certificates" >&2; exit 1; }
[ "$("$probe" storage "file://$work/all.p12" --password pw 2>/dev/null | wc -l)" = 150 ] ||
  { echo "the PFX does not list 150 certificates" >&2; exit 1; }
o1=$(mean "$probe" storage "pkcs11://$module?slot=-1" --slot 0 --pin 1234)
p1=$(mean pkcs11-tool --module $module -O --login --pin 1234)
o2=$(mean "$probe" storage "file://$work/all.p12" --password pw)
p2=$(mean openssl pkcs12 -info -nokeys -in all.p12 -passin pass:pw)
printf 'token, 200 pairs: ovik %.3f s  pkcs11-tool %.3f s  ratio tool/ovik %.2f\n' "$o1" "$p1" "$(echo "$p1 / $o1" | bc -l)"
printf 'PFX, 150 certificates: ovik %.3f s  openssl %.3f s  ratio openssl/ovik %.2f\n' "$o2" "$p2" "$(echo "$p2 / $o2" | bc -l)"
