#!/bin/bash
# A generated 50 MB XML file loaded and saved by the record DOM and by the
# class DOM (bench/xmldoc_dom_bench.cpp, one process each) beside "xmllint
# --noout" and "xmllint FILE > OUT": wall time, peak memory, and memory per
# node.
# Usage: bench/xmldoc_dom_bench.sh [BENCH_BINARY] [MEGABYTES]
#   BENCH_BINARY defaults to build-bench/bin/xmldoc_dom_bench (make bench).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bench=$(realpath "${1:-$here/build-bench/bin/xmldoc_dom_bench}")
mb=${2:-50}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Records with attributes, namespaces, text, comments and repeated names,
# as data containers hold them.
/usr/bin/python3 - "$work/big.xml" "$mb" <<'PY'
import sys
out, limit = open(sys.argv[1], "w", encoding="utf-8"), int(sys.argv[2]) << 20
out.write('<?xml version="1.0" encoding="UTF-8"?>\n<db xmlns="urn:ovik:bench" xmlns:m="urn:ovik:meta">\n')
i = 0
while out.tell() < limit:
    out.write('  <rec id="%d" m:kind="k%d">\n    <name>Record number %d</name>\n'
              '    <m:value unit="EUR">%d.%02d</m:value>\n    <note>Text &amp; more text, item %d</note>\n'
              '    <!-- %d -->\n    <flag/>\n  </rec>\n' % (i, i % 7, i, i * 13, i % 100, i, i))
    i += 1
out.write("</db>\n")
PY
measure() {  # command... -> "seconds peak_kb"
  /usr/bin/time -v "$@" 2> "$work/time.txt" >"$work/stdout.txt"
  local wall kb
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,p,":"); s=0; for(i=1;i<=n;i++) s=s*60+p[i]; print s}' "$work/time.txt")
  kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  echo "$wall $kb"
}
read -r c_s c_kb < <(measure "$bench" --load-save "$work/big.xml" "$work/ovik.xml" --dom class)
class_bytes=$(awk '{print $4}' "$work/stdout.txt")
read -r o_s o_kb < <(measure "$bench" --load-save "$work/big.xml" "$work/ovik.xml")
nodes=$(awk '{print $2}' "$work/stdout.txt")
dom_bytes=$(awk '{print $4}' "$work/stdout.txt")
read -r n_s n_kb < <(measure xmllint --noout "$work/big.xml")
read -r x_s x_kb < <(measure sh -c "xmllint '$work/big.xml' > '$work/xmllint.xml'")
read -r e_s e_kb < <(measure "$bench" --load-save /dev/null /dev/null || true)
size=$(stat -c %s "$work/big.xml")
echo "file: $((size >> 20)) MB, $nodes nodes (elements, attributes, text, comments)"
printf "%-22s %8s %10s %14s\n" "" "seconds" "peak MB" "bytes/node"
row() { printf "%-22s %8.2f %10.1f %14.1f\n" "$1" "$2" "$(echo "$3/1024" | bc -l)" "$(echo "($3 - $4) * 1024 / $nodes" | bc -l)"; }
row "ovik load+save" "$o_s" "$o_kb" "${e_kb:-0}"
row "ovik class DOM" "$c_s" "$c_kb" "${e_kb:-0}"
row "xmllint --noout" "$n_s" "$n_kb" 0
row "xmllint > out" "$x_s" "$x_kb" 0
echo "record DOM alone (node pages and string table): $(echo "$dom_bytes / $nodes" | bc -l | cut -c1-6) bytes/node"
echo "class DOM alone (node objects and string table): $(echo "$class_bytes / $nodes" | bc -l | cut -c1-6) bytes/node"
echo "time ratio xmllint-with-output/ovik: $(echo "$x_s / $o_s" | bc -l | cut -c1-6)  xmllint-noout/ovik: $(echo "$n_s / $o_s" | bc -l | cut -c1-6)"
echo "time ratio xmllint-with-output/class DOM: $(echo "$x_s / $c_s" | bc -l | cut -c1-6)  xmllint-noout/class DOM: $(echo "$n_s / $c_s" | bc -l | cut -c1-6)"
echo "memory ratio xmllint/ovik (peak): $(echo "$n_kb / $o_kb" | bc -l | cut -c1-6)  xmllint/class DOM: $(echo "$n_kb / $c_kb" | bc -l | cut -c1-6)"
