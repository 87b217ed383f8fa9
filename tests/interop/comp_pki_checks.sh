#!/bin/bash
# ovik-probe comp tsa and comp chain against outside peers on loopback:
#  - a TSA of python3 http.server answering with openssl ts -reply: the
#    token verifies with openssl ts -verify; --hash SHA384 puts SHA-384 in
#    the request; a virtual:// address answered by openssl ts -reply gives
#    the policy it names; a closed port with --attempts 3 makes three
#    attempts and three errors;
#  - an openssl ca PKI whose CRL is on python3 http.server: a skipped
#    download leaves the server log without a request, a CRL added by the
#    download handler validates with no fetch, an interim result of 2
#    changes the result, an unreachable CRL gives error 0x1B00004;
#  - a CRL over HTTPS from a python3 ssl server asking for a client
#    certificate: the server gets the certificate after its own was
#    accepted, and an aborted handshake sends nothing;
#  - the same from openssl s_server -WWW (TLS 1.2, the default of the
#    TLS settings): the certificate request's CA names reach the
#    client-certificate event.
# Prints one line per check and exits 1 when one failed.
# Usage: tests/interop/comp_pki_checks.sh [PROBE]   (default build/bin/ovik-probe)
set -u
probe=$(realpath "${1:-build/bin/ovik-probe}")
# TLS peers run under the tests' own configuration, not the machine's.
peers=$(realpath "$(dirname "$0")/../data/peers")
peer_env=(env OPENSSL_CONF="$peers/openssl.cnf" GNUTLS_SYSTEM_PRIORITY_FILE="$peers/gnutls.conf")
tsp=$(realpath "$(dirname "$0")/../data/pki/tsp")
base=${PORT_BASE:-$((20000 + $$ % 20000))}
tsa_port=$base http_port=$((base + 1)) https_port=$((base + 2)) dead_port=$((base + 3)) s12_port=$((base + 4))
lib=$(realpath "$(dirname "$0")/openssl_ca_lib.sh")
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
. "$lib"

