#!/bin/sh
# Makes the certificate fixtures of tests/data/pki/x509 with OpenSSL:
#   allext.der       a leaf with every extension kind the set reads
#   ncroot.pem       a root; nc1.pem and nc2.pem name-constrained CAs under it
#   leaf_*.pem       leaves of nc1 / nc2 for the name-constraint table
# Run from the repository root: scripts/make_x509ext_fixtures.sh
set -eu
out=tests/data/pki/x509
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

key "$tmp/root.key"; key "$tmp/ca.key"; key "$tmp/leaf.key"

cat > "$tmp/ext.cnf" <<'CNF'
[root]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash

[nc1]
basicConstraints = critical, CA:true, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
nameConstraints = critical, permitted;DNS:.example, permitted;email:.example, permitted;IP:192.0.2.0/255.255.255.0, permitted;URI:.example, permitted;dirName:nc_dir, excluded;DNS:bad.example

[nc2]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign
nameConstraints = critical, excluded;DNS:evil.com, excluded;email:evil.com

[nc_dir]
C = SK
O = Good

[allext]
basicConstraints = critical, CA:true, pathlen:3
keyUsage = critical, digitalSignature, nonRepudiation, keyEncipherment, keyAgreement, keyCertSign, decipherOnly
extendedKeyUsage = serverAuth, clientAuth, codeSigning, emailProtection, timeStamping, OCSPSigning, 1.2.3.4.5
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always, issuer:always
subjectAltName = DNS:www.example, email:a@mail.example, URI:https://www.example/x, IP:192.0.2.9, IP:2001:db8::1, RID:1.2.3.4, dirName:nc_dir, otherName:1.3.6.1.4.1.311.20.2.3;UTF8:upn@example
issuerAltName = URI:https://ca.example/
certificatePolicies = 1.2.3.99, @pol
policyMappings = 1.2.3.99:1.2.3.100
policyConstraints = inhibitPolicyMapping:2
nameConstraints = critical, permitted;DNS:.example, excluded;IP:10.0.0.0/255.0.0.0
crlDistributionPoints = crldp
authorityInfoAccess = OCSP;URI:http://ocsp.example/, caIssuers;URI:http://ca.example/ca.der
nsCertType = client, server, objsign, sslCA
nsComment = "hello comment"
nsBaseUrl = https://base.example/
nsRevocationUrl = https://rev.example/
1.3.6.1.5.5.7.48.1.5 = ASN1:NULL
1.3.6.1.5.5.7.1.3 = DER:3081873008060604008E4601013015060604008E460102300B1303455552020105020104300B060604008E46010302010A3008060604008E4601043028060604008E460105301E301C161668747470733A2F2F7064732E6578616D706C652F656E1302656E3013060604008E4601063009060704008E46010601300E060604008E46010730041302534B
2.5.29.16 = DER:3022800F32303230303130313030303030305A810F32303330303130313030303030305A
2.5.29.9 = DER:301F301D06082B060105050709013111180F31393830303130313132303030305A
1.2.3.4.99 = critical, DER:0500

[pol]
policyIdentifier = 1.2.3.4.1
CPS.1 = "https://cps.example/"
userNotice.1 = @notice

[notice]
explicitText = "Notice text"
organization = "Org"
noticeNumbers = 1, 2

[crldp]
fullname = URI:http://crl.example/a.crl
reasons = keyCompromise, CACompromise
CRLissuer = dirName:nc_dir
CNF

sign() {  # sign SUBJECT SECTION ISSUERCERT ISSUERKEY KEY OUT [FORM]
  openssl req -new -key "$5" -subj "$1" -out "$tmp/req.csr" 2>/dev/null
  if [ "$3" = self ]; then
    openssl x509 -req -in "$tmp/req.csr" -signkey "$4" -days 36500 -extfile "$tmp/ext.cnf" \
      -extensions "$2" -set_serial 1 -out "$6" -outform "${7:-PEM}" 2>/dev/null
  else
    openssl x509 -req -in "$tmp/req.csr" -CA "$3" -CAkey "$4" -days 36500 -extfile "$tmp/ext.cnf" \
      -extensions "$2" -set_serial "0x$(openssl rand -hex 8)" -out "$6" -outform "${7:-PEM}" 2>/dev/null
  fi
}

sign "/C=SK/O=Root/CN=NC Root" root self "$tmp/root.key" "$tmp/root.key" "$out/ncroot.pem"
sign "/C=SK/O=Good/CN=NC One" nc1 "$out/ncroot.pem" "$tmp/root.key" "$tmp/ca.key" "$out/nc1.pem"
sign "/C=SK/O=Other/CN=NC Two" nc2 "$out/ncroot.pem" "$tmp/root.key" "$tmp/ca.key" "$out/nc2.pem"
sign "/C=SK/O=Good/CN=All" allext "$out/ncroot.pem" "$tmp/root.key" "$tmp/leaf.key" "$out/allext.der" DER

# name  issuer  subject  subjectAltName (empty: none)
while IFS='|' read -r name ca subj san; do
  [ -n "$name" ] || continue
  {
    echo "[leaf]"
    echo "basicConstraints = CA:false"
    [ -z "$san" ] || echo "subjectAltName = $san"
  } >> "$tmp/ext.cnf"
  sign "$subj" leaf "$out/$ca.pem" "$tmp/ca.key" "$tmp/leaf.key" "$out/leaf_$name.pem"
  sed -i '/^\[leaf\]/,$d' "$tmp/ext.cnf"
done <<'TABLE'
dns_ok|nc1|/C=SK/O=Good/CN=leaf|DNS:ok.example
dns_mixed|nc1|/C=SK/O=Good/CN=leaf|DNS:ok.example, DNS:evil.test
dns_excluded|nc1|/C=SK/O=Good/CN=leaf|DNS:bad.example
dns_upper|nc1|/C=SK/O=Good/CN=leaf|DNS:OK.EXAMPLE
dns_nolabel|nc1|/C=SK/O=Good/CN=leaf|DNS:fooexample
mail_ok|nc1|/C=SK/O=Good/CN=leaf|email:a@mail.example
mail_bad|nc1|/C=SK/O=Good/CN=leaf|email:a@evil.test
ip_ok|nc1|/C=SK/O=Good/CN=leaf|IP:192.0.2.7
ip_bad|nc1|/C=SK/O=Good/CN=leaf|IP:198.51.100.1
uri_ok|nc1|/C=SK/O=Good/CN=leaf|URI:https://www.example:8443/x
uri_bad|nc1|/C=SK/O=Good/CN=leaf|URI:https://evil.test/
dn_bad|nc1|/C=SK/O=Evil/CN=leaf|DNS:ok.example
dn_only|nc1|/C=SK/O=Good/CN=leaf|
subject_mail|nc1|/C=SK/O=Good/CN=leaf/emailAddress=a@evil.test|
excl_upper|nc2|/C=SK/O=Any/CN=leaf|DNS:EVIL.com
excl_sub|nc2|/C=SK/O=Any/CN=leaf|DNS:www.Evil.COM
excl_label|nc2|/C=SK/O=Any/CN=leaf|DNS:notevil.com
excl_other|nc2|/C=SK/O=Any/CN=leaf|DNS:good.org, email:x@good.org
excl_mail|nc2|/C=SK/O=Any/CN=leaf|email:x@EVIL.com
TABLE
