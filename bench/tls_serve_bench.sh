#!/bin/bash
# Plain-mode upload rate of the threaded server beside ncat:
#   ovik-probe tls serve 0 --plain --sink (drops what it reads)
#   vs ncat -l PORT > /dev/null
# and, for reference only (ncat has no echo that keeps a half-closed
# connection), the echoing server: the client drains as many bytes back.
# One client (python3) sends SIZE_MIB MiB in 64 KiB writes, half-closes and
# waits for the server to close; the rate is MiB over that wall time.
# Usage: bench/tls_serve_bench.sh [SIZE_MIB] [PROBE]   (default 1024, build/bin/ovik-probe)
set -euo pipefail
size=${1:-1024}
probe=$(realpath "${2:-build/bin/ovik-probe}")
work=$(mktemp -d /tmp/ovik_serve_bench.XXXXXX)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

client() {  # PORT -> seconds
  /usr/bin/python3 - "$1" "$size" <<'PY'
import socket, sys, threading, time
port, size = int(sys.argv[1]), int(sys.argv[2]) << 20
block = bytes(range(256)) * 256
s = socket.create_connection(("127.0.0.1", port))
t0 = time.monotonic()
def drain():
    # Into one buffer: a fresh 1 MiB object per recv would make the client,
    # not the server, the slow side.
    buf = memoryview(bytearray(1 << 20))
    while s.recv_into(buf):
        pass
r = threading.Thread(target=drain); r.start()
sent = 0
while sent < size:
    s.sendall(block); sent += len(block)
s.shutdown(socket.SHUT_WR)
r.join()
print("%.3f" % (time.monotonic() - t0))
PY
}

declare -A best
keep_best() {  # SIDE SECONDS
  if [[ -z ${best[$1]:-} || $(echo "$2 < ${best[$1]}" | bc) == 1 ]]; then best[$1]=$2; fi
}
for round in 1 2 3; do
  for side in ovik ovik-echo; do
    rm -f "$work/port"
    "$probe" tls serve 0 --plain $([ $side = ovik ] && echo --sink) --max 1 > "$work/port" &
    pids+=($!)
    for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
    t=$(client "$(head -1 "$work/port")")
    wait "${pids[-1]}" || true
    keep_best $side "$t"
  done

  port=$((20000 + RANDOM % 20000))
  ncat -l 127.0.0.1 "$port" > /dev/null &
  pids+=($!)
  sleep 0.2
  t=$(client "$port")
  wait "${pids[-1]}" || true
  keep_best ncat "$t"
done
for side in ovik ncat ovik-echo; do
  printf '%-9s %8.1f MiB/s (best of 3, %s s)\n' "$side" "$(echo "$size / ${best[$side]}" | bc -l)" "${best[$side]}"
done
printf 'ratio ovik/ncat %.2f\n' "$(echo "${best[ncat]} / ${best[ovik]}" | bc -l)"
