#!/bin/bash
# ovik-probe tls get against openssl s_server -www and gnutls-serv --http on
# loopback: for each server key (RSA, RSA-PSS, DSA, P-256, P-384, Ed25519)
# and each of TLS 1.0-1.3, every suite both ends can run with that key is
# tried alone on both sides, and the suite the probe prints must be the one
# s_server's page names. The client runs TLS 1.3, ECDHE_ECDSA, ECDHE_RSA,
# DHE_RSA, DHE_DSS and RSA suites here; TLS 1.0/1.1 take no GCM, ChaCha20 or
# SHA-2 suite and no RSA-PSS or EdDSA key. gnutls-serv runs its default
# priorities; the protocol version must match. Then the PSK and anonymous
# suites OpenSSL knows go both ways (tls get against s_server -psk, s_client
# -psk against tls serve), the DHE ones s_client against tls serve, and
# gnutls-cli against tls serve for one suite of each key exchange, and the
# SRP suites both ways with gnutls-serv and gnutls-cli. Prints
# one line per failure and a summary; exit 1 when anything failed.
# Usage: tests/interop/tls_matrix.sh [PROBE]   (default build/bin/ovik-probe)
set -u
probe=$(realpath "${1:-build/bin/ovik-probe}")
peers=$(realpath "$(dirname "$0")/../data/peers")
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
declare -A keyopts=(
  [rsa]="-algorithm RSA -pkeyopt rsa_keygen_bits:2048"
  [pss]="-algorithm RSA-PSS -pkeyopt rsa_keygen_bits:2048"
  [dsa]="-paramfile dsa.param"
  [p256]="-algorithm EC -pkeyopt ec_paramgen_curve:P-256"
  [p384]="-algorithm EC -pkeyopt ec_paramgen_curve:P-384"
  [ed25519]="-algorithm ED25519")
openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -out dsa.param 2>/dev/null
for k in "${!keyopts[@]}"; do
  openssl genpkey ${keyopts[$k]} -out $k.key 2>/dev/null &&
    openssl req -x509 -key $k.key -out $k.pem -subj /CN=localhost -days 2 2>/dev/null || echo "key $k: not made"
