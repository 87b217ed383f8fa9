#!/bin/bash
# Two-step signing and signed-and-enveloped messages of ovik-probe against
# openssl and an asn1crypto + cryptography service and reader.
# usage: two_step_check.sh PROBE WORKDIR   (prints "ok" when all hold)
set -u
P=$1
W=$2
D=$(cd "$(dirname "$0")" && pwd)
PY=/usr/bin/python3
mkdir -p "$W" && cd "$W" || exit 1
fail() { echo "FAIL: $*"; exit 1; }
digest() { "$P" dc show "$1" | sed -n 's/^digest: //p' | xxd -r -p > "$2"; }
verify() {  # FILE [openssl cms -verify options]
  local f=$1; shift
  openssl cms -verify -binary -inform DER -in "$f" -content "$D/content.txt" -CAfile "$D/ca.pem" -purpose any \
    "$@" -out v.out 2>v.err && cmp -s v.out "$D/content.txt"
}

# "pkcs1sig" of the typed signature: PKCS#1 v1.5 and PSS values made by openssl.
for mode in plain pss; do
  opts=(); sopts=(-pkeyopt digest:sha256); cert=signer; flags=(--detached)
  if [ $mode = pss ]; then
    opts=(--pss); cert=pss_signer
    sopts+=(-pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:20)
  fi
  "$P" cades sign-async-begin "$D/content.txt" "$D/$cert.pem" pre.der st.der "${flags[@]}" "${opts[@]}" >/dev/null ||
    fail "begin $mode"
  openssl asn1parse -inform DER -in pre.der | grep -q '1.3.6.1.4.1.34850.1.1.1' || fail "no operation attribute $mode"
  digest st.der d.bin
  openssl pkeyutl -sign -inkey "$D/$cert.key" "${sopts[@]}" -in d.bin -out v.bin || fail "pkeyutl $mode"
  "$P" dc answer st.der v.bin "$D/$cert.pem" > reply.der || fail "answer $mode"
  "$P" cades sign-async-end pre.der st.der reply.der > done.der || fail "end $mode"
  verify done.der -cades || fail "openssl cms -verify -cades $mode: $(cat v.err)"
  openssl asn1parse -inform DER -in done.der | grep -q '1.3.6.1.4.1.34850.1.1.1' && fail "operation attribute left $mode"
  if [ $mode = pss ]; then
    openssl cms -cmsout -print -inform DER -in done.der | grep -q rsassaPss || fail "no PSS parameters"
  fi
  # Another key's value: refused, nothing written.
  openssl pkeyutl -sign -inkey "$D/ec_signer.key" -in d.bin -out bad.bin 2>/dev/null
  "$P" dc answer st.der bad.bin "$D/$cert.pem" > badreply.der
  out=$("$P" cades sign-async-end pre.der st.der badreply.der) && fail "foreign value accepted $mode"
  [ "${out%% *}" = "failed:" ] && [[ $out == *0x20002* ]] || fail "foreign value: $out"
  # Another signature's state.
  "$P" cades sign-async-begin "$D/content.txt" "$D/$cert.pem" pre2.der st2.der "${flags[@]}" "${opts[@]}" >/dev/null
  out=$("$P" cades sign-async-end pre2.der st2.der reply.der) && fail "other state accepted $mode"
  [[ $out == *0x20002* ]] || fail "other state: $out"
done

# "pkcs7sig" of the typed signature, answered by the asn1crypto service.
"$P" cades sign-async-begin "$D/content.txt" "$D/signer.pem" pre.der st.der --pkcs7 >/dev/null || fail "begin pkcs7"
"$PY" "$D/dc_pkcs7_service.py" "$("$P" dc show st.der | sed -n 's/^digest: //p')" "$D/signer.pem" "$D/signer.key" \
  msg.der || fail "service"
"$P" dc answer st.der msg.der > reply.der && "$P" cades sign-async-end pre.der st.der reply.der > done.der ||
  fail "end pkcs7"
