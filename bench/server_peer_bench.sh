#!/bin/bash
# The TLS and HTTP servers beside their peers, in one run:
#   handshakes: openssl s_time (-new, -reuse) against the HTTP server over
#     TLS (http-serve --tls) and openssl s_server -www, TLS 1.2
#     (ECDHE-*-AES128-GCM-SHA256) and TLS 1.3 (TLS_AES_128_GCM_SHA256),
#     RSA-2048 and P-256 certificates, the client's first group (X25519);
#   download: a 512 MiB file over HTTPS (TLS 1.3, ChaCha20-Poly1305 and
#     AES-128-GCM) with curl, http-serve --tls beside nginx;
#   keep-alive GETs of a 4 KiB file with ab -k, one and 16 connections,
#     over HTTP and HTTPS (AES-128-GCM), http-serve beside nginx;
#   keep-alive downloads of a 1.3 MB file over HTTP with ab -k, 32
#     connections (nginx with sendfile on).
# Each server runs on core SERVER_CORE (nginx with one worker), each client
# on CLIENT_CORE. Every case runs the ovik server and the peer alternately,
# REPS times; the median rate counts. Beside the rate it prints the
# server's CPU time (user+sys) per operation, in microseconds, and the peak
# RSS of each server at the end.
# Usage: bench/server_peer_bench.sh [SECONDS] [PROBE] [CASES]
#   SECONDS per measurement (default 5); PROBE (default build/bin/ovik-probe);
#   CASES a regular expression over the case names (default all).
#   Environment: SERVER_CORE (4), CLIENT_CORE (6), REPS (3).
set -euo pipefail
secs=${1:-5}
probe=$(realpath "${2:-build/bin/ovik-probe}")
only=${3:-.}
score=${SERVER_CORE:-4}
ccore=${CLIENT_CORE:-6}
reps=${REPS:-3}
work=$(mktemp -d /tmp/ovik_peer_bench.XXXXXX)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; sleep 0.2; rm -rf "$work"' EXIT
chmod 755 "$work"  # nginx workers read the files as another user
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.pem -subj /CN=localhost -days 30 2>/dev/null
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key -out ec.pem \
  -subj /CN=localhost -days 30 2>/dev/null
mkdir -p www nginx
head -c 4096 /dev/urandom > www/index.html
head -c 1300000 /dev/urandom > www/file.bin
head -c $((512 << 20)) /dev/zero > www/big.bin
chmod -R a+rX www

wait_port() {  # FILE -> port printed by the probe
  for _ in $(seq 200); do [ -s "$1" ] && break; sleep 0.05; done
  head -1 "$1"
}
start_ovik() {  # NAME ARGS... -> sets port[NAME], spid[NAME]
  local name=$1
  shift
  taskset -c "$score" "$probe" http-serve --root www "$@" > "$name.port" &
  pids+=($!)
  spid[$name]=$!
  port[$name]=$(wait_port "$name.port")
}
start_s_server() {  # NAME KEY
  local p=$((20000 + RANDOM % 20000))
  taskset -c "$score" openssl s_server -quiet -www -accept "$p" -cert "$2.pem" -key "$2.key" \
    > /dev/null 2>&1 < /dev/null &
  pids+=($!)
  spid[$1]=$!
  port[$1]=$p
}
start_nginx() {  # one worker, HTTP on one port and HTTPS (RSA-2048) on the next
  local p=$((20000 + RANDOM % 20000))
  cat > nginx/nginx.conf <<CONF
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$p;
    listen 127.0.0.1:$((p + 1)) ssl;
    ssl_certificate $work/rsa.pem;
    ssl_certificate_key $work/rsa.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    root $work/www;
  }
}
CONF
  taskset -c "$score" nginx -c "$work/nginx/nginx.conf" -g 'daemon off;' &
  pids+=($!)
  for _ in $(seq 100); do [ -s nginx/nginx.pid ] && break; sleep 0.05; done
  sleep 0.3
  spid[nginx]=$(pgrep -P "$!" | head -1)  # the worker
  spid[nginxs]=${spid[nginx]}
  port[nginx]=$p
  port[nginxs]=$((p + 1))
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

declare -A port spid
start_ovik ovik-rsa --tls --cert rsa.pem --key rsa.key
start_ovik ovik-ec --tls --cert ec.pem --key ec.key
start_ovik ovik-plain
start_s_server ossl-rsa rsa
start_s_server ossl-ec ec
start_nginx
sleep 0.5

