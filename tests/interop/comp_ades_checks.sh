#!/bin/bash
# ovik-probe comp ades, ades-tsa, dc-begin and dc-end against outside peers:
#  - the key routing table of the AdES processor;
#  - a virtual:// authority answered by openssl ts -reply: a record of type
#    3 with the TSA certificate and its subject, a token openssl ts -verify
#    accepts; an answer of nothing fails with 0x14802 and records nothing;
#    LDAP and empty addresses give 0x100008 and 0x100002;
#  - an HTTPS authority of python3 ssl asking for a client certificate: one
#    client-certificate event per connection, the chain verified by the
#    server, the server chain kept; an abort sends no request;
#  - two-step signing answered by a python3 service (json, lxml) signing
#    with openssl pkeyutl: PKCS#1 and PSS signatures verify; method 2 fails.
# Prints one line per check and exits 1 when one failed.
# Usage: tests/interop/comp_ades_checks.sh [PROBE]   (default build/bin/ovik-probe)
set -u
probe=$(realpath "${1:-build/bin/ovik-probe}")
here=$(realpath "$(dirname "$0")/../components/ades")
tsp=$(realpath "$(dirname "$0")/../data/pki/tsp")
# TLS peers run under the tests' own configuration, not the machine's.
peers=$(realpath "$(dirname "$0")/../data/peers")
peer_env=(env OPENSSL_CONF="$peers/openssl.cnf" GNUTLS_SYSTEM_PRIORITY_FILE="$peers/gnutls.conf")
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
failed=0
check() {  # name condition-status [file to show on failure]...
  if [ "$2" = 0 ]; then echo "ok   $1"; else echo "FAIL $1"; failed=1; shift 2; for f in "$@"; do sed 's/^/  | /' "$f"; done; fi
}

# --- key routing ---------------------------------------------------------------
"$probe" comp ades --get UseSystemCertificates --get TspAttemptCount --get GracePeriod \
  --config NewSignature.ProductionPlace=Here --get NEWSIGNATURE.productionplace --get ProductionPlace \
  --get 'Signatures[0].ProductionPlace' --get 'Signatures[0]' --config TLSValidationLog=x \
  --get ChainCurrentCRLSize --list "trusted:$tsp/ca.pem" --list trusted:none > keys.out
cat > keys.want <<WANT
UseSystemCertificates=True
TspAttemptCount=1
GracePeriod=0
NewSignature.ProductionPlace=Here: OK
NEWSIGNATURE.productionplace=Here
ProductionPlace=Here
Signatures[0].ProductionPlace: Index out of bounds
Signatures[0]: Unknown config property name: Signatures[0]
TLSValidationLog=x: Unknown config property name: TLSValidationLog
ChainCurrentCRLSize=0
trusted=1
trusted=none
WANT
diff -u keys.want keys.out > keys.diff
check "ades: key routing, read-only keys, defaults, list assignment" $? keys.diff

# --- virtual authority -----------------------------------------------------------
echo "document" > doc
echo 01 > serial
reply="cd $tsp && xxd -r -p > $work/q.tsq && TSA_SERIAL=$work/serial openssl ts -reply -config tsa.cnf -queryfile $work/q.tsq -out $work/r.tsr 2>/dev/null && xxd -p $work/r.tsr"
"$probe" comp ades-tsa doc --server 'virtual://ts?includecerts=true' --response-cmd "$reply" --trusted "$tsp/ca.pem" > v.out
grep -q '^TimestampType=3$' v.out && grep -q '^CertificateIndex=0$' v.out &&
  grep -q '^TSAName=.*CN=Ovik Test TSA' v.out && grep '^Token=' v.out | cut -d= -f2 | xxd -r -p > token.der &&
  openssl ts -verify -data doc -in token.der -token_in -CAfile "$tsp/ca.pem" -untrusted "$tsp/tsa.pem" > verify.out 2>&1
check "ades-tsa: virtual authority, record and token verified by openssl" $? v.out verify.out
"$probe" comp ades-tsa doc --server 'virtual://ts' --response-cmd true > none.out
[ $? = 1 ] && grep -q '^Result=0x14802$' none.out && grep -q '^Timestamps=0$' none.out
check "ades-tsa: no answer fails with 0x14802 and records nothing" $? none.out
"$probe" comp ades-tsa doc --server ldap://tsa.example/ | grep -q '^Error=Unsupported timestamp type \[0x100008\]$' &&
  "$probe" comp ades-tsa doc --server '' | grep -q '^Error=No timestamp server specified \[0x100002\]$'
check "ades-tsa: LDAP address 0x100008, none 0x100002" $?

# --- HTTPS authority asking for a client certificate ----------------------------------
sh "$here/make_tls_certs.sh" "$work" > /dev/null 2>&1
"${peer_env[@]}" /usr/bin/python3 "$here/https_tsa.py" server.pem server.key croot.pem "$tsp" https.log port &
for _ in $(seq 100); do [ -s port ] && break; sleep 0.1; done
url="https://127.0.0.1:$(cat port)/tsa"
tls="--client-chain client.p12:pw --trusted $tsp/ca.pem --trusted sca.pem --config UseValidatorSettingsForTLSValidation=true"
"$probe" comp ades-tsa doc --server "$url" $tls > h.out
grep -q '^Result=0x0$' h.out && [ "$(grep -c '^TLSCertNeeded ' h.out)" = 1 ] &&
  grep -q '^TLSServerChain\[0\]=/CN=127.0.0.1$' h.out && grep -q '^TSAName=.*Ovik Test TSA' h.out &&
  grep -q '^peer Ovik Test Client$' https.log && grep -q '^post ' https.log
check "ades-tsa: HTTPS with a client chain, one certificate event, server chain kept" $? h.out https.log
for when in handshake established; do
  : > https.log
  "$probe" comp ades-tsa doc --server "$url" $tls --abort $when > a.out
  [ $? = 1 ] && grep -q '^Timestamps=0$' a.out && ! grep -q '^post ' https.log
  check "ades-tsa: abort at $when sends no request" $? a.out https.log
done

# --- two-step signing ----------------------------------------------------------------
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out key.pem 2> /dev/null
printf 'to be signed' | openssl dgst -sha256 -binary > digest.bin
hash=$(xxd -p -c 64 digest.bin)
for form in --json --xml; do
  for pars in "" "Scheme=PSS"; do
    "$probe" comp dc-begin $form --method 0 --hash SHA256 --data "$hash" --pars "$pars" --key-id k1 --key-secret s3 > req &&
      /usr/bin/python3 "$here/dc_service.py" $form key.pem s3 < req > reply &&
      "$probe" comp dc-end $form --method 0 reply | xxd -r -p > sig.bin
    opts=""
    [ -n "$pars" ] && opts="-pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:digest"
    openssl pkeyutl -verify -inkey key.pem -sigfile sig.bin -pkeyopt digest:sha256 $opts -in digest.bin > v.txt 2>&1
    check "dc: $form ${pars:-PKCS#1} signature verified by openssl pkeyutl" $? req reply v.txt
  done
done
"$probe" comp dc-begin --json --method 2 --hash SHA256 --data "$hash" 2> m2.err
[ $? = 1 ] && grep -q 'Unsupported async sign method' m2.err
check "dc: method 2 is refused" $? m2.err
exit $failed