verify done.der || fail "openssl cms -verify pkcs7: $(cat v.err)"
printf 'other content' > other.txt
"$PY" "$D/dc_pkcs7_service.py" "$(sha256sum other.txt | cut -c1-64)" "$D/signer.pem" "$D/signer.key" msg2.der
"$P" dc answer st.der msg2.der > reply2.der
out=$("$P" cades sign-async-end pre.der st.der reply2.der) && fail "other digest accepted"
[[ $out == *0x20002* ]] || fail "other digest: $out"

# The message signer: the attached first step is 01 01, the length, the content.
"$P" cms sign-async-begin "$D/content.txt" "$D/signer.pem" pre.der st.der --pkcs7 >/dev/null || fail "cms begin"
size=$(stat -c %s "$D/content.txt")
[ "$(head -c 10 pre.der | xxd -p)" = "$(printf '0101%016x' "$size")" ] || fail "two-step header"
cmp -s <(tail -c +11 pre.der) "$D/content.txt" || fail "content after the header"
"$PY" "$D/dc_pkcs7_service.py" "$("$P" dc show st.der | sed -n 's/^digest: //p')" "$D/signer.pem" "$D/signer.key" msg.der
"$P" dc answer st.der msg.der > reply.der && "$P" cms sign-async-end pre.der st.der reply.der > done.der ||
  fail "cms end pkcs7"
openssl cms -verify -binary -inform DER -in done.der -CAfile "$D/ca.pem" -purpose any -out v.out 2>v.err &&
  cmp -s v.out "$D/content.txt" || fail "attached pkcs7 restored: $(cat v.err)"
for bad in ffffffffffffffff $(printf '%016x' $((size + 1))); do
  { printf '0101%s' "$bad" | xxd -r -p; cat "$D/content.txt"; } > badpre.der
  out=$("$P" cms sign-async-end badpre.der st.der reply.der) && fail "header $bad accepted"
  [[ $out == failed:* ]] || fail "header $bad: $out"
done
# "pkcs1sig" of the message signer, PSS.
"$P" cms sign-async-begin "$D/content.txt" "$D/signer.pem" pre.der st.der --pss >/dev/null || fail "cms begin pss"
digest st.der d.bin
openssl pkeyutl -sign -inkey "$D/signer.key" -pkeyopt digest:sha256 -pkeyopt rsa_padding_mode:pss \
  -pkeyopt rsa_pss_saltlen:digest -in d.bin -out v.bin
"$P" dc answer st.der v.bin "$D/signer.pem" > reply.der && "$P" cms sign-async-end pre.der st.der reply.der > done.der ||
  fail "cms end pss"
openssl cms -verify -binary -inform DER -in done.der -CAfile "$D/ca.pem" -purpose any -out v.out 2>v.err &&
  cmp -s v.out "$D/content.txt" || fail "cms pss: $(cat v.err)"

# Signed-and-enveloped: round trips, the independent reader, openssl's parser.
for alg in des3 aes256 rc2-128; do
  for oaep in "" --oaep; do
    "$P" cms se-encrypt "$D/content.txt" "$D/signer.pem" "$D/signer.key" "$D/recipient.pem" --alg $alg $oaep \
      > se.der || fail "se-encrypt $alg $oaep"
    "$P" cms se-decrypt se.der "$D/recipient.pem" "$D/recipient.key" > se.out && cmp -s se.out "$D/content.txt" ||
      fail "se round trip $alg $oaep"
    if [ $alg != rc2-128 ]; then
      r=$("$PY" "$D/se_check.py" se.der "$D/recipient.pem" "$D/recipient.key" "$D/content.txt")
      [ "$r" = ok ] || fail "se_check $alg $oaep: $r"
    fi
    openssl pkcs7 -inform DER -print -noout -in se.der >/dev/null 2>&1 || fail "openssl pkcs7 -print $alg"
  done
done
echo ok
