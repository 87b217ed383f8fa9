#!/bin/bash
# An XML data container of 5 MB (10,000 form rows, the presentation
# embedded): "ovik-probe app xdc view" (extraction and transformation, one
# process) beside "xsltproc" over the data and stylesheet that the
# extraction wrote. Runs alternate; each time is the median of RUNS, wall
# and CPU (user + system). The row counts of both outputs are compared.
# Usage: bench/xdc_bench.sh [PROBE_BINARY] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
probe=$(realpath "${1:-$here/build/bin/ovik-probe}")
runs=${2:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work/form.xdcf" <<'PY'
import sys
rows, limit = 10000, 5 << 20
pad = "lorem ipsum dolor sit amet " * 18
out = open(sys.argv[1], "w", encoding="utf-8")
out.write('<?xml version="1.0" encoding="UTF-8"?>\n'
          '<XMLDataContainer xmlns="http://data.gov.sk/def/container/xmldatacontainer+xml/1.1">\n'
          '<XMLData ContentType="application/xml; charset=UTF-8" Identifier="F42" Version="1.5">\n'
          '<f:Form xmlns:f="urn:form:f42">\n')
for i in range(rows):
    out.write('  <f:Row id="r%d" group="g%d"><f:Name>Meno %05d</f:Name><f:Amount>%d.%02d</f:Amount>'
              '<f:Qty>%d</f:Qty><f:Note>%s</f:Note></f:Row>\n' % (i, i % 17, (i * 7919) % rows, (i * 37) % 100000,
                                                               i % 100, i % 50, pad))
out.write('</f:Form>\n</XMLData>\n<UsedSchemasEmbedded>\n'
          '<UsedXSDEmbedded><xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" targetNamespace="urn:form:f42">'
          '<xs:element name="Form"/></xs:schema></UsedXSDEmbedded>\n'
          '<UsedPresentationSchemaEmbedded ContentType="application/xslt+xml" MediaDestinationTypeDescription="HTML">\n'
          '<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform" xmlns:f="urn:form:f42"'
          ' exclude-result-prefixes="f">\n'
          '<xsl:output method="html" encoding="UTF-8"/>\n'
          '<xsl:template match="/"><html><head><title>Form</title></head><body><table>\n'
          '<xsl:for-each select="f:Form/f:Row"><xsl:sort select="f:Amount" data-type="number" order="descending"/>\n'
          '<tr id="{@id}"><td><xsl:value-of select="f:Name"/></td><td><xsl:value-of select="@group"/></td>'
          '<td><xsl:value-of select="format-number(f:Amount, \'#,##0.00\')"/></td>'
          '<td><xsl:value-of select="format-number(f:Amount * f:Qty, \'#,##0.00\')"/></td></tr>\n'
          '</xsl:for-each></table></body></html></xsl:template>\n</xsl:stylesheet>\n'
          '</UsedPresentationSchemaEmbedded>\n</UsedSchemasEmbedded>\n</XMLDataContainer>\n')
size = out.tell()
out.close()
assert size >= limit * 0.9, size
PY
mkdir "$work/parts"
"$probe" app xdc extract "$work/form.xdcf" "$work/parts" > /dev/null
seconds() {  # command... -> "wall cpu" seconds; stdout to $work/stdout
  /usr/bin/time -f "%e %U %S" -o "$work/time.txt" "$@" > "$work/stdout"
  awk '{print $1, $2 + $3}' "$work/time.txt"
}
median() { printf '%s\n' "$@" | sort -g | sed -n "$(( ($# + 1) / 2 ))p"; }
ow=() oc=() xw=() xc=()
for ((r = 0; r < runs; r++)); do
  read -r w c < <(seconds "$probe" app xdc view "$work/form.xdcf" "$work/ovik.html")
  ow+=("$w") oc+=("$c")
  read -r w c < <(seconds xsltproc --nonet --novalid "$work/parts/xdc.xsl" "$work/parts/xdc.xml")
  xw+=("$w") xc+=("$c")
  cp "$work/stdout" "$work/xsltproc.html"
done
orows=$(grep -o '<tr ' "$work/ovik.html" | wc -l)
xrows=$(grep -o '<tr ' "$work/xsltproc.html" | wc -l)
[ "$orows" = "$xrows" ] && [ "$orows" = 10000 ] || { echo "rows differ: ovik $orows, xsltproc $xrows" >&2; exit 1; }
# Ovik's time over xsltproc's: below 1 means ovik is faster.
ratio() { echo "$1 / $(median "${@:2}")" | bc -l; }
owm=$(median "${ow[@]}") ocm=$(median "${oc[@]}")
echo "container: $(($(stat -c %s "$work/form.xdcf") >> 20)) MB, $orows rows; median of $runs runs, alternating"
printf "%8s %10s %6s %8s %12s %6s\n" "ovik s" "xsltproc s" "ratio" "ovik cpu" "xsltproc cpu" "ratio"
printf "%8.2f %10.2f %6.2f %8.2f %12.2f %6.2f\n" "$owm" "$(median "${xw[@]}")" "$(ratio "$owm" "${xw[@]}")" \
  "$ocm" "$(median "${xc[@]}")" "$(ratio "$ocm" "${xc[@]}")"
