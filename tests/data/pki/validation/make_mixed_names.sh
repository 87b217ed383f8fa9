#!/bin/sh
# make_mixed_names.sh OUTDIR: one CA key under two self-signed certificates
# whose subjects are the same name, once in UTF8String (utf8.pem, which
# issues the leaves) and once in PrintableString (printable.pem, the one to
# trust); a good and a revoked leaf (good.pem, revoked.pem) naming their
# issuer in UTF8String; and a CRL in the PrintableString name (mixed.crl,
# PEM) that revokes the second; bmp_ca.pem, the same key under the same
# name in BMPString, and bmp.pem, a good leaf it issues;
# selfmixed.pem, signed by its own key, its subject in PrintableString and
# its issuer in UTF8String; responder.pem, an OCSP responder the CA
# authorised, its subject in PrintableString, and good_resp.der and
# revoked_resp.der, its answers on the two leaves, which name the responder
# in UTF8String and carry no certificate; lookalike.pem, a self-signed
# certificate under the responder's name with another key, and forged_resp.der,
# an answer it signs that calls the revoked leaf good, carrying no
# certificate; twin_noeku.pem and twin_self.pem, the responder's key under
# its name again without the CA's authority (see the end). Everything is
# valid from the time this runs.
set -e
out=$(readlink -f "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
for mask in utf8only default MASK:0x800; do
  cat > "req_${mask#MASK:}.cnf" <<X
[req]
distinguished_name = dn
string_mask = $mask
[dn]
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
X
done
cat > ext.cnf <<'X'
[leaf]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
crlDistributionPoints = URI:http://crl.ovik.test/mixed.crl
[responder]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = OCSPSigning
X
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ca.key 2>/dev/null
openssl req -new -x509 -key ca.key -subj "/O=Ovik Test/CN=Ovik Mixed Names CA" -days 365 -set_serial 1 \
  -config req_utf8only.cnf -extensions ca -out "$out/utf8.pem" 2>/dev/null
openssl req -new -x509 -key ca.key -subj "/O=Ovik Test/CN=Ovik Mixed Names CA" -days 365 -set_serial 2 \
  -config req_default.cnf -extensions ca -out "$out/printable.pem" 2>/dev/null
: > index.txt
n=16
for leaf in good revoked; do
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$leaf.key" 2>/dev/null
  openssl req -new -key "$leaf.key" -subj "/CN=$leaf.mixed.ovik.test" -config req_utf8only.cnf -out "$leaf.csr" \
    2>/dev/null
  openssl x509 -req -in "$leaf.csr" -CA "$out/utf8.pem" -CAkey ca.key -set_serial $n -days 30 \
    -extfile ext.cnf -extensions leaf -out "$out/$leaf.pem" 2>/dev/null
  n=$((n + 1))
done
openssl req -new -x509 -key ca.key -subj "/O=Ovik Test/CN=Ovik Mixed Names CA" -days 365 -set_serial 3 \
  -config req_0x800.cnf -extensions ca -out "$out/bmp_ca.pem" 2>/dev/null
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out bmp.key 2>/dev/null
openssl req -new -key bmp.key -subj "/CN=bmp.mixed.ovik.test" -config req_utf8only.cnf -out bmp.csr 2>/dev/null
openssl x509 -req -in bmp.csr -CA "$out/bmp_ca.pem" -CAkey ca.key -set_serial 18 -days 30 \
  -extfile ext.cnf -extensions leaf -out "$out/bmp.pem" 2>/dev/null
openssl req -new -key ca.key -subj "/O=Ovik Test/CN=Ovik Mixed Names CA" -config req_default.cnf -out self.csr \
  2>/dev/null
openssl x509 -req -in self.csr -CA "$out/utf8.pem" -CAkey ca.key -set_serial 4 -days 30 \
  -extfile req_default.cnf -extensions ca -out "$out/selfmixed.pem" 2>/dev/null
serial=$(openssl x509 -in "$out/revoked.pem" -noout -serial | cut -d= -f2)
end=$(date -u -d "+30 days" +%y%m%d%H%M%SZ)
printf 'R\t%s\t%s,keyCompromise\t%s\tunknown\t/CN=revoked.mixed.ovik.test\n' "$end" \
  "$(date -u -d '-1 hour' +%y%m%d%H%M%SZ)" "$serial" > index.txt
echo 01 > crlnumber
cat > ca.cnf <<X
[ca]
default_ca = mixed
[mixed]
database = index.txt
crlnumber = crlnumber
default_md = sha256
default_crl_days = 30
X
openssl ca -config ca.cnf -gencrl -keyfile ca.key -cert "$out/printable.pem" -out "$out/mixed.crl" 2>/dev/null
# The responder's certificate in PrintableString, and the same key under the
# name in UTF8String, which signs the answers and so names the responder.
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out responder.key 2>/dev/null
n=20
for mask in default utf8only; do
  openssl req -new -key responder.key -subj "/O=Ovik Test/CN=Ovik Mixed Responder" -config "req_$mask.cnf" \
    -out "responder_$mask.csr" 2>/dev/null
  openssl x509 -req -in "responder_$mask.csr" -CA "$out/utf8.pem" -CAkey ca.key -set_serial $n -days 30 \
    -extfile ext.cnf -extensions responder -out "responder_$mask.pem" 2>/dev/null
  n=$((n + 1))
done
cp responder_default.pem "$out/responder.pem"
good=$(openssl x509 -in "$out/good.pem" -noout -serial | cut -d= -f2)
printf 'V\t%s\t\t%s\tunknown\t/CN=good.mixed.ovik.test\n' "$end" "$good" >> index.txt
for leaf in good revoked; do
  openssl ocsp -issuer "$out/utf8.pem" -cert "$out/$leaf.pem" -no_nonce -reqout req.der 2>/dev/null
  openssl ocsp -index index.txt -CA "$out/utf8.pem" -rsigner responder_utf8only.pem -rkey responder.key \
    -reqin req.der -resp_no_certs -respout "$out/${leaf}_resp.der" -ndays 7 2>/dev/null
done
# A look-alike of the responder: its name, another key, signed by itself.
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out lookalike.key 2>/dev/null
openssl req -new -x509 -key lookalike.key -subj "/O=Ovik Test/CN=Ovik Mixed Responder" -config req_default.cnf \
  -days 30 -set_serial 22 -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=OCSPSigning" \
  -out "$out/lookalike.pem" 2>/dev/null
sed 's/^R\t\([^\t]*\)\t[^\t]*\t/V\t\1\t\t/' index.txt > forged_index.txt
openssl ocsp -issuer "$out/utf8.pem" -cert "$out/revoked.pem" -no_nonce -reqout req.der 2>/dev/null
openssl ocsp -index forged_index.txt -CA "$out/utf8.pem" -rsigner "$out/lookalike.pem" -rkey lookalike.key \
  -reqin req.der -resp_no_certs -respout "$out/forged_resp.der" -ndays 7 2>/dev/null
# The responder's key certified again under its name without the CA's
# authority: twin_noeku.pem, issued by the CA with no extended key usage;
# twin_self.pem, with OCSP signing but signed by itself.
openssl x509 -req -in responder_default.csr -CA "$out/utf8.pem" -CAkey ca.key -set_serial 23 -days 30 \
  -extfile ext.cnf -extensions leaf -out "$out/twin_noeku.pem" 2>/dev/null
openssl x509 -req -in responder_default.csr -signkey responder.key -set_serial 24 -days 30 \
  -extfile ext.cnf -extensions responder -out "$out/twin_self.pem" 2>/dev/null
