#!/bin/bash
# Makes the PGPData fixtures of the verifier tests (run from this folder):
# gpg makes an RSA and a DSA signing key (once; the exported public keys,
# the fingerprints gpg reports and the unprotected secret keys as PEM are
# kept), xmlsec1 signs with the PEM key, and the signature's KeyInfo gets a
# PGPData with gpg's key ID and the public key packet of gpg's export.
set -e
cd "$(dirname "$0")"
PY=/usr/bin/python3
if [ ! -f pgp_rsa.pub ]; then
  export GNUPGHOME=$(mktemp -d)
  trap 'rm -rf "$GNUPGHOME"' EXIT
  for k in rsa:rsa2048 dsa:dsa2048; do
    name=${k%%:*}
    gpg --batch --quiet --passphrase '' --quick-gen-key "Ovik XML PGP $name <pgp-$name@ovik.dev>" ${k#*:} sign never \
      2>/dev/null
    gpg --with-colons --list-keys "pgp-$name@ovik.dev" 2>/dev/null | awk -F: '/^fpr/{print $10; exit}' > pgp_$name.fpr
    gpg --export "pgp-$name@ovik.dev" > pgp_$name.pub
    gpg --batch --pinentry-mode loopback --passphrase '' --export-secret-keys "pgp-$name@ovik.dev" |
      $PY pgp_packets.py secret-pem > pgp_$name.pem
  done
fi

DS='xmlns:ds="http://www.w3.org/2000/09/xmldsig#"'
EXC='http://www.w3.org/2001/10/xml-exc-c14n#'
for k in rsa:http://www.w3.org/2001/04/xmldsig-more#rsa-sha256 dsa:http://www.w3.org/2009/xmldsig11#dsa-sha256; do
  name=${k%%:*}
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<doc xmlns="urn:ovik:test"><item Id="item">signed with a PGP key</item><ds:Signature %s><ds:SignedInfo><ds:CanonicalizationMethod Algorithm="%s"/><ds:SignatureMethod Algorithm="%s"/><ds:Reference URI=""><ds:Transforms><ds:Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/><ds:Transform Algorithm="%s"/></ds:Transforms><ds:DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><ds:DigestValue/></ds:Reference></ds:SignedInfo><ds:SignatureValue/></ds:Signature></doc>\n' \
    "$DS" "$EXC" "${k#*:}" "$EXC" > pgp_$name.tmpl
  xmlsec1 --sign --privkey-pem pgp_$name.pem --output pgp_$name.signed pgp_$name.tmpl
  packet=$($PY pgp_packets.py first-packet pgp_$name.pub)
  keyid=$($PY -c 'import base64, sys; print(base64.b64encode(bytes.fromhex(sys.argv[1][-16:])).decode())' "$(cat pgp_$name.fpr)")
  sed "s|</ds:SignatureValue>|</ds:SignatureValue><ds:KeyInfo><ds:PGPData><ds:PGPKeyID>$keyid</ds:PGPKeyID><ds:PGPKeyPacket>$packet</ds:PGPKeyPacket></ds:PGPData></ds:KeyInfo>|" \
    pgp_$name.signed > pgp_$name.xml
  rm pgp_$name.tmpl pgp_$name.signed
  openssl pkey -in pgp_$name.pem -pubout -out pgp_$name.tmp.pem
  xmlsec1 --verify --pubkey-pem pgp_$name.tmp.pem pgp_$name.xml >/dev/null 2>&1 || { echo "pgp_$name.xml does not verify"; exit 1; }
  rm pgp_$name.tmp.pem
done
