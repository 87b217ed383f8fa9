#!/bin/bash
# A 1 GiB HTTPS download with curl from the threaded HTTP server over TLS,
# beside nginx serving the same file with the same certificate and suite
# (TLS 1.3, TLS_AES_128_GCM_SHA256, RSA-2048, x25519). Best of RUNS each.
# Server and client run on cores 2-7.
# Usage: bench/https_download_bench.sh [RUNS] [PROBE]   (default 3, build/bin/ovik-probe)
set -euo pipefail
runs=${1:-3}
probe=$(realpath "${2:-build/bin/ovik-probe}")
work=$(mktemp -d /tmp/ovik_https_bench.XXXXXX)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
mkdir -p "$work/www" "$work/nginx"
chmod 755 "$work"  # nginx workers read the file as another user
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout srv.key -out srv.pem -subj /CN=localhost -days 30 2>/dev/null
head -c $((1 << 30)) /dev/zero > www/big.bin

taskset -c 2-7 "$probe" http-serve --tls --cert srv.pem --key srv.key --root www > port &
pids+=($!)
for _ in $(seq 100); do [ -s port ] && break; sleep 0.05; done
oport=$(head -1 port)

nport=$(( (oport % 20000) + 30000 ))
cat > nginx/nginx.conf <<CONF
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  server {
    listen 127.0.0.1:$nport ssl;
    ssl_certificate $work/srv.pem;
    ssl_certificate_key $work/srv.key;
    ssl_protocols TLSv1.3;
    ssl_ecdh_curve X25519;
    root $work/www;
  }
}
CONF
taskset -c 2-7 nginx -c "$work/nginx/nginx.conf" -g 'daemon off;' &
pids+=($!)
for _ in $(seq 100); do [ -s nginx/nginx.pid ] && break; sleep 0.05; done

rate() {  # PORT -> best MiB/s of the runs
  local best=0 r
  for _ in $(seq "$runs"); do
    r=$(taskset -c 2-7 curl -s -o /dev/null --cacert srv.pem --resolve "localhost:$1:127.0.0.1" --tlsv1.3 \
      --tls13-ciphers TLS_AES_128_GCM_SHA256 --curves X25519 -w '%{speed_download}' "https://localhost:$1/big.bin")
    best=$(awk -v a="$best" -v b="$r" 'BEGIN {print (b > a) ? b : a}')
  done
  awk -v b="$best" 'BEGIN {printf "%.1f", b / 1048576}'
}
o=$(rate "$oport"); n=$(rate "$nport")
[ "$n" != 0.0 ] || cat nginx/error.log
echo "1 GiB HTTPS download MiB/s: ovik $o  nginx $n  ratio $(awk -v a="$o" -v b="$n" 'BEGIN {printf "%.2f", (b > 0) ? a / b : 0}')"
