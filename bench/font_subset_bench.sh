#!/bin/bash
# Whole-process comparison of the font subsetter with fontTools:
#   ovik-probe pdf font-sample OUT.pdf --ttf FONT TEXT   (load, subset, PDF font objects, write)
#   pyftsubset FONT --text=TEXT                          (subset only; it also keeps cmap, name,
#                                                         OS/2, post and layout tables)
# TEXT: 200 distinct Czech and Cyrillic characters.
# Usage: bench/font_subset_bench.sh [FONT] [PROBE]
#   (default /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf from fonts-dejavu-core,
#   build/bin/ovik-probe)
# Each command runs ten times in turn with the other; the best time counts.
set -euo pipefail
font=${1:-/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf}
probe=$(realpath "${2:-build/bin/ovik-probe}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
text=$(/usr/bin/python3 -c '
cs = [chr(c) for c in range(0x41, 0x5B)] + [chr(c) for c in range(0x61, 0x7B)]
cs += list("ÁČĎÉĚÍŇÓŘŠŤÚŮÝŽáčďéěíňóřšťúůýž")
cs += [chr(c) for c in range(0x400, 0x460)] + [chr(c) for c in range(0x490, 0x4C0)]
print("".join(dict.fromkeys(cs))[:200], end="")')
best() {
  local b=""
  for _ in $(seq 10); do
    local s e t
    s=$(date +%s.%N)
    bash -c "$1" > /dev/null 2>&1
    e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc)
    if [ -z "$b" ] || (($(echo "$t < $b" | bc))); then b=$t; fi
  done
  echo "$b"
}
o=$(best "'$probe' pdf font-sample '$work/o.pdf' --ttf '$font' '$text'")
p=$(best "/usr/bin/python3 -m fontTools.subset '$font' --text='$text' --output-file='$work/p.ttf'")
echo "Ovik_font_subset_pdf  ${o}s  ($(stat -c %s "$work/o.pdf") bytes PDF)"
echo "pyftsubset            ${p}s  ($(stat -c %s "$work/p.ttf") bytes font)"
echo "ratio pyftsubset/Ovik $(echo "scale=1; $p / $o" | bc)"
