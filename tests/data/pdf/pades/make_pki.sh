#!/bin/sh
# make_pki.sh DIR [KEY]: a small PKI for the PAdES tests, made with openssl in
# DIR: a root CA (ca.pem, ca.key), a signer under it (signer.pem,
# signer.key, signer.p12 with password "pw", chain included), a time-stamping
# authority with the critical id-kp-timeStamping usage (tsa.pem, tsa.key) and
# one without it (faketsa.pem), a CRL of the CA (ca.crl.der, openssl ca
# -gencrl), an OCSP response for the signer (signer.ocsp.der) and ts.cnf for
# `openssl ts -reply`. KEY: rsa2048 (default), rsa4096, p256 or p384 for the
# signer's key; the chain is 1 (self-signed signer) to 4 certificates long
# with DEPTH=N in the environment.
set -e
dir=$1
kind=${2:-rsa2048}
depth=${DEPTH:-2}
mkdir -p "$dir"
cd "$dir"
genkey() {
  case $2 in
    rsa2048) openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1" 2>/dev/null ;;
    rsa4096) openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:4096 -out "$1" 2>/dev/null ;;
    p256) openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" ;;
    p384) openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out "$1" ;;
  esac
}
cat > ext.cnf <<'X'
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign,digitalSignature
subjectKeyIdentifier = hash
[ee]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[tsa]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[faketsa]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
X
genkey ca.key rsa2048
openssl req -new -x509 -key ca.key -subj "/CN=PAdES Test Root/O=Ovik Tests" -days 3650 -set_serial 1 \
  -extensions ca -config ext.cnf -out ca.pem 2>/dev/null
issuer=ca
: > chain.pem
n=2
while [ "$n" -lt "$depth" ]; do
  genkey sub$n.key rsa2048
  openssl req -new -key sub$n.key -subj "/CN=PAdES Test Sub $n/O=Ovik Tests" -out sub$n.csr 2>/dev/null
  openssl x509 -req -in sub$n.csr -CA $issuer.pem -CAkey $issuer.key -set_serial $((100 + n)) -days 3000 \
    -extfile ext.cnf -extensions ca -out sub$n.pem 2>/dev/null
  cat sub$n.pem >> chain.pem
  issuer=sub$n
  n=$((n + 1))
done
genkey signer.key "$kind"
if [ "$depth" = 1 ]; then
  openssl req -new -x509 -key signer.key -subj "/CN=PAdES Test Signer/O=Ovik Tests" -days 3000 -set_serial 7 \
    -out signer.pem 2>/dev/null
else
  openssl req -new -key signer.key -subj "/CN=PAdES Test Signer/O=Ovik Tests/C=LV" -out signer.csr 2>/dev/null
  openssl x509 -req -in signer.csr -CA $issuer.pem -CAkey $issuer.key -set_serial 7 -days 3000 \
    -extfile ext.cnf -extensions ee -out signer.pem 2>/dev/null
fi
cat chain.pem > p12chain.pem
[ "$depth" = 1 ] || cat ca.pem >> p12chain.pem
openssl pkcs12 -export -in signer.pem -inkey signer.key $( [ -s p12chain.pem ] && echo -certfile p12chain.pem ) -passout pass:pw \
  -keypbe AES-256-CBC -certpbe AES-256-CBC -macalg sha256 -out signer.p12
for t in tsa faketsa; do
  genkey $t.key rsa2048
  openssl req -new -key $t.key -subj "/CN=PAdES Test $t/O=Ovik Tests" -out $t.csr 2>/dev/null
  openssl x509 -req -in $t.csr -CA ca.pem -CAkey ca.key -set_serial $([ $t = tsa ] && echo 9 || echo 10) \
    -days 3000 -extfile ext.cnf -extensions $t -out $t.pem 2>/dev/null
done
# The CA's database: every certificate it issued, none revoked.
: > index.txt
for c in tsa faketsa $( [ "$depth" = 2 ] && echo signer ); do
  serial=$(openssl x509 -in $c.pem -noout -serial | cut -d= -f2)
  end=$(openssl x509 -in $c.pem -noout -enddate | cut -d= -f2)
  enddate=$(date -u -d "$end" +%y%m%d%H%M%SZ)
  subject=$(openssl x509 -in $c.pem -noout -subject -nameopt compat | sed 's/^subject=//')
  printf 'V\t%s\t\t%s\tunknown\t%s\n' "$enddate" "$serial" "$subject" >> index.txt
done
echo 01 > crlnumber
cat > ca.cnf <<X
[ca]
default_ca = test
[test]
database = index.txt
crlnumber = crlnumber
default_md = sha256
default_crl_days = 30
X
openssl ca -config ca.cnf -gencrl -keyfile ca.key -cert ca.pem -out ca.crl.pem 2>/dev/null
openssl crl -in ca.crl.pem -outform DER -out ca.crl.der
if [ "$depth" = 2 ]; then
  openssl ocsp -issuer ca.pem -cert signer.pem -no_nonce -reqout ocsp.req 2>/dev/null
  openssl ocsp -index index.txt -rsigner ca.pem -rkey ca.key -CA ca.pem -reqin ocsp.req -ndays 30 \
    -respout signer.ocsp.der >/dev/null 2>&1
fi
cat > ts.cnf <<X
[tsa]
default_tsa = tsa_config
[tsa_config]
dir = .
serial = $PWD/tsaserial
crypto_device = builtin
signer_cert = $PWD/tsa.pem
signer_key = $PWD/tsa.key
certs = $PWD/tsa.pem
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
X
echo 01 > tsaserial