done
# From here on only TLS peers run: under the tests' own configuration, not
# the machine's. A suite this OpenSSL lacks is not in its list below, so
# it is not tried.
export OPENSSL_CONF="$peers/openssl.cnf" GNUTLS_SYSTEM_PRIORITY_FILE="$peers/gnutls.conf"
# Our suite names by code, and OpenSSL's names by code.
declare -A ours theirs
while read -r code name; do ours[$code]=$name; done < <("$probe" tls offer --versions 1.0,1.1,1.2,1.3 | grep -E '^[0-9A-F]{4} ')
while read -r code _ name _; do
  code=${code//0x/}; code=${code//,/}
  theirs[$code]=$name
done < <(openssl ciphers -V 'ALL:COMPLEMENTOFALL:@SECLEVEL=0')

# Each server's log is emptied before the server starts: its own redirection
# may come after the first look, which would then read the last one's port.
wait_accept() {  # LOG -> port on stdout
  for _ in $(seq 400); do
    grep -q '^ACCEPT' "$1" 2>/dev/null && { sed -n 's/^ACCEPT .*:\([0-9]*\)$/\1/p' "$1"; return; }
    sleep 0.05
  done
}
# Whether KEY can serve SUITE (our name) in VERSION, by the rules above.
usable() {  # KEY VERSION NAME IS13
  local k=$1 v=$2 n=$3
  [ "$4" = 1 ] && { [ $k != dsa ]; return; }
  [[ $n =~ PSK|ANON|anon|SRP|EXPORT ]] && return 1
  if [ $v = 1.0 ] || [ $v = 1.1 ]; then
    [[ $n =~ GCM|CHACHA20|_SHA256$|_SHA384$ ]] && return 1
    [ $k = pss ] || [ $k = ed25519 ] && return 1
  fi
  case $k in
    rsa) [[ $n =~ ^(RSA|DHE_RSA|ECDHE_RSA)_ ]] ;;
    pss) [[ $n =~ ^(DHE_RSA|ECDHE_RSA)_ ]] ;;
    dsa) [[ $n =~ ^DHE_DSS_ ]] ;;
    *) [[ $n =~ ^ECDHE_ECDSA_ ]] ;;
  esac
}
pass=0 fail=0 skipped=0
tally() {  # pass | skip | WHAT failed (the probe's output is in $out)
  case $1 in
    pass) pass=$((pass + 1)) ;;
    skip) skipped=$((skipped + 1)) ;;
    *) fail=$((fail + 1)); echo "FAIL $1: $(grep -m1 -E '^failed|^suite|^version|^tls error|Fatal' <<<"$out")" ;;
  esac
}
declare -A vflag=([1.0]=-tls1 [1.1]=-tls1_1 [1.2]=-tls1_2 [1.3]=-tls1_3)
declare -A vname=([1.0]=TLS1.0 [1.1]=TLS1.1 [1.2]=TLS1.2 [1.3]=TLS1.3)
for k in rsa pss dsa p256 p384 ed25519; do
  [ -f $k.pem ] || continue
  for v in 1.0 1.1 1.2 1.3; do
    for code in "${!ours[@]}"; do
      name=${theirs[$code]:-}
      [ -n "$name" ] || continue
      is13=0; [ "${code:0:2}" = 13 ] && is13=1
      [ $is13 = 1 ] && [ $v != 1.3 ] && continue
      [ $is13 = 0 ] && [ $v = 1.3 ] && continue
      usable $k $v "${ours[$code]}" $is13 || continue
      if [ $is13 = 1 ]; then sel=(-ciphersuites "$name"); else sel=(-cipher "$name:@SECLEVEL=0"); fi
      : >srv.log
      openssl s_server -accept 127.0.0.1:0 -www -naccept 1 -cert $k.pem -key $k.key ${vflag[$v]} "${sel[@]}" \
        </dev/null >srv.log 2>&1 &
      pid=$!
      port=$(wait_accept srv.log)
      out=$(timeout 20 "$probe" tls get "https://127.0.0.1:${port:-1}/" --ca $k.pem --versions $v --suite "${ours[$code]}" 2>&1)
      kill $pid 2>/dev/null
      wait $pid 2>/dev/null
      if grep -q 'no shared cipher\|no suitable signature\|no_shared_cipher' srv.log; then
        tally skip
      elif grep -q "^suite ${ours[$code]}\$" <<<"$out" && grep -q "Cipher is $name\$" <<<"$out" &&
           grep -q "^version ${vname[$v]}\$" <<<"$out"; then
        tally pass
      else
        tally "s_server $k $v $name"
      fi
    done
  done
  # gnutls-serv with its default priorities.
  for v in 1.2 1.3; do
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    : >gsrv.log
    gnutls-serv --http -p $port --x509certfile $k.pem --x509keyfile $k.key </dev/null >gsrv.log 2>&1 &
    pid=$!
    for _ in $(seq 100); do grep -q 'listening on IPv4' gsrv.log && break; sleep 0.05; done
    out=$(timeout 20 "$probe" tls get "https://127.0.0.1:$port/" --ca $k.pem --versions $v 2>&1 | sed 's/<[^>]*>//g')
    kill $pid 2>/dev/null; wait $pid 2>/dev/null
    if [ $k = dsa ]; then
      tally skip
    elif grep -q "^version ${vname[$v]}\$" <<<"$out" && grep -q "Protocol version:${vname[$v]}" <<<"$out"; then
      tally pass
    else
      tally "gnutls-serv $k $v"
    fi
  done
done

