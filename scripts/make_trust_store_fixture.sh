#!/bin/bash
# Writes tests/data/pki/trust_store.pem: a fixed selection of the root
# certificates of Debian's ca-certificates package (public data), for the
# cross-checks that need real-world names, keys and encodings: every third
# certificate by file name, and every one whose names hold non-ASCII text,
# T61String, BMPString or UniversalString, or an organizationIdentifier.
# Made from ca-certificates 20230311+deb12u1; the tests read the file, never
# the machine's own store.
set -euo pipefail
out="$(cd "$(dirname "$0")/.." && pwd)/tests/data/pki/trust_store.pem"
: >"$out"
i=0
for f in $(ls /etc/ssl/certs/*.pem | xargs -n1 readlink -f | sort -u); do
  take=$((i % 3 == 0))
  i=$((i + 1))
  if openssl asn1parse -in "$f" | grep -qE "T61STRING|BMPSTRING|UNIVERSALSTRING|organizationIdentifier"; then take=1; fi
  if openssl x509 -in "$f" -noout -subject -issuer -nameopt compat | grep -q '\\x'; then take=1; fi
  if [ "$take" -eq 1 ]; then
    echo "# $(basename "$f")" >>"$out"
    openssl x509 -in "$f" >>"$out"
  fi
done
echo "$(grep -c "BEGIN CERTIFICATE" "$out") certificates in $out"
