#!/bin/bash
# Download rate of the TLS client beside curl: SIZE_MIB MiB from
# openssl s_server -WWW over TLS 1.3 with AES-128-GCM and with ChaCha20,
#   ovik-probe tls get https://127.0.0.1:PORT/FILE -o /dev/null --suite S
#   vs curl -k -o /dev/null --tls13-ciphers S
# Best of three wall times each; the ratio is curl's time over ours.
# Usage: bench/tls_client_bench.sh [SIZE_MIB] [PROBE]   (default 1024, build/bin/ovik-probe)
set -euo pipefail
size=${1:-1024}
probe=$(realpath "${2:-build/bin/ovik-probe}")
work=$(mktemp -d /tmp/ovik_client_bench.XXXXXX)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
cd "$work"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout key.pem -out cert.pem -days 2 \
  -subj /CN=localhost >/dev/null 2>&1
head -c $((size << 20)) /dev/zero > payload

serve() {  # SUITE; sets port
  openssl s_server -accept 127.0.0.1:0 -WWW -cert cert.pem -key key.pem -tls1_3 -ciphersuites "$1" \
    </dev/null >server.log 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do grep -q '^ACCEPT' server.log && break; sleep 0.05; done
  port=$(sed -n 's/^ACCEPT .*:\([0-9]*\)$/\1/p' server.log)
}
seconds() {  # COMMAND... -> wall seconds
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}

for pair in "TLS_AES_128_GCM_SHA256 AES128_GCM_SHA256" "TLS_CHACHA20_POLY1305_SHA256 CHACHA20_POLY1305_SHA256"; do
  set -- $pair
  serve "$1"
  ours="" theirs=""
  for _ in 1 2 3; do
    t=$(seconds "$probe" tls get "https://127.0.0.1:$port/payload" --ca cert.pem --suite "$2" -o /dev/null)
    [[ -z $ours || $(echo "$t < $ours" | bc) == 1 ]] && ours=$t
    t=$(seconds curl -sk --tls13-ciphers "$1" -o /dev/null "https://127.0.0.1:$port/payload")
    [[ -z $theirs || $(echo "$t < $theirs" | bc) == 1 ]] && theirs=$t
  done
  kill "${pids[-1]}" 2>/dev/null || true
  printf '%-30s ovik %8.1f MiB/s  curl %8.1f MiB/s  ratio %.2f\n' "$1" \
    "$(echo "$size / $ours" | bc -l)" "$(echo "$size / $theirs" | bc -l)" "$(echo "$theirs / $ours" | bc -l)"
done
