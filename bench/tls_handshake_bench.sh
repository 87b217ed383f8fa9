#!/bin/bash
# TLS handshakes per second of the server beside openssl s_server, with the
# same certificate and suite, measured by openssl s_time from one client:
#   -new (full handshakes) and -reuse (resumed), TLS 1.2 and TLS 1.3,
#   RSA-2048 (ECDHE_RSA, X25519) and P-256 (ECDHE_ECDSA, P-256); then the
#   same with one HTTP/1.0 request per connection (s_time -www), the HTTP
#   server over TLS (http-serve --tls) beside openssl s_server -www, X25519.
# Usage: bench/tls_handshake_bench.sh [SECONDS] [PROBE]   (default 5, build/bin/ovik-probe)
set -euo pipefail
secs=${1:-5}
probe=$(realpath "${2:-build/bin/ovik-probe}")
work=$(mktemp -d /tmp/ovik_hs_bench.XXXXXX)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.pem -subj /CN=localhost -days 30 2>/dev/null
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key -out ec.pem \
  -subj /CN=localhost -days 30 2>/dev/null
mkdir www
head -c 2048 /dev/zero | tr '\0' x > www/index.html

rate() {  # PORT MODE VERSION-FLAG [CIPHER-FLAGS...] -> connections per second
  local port=$1 mode=$2 ver=$3
  shift 3
  local t0 t1 count
  t0=$(date +%s.%N)
  count=$(openssl s_time -connect "127.0.0.1:$port" "$mode" "$ver" -time "$secs" "$@" 2>/dev/null |
    awk '/connections in .* real seconds/ {print $1; exit}')
  t1=$(date +%s.%N)
  awk -v n="${count:-0}" -v a="$t0" -v b="$t1" 'BEGIN {print n / (b - a)}'
}

start_ovik() {  # KEY GROUP -> port
  "$probe" tls serve 0 --cert "$1.pem" --key "$1.key" --groups "$2" > ovik.port &
  pids+=($!)
  for _ in $(seq 100); do [ -s ovik.port ] && break; sleep 0.05; done
  head -1 ovik.port
}

start_openssl() {  # KEY GROUP PORT [-www]
  openssl s_server -quiet -accept "$3" -cert "$1.pem" -key "$1.key" -groups "$2" ${4:-} > /dev/null 2>&1 < /dev/null &
  pids+=($!)
  sleep 0.5
}

start_ovik_https() {  # KEY -> port
  "$probe" http-serve --tls --cert "$1.pem" --key "$1.key" --root www > ovik.port &
  pids+=($!)
  for _ in $(seq 100); do [ -s ovik.port ] && break; sleep 0.05; done
  head -1 ovik.port
}

printf '%-34s %12s %12s %7s\n' case ovik/s openssl/s ratio
for www in "" -www; do
for key in rsa ec; do
  group=$([ $key = rsa ] || [ -n "$www" ] && echo x25519 || echo P-256)
  if [ -n "$www" ]; then oport=$(start_ovik_https $key); else oport=$(start_ovik $key $group); fi
  sport=$((20000 + RANDOM % 20000))
  start_openssl $key $group $sport $www
  page=()
  [ -n "$www" ] && page=(-www /index.html)
  for ver in -tls1_2 -tls1_3; do
    for mode in -new -reuse; do
      suite=()
      if [ $ver = -tls1_2 ]; then
        suite=(-cipher "$([ $key = rsa ] && echo ECDHE-RSA-AES128-GCM-SHA256 || echo ECDHE-ECDSA-AES128-GCM-SHA256)")
      else
        suite=(-ciphersuites TLS_AES_128_GCM_SHA256)
      fi
      a=$(rate "$oport" $mode $ver "${suite[@]}" "${page[@]}")
      b=$(rate "$sport" $mode $ver "${suite[@]}" "${page[@]}")
      printf '%-34s %12.1f %12.1f %7.2f\n' "${www:+https }$key $group ${ver#-} ${mode#-}" "$a" "$b" \
        "$(awk -v a="$a" -v b="$b" 'BEGIN {print (b > 0) ? a / b : 0}')"
    done
  done
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  pids=()
  rm -f ovik.port
done
done
