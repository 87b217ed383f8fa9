#!/bin/bash
# Whole-process timings of the PDF signer's widget road:
# 1. BES signing of a large file with a visible TrueType widget
#      ovik-probe pdf signer IN OUT --p12 F:PW --widget FontName="DejaVu Sans" --widget-text ...
#      pdfsig -add-signature IN OUT   (poppler, the same key through NSS; its box
#                                      carries no text, so it embeds no font)
# 2. The first listing of the system fonts
#      ovik-probe pdf fonts            (folders, then every .ttf loaded for its name)
#      fc-scan --format ... FOLDER...  (fontconfig over the same root folders)
# Usage: bench/pdf_signer_widget_bench.sh [SIZE_MIB] [PROBE]   (default 50, build/bin/ovik-probe)
# Each command runs three times in turn with the other; the best time and
# the largest peak resident size count.
set -euo pipefail
size=${1:-50}
probe=$(realpath "${2:-build/bin/ovik-probe}")
. "$(dirname "$0")/pdf_bench_setup.sh"

for _ in 1 2 3; do
  measure ovik "'$probe' pdf signer '$work/big.pdf' '$work/ovik.pdf' --p12 '$fixtures/signer.p12:test' \
    --widget 'FontName=DejaVu Sans' --widget HideDefaultText=true --config WidgetWidth=200 \
    --widget-data '0.0 0.0 0.0 rg' --widget-text 'Signed by Ovik;5;20;9' \
    --widget-text 'Podepsáno: Žluťoučký kůň;5;8;9'"
  measure pdfsig "pdfsig -nssdir 'sql:$work' -nick signer -add-signature -digest SHA256 \
    '$work/big.pdf' '$work/pdfsig.pdf'"
done
for f in ovik pdfsig; do
  pdfsig "$work/$f.pdf" 2>/dev/null | grep -q "Signature is Valid" || { echo "$f: no valid signature" >&2; exit 1; }
done
pdffonts "$work/ovik.pdf" | grep -q "CID TrueType" || { echo "ovik: no embedded TrueType subset" >&2; exit 1; }
echo "file                 $(stat -c %s "$work/big.pdf") bytes"
echo "Ovik_pdf_signer      ${best_t[ovik]}s  ${best_m[ovik]} KiB peak"
echo "pdfsig               ${best_t[pdfsig]}s  ${best_m[pdfsig]} KiB peak"
echo "time ratio pdfsig/Ovik    $(echo "scale=2; ${best_t[pdfsig]} / ${best_t[ovik]}" | bc)"

# The same roots the probe walks (platform/font_folders.h).
roots=()
for d in "${XDG_DATA_HOME:-$HOME/.local/share}/fonts" "$HOME/.fonts"; do [ -d "$d" ] && roots+=("$d"); done
IFS=: read -r -a dirs <<< "${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
for d in "${dirs[@]}"; do [ -d "$d/fonts" ] && roots+=("$d/fonts"); done
for _ in 1 2 3; do
  measure ovik_fonts "'$probe' pdf fonts"
  measure fc_scan "fc-scan --format '%{fullname}=%{file}\n' $(printf "'%s' " "${roots[@]}")"
done
echo "fonts                $(grep -c '^font: ' "$work/ovik_fonts.log") TrueType names, fc-scan $(wc -l < "$work/fc_scan.log") faces"
echo "Ovik_pdf_fonts       ${best_t[ovik_fonts]}s  ${best_m[ovik_fonts]} KiB peak"
echo "fc-scan              ${best_t[fc_scan]}s  ${best_m[fc_scan]} KiB peak"
echo "time ratio fc-scan/Ovik   $(echo "scale=2; ${best_t[fc_scan]} / ${best_t[ovik_fonts]}" | bc)"
