#!/bin/sh
# Writes prf.vec: TLS PRF outputs of the openssl command line (TLS1-PRF
# KDF) for the three PRF hashes, odd and even secret lengths and output
# lengths that cut a hash block.
set -e
out=${1:-prf.vec}
{
  echo "# TLS 1.0/1.1 (MD5-SHA1) and TLS 1.2 PRF outputs of openssl kdf TLS1-PRF,"
  echo "# made by make_prf_vectors.sh. Seed is the label followed by the seed."
  for digest in MD5-SHA1 SHA256 SHA384; do
    echo
    echo "[$digest]"
    for case in "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b 48" \
                "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20212223242526272829 104" \
                "ff 13" \
                "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecf 150"; do
      set -- $case
      secret=$1 len=$2
      seed=6d617374657220736563726574$(printf '%s' "$secret" | cut -c1-16)
      okm=$(openssl kdf -keylen "$len" -kdfopt digest:$digest -kdfopt hexsecret:$secret \
            -kdfopt hexseed:$seed TLS1-PRF | tr -d ':' | tr 'A-F' 'a-f')
      echo "Secret = $secret"
      echo "Seed = $seed"
      echo "Length = $len"
      echo "Output = $okm"
      echo
    done
  done
} > "$out"
