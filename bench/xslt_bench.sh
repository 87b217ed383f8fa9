#!/bin/bash
# XSLT over a generated 5 MB source, whole process with both loads
# included: "ovik-probe xslt STYLE SRC" beside "xsltproc STYLE SRC". The
# stylesheet renders a 10,000-row table (for-each, sort, value-of,
# format-number) as HTML. Runs alternate between the two tools; each time is
# the median of RUNS, as wall time and as CPU time (user + system). The row
# counts of both outputs are compared.
# DOM=class runs the probe with --dom class (the record DOM by default).
# Usage: [DOM=class] bench/xslt_bench.sh [PROBE_BINARY] [RUNS]
#   PROBE_BINARY defaults to build/bin/ovik-probe (RelWithDebInfo, -O2).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
probe=$(realpath "${1:-$here/build/bin/ovik-probe}")
runs=${2:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# 10,000 rows padded with notes to 5 MB.
/usr/bin/python3 - "$work/src.xml" <<'PY'
import sys
rows, limit = 10000, 5 << 20
pad = "lorem ipsum dolor sit amet " * 18
out = open(sys.argv[1], "w", encoding="utf-8")
out.write('<?xml version="1.0" encoding="UTF-8"?>\n<table>\n')
for i in range(rows):
    out.write('  <row id="r%d" group="g%d"><name>Name %05d</name><amount>%d.%02d</amount>'
              '<qty>%d</qty><note>%s</note></row>\n' % (i, i % 17, (i * 7919) % rows, (i * 37) % 100000,
                                                         i % 100, i % 50, pad))
out.write("</table>\n")
size = out.tell()
out.close()
assert size >= limit * 0.9, size
PY
cat > "$work/style.xsl" <<'XSL'
<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8"/>
  <xsl:template match="/">
    <html><head><title>Rows</title></head><body><table>
      <xsl:for-each select="table/row">
        <xsl:sort select="amount" data-type="number" order="descending"/>
        <tr id="{@id}"><td><xsl:value-of select="name"/></td><td><xsl:value-of select="@group"/></td>
          <td><xsl:value-of select="format-number(amount, '#,##0.00')"/></td>
          <td><xsl:value-of select="format-number(amount * qty, '#,##0.00')"/></td></tr>
      </xsl:for-each>
    </table></body></html>
  </xsl:template>
</xsl:stylesheet>
XSL
seconds() {  # command... -> "wall cpu" seconds; stdout to $work/out.html
  /usr/bin/time -f "%e %U %S" -o "$work/time.txt" "$@" > "$work/out.html"
  awk '{print $1, $2 + $3}' "$work/time.txt"
}
median() { printf '%s\n' "$@" | sort -g | sed -n "$(( ($# + 1) / 2 ))p"; }
ow=() oc=() xw=() xc=()
for ((r = 0; r < runs; r++)); do
  read -r w c < <(seconds "$probe" xslt "$work/style.xsl" "$work/src.xml" --dom "${DOM:-record}")
  ow+=("$w") oc+=("$c")
  orows=$(grep -o '<tr ' "$work/out.html" | wc -l)
  read -r w c < <(seconds xsltproc --nonet --novalid "$work/style.xsl" "$work/src.xml")
  xw+=("$w") xc+=("$c")
  xrows=$(grep -o '<tr ' "$work/out.html" | wc -l)
done
[ "$orows" = "$xrows" ] && [ "$orows" = 10000 ] || { echo "rows differ: ovik $orows, xsltproc $xrows" >&2; exit 1; }
# A ratio above 1 means ovik is faster.
ratio() { echo "$(median "${@:2}") / $1" | bc -l; }
owm=$(median "${ow[@]}") ocm=$(median "${oc[@]}")
echo "source: $(($(stat -c %s "$work/src.xml") >> 20)) MB, $orows rows; median of $runs runs, alternating"
printf "%8s %10s %6s %8s %12s %6s\n" "ovik s" "xsltproc s" "ratio" "ovik cpu" "xsltproc cpu" "ratio"
printf "%8.2f %10.2f %6.2f %8.2f %12.2f %6.2f\n" "$owm" "$(median "${xw[@]}")" "$(ratio "$owm" "${xw[@]}")" \
  "$ocm" "$(median "${xc[@]}")" "$(ratio "$ocm" "${xc[@]}")"
