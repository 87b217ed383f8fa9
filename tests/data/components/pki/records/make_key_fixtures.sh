#!/bin/sh
# Makes the key-type, PFX and time-stamp fixtures of the record tests (openssl 3).
set -e
cd "$(dirname "$0")"
cat > ext.cnf <<'CNF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = Key Test
[v3]
basicConstraints = critical,CA:TRUE
keyUsage = critical,digitalSignature,nonRepudiation
subjectAltName = DNS:k.example.test
[tsa_ext]
basicConstraints = critical,CA:FALSE
extendedKeyUsage = critical,timeStamping
CNF
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec_key.pem -out ec.pem \
  -days 365 -set_serial 0x0A01 -config ext.cnf -extensions v3 2>/dev/null
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:brainpoolP256r1 -nodes -keyout bp_key.pem -out bp.pem \
  -days 365 -set_serial 0x0A02 -config ext.cnf -extensions v3 2>/dev/null
openssl req -x509 -newkey ed25519 -nodes -keyout ed_key.pem -out ed.pem \
  -days 365 -set_serial 0x0A03 -config ext.cnf -extensions v3 2>/dev/null
openssl pkcs12 -export -in ec.pem -inkey ec_key.pem -passout pass:secret -out ec.pfx \
  -keypbe AES-256-CBC -certpbe AES-256-CBC -macalg sha256

# Time-stamp tokens: accuracy 1.5 s, and 3000 s; the TSA names itself by
# its directory name.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout tsa_key.pem -out tsa.pem \
  -days 365 -set_serial 0x0A04 -config ext.cnf -extensions tsa_ext -subj "/CN=Record TSA" 2>/dev/null
for acc in "secs:1, millisecs:500" "secs:3000"; do
  n=$(echo "$acc" | tr -dc 0-9)
  cat > tsa.cnf <<CNF
[tsa]
default_tsa = t
[t]
serial = tsa.serial
signer_cert = tsa.pem
signer_key = tsa_key.pem
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256
accuracy = $acc
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
CNF
  echo 2A > tsa.serial
  echo data > tsa.data
  openssl ts -query -data tsa.data -sha256 -cert -out tsa.tsq
  openssl ts -reply -config tsa.cnf -queryfile tsa.tsq -token_out -out "ts$n.tst" 2>/dev/null
done
rm -f ext.cnf tsa.cnf tsa.serial tsa.data tsa.tsq bp_key.pem ed_key.pem tsa_key.pem tsa.pem