# --- the PKI -----------------------------------------------------------------
ca_begin
cat >> ca.cnf <<CNF
[ leaf_http ]
basicConstraints = critical, CA:FALSE
crlDistributionPoints = URI:http://127.0.0.1:$http_port/root.crl
[ leaf_https ]
basicConstraints = critical, CA:FALSE
crlDistributionPoints = URI:https://127.0.0.1:$https_port/root.crl
[ leaf_s12 ]
basicConstraints = critical, CA:FALSE
crlDistributionPoints = URI:https://127.0.0.1:$s12_port/root.crl
[ leaf_dead ]
basicConstraints = critical, CA:FALSE
crlDistributionPoints = URI:http://127.0.0.1:$dead_port/root.crl
[ server ]
basicConstraints = critical, CA:FALSE
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1
[ client ]
basicConstraints = critical, CA:FALSE
extendedKeyUsage = clientAuth
[ v3_ca ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
CNF
openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 3650 \
  -subj "/O=Ovik Demo/CN=Demo Root" -config ca.cnf -extensions v3_ca 2>/dev/null
issue() {  # name profile cn
  openssl req -newkey rsa:2048 -nodes -keyout $1.key -out $1.csr -subj "/O=Ovik Demo/CN=$3" 2>/dev/null
  openssl ca -batch -config ca.cnf -extensions $2 -in $1.csr -out $1.pem -notext 2>/dev/null
}
issue leaf leaf_http leaf.demo
issue leafs leaf_https leafs.demo
issue leafd leaf_dead leafd.demo
issue leaf12 leaf_s12 leaf12.demo
issue server server 127.0.0.1
issue client client client.demo
openssl ca -batch -config ca.cnf -gencrl -out root.crl.pem 2>/dev/null
openssl crl -in root.crl.pem -outform DER -out root.crl
openssl pkcs12 -export -in client.pem -inkey client.key -out client.p12 -passout pass:pw

# --- the servers ---------------------------------------------------------------
sed 's/^other_policies = .*/other_policies = 1.2.3.4/' "$tsp/tsa.cnf" > tsa.cnf
cp "$tsp/tsa.pem" "$tsp/tsa.key" "$tsp/ca.pem" .
echo 0A > serial
cat > tsa.py <<'PY'
import http.server, subprocess, sys, os
class H(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        q = self.rfile.read(int(self.headers['Content-Length']))
        open('last.tsq', 'wb').write(q)
        r = subprocess.run(['openssl', 'ts', '-reply', '-config', 'tsa.cnf', '-section', 'tsa_full',
                            '-queryfile', 'last.tsq'], env=dict(os.environ, TSA_SERIAL='serial'),
                           capture_output=True).stdout
        self.send_response(200)
        self.send_header('Content-Type', 'application/timestamp-reply')
        self.send_header('Content-Length', str(len(r)))
        self.end_headers()
        self.wfile.write(r)
http.server.HTTPServer(('127.0.0.1', int(sys.argv[1])), H).serve_forever()
PY
cat > https.py <<'PY'
import http.server, ssl, sys
class H(http.server.SimpleHTTPRequestHandler):
    def log_message(self, fmt, *a):
        sys.stderr.write('REQ ' + (fmt % a) + '\n'); sys.stderr.flush()
srv = http.server.HTTPServer(('127.0.0.1', int(sys.argv[1])), H)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain('server.pem', 'server.key')
ctx.load_verify_locations('root.pem')
ctx.verify_mode = ssl.CERT_OPTIONAL
def get_request():
    sock, addr = srv.socket.accept()
    try:
        s = ctx.wrap_socket(sock, server_side=True)
    except Exception as e:
        sys.stderr.write('TLS failed: %s\n' % e); sys.stderr.flush()
        raise
    c = s.getpeercert()
    sys.stderr.write('PEER %r\n' % ((c.get('subject') if c else None),)); sys.stderr.flush()
    return s, addr
srv.get_request = get_request
srv.serve_forever()
PY
/usr/bin/python3 tsa.py $tsa_port 2>/dev/null &
/usr/bin/python3 -m http.server $http_port --bind 127.0.0.1 2>> http.log >/dev/null &
"${peer_env[@]}" /usr/bin/python3 https.py $https_port 2>> https.log &
"${peer_env[@]}" openssl s_server -quiet -WWW -accept $s12_port -cert server.pem -key server.key -verify 1 -CAfile root.pem \
  -tls1_2 >/dev/null 2>&1 &
for p in $tsa_port $http_port $https_port $s12_port; do
  for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/$p) 2>/dev/null && break; sleep 0.1; done
done

# --- time-stamps ----------------------------------------------------------------
printf 'hello ovik\n' > doc.txt
"$probe" comp tsa http://127.0.0.1:$tsa_port/ doc.txt > t.der 2>/dev/null
openssl ts -verify -token_in -in t.der -data doc.txt -CAfile ca.pem >/dev/null 2>&1
check "tsa: token verifies with openssl" $?
"$probe" comp tsa http://127.0.0.1:$tsa_port/ doc.txt --hash SHA384 > /dev/null 2>&1
openssl ts -query -in last.tsq -text 2>/dev/null | grep -q "Hash Algorithm: sha384"
check "tsa: --hash SHA384 in the request" $?
"$probe" comp tsa 'virtual://ts?halg=SHA512&reqpolicy=1.2.3.4&includecerts=true' doc.txt \
  --reply-cmd "TSA_SERIAL=$work/serial openssl ts -reply -config $work/tsa.cnf -section tsa_full -queryfile /dev/stdin 2>/dev/null" \
  > tv.der 2>/dev/null
openssl ts -reply -in tv.der -token_in -text 2>/dev/null | grep -q "Policy OID: 1.2.3.4" &&
  openssl ts -verify -token_in -in tv.der -data doc.txt -CAfile ca.pem >/dev/null 2>&1
check "tsa: virtual address with policy 1.2.3.4 and SHA-512" $?
"$probe" comp tsa http://127.0.0.1:$dead_port/ doc.txt --attempts 3 2> dead.err >/dev/null
[ "$(grep -c '^BeforeTimestamp' dead.err)" = 3 ] && [ "$(grep -c '^Error ' dead.err)" = 3 ] &&
  grep '^Error ' dead.err | tail -1 |
  grep -q '^Error Result Code: 0x14004, Server Result: Rejection, Failure Info: System Failure'
check "tsa: closed port, three attempts and three errors" $?

# --- chains -----------------------------------------------------------------------
cfg="--config UseSystemCertificates=false --config ImplicitlyTrustSelfSignedCertificates=true --known root.pem"
"$probe" comp chain leaf.pem $cfg | tail -1 | grep -q '^Result=0 '
check "chain: CRL over HTTP, valid" $?
: > http.log
"$probe" comp chain leaf.pem $cfg --download skip > skip.out
! grep -q 'GET /root.crl' http.log && grep -q 'ChainElementDownload kind=2 .* action=2' skip.out
check "chain: skipped download sends no request" $?
: > http.log
"$probe" comp chain leaf.pem $cfg --download add:root.crl | tail -1 | grep -q '^Result=0 ' &&
  ! grep -q 'GET /root.crl' http.log
check "chain: CRL added by the handler, no fetch" $?
"$probe" comp chain leaf.pem $cfg --interim CertProcessingCompleted:2 | tail -1 | grep -q '^Result=2 '
check "chain: interim result 2 changes the result" $?
"$probe" comp chain leafd.pem $cfg | grep -q '^Error code=0x1B00004 CRL error '
check "chain: unreachable CRL reported as 0x1B00004" $?
: > https.log
"$probe" comp chain leafs.pem $cfg --client-chain client.p12:pw > tls.out
tail -1 tls.out | grep -q '^Result=0 ' && grep -q "PEER .*client.demo" https.log &&
  grep -q 'GET /root.crl' https.log &&
  [ "$(grep -n 'TLSCertNeeded' tls.out | cut -d: -f1)" -gt "$(grep -n 'cert=/CN=127.0.0.1' tls.out | head -1 | cut -d: -f1)" ]
check "chain: HTTPS CRL, client certificate after the server's was checked" $? tls.out https.log
: > https.log
"$probe" comp chain leafs.pem $cfg --abort-handshake > abort.out
sleep 0.5
grep -q 'TLSHandshake host=127.0.0.1 abort' abort.out && ! grep -q 'GET ' https.log
check "chain: aborted handshake sends no request" $? abort.out https.log
"$probe" comp chain leaf12.pem $cfg --client-chain client.p12:pw > s12.out
tail -1 s12.out | grep -q '^Result=0 ' &&
  grep -q 'TLSCertNeeded host=127.0.0.1 canames=/O=Ovik Demo/CN=Demo Root; sending' s12.out
check "chain: s_server CA names reach the client-certificate event" $? s12.out
exit $failed
