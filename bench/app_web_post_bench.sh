#!/bin/bash
# A large POST stored by the local server beside a plain TCP sink:
#   ovik:  curl --data-binary @BODY http://127.0.0.1:PORT/ into the running
#          application; time until its request file kuk<n>.qcfg holds every byte
#   socat: the same curl into socat -u TCP-LISTEN:PORT OPEN:out,creat; time
#          until out holds every byte
# Usage: bench/app_web_post_bench.sh [MIB] [OVIK]   (default 200, build-rel/bin/ovik)
# Needs xvfb-run, socat, curl. Three rounds each, one after the other;
# the medians and their ratio are printed.
set -euo pipefail
size_mib=${1:-200}
ovik=$(realpath "${2:-build-rel/bin/ovik}")
work=$(mktemp -d /tmp/ovik_web_bench.XXXXXX)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "${opid:-$pid}" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
head -c $((size_mib << 20)) /dev/urandom > body.bin
bytes=$(stat -c %s body.bin)

# One round: starts curl, polls the target's size every millisecond, prints
# the seconds until it is complete.
cat > poll.py <<'EOF'
import glob, os, subprocess, sys, time
url, pattern, want = sys.argv[1], sys.argv[2], int(sys.argv[3])
start = time.monotonic()
curl = subprocess.Popen(["curl", "-s", "-o", "/dev/null", "-H", "Expect:", "--data-binary", "@body.bin", url])
while True:
    done = [f for f in glob.glob(pattern) if os.path.getsize(f) >= want]
    if done:
        break
    time.sleep(0.001)
print("%.3f" % (time.monotonic() - start))
# The sink never answers; the time is taken.
curl.kill()
curl.wait()
EOF

median() { sort -n | sed -n 2p; }

mkdir -p data/ZEV/CFG
printf '[Ovik]\nFSigWait=2000\n' > data/ZEV/CFG/ovik.INI
XDG_DATA_HOME=$work/data xvfb-run -a "$ovik" > ovik.log 2>&1 &
pid=$!
port=""
opid=""
for _ in $(seq 100); do
  line=$(ss -ltnpH 2>/dev/null | grep "\"ovik\"" | head -1 || true)
  port=$(echo "$line" | awk '{print $4}' | sed 's/.*://')
  opid=$(echo "$line" | sed -n 's/.*pid=\([0-9]*\).*/\1/p')
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ]
ovik_times=$(for _ in 1 2 3; do
  /usr/bin/python3 poll.py "http://127.0.0.1:$port/" "$work/data/ZEV/kuk*.qcfg" "$bytes"
  sleep 3  # the request ends (408) and its file is wiped
done)
kill "$opid"  # the window closes on SIGTERM, xvfb-run follows
wait "$pid" 2>/dev/null || true
pid=""

sport=$((port + 100))
socat_times=$(for _ in 1 2 3; do
  rm -f out
  socat -u TCP-LISTEN:$sport,reuseaddr OPEN:out,creat &
  sp=$!
  sleep 0.3
  /usr/bin/python3 poll.py "http://127.0.0.1:$sport/" "$work/out" "$bytes"
  kill "$sp" 2>/dev/null || true
  wait "$sp" 2>/dev/null || true
done)

o=$(echo "$ovik_times" | median)
s=$(echo "$socat_times" | median)
echo "POST ${size_mib} MiB: ovik ${o} s, socat ${s} s, ratio ovik/socat $(echo "scale=2; $o / $s" | bc)"
