#!/bin/bash
# Reading the revisions of a signed file: processor time (user + system) of
#   ovik-probe pdf verify FILE --offline    (every revision found, each
#        signature judged by the revision it signed, then verified)
#   pdfsig -nocert FILE                     (poppler: each signature of the
#        latest cross-reference chain, its certificate not checked)
#   qpdf --check FILE                       (the updates rows: every object read)
# over files of bench/make_revisions_pdf.py: N signatures each in a revision
# of its own, one signature followed by M small updates, and one signature
# beside K groups of "xref / startxref / %%EOF" lines naming themselves,
# written in a stream of the first revision or appended after the end.
# Usage: bench/pdf_revisions_bench.sh [PROBE]   (default build/bin/ovik-probe)
# The rows double the revisions: SIGNATURES and UPDATES (lists of counts)
# replace the default rows.
# Each command runs three times in turn with its peers; the best time counts.
set -euo pipefail
probe=$(realpath "${1:-build/bin/ovik-probe}")
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sh "$here/../tests/data/pdf/pades/make_pki.sh" "$work/pki" > /dev/null
cpu() {  # cpu NAME CMD: best processor time of CMD in best[NAME]
  local name=$1 cmd=$2 t
  /usr/bin/time -f "%U %S" -o "$work/time.txt" bash -c "$cmd" > "$work/$name.log" 2>&1 || true
  t=$(awk '{print $1 + $2}' "$work/time.txt" | tail -1)
  if [ -z "${best[$name]:-}" ] || (($(echo "$t < ${best[$name]}" | bc))); then best[$name]=$t; fi
}
row() {  # row LABEL SIGNATURES UPDATES [MARKERS WHERE]
  local label=$1 file="$work/f.pdf"
  /usr/bin/python3 "$here/make_revisions_pdf.py" "$file" "$2" "$3" "$work/pki" ${4:-} ${5:-}
  declare -gA best=()
  for _ in 1 2 3; do
    cpu ovik "'$probe' pdf verify '$file' --offline"
    cpu pdfsig "pdfsig -nocert '$file'"
    cpu qpdf "qpdf --check '$file'"
  done
  [ "$(grep -c "SignatureValidationResult: svtValid" "$work/ovik.log")" = "$2" ] ||
    { echo "Ovik: not every signature valid" >&2; cat "$work/ovik.log" >&2; exit 1; }
  [ "$(grep -c "Signature is Valid" "$work/pdfsig.log")" = "$2" ] || { echo "pdfsig: not valid" >&2; exit 1; }
  printf '%-24s Ovik_pdf_verify %6.2fs  pdfsig %6.2fs  qpdf_check %6.2fs  Ovik/pdfsig %5.2f\n' "$label" \
    "${best[ovik]}" "${best[pdfsig]}" "${best[qpdf]}" "$(echo "scale=2; ${best[ovik]} / (${best[pdfsig]} + 0.005)" | bc)"
}
for n in ${SIGNATURES-50 100 200 300 600}; do row "$n signatures" "$n" 0; done
for m in ${UPDATES-500 1000 1500 3000}; do row "1 signature, $m updates" 1 "$m"; done
for k in ${MARKERS-1000 1500 2000}; do
  row "1 signature, $k marker lines in a stream" 1 0 "$k" stream
  row "1 signature, $k marker lines appended" 1 0 "$k" appended
done
