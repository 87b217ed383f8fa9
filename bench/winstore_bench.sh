#!/bin/bash
# Opening and preloading a Windows-form store of 1,000 certificates (200 of
# them with RSA keys in key containers) against NSS listing the same
# certificates and keys:
#   ovik:  ovik-probe winstore list MY (opens, parses every certificate,
#          reads each one's key-provider information)
#   nss:   certutil -L and certutil -K on an NSS database holding them
# Usage: bench/winstore_bench.sh [PROBE] (default build-rel/bin/ovik-probe)
# Three rounds; medians of wall time and peak resident memory.
set -euo pipefail
here=$(dirname "$(realpath "$0")")
probe=$(realpath "${1:-build-rel/bin/ovik-probe}")
work=$(mktemp -d /tmp/ovik_winstore_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
chmod 700 "$work"
export XDG_DATA_HOME=$work/xdg
mkdir -p -m 700 xdg nssdb
certutil -N -d sql:nssdb --empty-password
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ca.pem 2>/dev/null
: > plain.pem
for i in $(seq 1 1000); do
  if [ "$i" -le 200 ]; then
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out k.pem 2>/dev/null
    openssl req -new -x509 -key k.pem -subj "/CN=Bench key $i" -set_serial "$i" -days 365 -out c.pem
    openssl pkcs12 -export -inkey k.pem -in c.pem -passout pass:p -out k$i.p12
    pk12util -i k$i.p12 -d sql:nssdb -W p >/dev/null
    "$probe" winstore add MY k$i.p12 p --not-protected >/dev/null
  else
    openssl req -new -x509 -key ca.pem -subj "/CN=Bench cert $i" -set_serial "$i" -days 365 -out c.pem
    certutil -A -d sql:nssdb -n "cert $i" -t ,, -i c.pem
    cat c.pem >> plain.pem
  fi
done
openssl pkcs12 -export -nokeys -in plain.pem -passout pass:p -out plain.p12
"$probe" winstore add MY plain.p12 p >/dev/null

# Both sides hold the same certificates and the same number of keys.
[ "$("$probe" winstore list MY | wc -l)" = 1000 ]
[ "$("$probe" winstore list MY | grep -c 'private key: yes')" = 200 ]
[ "$(certutil -L -d sql:nssdb | tail -n +5 | wc -l)" = 1000 ]
[ "$(certutil -K -d sql:nssdb | grep -c rsa)" = 200 ]

source "$here/bench_run.sh"
declare -A wall rss
for round in 1 2 3; do
  r=$(run /dev/null "$probe" winstore list MY)
  wall[ovik]+="${r% *} "
  rss[ovik]+="${r#* } "
  a=$(run /dev/null certutil -L -d sql:nssdb)
  b=$(run /dev/null certutil -K -d sql:nssdb)
  wall[nss]+="$(echo "${a% *} + ${b% *}" | bc -l) "
  rss[nss]+="$(( ${a#* } > ${b#* } ? ${a#* } : ${b#* } )) "
done
for side in ovik nss; do
  w=$(echo ${wall[$side]} | tr ' ' '\n' | median)
  m=$(echo ${rss[$side]} | tr ' ' '\n' | median)
  echo "$side: ${w} s, ${m} KiB"
done
o=$(echo ${wall[ovik]} | tr ' ' '\n' | median)
n=$(echo ${wall[nss]} | tr ' ' '\n' | median)
echo "ratio nss/ovik: $(echo "$n / $o" | bc -l | cut -c1-6)"
