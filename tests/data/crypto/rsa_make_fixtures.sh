#!/bin/sh
# Makes the RSA and DSA fixtures with openssl and Debian's python3
# (python3-cryptography). Run from this folder; rerunning replaces them.
set -e
# PKCS#1 RSAPrivateKey DER keys: 2048 bits, an odd 1025-bit modulus, and e = 3.
openssl genrsa -traditional -out /tmp/rsa_fx.pem 2048 2>/dev/null
openssl rsa -traditional -in /tmp/rsa_fx.pem -outform DER -out rsa_2048.der 2>/dev/null
openssl genrsa -traditional -out /tmp/rsa_fx.pem 1025 2>/dev/null
openssl rsa -traditional -in /tmp/rsa_fx.pem -outform DER -out rsa_1025.der 2>/dev/null
openssl genrsa -traditional -3 -out /tmp/rsa_fx.pem 2048 2>/dev/null
openssl rsa -traditional -in /tmp/rsa_fx.pem -outform DER -out rsa_e3_2048.der 2>/dev/null
rm -f /tmp/rsa_fx.pem
# RSA-PSS keys whose identifiers carry SHA-256 and salt 32 (MGF1 hash left
# to its default, then set to SHA-256); their SPKI algorithm identifiers alone.
pss_algid() {
  openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:1024 -pkeyopt rsa_pss_keygen_md:sha256 \
    -pkeyopt rsa_pss_keygen_saltlen:32 "$@" -out /tmp/rsa_pss_fx.pem 2>/dev/null
  openssl pkey -in /tmp/rsa_pss_fx.pem -pubout -outform DER -out /tmp/rsa_pss_fx.spki
  openssl asn1parse -inform DER -in /tmp/rsa_pss_fx.spki -strparse 0 -noout 2>/dev/null || true
  /usr/bin/python3 -c '
import sys
data = open("/tmp/rsa_pss_fx.spki", "rb").read()
def hdr(b, i):
    l = b[i + 1]
    if l < 0x80:
        return i + 2, l
    n = l & 0x7F
    return i + 2 + n, int.from_bytes(b[i + 2:i + 2 + n], "big")
start, _ = hdr(data, 0)
body, ln = hdr(data, start)
sys.stdout.buffer.write(data[start:body + ln])'
  rm -f /tmp/rsa_pss_fx.pem /tmp/rsa_pss_fx.spki
}
pss_algid > algid_rsa_pss_sha256.der
pss_algid -pkeyopt rsa_pss_keygen_mgf1_md:sha256 > algid_rsa_pss_sha256_mgf256.der
# An OAEP-SHA256 ciphertext with the label "ovik label" for rsa_2048.der.
printf 'OAEP message from openssl' > rsa_oaep_plain.bin
openssl pkeyutl -encrypt -inkey rsa_2048.der -keyform DER -in rsa_oaep_plain.bin -out rsa_oaep_sha256_label.bin \
  -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256 \
  -pkeyopt rsa_oaep_label:6f76696b206c6162656c
# An MD5 PKCS#1 v1.5 signature (legacy digest) over rsa_oaep_plain.bin.
openssl dgst -md5 -sign rsa_2048.der -keyform DER -out rsa_md5_sig.bin rsa_oaep_plain.bin
# Exponent-3 forgeries (Bleichenbacher 2006) for SHA-256 of rsa_forged_msg.bin.
/usr/bin/python3 rsa_make_forgery.py rsa_e3_2048.der
# DSA 2048/256: plain private key (SEQUENCE { 0, p, q, g, y, x }) and its PKCS#8 form.
openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -pkeyopt dsa_paramgen_q_bits:256 \
  -out /tmp/dsa_fx_params.pem 2>/dev/null
openssl genpkey -paramfile /tmp/dsa_fx_params.pem -out /tmp/dsa_fx.pem 2>/dev/null
openssl dsa -in /tmp/dsa_fx.pem -outform DER -out dsa_2048_256.der 2>/dev/null
openssl pkcs8 -topk8 -nocrypt -in /tmp/dsa_fx.pem -outform DER -out dsa_2048_256_pkcs8.der
rm -f /tmp/dsa_fx_params.pem /tmp/dsa_fx.pem
# DSA 1024/160, 2048/224 and 3072/256: plain private keys for the digest-length table.
for spec in 1024:160 2048:224 3072:256; do
  b=${spec%:*}
  q=${spec#*:}
  openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:$b -pkeyopt dsa_paramgen_q_bits:$q \
    -out /tmp/dsa_fx_params.pem 2>/dev/null
  openssl genpkey -paramfile /tmp/dsa_fx_params.pem -out /tmp/dsa_fx.pem 2>/dev/null
  openssl dsa -in /tmp/dsa_fx.pem -outform DER -out dsa_${b}_${q}.der 2>/dev/null
done
rm -f /tmp/dsa_fx_params.pem /tmp/dsa_fx.pem
