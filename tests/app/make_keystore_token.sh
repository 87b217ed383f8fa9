#!/bin/sh
# A SoftHSM token "ovik" (user PIN 1234) in DIR with five self-signed
# RSA certificates and their keys, written in this order:
#   zev      QcCompliance and QcSSCD
#   qc       QcCompliance only
#   plain    no qualified statements
#   expired  ended in 2021
#   future   begins in 2090
# Usage: make_keystore_token.sh DIR   (prints SOFTHSM2_CONF for DIR)
set -e
dir=$1
module=/usr/lib/softhsm/libsofthsm2.so
mkdir -p "$dir/tokens" "$dir/ca"
printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\n' "$dir" > "$dir/softhsm2.conf"
export SOFTHSM2_CONF="$dir/softhsm2.conf"
softhsm2-util --init-token --free --label ovik --pin 1234 --so-pin 5678 >/dev/null
cd "$dir/ca"
: > index.txt
echo 01 > serial
cat > ca.cnf <<'CNF'
[ca]
default_ca = own
[own]
dir = .
database = ./index.txt
serial = ./serial
new_certs_dir = .
default_md = sha256
policy = any
unique_subject = no
copy_extensions = none
[any]
commonName = supplied
[zev]
keyUsage = critical, nonRepudiation
1.3.6.1.5.5.7.1.3 = ASN1:SEQUENCE:qc_zev
[qc_zev]
compliance = SEQUENCE:qc_compliance
sscd = SEQUENCE:qc_sscd
[qc]
keyUsage = critical, nonRepudiation
1.3.6.1.5.5.7.1.3 = ASN1:SEQUENCE:qc_only
[qc_only]
compliance = SEQUENCE:qc_compliance
[qc_compliance]
id = OID:0.4.0.1862.1.1
[qc_sscd]
id = OID:0.4.0.1862.1.4
[plain]
keyUsage = critical, nonRepudiation
CNF
id=1
for spec in "zev zev 20240101000000Z 20890101000000Z" "qc qc 20240101000000Z 20890101000000Z" \
            "plain plain 20240101000000Z 20890101000000Z" "expired plain 20200101000000Z 20210101000000Z" \
            "future plain 20900101000000Z 20910101000000Z"; do
  set -- $spec
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1.key" 2>/dev/null
  openssl req -new -key "$1.key" -subj "/CN=Ovik $1" -out "$1.csr"
  openssl ca -batch -selfsign -config ca.cnf -keyfile "$1.key" -in "$1.csr" -extensions "$2" \
    -startdate "$3" -enddate "$4" -out "$1.pem" 2>/dev/null
  openssl x509 -in "$1.pem" -outform DER -out "$1.der"
  openssl pkcs8 -topk8 -nocrypt -in "$1.key" -outform DER -out "$1.key.der"
  hex=$(printf '%02x' $id)
  pkcs11-tool --module $module --login --pin 1234 --write-object "$1.key.der" --type privkey --id $hex \
    --label "$1" >/dev/null 2>&1
  pkcs11-tool --module $module --login --pin 1234 --write-object "$1.der" --type cert --id $hex \
    --label "$1" >/dev/null 2>&1
  id=$((id + 1))
done
echo "$SOFTHSM2_CONF"
