#!/bin/bash
# ovik-probe dsig sign against xmlsec1 --verify: enveloped, enveloping and
# detached signatures; C14N 1.0, 1.1 and exclusive (also with a PrefixList);
# rsa-sha1/256/512, ecdsa-sha256/384/512 (P-256, P-384), dsa-sha256 and
# hmac-sha256, with the keys of tests/data/xml/dsig/sig. Then two-step
# signing: dsig sign-init, a value made by openssl pkeyutl (RSA with
# -pkeyopt digest:sha256, P-256 in DER) and dsig sign-complete must verify;
# a state completed into another pending document must fail and write
# nothing. Prints one line per failure and a summary; exit 1 when anything
# failed.
# Usage: tests/interop/dsig_sign_matrix.sh [PROBE]   (default build/bin/ovik-probe)
set -u
probe=$(realpath "${1:-build/bin/ovik-probe}")
keys=$(realpath "$(dirname "$0")/../data/xml/dsig/sig")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$keys/detached.txt" .
printf '<?xml version="1.0" encoding="UTF-8"?>\n<doc xmlns="urn:ovik:test" xmlns:a="urn:a"><item Id="item">signed &amp; sealed</item><a:other>x</a:other>\n</doc>\n' > in.xml
ok=0 bad=0
fail() { echo "$1"; bad=$((bad + 1)); }
# NAME VERIFY-ARGS -- SIGN-ARGS...
case_() {
  local name=$1 vargs=$2
  shift 2
  if ! "$probe" dsig sign in.xml "$@" > "$name.xml" 2> err.txt; then fail "$name: not signed: $(head -c 200 err.txt)"; return; fi
  if xmlsec1 --verify $vargs "$name.xml" > v.txt 2>&1; then ok=$((ok + 1)); else fail "$name: xmlsec1: $(grep -v x509 v.txt | head -c 300)"; fi
}
for mode in enveloped enveloping detached; do
  case $mode in enveloped) m=(--enveloped) ;; enveloping) m=(--enveloping obj) ;; detached) m=(--detached) ;; esac
  for c in c14n10 c14n11 exc exc-prefixes; do
    if [ $c = exc-prefixes ]; then cargs=(--c14n exc --prefixes a); else cargs=(--c14n $c); fi
    for method in rsa-sha1 rsa-sha256 rsa-sha512 ecdsa-sha256 ecdsa-sha384 ecdsa-sha512 dsa-sha256 hmac-sha256; do
      case $method in
        rsa*) k=rsa ;; ecdsa-sha384) k=ec384 ;; ecdsa*) k=ec256 ;; dsa*) k=dsa ;; hmac*) k= ;;
      esac
      if [ -z "$k" ]; then
        v="--hmackey $keys/hmac.key" s=(- - --hmackey "$keys/hmac.key")
      else
        v="--pubkey-cert-pem $keys/$k.crt" s=("$keys/$k.crt" "$keys/$k.pem")
      fi
      [ $mode = enveloping ] && v="$v --id-attr:Id Object"
      case_ "$mode-$c-$method" "$v" "${s[@]}" "${m[@]}" "${cargs[@]}" --method $method
    done
  done
done
case_ id-reference "--pubkey-cert-pem $keys/rsa.crt --id-attr:Id item" "$keys/rsa.crt" "$keys/rsa.pem" --ref "#item" --ref ""
case_ keyvalue "--pubkey-cert-pem $keys/rsa.crt" "$keys/rsa.crt" "$keys/rsa.pem" --keyinfo keyvalue
case_ both "--pubkey-cert-pem $keys/ec256.crt" "$keys/ec256.crt" "$keys/ec256.pem" --keyinfo both --method ecdsa-sha256

# Two-step signing.
for k in rsa ec256; do
  method=rsa-sha256 opt=(-pkeyopt digest:sha256)
  [ $k = ec256 ] && method=ecdsa-sha256 opt=()
  if ! "$probe" dsig sign-init in.xml "$keys/$k.crt" --method $method "pending-$k.xml" "state-$k.bin" > init.txt; then
    fail "sign-init $k"; continue
  fi
  sed -n 's/^digest: //p' init.txt | xxd -r -p > digest.bin
  openssl pkeyutl -sign -inkey "$keys/$k.pem" "${opt[@]}" -in digest.bin -out "value-$k.bin"
  if "$probe" dsig sign-complete "pending-$k.xml" "state-$k.bin" "value-$k.bin" > "async-$k.xml" 2> err.txt &&
    xmlsec1 --verify --pubkey-cert-pem "$keys/$k.crt" "async-$k.xml" > v.txt 2>&1; then
    ok=$((ok + 1))
  else
    fail "two-step $k: $(head -c 200 err.txt)"
  fi
done
if "$probe" dsig sign-complete pending-ec256.xml state-rsa.bin value-rsa.bin > cross.xml 2> err.txt || [ -s cross.xml ]; then
  fail "a state completed another pending document"
else
  ok=$((ok + 1))
fi
echo "dsig sign matrix: $ok passed, $bad failed"
[ $bad -eq 0 ]
