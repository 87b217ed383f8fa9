#!/bin/sh
# Seeds of the crypto-layer fuzz targets (algid_fuzz, rsa_keys_fuzz,
# dsa_keys_fuzz, ec_point_fuzz), made with openssl and Debian's python3.
# Run from anywhere; rewrites the seed folders next to this script.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
mkdir -p "$here/algid_fuzz" "$here/rsa_keys_fuzz" "$here/dsa_keys_fuzz" "$here/ec_point_fuzz"

# Prints DER element number $2 (0-based) inside the outer SEQUENCE of file $1,
# or, with $3 = "bits", the content of that BIT STRING without its unused-bits octet.
der_part() {
  /usr/bin/python3 - "$@" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
def tlv(b, i):
    t = b[i]; l = b[i + 1]; h = 2
    if l & 0x80:
        n = l & 0x7F; l = int.from_bytes(b[i + 2:i + 2 + n], 'big'); h = 2 + n
    return i, h, l
_, h, l = tlv(data, 0)
i = h
for _ in range(int(sys.argv[2])):
    _, hh, ll = tlv(data, i); i += hh + ll
_, hh, ll = tlv(data, i)
out = data[i + hh + 1:i + hh + ll] if len(sys.argv) > 3 else data[i:i + hh + ll]
sys.stdout.buffer.write(out)
PY
}
# DER elements 0..$2-1 of the outer SEQUENCE of $1, rewrapped in a SEQUENCE.
der_prefix() {
  /usr/bin/python3 - "$@" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
def tlv(b, i):
    l = b[i + 1]; h = 2
    if l & 0x80:
        n = l & 0x7F; l = int.from_bytes(b[i + 2:i + 2 + n], 'big'); h = 2 + n
    return h, l
h, l = tlv(data, 0)
i = h
for _ in range(int(sys.argv[2])):
    hh, ll = tlv(data, i); i += hh + ll
body = data[h:i]
n = len(body)
hdr = bytes([0x30, n]) if n < 128 else bytes([0x30, 0x82, n >> 8, n & 0xFF])
sys.stdout.buffer.write(hdr + body)
PY
}
gen() { openssl asn1parse -genconf "$1" -noout -out "$2"; }

# ---- RSA ----
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:512 -out rsa.pem 2>/dev/null
openssl rsa -in rsa.pem -traditional -outform DER -out "$here/rsa_keys_fuzz/private_full.der" 2>/dev/null
der_prefix "$here/rsa_keys_fuzz/private_full.der" 4 > "$here/rsa_keys_fuzz/private_short.der"
openssl rsa -in rsa.pem -pubout -outform DER -out "$here/rsa_keys_fuzz/public_spki.der" 2>/dev/null
openssl rsa -in rsa.pem -RSAPublicKey_out -outform DER -out "$here/rsa_keys_fuzz/public_plain.der" 2>/dev/null

# ---- DSA ----
openssl dsaparam -out dsap.pem 1024 2>/dev/null
openssl gendsa -out dsa.pem dsap.pem 2>/dev/null
openssl dsa -in dsa.pem -outform DER -out "$here/dsa_keys_fuzz/private_plain.der" 2>/dev/null
openssl pkcs8 -topk8 -nocrypt -in dsa.pem -outform DER -out "$here/dsa_keys_fuzz/private_pkcs8.der"
printf 'abc' > msg
openssl dgst -sha256 -sign dsa.pem -out "$here/dsa_keys_fuzz/signature.der" msg
openssl ecparam -name prime256v1 -genkey -noout -out ec.pem
openssl dgst -sha256 -sign ec.pem -out "$here/dsa_keys_fuzz/ecdsa_signature.der" msg

# ---- algorithm identifiers ----
openssl dsa -in dsa.pem -pubout -outform DER -out dsa_spki.der 2>/dev/null
der_part dsa_spki.der 0 > "$here/algid_fuzz/dsa.der"
der_part "$here/rsa_keys_fuzz/public_spki.der" 0 > "$here/algid_fuzz/rsa.der"
openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:512 -pkeyopt rsa_pss_keygen_md:sha256 \
  -pkeyopt rsa_pss_keygen_mgf1_md:sha256 -pkeyopt rsa_pss_keygen_saltlen:32 -out pss.pem 2>/dev/null
