#!/bin/bash
# The threaded HTTP server beside nginx serving the same bytes:
#   requests per second: wrk -t2 -c64 -d15s keep-alive GET of a 4 KiB file
#   upload rate: curl --data-binary @100 MiB to a handler that keeps the body
#   (ovik: the body is read into the request stream and the answer is 404;
#    nginx: a location answering 204, which reads and drops the body)
# Server and clients run on cores 2-7.
# Usage: bench/http_serve_bench.sh [SECONDS] [PROBE]   (default 15, build/bin/ovik-probe)
set -euo pipefail
secs=${1:-15}
probe=$(realpath "${2:-build/bin/ovik-probe}")
work=$(mktemp -d /tmp/ovik_http_bench.XXXXXX)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
mkdir -p "$work/www" "$work/nginx"
head -c 4096 /dev/urandom > "$work/www/index.html"
head -c $((100 << 20)) /dev/urandom > "$work/upload.bin"

taskset -c 2-7 "$probe" http-serve --root "$work/www" --max-body $((200 << 20)) > "$work/port" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
oport=$(head -1 "$work/port")

nport=$(( (oport % 20000) + 30000 ))
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  client_max_body_size 200m;
  server {
    listen 127.0.0.1:$nport;
    root $work/www;
    location /sink { client_body_in_file_only off; proxy_pass_request_body off; return 204; }
  }
}
CONF
taskset -c 2-7 nginx -c "$work/nginx/nginx.conf" -g 'daemon off;' &
pids+=($!)
sleep 0.5

rps() { taskset -c 2-7 wrk -t2 -c64 -d"${secs}s" "http://127.0.0.1:$1/index.html" | awk '/Requests\/sec/ {print $2}'; }
up() {  # PORT PATH -> MiB/s
  taskset -c 2-7 curl -s -o /dev/null -w '%{speed_upload}' --data-binary @"$work/upload.bin" \
    "http://127.0.0.1:$1$2" | awk '{printf "%.1f", $1 / 1048576}'
}
orps=$(rps "$oport"); nrps=$(rps "$nport")
oup=$(up "$oport" /sink); nup=$(up "$nport" /sink)
echo "requests/s: ovik $orps  nginx $nrps  ratio $(awk -v a="$orps" -v b="$nrps" 'BEGIN {printf "%.2f", a / b}')"
echo "upload MiB/s: ovik $oup  nginx $nup  ratio $(awk -v a="$oup" -v b="$nup" 'BEGIN {printf "%.2f", a / b}')"
