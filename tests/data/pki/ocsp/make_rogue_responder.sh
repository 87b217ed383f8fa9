#!/bin/sh
# make_rogue_responder.sh CA.pem LEAF.pem OUTDIR: a forged OCSP answer
# "good" for LEAF in the name of CA, made without CA's key. A stand-in CA
# with CA's subject name and subject key identifier but a key of its own
# issues a responder certificate (id-kp-OCSPSigning, id-pkix-ocsp-nocheck;
# subject, issuer name and authority key identifier those of CA), and that responder
# answers by key hash (OUTDIR/rogue.ocsp.der) and by name
# (OUTDIR/rogue_byname.ocsp.der), its certificate inside. OUTDIR/rogue.pem is
# the responder certificate. openssl ocsp refuses both answers with
# "Response Verify Failure" when it checks them against CA.
set -e
ca=$(readlink -f "$1")
leaf=$(readlink -f "$2")
out=$(readlink -f "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
subject=$(openssl x509 -in "$ca" -noout -subject -nameopt RFC2253 | sed 's/^subject=//')
ski=$(openssl x509 -in "$ca" -noout -ext subjectKeyIdentifier 2>/dev/null | sed -n '2p' | tr -d ' ')
cat > ext.cnf <<X
[fake]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = ${ski:-hash}
[responder]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = OCSPSigning
noCheck = ignored
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
X
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out fake.key 2>/dev/null
slashed=$(echo "$subject" | awk -F, '{s=""; for (i = NF; i > 0; --i) s = s "/" $i; print s}')
openssl req -new -x509 -key fake.key -subj "$slashed" -days 7300 -set_serial 1 -extensions fake -config ext.cnf -out fake.pem 2>/dev/null
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out rogue.key 2>/dev/null
openssl req -new -key rogue.key -subj "$slashed" -out rogue.csr 2>/dev/null
# Valid from 2020 to 2040, so that it is current at any moment the tests
# check at.
: > index.txt
echo 4242 > serial
cat > ca.cnf <<X
[ca]
default_ca = fake
[fake]
database = index.txt
serial = serial
new_certs_dir = .
default_md = sha256
policy = any
unique_subject = no
[any]
commonName = supplied
X
openssl ca -batch -notext -config ca.cnf -cert fake.pem -keyfile fake.key -in rogue.csr -preserveDN \
  -startdate 20200101000000Z -enddate 20400101000000Z -extfile ext.cnf -extensions responder -out rogue.pem 2>/dev/null
serial=$(openssl x509 -in "$leaf" -noout -serial | cut -d= -f2)
printf 'V\t391231000000Z\t\t%s\tunknown\t/CN=leaf\n' "$serial" > answers.txt
openssl ocsp -issuer "$ca" -cert "$leaf" -no_nonce -reqout req.der 2>/dev/null
openssl ocsp -index answers.txt -CA "$ca" -rsigner rogue.pem -rkey rogue.key -reqin req.der -ndays 5000 \
  -resp_key_id -respout "$out/rogue.ocsp.der" >/dev/null 2>&1
openssl ocsp -index answers.txt -CA "$ca" -rsigner rogue.pem -rkey rogue.key -reqin req.der -ndays 5000 \
  -respout "$out/rogue_byname.ocsp.der" >/dev/null 2>&1
cp rogue.pem "$out/rogue.pem"
