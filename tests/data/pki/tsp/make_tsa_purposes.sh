#!/bin/sh
# make_tsa_purposes.sh OUTDIR: a CA (ca.pem, ca.key) dated 90 days back, and
# under it a signer (leaf.pem, leaf.key, leaf.p12 with password "pw") that
# the CA revoked 5 days ago (ca.crl, DER: lastUpdate a day ago, nextUpdate in
# 10 days), and five certificates that sign time-stamp tokens, all dated 60
# days back:
#   tsa.pem        extended key usage critical, timeStamping alone
#   tsa_none.pem   no extended key usage
#   tsa_code.pem   critical, codeSigning
#   tsa_loose.pem  timeStamping, not critical
#   tsa_plus.pem   critical, timeStamping and serverAuth
# stamp.sh is the time-stamp authority command of the probe: "sh stamp.sh
# OUTDIR NAME" reads a TimeStampReq on stdin and prints a token whose
# TSTInfo `openssl ts -reply` made for it, dated 20 days back and signed by
# NAME.pem; the request is kept as NAME.tsq and the token as NAME.tst.
set -e
out=$(readlink -f "$1")
mkdir -p "$out"
cd "$out"
ago() { date -u -d "$1 days ago" +%Y%m%d%H%M%SZ; }
cat > ext.cnf <<'X'
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[leaf]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
crlDistributionPoints = URI:http://crl.ovik.test/tsa-purposes.crl
[tsa]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
[tsa_none]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
[tsa_code]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,codeSigning
[tsa_loose]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = timeStamping
[tsa_plus]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping,serverAuth
X
: > index.txt
echo 1000 > serial
echo 01 > crlnumber
cat > ca.cnf <<X
[ca]
default_ca = d
[d]
database = index.txt
serial = serial
crlnumber = crlnumber
new_certs_dir = .
default_md = sha256
policy = p
unique_subject = no
[p]
commonName = supplied
organizationName = optional
X
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null; }
key ca
openssl req -new -key ca.key -subj "/O=Ovik Tests/CN=Ovik TSA Purposes CA" -out ca.csr 2>/dev/null
openssl ca -batch -notext -selfsign -config ca.cnf -keyfile ca.key -in ca.csr -startdate "$(ago 90)" -days 3650 \
  -extfile ext.cnf -extensions ca -out ca.pem 2>/dev/null
issue() {  # name extensions subject
  key "$1"
  openssl req -new -key "$1.key" -subj "/O=Ovik Tests/CN=$3" -out "$1.csr" 2>/dev/null
  openssl ca -batch -notext -config ca.cnf -cert ca.pem -keyfile ca.key -in "$1.csr" -startdate "$(ago 60)" \
    -days 3000 -extfile ext.cnf -extensions "$2" -out "$1.pem" 2>/dev/null
}
issue leaf leaf "Ovik TSA Purposes Signer"
for t in tsa tsa_none tsa_code tsa_loose tsa_plus; do issue "$t" "$t" "Ovik TSA Purposes $t"; done
openssl pkcs12 -export -in leaf.pem -inkey leaf.key -certfile ca.pem -passout pass:pw -keypbe AES-256-CBC \
  -certpbe AES-256-CBC -macalg sha256 -out leaf.p12
# The signer revoked 5 days ago: openssl ca -revoke takes no date, so the
# database line is written here.
serial=$(openssl x509 -in leaf.pem -noout -serial | sed 's/^serial=//')
awk -v s="$serial" -v d="$(date -u -d '5 days ago' +%y%m%d%H%M%SZ)" 'BEGIN { FS = OFS = "\t" }
  $4 == s { $1 = "R"; $3 = d } 1' index.txt > index.new && mv index.new index.txt
openssl ca -batch -config ca.cnf -gencrl -keyfile ca.key -cert ca.pem -crl_lastupdate "$(ago 1)" \
  -crl_nextupdate "$(date -u -d '10 days' +%Y%m%d%H%M%SZ)" -out crl.pem 2>/dev/null
openssl crl -in crl.pem -outform DER -out ca.crl
cat > tsa.cnf <<X
[tsa]
default_tsa = t
[t]
serial = $out/tsa_serial
crypto_device = builtin
signer_cert = $out/tsa.pem
signer_key = $out/tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.55555.1.3
digests = sha256
ess_cert_id_alg = sha256
X
echo 01 > tsa_serial
cat > stamp.sh <<'X'
#!/bin/sh
set -e
d=$1
n=$2
cd "$d"
cat > "$n.tsq"
openssl ts -reply -config tsa.cnf -queryfile "$n.tsq" -token_out -out "$n.reply" 2>/dev/null
# The TSTInfo alone, its genTime moved 20 days back, signed again by NAME.
openssl cms -verify -noverify -binary -inform DER -in "$n.reply" -out "$n.info" 2>/dev/null
/usr/bin/python3 - "$n.info" "$(date -u -d '20 days ago' +%Y%m%d%H%M%SZ)" <<'P'
import re, sys
data = open(sys.argv[1], 'rb').read()
m = re.search(rb'\x18\x0f\d{14}Z', data)
open(sys.argv[1], 'wb').write(data[:m.start() + 2] + sys.argv[2].encode() + data[m.end():])
P
openssl cms -sign -binary -nodetach -cades -econtent_type 1.2.840.113549.1.9.16.1.4 -in "$n.info" \
  -signer "$n.pem" -inkey "$n.key" -certfile ca.pem -md sha256 -nosmimecap -outform DER -out "$n.tst"
rm -f "$n.reply" "$n.info"
cat "$n.tst"
X
rm -f ./*.csr ./1*.pem ext.cnf ca.cnf crl.pem index.txt* serial* crlnumber*