openssl pkey -in pss.pem -pubout -outform DER -out pss_spki.der
der_part pss_spki.der 0 > "$here/algid_fuzz/rsa_pss.der"
openssl ec -in ec.pem -pubout -outform DER -out ec_spki.der 2>/dev/null
der_part ec_spki.der 0 > "$here/algid_fuzz/ec_named.der"
openssl ecparam -name sect163k1 -genkey -noout -param_enc explicit -out ecb.pem
openssl ec -in ecb.pem -pubout -param_enc explicit -outform DER -out ecb_spki.der 2>/dev/null
der_part ecb_spki.der 0 > "$here/algid_fuzz/ec_explicit_binary.der"
openssl ec -in ec.pem -pubout -param_enc explicit -outform DER -out ecx_spki.der 2>/dev/null
der_part ecx_spki.der 0 > "$here/algid_fuzz/ec_explicit_prime.der"
openssl genpkey -algorithm ed25519 -out ed.pem
openssl pkey -in ed.pem -pubout -outform DER -out ed_spki.der
der_part ed_spki.der 0 > "$here/algid_fuzz/ed25519.der"
openssl genpkey -algorithm ed448 -out ed448.pem
openssl pkey -in ed448.pem -pubout -outform DER -out ed448_spki.der
der_part ed448_spki.der 0 > "$here/algid_fuzz/ed448.der"
cat > oaep.cnf <<'CNF'
asn1 = SEQUENCE:alg
[alg]
oid = OID:rsaesOaep
params = SEQUENCE:params
[params]
hash = EXPLICIT:0C,SEQUENCE:sha256
mgf = EXPLICIT:1C,SEQUENCE:mgf
label = EXPLICIT:2C,SEQUENCE:label
[sha256]
oid = OID:sha256
[mgf]
oid = OID:mgf1
hash = SEQUENCE:sha256
[label]
oid = OID:1.2.840.113549.1.1.9
value = FORMAT:HEX,OCT:6C6162656C
CNF
gen oaep.cnf "$here/algid_fuzz/rsa_oaep.der"
cat > sig.cnf <<'CNF'
asn1 = SEQUENCE:alg
[alg]
oid = OID:sha256WithRSAEncryption
params = NULL
CNF
gen sig.cnf "$here/algid_fuzz/sha256_rsa.der"
cat > ecdsa.cnf <<'CNF'
asn1 = SEQUENCE:alg
[alg]
oid = OID:ecdsa-with-SHA384
CNF
gen ecdsa.cnf "$here/algid_fuzz/ecdsa_sha384.der"
cat > rc2.cnf <<'CNF'
asn1 = SEQUENCE:params
[params]
version = INTEGER:58
iv = FORMAT:HEX,OCT:0001020304050607
CNF
gen rc2.cnf "$here/algid_fuzz/rc2_params_128.der"
cat > rc2_40.cnf <<'CNF'
asn1 = SEQUENCE:params
[params]
iv = FORMAT:HEX,OCT:0706050403020100
CNF
gen rc2_40.cnf "$here/algid_fuzz/rc2_params_32.der"

# ---- EC points: selector byte (0 named curve, 1 input domain, 2 Ed25519,
# 3 Ed448), then for named curves the table row (12 prime256v1, 19 sect163k1).
point() {  # $1 key pem, $2 conv form -> raw point
  openssl ec -in "$1" -pubout -conv_form "$2" -outform DER -out pt.der 2>/dev/null
  der_part pt.der 1 bits
}
{ printf '\000\014'; point ec.pem uncompressed; } > "$here/ec_point_fuzz/p256_uncompressed"
{ printf '\000\014'; point ec.pem compressed; } > "$here/ec_point_fuzz/p256_compressed"
{ printf '\000\023'; point ecb.pem compressed; } > "$here/ec_point_fuzz/sect163k1_compressed"
{ printf '\000\023'; point ecb.pem uncompressed; } > "$here/ec_point_fuzz/sect163k1_uncompressed"
# The P-256 domain given as input: length-prefixed p, a, b, then the point.
{
  printf '\001\000\040'
  printf 'ffffffff00000001000000000000000000000000ffffffffffffffffffffffff' | xxd -r -p
  printf '\040'
  printf 'ffffffff00000001000000000000000000000000fffffffffffffffffffffffc' | xxd -r -p
  printf '\040'
  printf '5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b' | xxd -r -p
  point ec.pem compressed
} > "$here/ec_point_fuzz/custom_prime_compressed"
{ printf '\002'; der_part ed_spki.der 1 bits; } > "$here/ec_point_fuzz/ed25519"
{ printf '\003'; der_part ed448_spki.der 1 bits; } > "$here/ec_point_fuzz/ed448"