# PSK and anonymous suites both ways, DHE suites against tls serve.
psk=0102030405060708090a0b0c0d0e0f10
serve() {  # KEY CODE VERSION: starts tls serve, port in $port, pid in $pid
  : >srv.log
  "$probe" tls serve 0 --cert $1.pem --key $1.key --max 1 --suites $2 --versions $3 --psk client1:$psk >srv.log 2>&1 &
  pid=$!
  for _ in $(seq 100); do [ -s srv.log ] && break; sleep 0.05; done
  port=$(head -1 srv.log)
}
finish() {  # tls serve ends by itself after its one connection (--max 1)
  for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.05; done
  kill $pid 2>/dev/null; wait $pid 2>/dev/null
}
while read -r code _ name _; do
  code=${code//0x/}; code=${code//,/}
  [ "${code:0:2}" = 13 ] && continue
  [[ $name =~ EXPORT|SRP ]] && continue
  # A code this system has no row for is taken by no option.
  "$probe" tls get https://127.0.0.1:1/ --suite $code 2>&1 | grep -q '^usage' && continue
  k=rsa; [[ $name =~ DSS ]] && k=dsa
  for v in 1.0 1.2; do
    [ $v = 1.0 ] && [[ $name =~ GCM|CHACHA|SHA256$|SHA384$ ]] && continue
    if [[ $name =~ PSK|ADH|AECDH ]]; then
      : >srv.log
      openssl s_server -accept 127.0.0.1:0 -www -naccept 1 -cert rsa.pem -key rsa.key ${vflag[$v]} \
        -cipher "$name:@SECLEVEL=0" -psk $psk -psk_hint ovik </dev/null >srv.log 2>&1 &
      pid=$!
      port=$(wait_accept srv.log)
      out=$(timeout 20 "$probe" tls get "https://localhost:${port:-1}/" --ca rsa.pem --versions $v --suite $code \
        --psk client1:$psk 2>&1)
      kill $pid 2>/dev/null; wait $pid 2>/dev/null
      if grep -q "Cipher is $name\$" <<<"$out" && grep -q "^version ${vname[$v]}\$" <<<"$out"; then
        tally pass
      else
        tally "s_server $v $name"
      fi
    fi
    serve $k $code $v
    out=$(echo Q | timeout 20 openssl s_client -connect 127.0.0.1:${port:-1} ${vflag[$v]} \
      -cipher "$name:@SECLEVEL=0" -psk $psk -psk_identity client1 2>&1)
    finish
    if grep -q "Cipher is $name\$" <<<"$out" && grep -q "^established ${vname[$v]} " srv.log; then
      tally pass
    else
      tally "s_client $v $name [$(tr '\n' ' ' <srv.log | cut -c1-120)] [$(grep -m1 -E 'alert|error|Cipher is' <<<"$out")]"
    fi
  done
done < <(openssl ciphers -V 'PSK:aNULL:kEDH:@SECLEVEL=0')
# A DHE group whose (p - 1) / 2 is not prime (DSA-style parameters, in the
# PKCS#3 form s_server reads) is refused: insufficient_security, 75796.
openssl dhparam -dsaparam -out dsa_dh.pem 2048 2>/dev/null
python3 - <<'PY'
import base64, re, subprocess
text = subprocess.run(["openssl", "pkeyparam", "-in", "dsa_dh.pem", "-text", "-noout"], capture_output=True, text=True).stdout
def value(name):
    block = re.search(name + r":\s*\n((?:\s+[0-9a-f:]+\n)+)", text).group(1)
    return int(re.sub(r"[\s:]", "", block), 16)
def length(n):
    return bytes([n]) if n < 128 else bytes([0x80 | ((n.bit_length() + 7) // 8)]) + n.to_bytes((n.bit_length() + 7) // 8, "big")
def integer(v):
    b = v.to_bytes(v.bit_length() // 8 + 1, "big")
    return b"\x02" + length(len(b)) + b
body = integer(value("P")) + integer(value("G"))
der = b"\x30" + length(len(body)) + body
pem = "\n".join(re.findall(".{1,64}", base64.b64encode(der).decode()))
open("unsafe_dh.pem", "w").write("-----BEGIN DH PARAMETERS-----\n" + pem + "\n-----END DH PARAMETERS-----\n")
PY
if ! openssl ciphers -V 'DHE-RSA-AES128-GCM-SHA256:@SECLEVEL=0' 2>/dev/null | grep -q ' DHE-RSA-AES128-GCM-SHA256 '; then
  echo "SKIP unsafe DH group: openssl here offers no DHE-RSA-AES128-GCM-SHA256 suite"
  tally skip
else
  : >srv.log
  openssl s_server -accept 127.0.0.1:0 -www -naccept 1 -cert rsa.pem -key rsa.key -tls1_2 -dhparam unsafe_dh.pem \
    -cipher DHE-RSA-AES128-GCM-SHA256 </dev/null >srv.log 2>&1 &
  pid=$!
  port=$(wait_accept srv.log)
  out=$(timeout 20 "$probe" tls get "https://localhost:${port:-1}/" --ca rsa.pem --versions 1.2 --suite 009E 2>&1)
  kill $pid 2>/dev/null; wait $pid 2>/dev/null
  if grep -q "^failed 75796" <<<"$out"; then tally pass; else tally "unsafe DH group accepted"; fi
fi
# gnutls-cli: one suite of each kind, TLS 1.2 (not DHE_DSS: gnutls-cli 3.7
# offers DSA only with SHA-1 there and refuses SHA-1 with a 256-bit q). The
# server's "established" line means it checked the client's Finished;
# gnutls-cli 3.7.9 may crash after a DHE-PSK or ECDHE-PSK handshake, so
# its own output only must not name a fatal error.
for spec in 009E:rsa:DHE-RSA 00A6:rsa:ANON-DH C018:rsa:ANON-ECDH:+AES-128-CBC:+SHA1 \
  00A8:rsa:PSK 00AA:rsa:DHE-PSK C037:rsa:ECDHE-PSK:+AES-128-CBC:+SHA256 00AC:rsa:RSA-PSK; do
  IFS=: read -r code k kx extra <<<"$spec"
  serve $k $code 1.2
  out=$(echo ping | timeout 20 gnutls-cli --insecure -p ${port:-1} 127.0.0.1 --pskusername client1 \
    --pskkey $psk --priority "NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+$kx${extra:+:$extra}" 2>&1)
  finish
  if grep -q "^established TLS1.2 " srv.log && ! grep -q "Fatal" <<<"$out"; then
    tally pass
  else
    out=$(cat srv.log); tally "gnutls-cli $kx"
  fi
done
# SRP suites against gnutls-serv --srppasswd (user alice, password secret):
# the right password gets the page, a wrong one fails at Finished.
srptool --create-conf tpasswd.conf >/dev/null 2>&1
echo secret | srptool --passwd tpasswd --passwd-conf tpasswd.conf -u alice >/dev/null 2>&1
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
: >gsrv.log
gnutls-serv --http -p $port --srppasswd tpasswd --srppasswdconf tpasswd.conf --x509certfile rsa.pem \
  --x509keyfile rsa.key --priority "NORMAL:-VERS-ALL:+VERS-TLS1.2:+SRP:+SRP-RSA" </dev/null >gsrv.log 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q 'listening on IPv4' gsrv.log && break; sleep 0.05; done
for suite in SRP_SHA_AES128_SHA SRP_SHA_RSA_AES256_SHA; do
  out=$(timeout 20 "$probe" tls get "https://localhost:$port/" --ca rsa.pem --suite $suite --srp alice:secret 2>&1 |
    sed 's/<[^>]*>//g')
  if grep -q "^suite $suite\$" <<<"$out" && grep -q "Key Exchange:SRP" <<<"$out"; then tally pass; else tally "gnutls-serv $suite"; fi
done
out=$(timeout 20 "$probe" tls get "https://localhost:$port/" --suite SRP_SHA_AES128_SHA --srp alice:wrong 2>&1)
if grep -q "^failed" <<<"$out"; then tally pass; else tally "gnutls-serv SRP with a wrong password"; fi
kill $pid 2>/dev/null; wait $pid 2>/dev/null
# gnutls-cli --srpusername against tls serve --srp (openssl s_client's SRP
# crashes in OpenSSL 3.0): the right password connects, a wrong one not.
for spec in C01D:SRP:secret C01E:SRP-RSA:secret C01D:SRP:wrong; do
  IFS=: read -r code kx password <<<"$spec"
  : >srv.log
  "$probe" tls serve 0 --cert rsa.pem --key rsa.key --max 1 --suites $code --versions 1.2 --srp alice:secret \
    >srv.log 2>&1 &
  pid=$!
  for _ in $(seq 100); do [ -s srv.log ] && break; sleep 0.05; done
  port=$(head -1 srv.log)
  out=$(echo ping | timeout 20 gnutls-cli --insecure -p ${port:-1} 127.0.0.1 --srpusername alice \
    --srppasswd $password --priority "NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+$kx" 2>&1)
  finish
  if [ $password = secret ]; then
    grep -q "^established TLS1.2 " srv.log && grep -q "Description: (TLS1.2-X.509)-($kx)" <<<"$out"
  else
    ! grep -q "^established" srv.log && grep -q "Fatal" <<<"$out"
  fi && tally pass || { out=$(cat srv.log); tally "gnutls-cli $kx $password"; }
done
echo "passed $pass, failed $fail, not shared $skipped"
[ $fail = 0 ]
