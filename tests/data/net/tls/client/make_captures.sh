#!/bin/bash
# Records TLS connections of openssl s_client to openssl s_server (which
# writes the key log) through relay.py: for each case NAME it writes
# captures/NAME.client.hex, NAME.server.hex (raw TCP payload per direction),
# NAME.keylog and NAME.export (s_client's exported keying material for the
# label "EXPERIMENTAL-ovik", 32 bytes). The application data is one line
# from the client and the server's reversed echo (s_server -rev).
set -e
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 3650 \
  -subj /CN=localhost >/dev/null 2>&1
port=$((20000 + RANDOM % 20000))
capture() {  # NAME SERVER-ARGS CLIENT-ARGS
  local name=$1 sargs=$2 cargs=$3
  local sp=$port rp=$((port + 1))
  port=$((port + 2))
  openssl s_server -accept $sp -cert "$work/cert.pem" -key "$work/key.pem" -keylogfile "$work/$name.keylog" \
    -rev -naccept 1 $sargs >/dev/null 2>&1 &
  local spid=$!
  sleep 0.5
  /usr/bin/python3 relay.py $rp $sp "captures/$name.client.hex" "captures/$name.server.hex" &
  local rpid=$!
  sleep 0.3
  (echo "ovik record layer capture $name"; sleep 1) |
    openssl s_client -connect 127.0.0.1:$rp -keymatexport EXPERIMENTAL-ovik -keymatexportlen 32 $cargs \
      >"$work/$name.out" 2>/dev/null || true
  wait $rpid || true
  kill $spid 2>/dev/null || true
  wait $spid 2>/dev/null || true
  cp "$work/$name.keylog" "captures/$name.keylog"
  sed -n 's/^ *Keying material: *//p' "$work/$name.out" | tr 'A-F' 'a-f' >"captures/$name.export"
}
# The client has no encrypt-then-MAC mode: CBC captures leave it out.
capture tls10_aes128_sha "-tls1 -cipher AES128-SHA@SECLEVEL=0" "-tls1 -cipher AES128-SHA@SECLEVEL=0 -no_etm"
capture tls12_aes256_sha256 "-tls1_2 -cipher AES256-SHA256" "-tls1_2 -cipher AES256-SHA256 -no_etm"
capture tls12_ecdhe_aes128_gcm "-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256" "-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256"
capture tls12_ecdhe_chacha20 "-tls1_2 -cipher ECDHE-RSA-CHACHA20-POLY1305" "-tls1_2 -cipher ECDHE-RSA-CHACHA20-POLY1305"
capture tls13_aes256_gcm "-tls1_3 -ciphersuites TLS_AES_256_GCM_SHA384" "-tls1_3 -ciphersuites TLS_AES_256_GCM_SHA384"
capture tls13_chacha20 "-tls1_3 -ciphersuites TLS_CHACHA20_POLY1305_SHA256" "-tls1_3 -ciphersuites TLS_CHACHA20_POLY1305_SHA256"
capture tls13_aes128_ccm8 "-tls1_3 -ciphersuites TLS_AES_128_CCM_8_SHA256" "-tls1_3 -ciphersuites TLS_AES_128_CCM_8_SHA256"