# A measurement prints "RATE OPS": RATE per second and the operations done.
handshake() {  # SERVER MODE VERSION
  local suite
  if [ "$3" = -tls1_3 ]; then suite=(-ciphersuites TLS_AES_128_GCM_SHA256)
  elif [[ $1 == *-ec ]]; then suite=(-cipher ECDHE-ECDSA-AES128-GCM-SHA256)
  else suite=(-cipher ECDHE-RSA-AES128-GCM-SHA256); fi
  local t0 t1 n
  t0=$(date +%s.%N)
  n=$(taskset -c "$ccore" openssl s_time -connect "127.0.0.1:${port[$1]}" "$2" "$3" "${suite[@]}" -time "$secs" \
    2>/dev/null | awk '/connections in .* real seconds/ {print $1; exit}')
  t1=$(date +%s.%N)
  awk -v n="${n:-0}" -v a="$t0" -v b="$t1" 'BEGIN {print n / (b - a), n}'
}
download() {  # SERVER SUITE -> MiB/s, MiB
  taskset -c "$ccore" curl -s -o /dev/null --cacert rsa.pem --resolve "localhost:${port[$1]}:127.0.0.1" \
    --tlsv1.3 --tls13-ciphers "$2" -w '%{speed_download}' "https://localhost:${port[$1]}/big.bin" |
    awk '{print $1 / 1048576, 512}'
}
keepalive() {  # SERVER CONNECTIONS SCHEME [PATH]
  local n
  n=$(taskset -c "$ccore" ab -k -q -t "$secs" -n 100000000 -c "$2" "$3://127.0.0.1:${port[$1]}/${4:-index.html}" \
    2>/dev/null |
    awk '/^Complete requests/ {print $3}')
  awk -v n="${n:-0}" -v s="$secs" 'BEGIN {print n / s, n}'
}

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
# CASE OVIK-SERVER PEER-SERVER MEASURE ARGS...: ARGS follow the server.
results=()
run_case() {
  local name=$1 ours=$2 peer=$3
  shift 3
  [[ $name =~ $only ]] || return 0
  local fn=$1
  shift
  local r side s c0 c1 rate ops
  local -A rates cpus
  for r in $(seq "$reps"); do
    # Alternate which side goes first.
    local order=("$ours" "$peer")
    (( r % 2 == 0 )) && order=("$peer" "$ours")
    for s in "${order[@]}"; do
      c0=$(cpu_ticks "${spid[$s]}")
      read -r rate ops < <($fn "$s" "$@")
      c1=$(cpu_ticks "${spid[$s]}")
      side=$([ "$s" = "$ours" ] && echo ovik || echo peer)
      rates[$side]+="$rate "
      cpus[$side]+="$(awk -v c=$((c1 - c0)) -v n="$ops" -v hz="$(getconf CLK_TCK)" \
        'BEGIN {print (n > 0) ? c / hz / n * 1e6 : 0}') "
    done
  done
  local ro rp co cp
  ro=$(tr ' ' '\n' <<<"${rates[ovik]}" | grep . | median)
  rp=$(tr ' ' '\n' <<<"${rates[peer]}" | grep . | median)
  co=$(tr ' ' '\n' <<<"${cpus[ovik]}" | grep . | median)
  cp=$(tr ' ' '\n' <<<"${cpus[peer]}" | grep . | median)
  printf '%-30s %11.1f %11.1f %6.2f %10.1f %10.1f\n' "$name" "$ro" "$rp" \
    "$(awk -v a="$ro" -v b="$rp" 'BEGIN {print (b > 0) ? a / b : 0}')" "$co" "$cp"
}

printf '%-30s %11s %11s %6s %10s %10s\n' case ovik/s peer/s ratio ovik-cpu peer-cpu
printf '%-30s %11s %11s %6s %10s %10s\n' '' '' '' '' 'us/op' 'us/op'
for key in rsa ec; do
  run_case "hs $key tls1_2 new" ovik-$key ossl-$key handshake -new -tls1_2
  run_case "hs $key tls1_2 reuse" ovik-$key ossl-$key handshake -reuse -tls1_2
  run_case "hs $key tls1_3 new" ovik-$key ossl-$key handshake -new -tls1_3
done
run_case "download chacha20 MiB" ovik-rsa nginxs download TLS_CHACHA20_POLY1305_SHA256
run_case "download aes128gcm MiB" ovik-rsa nginxs download TLS_AES_128_GCM_SHA256
run_case "ab -k c1 http" ovik-plain nginx keepalive 1 http
run_case "ab -k c16 http" ovik-plain nginx keepalive 16 http
run_case "ab -k c16 https" ovik-rsa nginxs keepalive 16 https
run_case "ab -k c32 http 1.3MB" ovik-plain nginx keepalive 32 http file.bin
printf 'peak RSS KiB:'
for s in ovik-rsa ovik-ec ovik-plain ossl-rsa ossl-ec nginx; do
  printf ' %s %s' "$s" "$(awk '/VmHWM/ {print $2}' "/proc/${spid[$s]}/status")"
done
echo
