#!/bin/bash
# The threaded HTTP server beside nginx serving the same bytes:
#   requests per second: wrk -t2 -c64 -d15s keep-alive GET of a 4 KiB file
#   upload rate: curl --data-binary @100 MiB to a server that keeps the whole
#   body before it answers, in memory and in a temporary file
#   (ovik: the request stream, memory or --temp, and the answer is 404;
#    nginx: the body buffered whole, in memory or in a file, before a
#    bodiless request to an inner location answering 204)
# Server and clients run on cores 2-7.
# Usage: bench/http_serve_bench.sh [SECONDS] [PROBE]   (default 15, build/bin/ovik-probe)
set -euo pipefail
secs=${1:-15}
probe=$(realpath "${2:-build/bin/ovik-probe}")
work=$(mktemp -d /tmp/ovik_http_bench.XXXXXX)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
mkdir -p "$work/www" "$work/nginx/body"
# nginx workers write body files as their own user.
chmod 755 "$work" && chmod 777 "$work/nginx/body"
head -c 4096 /dev/urandom > "$work/www/index.html"
head -c $((100 << 20)) /dev/urandom > "$work/upload.bin"

mkdir -p "$work/tmp"
taskset -c 2-7 "$probe" http-serve --root "$work/www" --max-body $((200 << 20)) > "$work/port" &
pids+=($!)
taskset -c 2-7 "$probe" http-serve --root "$work/www" --max-body $((200 << 20)) --temp "$work/tmp" > "$work/fport" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/port" ] && [ -s "$work/fport" ] && break; sleep 0.05; done
oport=$(head -1 "$work/port")
ofport=$(head -1 "$work/fport")

nport=$(( (oport % 20000) + 30000 ))
iport=$(( nport + 1 ))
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
    location /sink {
      client_body_buffer_size 200m; client_body_in_single_buffer on;
      proxy_pass http://127.0.0.1:$iport/done; proxy_pass_request_body off; proxy_set_header Content-Length "";
    }
    location /sinkfile {
      client_body_in_file_only clean;
      proxy_pass http://127.0.0.1:$iport/done; proxy_pass_request_body off; proxy_set_header Content-Length "";
    }
  }
  server { listen 127.0.0.1:$iport; location /done { return 204; } }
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
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
orps=$(rps "$oport"); nrps=$(rps "$nport")
echo "requests/s: ovik $orps  nginx $nrps  ratio $(ratio "$orps" "$nrps")"
# Alternating, three times each; the best run of each counts.
best() { sort -n | tail -1; }
oup=$(for _ in 1 2 3; do up "$oport" /sink; echo; up "$nport" /sink >> "$work/nup"; echo >> "$work/nup"; done | best)
nup=$(best < "$work/nup")
echo "upload to memory MiB/s: ovik $oup  nginx $nup  ratio $(ratio "$oup" "$nup")"
ofup=$(for _ in 1 2 3; do up "$ofport" /sink; echo; up "$nport" /sinkfile >> "$work/nfup"; echo >> "$work/nfup"; done | best)
nfup=$(best < "$work/nfup")
echo "upload to a file MiB/s: ovik $ofup  nginx $nfup  ratio $(ratio "$ofup" "$nfup")"
