#!/bin/bash
# ovik-probe comp validate / comp tslprop against outside peers on loopback:
#  - an openssl ca PKI with its CRL on python3 http.server and an
#    openssl ocsp -port responder: the leaf validates (0); after openssl ca
#    -revoke (keyCompromise), a new CRL and a restarted responder it is
#    invalid (2) with the revoked bit 0x2; --ssl with another host name
#    gives 2 with 0x200; offline runs use exactly the CRL and OCSP answer
#    fed to them (equal SHA-1s);
#  - the trusted-list fixtures (tests/data/pki/tsl, signed by xmlsec1): the
#    qualified leaf reads status 2 and the TSPName that xmllint selects; an
#    older moment reads the history status while the service status stays;
#    a certificate of the time-stamping service is not qualified (1);
#  - the list of lists served by openssl s_server -WWW with a self-signed
#    certificate is not downloaded: nothing is found.
# Prints one line per check and exits 1 when one failed.
# Usage: tests/interop/comp_validator_checks.sh [PROBE]   (default build/bin/ovik-probe)
set -u
probe=$(realpath "${1:-build/bin/ovik-probe}")
# TLS peers run under the tests' own configuration, not the machine's.
peers=$(realpath "$(dirname "$0")/../data/peers")
peer_env=(env OPENSSL_CONF="$peers/openssl.cnf" GNUTLS_SYSTEM_PRIORITY_FILE="$peers/gnutls.conf")
tsl=$(realpath "$(dirname "$0")/../data/pki/tsl")
base=${PORT_BASE:-$((20000 + $$ % 20000))}
http_port=$base ocsp_port=$((base + 1)) tls_port=$((base + 2))
lib=$(realpath "$(dirname "$0")/openssl_ca_lib.sh")
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
. "$lib"
field() { sed -n "s/^$1=//p" "$2" | head -1; }

# --- the PKI -----------------------------------------------------------------
ca_begin
cat >> ca.cnf <<CNF
[ leaf ]
basicConstraints = critical, CA:FALSE
subjectAltName = DNS:leaf.ovik.test
crlDistributionPoints = URI:http://127.0.0.1:$http_port/root.crl
authorityInfoAccess = OCSP;URI:http://127.0.0.1:$ocsp_port/
[ v3_ca ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign, digitalSignature
subjectKeyIdentifier = hash
CNF
openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 3650 \
  -subj "/O=Ovik Demo/CN=Demo Root" -config ca.cnf -extensions v3_ca 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr -subj "/O=Ovik Demo/CN=leaf.ovik.test" 2>/dev/null
openssl ca -batch -config ca.cnf -extensions leaf -in leaf.csr -out leaf.pem -notext 2>/dev/null
gencrl() {
  openssl ca -batch -config ca.cnf -gencrl -out root.crl.pem 2>/dev/null
  openssl crl -in root.crl.pem -outform DER -out root.crl
}
gencrl
ocsp() {
  openssl ocsp -port $ocsp_port -index ca/index.txt -CA root.pem -rsigner root.pem -rkey root.key \
    -nmin 60 > ocsp.log 2>&1 &
  ocsp_pid=$!
  # A test connection would hold the one-request-at-a-time responder.
  for _ in $(seq 50); do grep -q waiting ocsp.log 2>/dev/null && break; sleep 0.1; done
}
/usr/bin/python3 -m http.server $http_port --bind 127.0.0.1 >/dev/null 2>&1 &
for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/$http_port) 2>/dev/null && break; sleep 0.1; done
ocsp

"$probe" comp validate leaf.pem --trusted root.pem --revocation 4 > good.out 2>&1
[ "$(field Result good.out)" = 0 ]
check "pki: the leaf validates online with CRL and OCSP" $? good.out
"$probe" comp validate leaf.pem --trusted root.pem --ssl other.ovik.test > ssl.out 2>&1
[ "$(field Result ssl.out)" = 2 ] && [ $(( $(field Details ssl.out) & 0x200 )) != 0 ]
check "pki: another host name gives 2 with 0x200" $? ssl.out

