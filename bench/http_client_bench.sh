#!/bin/bash
# The HTTP client beside curl against nginx-light on 127.0.0.1:
#   a 200 MB body sent gzip-compressed and chunked:  curl --compressed -o /dev/null
#   1,000 keep-alive POSTs of 1 KiB:                 one curl -K run of 1,000 requests
# Prints the wall times and the ratios Ovik / curl (below 1: Ovik faster).
# Usage: bench/http_client_bench.sh [BENCH_PROGRAM]  (default build-bench/bin/http_client_bench)
set -euo pipefail
bench=$(realpath "${1:-build-bench/bin/http_client_bench}")
work=$(mktemp -d /tmp/ovik_http_bench.XXXXXX)
chmod 755 "$work"  # nginx workers read the files as another user
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/html" "$work/logs"
# Compressible but not trivial: words from a fixed seed.
/usr/bin/python3 - "$work/html/big.txt" <<'PY'
import random, sys
random.seed(7)
words = [''.join(random.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(random.randint(2, 9))) for _ in range(5000)]
with open(sys.argv[1], 'w') as f:
    n = 0
    while n < 200_000_000:
        line = ' '.join(random.choice(words) for _ in range(12)) + '\n'
        f.write(line); n += len(line)
PY
head -c 1024 /dev/zero | tr '\0' p > "$work/post.bin"
cat > "$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
error_log $work/logs/error.log;
pid $work/nginx.pid;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/body;
  proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fcgi;
  uwsgi_temp_path $work/uwsgi;
  scgi_temp_path $work/scgi;
  default_type text/plain;
  keepalive_requests 10000;
  server {
    listen 127.0.0.1:$port;
    root $work/html;
    gzip on;
    gzip_types text/plain;
    location /post { return 200 "ok"; }
  }
}
CONF
nginx -p "$work" -c "$work/nginx.conf" & pids+=($!)
sleep 1
base="http://127.0.0.1:$port"
seconds() { local t0 t1; t0=$(date +%s.%N); "$@" > /dev/null; t1=$(date +%s.%N); echo "$t1 - $t0" | bc -l; }
for i in $(seq 1000); do echo "url = \"$base/post\""; done > "$work/curl.cfg"
best() { local b=""; for _ in 1 2 3; do t=$(seconds "$@"); if [ -z "$b" ] || (( $(echo "$t < $b" | bc -l) )); then b=$t; fi; done; echo "$b"; }
curl_big=$(best curl -sf --compressed -o /dev/null "$base/big.txt")
curl_post=$(best curl -sf -K "$work/curl.cfg" --data-binary "@$work/post.bin" -o /dev/null)
json=$(OVIK_BENCH_BIG_URL="$base/big.txt" OVIK_BENCH_POST_URL="$base/post" "$bench" --benchmark_format=json 2>/dev/null)
seconds_of() {  # benchmark name prefix -> seconds per iteration; fails on a skipped run
  echo "$json" | /usr/bin/python3 -c 'import json,sys
b=[x for x in json.load(sys.stdin)["benchmarks"] if x["name"].startswith(sys.argv[1])][0]
if b.get("error_occurred"): sys.exit(b["error_message"])
print(b["real_time"]/1000)' "$1"
}
ovik_big=$(seconds_of Download)
ovik_post=$(seconds_of KeepAlivePosts)
printf "200 MB gzip chunked GET: Ovik %.3f s, curl %.3f s, ratio %.2f\n" "$ovik_big" "$curl_big" "$(echo "$ovik_big / $curl_big" | bc -l)"
printf "1000 keep-alive POSTs:   Ovik %.3f s, curl %.3f s, ratio %.2f\n" "$ovik_post" "$curl_post" "$(echo "$ovik_post / $curl_post" | bc -l)"
