#!/bin/sh
# make_delta_crls.sh OUTDIR: the CA and signer of make_dated_revocation.sh
# (ca.pem, ca.key, leaf.pem, ..., with its dated OCSP answers) and CRLs the
# CA signed with openssl, dated from the time the script runs. "revokes"
# lists the signer as revoked for keyCompromise a day ago, "hold" on hold
# since three days ago, "lift" with removeFromCRL.
#   base.crl          complete, number 10, revokes
#   clean.crl         complete, number 10, lists nothing
#   hold.crl          complete, number 10, hold
#   delta.crl         delta of base 10, number 11, lists nothing
#   delta_revokes.crl delta of base 10, number 11, revokes
#   delta_lift.crl    delta of base 10, number 11, lift
#   delta_late.crl    delta of base 12, number 13, lift
#   hold_old.crl      complete, number 5, hold, lastUpdate two days ago
#   clean_old.crl     complete, number 5, lists nothing, lastUpdate two
#                     days ago
#   superseded.crl    complete for reason superseded only, lists nothing
#   reasons_a.crl     complete for keyCompromise, cACompromise,
#                     affiliationChanged and superseded, lists nothing
#   reasons_b.crl     complete for the other reasons, lists nothing
#   ca_only.crl       complete for CA certificates only, lists nothing
#   indirect.crl      an indirect CRL, lists nothing
#   indirect_revokes.crl  an indirect CRL, revokes
#   user_only.crl     complete for end-entity certificates only, revokes
#   own_point.crl     complete for the signer's own distribution point
#                     (http://crl.ovik.test/ca.crl), revokes
#   partition.crl     complete for another distribution point
#                     (http://crl.ovik.test/part2.crl), lists nothing
#   other.crl         complete, lists nothing, signed by other_ca.pem
#                     (other_ca.key), another CA under ca.pem
#   relative.crl      complete for a point named relative to the CA's name
#                     (CN=Ovik Partition 2), lists nothing
#   critical.crl      complete, lists nothing, with a critical extension
#                     (1.2.3.4) no reader knows
#   bmp_issuer.crl    complete, revokes, signed by ca_bmp.pem: the CA's
#                     certificate again (the same key, ca.key), its name
#                     written in BMPString, which as text is the name
#                     leaf.pem and good.pem name as their issuer
# good.pem is a second signer of the CA (the same key, leaf.key, and
# distribution point, no OCSP responder; good.p12 with password "pw"),
# listed by no CRL.
# lastUpdate is a day ago for complete CRLs and an hour ago for deltas
# unless said otherwise; nextUpdate is in 10 days. The numbered complete
# CRLs name a freshest CRL, without which openssl looks for no delta. Also:
#   hold.ocsp.der     "revoked" (certificateHold) three days ago,
#                     thisUpdate two days ago, nextUpdate in 10 days
#   holdnew.ocsp.der  the same, thisUpdate an hour ago
set -e
out=$(readlink -f "$1")
here=$(dirname "$(readlink -f "$0")")
sh "$here/../ocsp/make_dated_revocation.sh" "$out"
cd "$out"
answer() {  # out this_days next_days status
  /usr/bin/python3 "$here/../ocsp/make_dated_answer.py" leaf.pem ca.pem ca.pem ca.key "$2" "$3" "$1" "$4"
}
answer hold.ocsp.der -2 10 revoked:-3:certificateHold
answer holdnew.ocsp.der -0.04 10 revoked:-3:certificateHold
cat > ca.cnf <<'X'
[ca]
default_ca = test
[test]
database = index.txt
crlnumber = crlnumber
default_md = sha256
[complete]
authorityKeyIdentifier = keyid
freshestCRL = URI:http://crl.ovik.test/delta.crl
[delta10]
authorityKeyIdentifier = keyid
2.5.29.27 = critical,ASN1:INTEGER:10
[delta12]
authorityKeyIdentifier = keyid
2.5.29.27 = critical,ASN1:INTEGER:12
[superseded]
authorityKeyIdentifier = keyid
issuingDistributionPoint = critical,@superseded_idp
[superseded_idp]
onlysomereasons = superseded
[reasons_a]
authorityKeyIdentifier = keyid
issuingDistributionPoint = critical,@reasons_a_idp
[reasons_a_idp]
onlysomereasons = keyCompromise,CACompromise,affiliationChanged,superseded
[reasons_b]
authorityKeyIdentifier = keyid
issuingDistributionPoint = critical,@reasons_b_idp
[reasons_b_idp]
onlysomereasons = cessationOfOperation,certificateHold,privilegeWithdrawn,AACompromise
[ca_only]
authorityKeyIdentifier = keyid
issuingDistributionPoint = critical,@ca_only_idp
[ca_only_idp]
onlyCA = TRUE
[indirect]
authorityKeyIdentifier = keyid
issuingDistributionPoint = critical,@indirect_idp
[indirect_idp]
indirectCRL = TRUE
[user_only]
authorityKeyIdentifier = keyid
issuingDistributionPoint = critical,@user_only_idp
[user_only_idp]
onlyuser = TRUE
[own_point]
authorityKeyIdentifier = keyid
issuingDistributionPoint = critical,@own_point_idp
[own_point_idp]
fullname = URI:http://crl.ovik.test/ca.crl
[partition]
authorityKeyIdentifier = keyid
issuingDistributionPoint = critical,@partition_idp
[partition_idp]
fullname = URI:http://crl.ovik.test/part2.crl
[relative]
authorityKeyIdentifier = keyid
issuingDistributionPoint = critical,@relative_idp
[relative_idp]
relativename = relative_rdn
[relative_rdn]
CN = Ovik Partition 2
[critical]
authorityKeyIdentifier = keyid
1.2.3.4 = critical,ASN1:NULL
X
cat > certs.cnf <<'X'
[other_ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[good]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
crlDistributionPoints = URI:http://crl.ovik.test/ca.crl
X
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out other_ca.key 2>/dev/null
openssl req -new -key other_ca.key -subj "/O=Ovik Tests/CN=Ovik Other CA" -out other_ca.csr 2>/dev/null
openssl x509 -req -in other_ca.csr -CA ca.pem -CAkey ca.key -set_serial 0x4F544852 -days 3000 -extfile certs.cnf \
  -extensions other_ca -out other_ca.pem 2>/dev/null
openssl req -new -key leaf.key -subj "/O=Ovik Tests/CN=Ovik Dated Good Signer" -out good.csr 2>/dev/null
openssl x509 -req -in good.csr -CA ca.pem -CAkey ca.key -set_serial 0x474F4F44 -days 3000 -extfile certs.cnf \
  -extensions good -out good.pem 2>/dev/null
openssl pkcs12 -export -in good.pem -inkey leaf.key -certfile ca.pem -passout pass:pw -keypbe AES-256-CBC \
  -certpbe AES-256-CBC -macalg sha256 -out good.p12
cat > bmp.cnf <<'X'
[req]
distinguished_name = dn
prompt = no
string_mask = MASK:0x800
[dn]
O = Ovik Tests
CN = Ovik Dated Revocation CA
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
X
openssl req -new -x509 -key ca.key -config bmp.cnf -days 3650 -set_serial 2 -extensions ca -out ca_bmp.pem 2>/dev/null
cp ca.key ca_bmp.key
subject='/O=Ovik Tests/CN=Ovik Dated Revocation Signer'
listing() {  # kind: none, revokes, hold or lift
  case $1 in
    none) : > index.txt; return ;;
    revokes) when="$(date -u -d '1 day ago' +%y%m%d%H%M%SZ),keyCompromise" ;;
    hold) when="$(date -u -d '3 days ago' +%y%m%d%H%M%SZ),certificateHold,holdInstructionReject" ;;
    lift) when="$(date -u -d '3 days ago' +%y%m%d%H%M%SZ),removeFromCRL" ;;
  esac
  printf 'R\t340101000000Z\t%s\t44415445\tunknown\t%s\n' "$when" "$subject" > index.txt
}
crl() {  # out listing number(hex) extensions last [issuer]
  listing "$2"
  echo "$3" > crlnumber
  issuer=${6:-ca}
  openssl ca -batch -config ca.cnf -gencrl -keyfile $issuer.key -cert $issuer.pem -crlexts "$4" \
    -crl_lastupdate "$(date -u -d "$5" +%Y%m%d%H%M%SZ)" -crl_nextupdate "$(date -u -d '10 days' +%Y%m%d%H%M%SZ)" \
    -out crl.pem 2>/dev/null
  openssl crl -in crl.pem -outform DER -out "$1"
}
crl base.crl revokes 0A complete '1 day ago'
crl clean.crl none 0A complete '1 day ago'
crl hold.crl hold 0A complete '1 day ago'
crl delta.crl none 0B delta10 '1 hour ago'
crl delta_revokes.crl revokes 0B delta10 '1 hour ago'
crl delta_lift.crl lift 0B delta10 '1 hour ago'
crl delta_late.crl lift 0D delta12 '1 hour ago'
crl hold_old.crl hold 05 complete '2 days ago'
crl clean_old.crl none 05 complete '2 days ago'
crl superseded.crl none 0A superseded '1 day ago'
crl reasons_a.crl none 0A reasons_a '1 day ago'
crl reasons_b.crl none 0A reasons_b '1 day ago'
crl ca_only.crl none 0A ca_only '1 day ago'
crl indirect.crl none 0A indirect '1 day ago'
crl indirect_revokes.crl revokes 0A indirect '1 day ago'
crl user_only.crl revokes 0A user_only '1 day ago'
crl own_point.crl revokes 0A own_point '1 day ago'
crl partition.crl none 0A partition '1 day ago'
crl other.crl none 0A complete '1 day ago' other_ca
crl relative.crl none 0A relative '1 day ago'
crl critical.crl none 0A critical '1 day ago'
crl bmp_issuer.crl revokes 0A complete '1 day ago' ca_bmp
rm -f crl.pem ca.cnf certs.cnf bmp.cnf ca_bmp.key other_ca.csr good.csr index.txt* crlnumber*