# Offline, with what was fed: the used items are those items.
openssl ocsp -issuer root.pem -cert leaf.pem -url http://127.0.0.1:$ocsp_port/ -respout leaf.ocsp \
  -CAfile root.pem >/dev/null 2>&1
"$probe" comp validate leaf.pem --trusted root.pem --crl root.crl --ocsp leaf.ocsp --offline --revocation 4 \
  > fed.out 2>&1
[ "$(field Result fed.out)" = 0 ] && [ "$(field FedCRL fed.out)" = "$(field UsedCRL fed.out)" ] &&
  [ "$(field FedOCSP fed.out)" = "$(field UsedOCSP fed.out)" ] &&
  grep -q "^UsedCertificate=$(openssl x509 -in leaf.pem -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')" fed.out
check "pki: offline run uses exactly the CRL and OCSP answer fed" $? fed.out

openssl ca -batch -config ca.cnf -revoke ca/new/1000.pem -crl_reason keyCompromise 2>/dev/null
gencrl
kill $ocsp_pid 2>/dev/null; wait $ocsp_pid 2>/dev/null; rm -f ocsp.log
ocsp
"$probe" comp validate leaf.pem --trusted root.pem --revocation 4 --config UseValidationCache=False > revoked.out 2>&1
[ "$(field Result revoked.out)" = 2 ] && [ $(( $(field Details revoked.out) & 0x2 )) != 0 ]
check "pki: after revocation 2 with the revoked bit" $? revoked.out

# --- trusted lists -------------------------------------------------------------------
lists="--default-tsls --lotl http://127.0.0.1:18975/lotl.xml $tsl/lotl_old.pem --tsl-dir $tsl --offline"
"$probe" comp validate "$tsl/leaf.pem" --trusted "$tsl/qc_ca.pem" --revocation 0 $lists > qc.out 2>&1
name=$(xmllint --xpath 'string(//*[local-name()="TSPName"]/*[local-name()="Name"][@xml:lang="en"])' "$tsl/cz.xml")
[ "$(field QualifiedStatusCode qc.out)" = 2 ] && [ "$(field 'TSLTSPName\[en\]' qc.out)" = "$name" ]
check "tsl: qualified leaf reads status 2 and the TSPName xmllint selects" $? qc.out
"$probe" comp validate "$tsl/leaf.pem" --revocation 0 --moment "2021-01-01 00:00:00" $lists > old.out 2>&1
[ "$(field QualifiedStatus old.out)" = http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/accredited ] &&
  [ "$(field TSLTSPServiceStatus old.out)" = http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/granted ]
check "tsl: an older moment reads the history status" $? old.out
"$probe" comp validate "$tsl/tsa.pem" --revocation 0 $lists > tsa.out 2>&1
[ "$(field QualifiedStatusCode tsa.out)" = 1 ] && [ "$(field Qualified tsa.out)" = False ]
check "tsl: a time-stamping service certificate is not qualified" $? tsa.out
"$probe" comp tslprop "$tsl/leaf.pem" SchemeName en $lists > prop.out 2>&1
grep -qx "CZ: trusted list" prop.out
check "tsl: tslprop SchemeName en" $? prop.out

# A self-signed server: the list is not fetched from it.
# The national list comes from the application's cache; only the list of
# lists goes over the network.
mkdir www local && cp "$tsl"/lotl.xml www/ && cp "$tsl"/cz.xml local/
openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 30 -subj "/CN=127.0.0.1" \
  -addext "subjectAltName=IP:127.0.0.1" 2>/dev/null
cd www
"${peer_env[@]}" openssl s_server -quiet -WWW -accept $tls_port -cert ../self.pem -key ../self.key >/dev/null 2>&1 &
cd ..
for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/$tls_port) 2>/dev/null && break; sleep 0.1; done
"$probe" comp validate "$tsl/leaf.pem" --revocation 0 --default-tsls --tsl-dir local \
  --lotl https://127.0.0.1:$tls_port/lotl.xml "$tsl/lotl_old.pem" > self.out 2>&1
[ "$(field QualifiedStatusCode self.out)" = 1 ]
check "tsl: a list from a self-signed server is not used" $? self.out

exit $failed
