#!/bin/bash
# XPath over a generated 50 MB XML file, whole process with the load
# included: "ovik-probe xmldoc xpath FILE EXPR" beside "xmllint --xpath EXPR
# FILE". Runs alternate between the two tools; each time is the median of
# RUNS, as wall time and as CPU time (user + system; less disturbed by a
# busy machine); every run's CPU time is printed under its row. Every
# expression is a count() so both sides print one number, which is also
# compared (xmllint prints large numbers with six significant digits, hence
# the tolerance).
# Usage: bench/xmldoc_xpath_bench.sh [PROBE_BINARY] [MEGABYTES] [RUNS]
#   PROBE_BINARY defaults to build-rel/bin/ovik-probe (a Release tree:
#   cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release
#   cmake --build build-rel --target ovik-probe).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
probe=$(realpath "${1:-$here/build-rel/bin/ovik-probe}")
mb=${2:-50}
runs=${3:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Items with an attribute k (every seventh one k='x') and text, some of
# which holds "abc".
/usr/bin/python3 - "$work/big.xml" "$mb" <<'PY'
import sys
out, limit = open(sys.argv[1], "w", encoding="utf-8"), int(sys.argv[2]) << 20
out.write('<?xml version="1.0" encoding="UTF-8"?>\n<db>\n')
i = 0
while out.tell() < limit:
    k = "x" if i % 7 == 0 else "k%d" % (i % 13)
    word = "abc" if i % 11 == 0 else "xyz"
    out.write('  <group n="%d">\n    <item k="%s">Item %d text %s and more</item>\n'
              '    <item k="k%d"><b>bold %d</b> tail</item>\n  </group>\n'
              % (i, k, i, word, i % 5, i))
    i += 1
out.write("</db>\n")
PY
exprs=(
  "count(//*)"
  "count(//@*)"
  "count(//item[@k='x'])"
  "count(//item[contains(., 'abc')])"
)
seconds() {  # command... -> "wall cpu" seconds; stdout to $work/out.txt
  /usr/bin/time -f "%e %U %S" -o "$work/time.txt" "$@" > "$work/out.txt"
  awk '{print $1, $2 + $3}' "$work/time.txt"
}
median() { printf '%s\n' "$@" | sort -g | sed -n "$(( ($# + 1) / 2 ))p"; }
size=$(stat -c %s "$work/big.xml")
echo "file: $((size >> 20)) MB; median of $runs runs, alternating"
printf "%-36s %8s %9s %6s %8s %9s %6s  %s\n" "expression" "ovik s" "xmllint s" "ratio" \
  "ovik cpu" "xmllint cpu" "ratio" "result"
for e in "${exprs[@]}"; do
  ow=() oc=() xw=() xc=()
  for ((r = 0; r < runs; r++)); do
    read -r w c < <(seconds "$probe" xmldoc xpath "$work/big.xml" "$e")
    ow+=("$w") oc+=("$c")
    ov=$(cat "$work/out.txt")
    read -r w c < <(seconds xmllint --xpath "$e" "$work/big.xml")
    xw+=("$w") xc+=("$c")
    xv=$(cat "$work/out.txt")
  done
  awk -v o="$ov" -v x="$xv" 'BEGIN { d = o - x; exit !(o != "" && (d < 0 ? -d : d) <= x * 1e-5) }' || {
    echo "results differ for $e: ovik '$ov', xmllint '$xv'" >&2
    exit 1
  }
  # A ratio above 1 means ovik is faster.
  ratio() { echo "$(median "${@:2}") / $1" | bc -l; }
  owm=$(median "${ow[@]}") ocm=$(median "${oc[@]}")
  printf "%-36s %8.2f %9.2f %6.2f %8.2f %9.2f %6.2f  %s\n" "$e" "$owm" "$(median "${xw[@]}")" \
    "$(ratio "$owm" "${xw[@]}")" "$ocm" "$(median "${xc[@]}")" "$(ratio "$ocm" "${xc[@]}")" "$ov"
  echo "  cpu per run: ovik ${oc[*]}; xmllint ${xc[*]}"
done
