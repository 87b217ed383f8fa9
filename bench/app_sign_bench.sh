#!/bin/bash
# Whole-process comparison of one signing job of the application:
#   ovik:   ovik-probe app sign (a bundle of one PDF: copy into the work
#           folder, PAdES BES signature, DId, bundle rewritten)
#   pdfsig: pdfsig -add-signature with the same key in an NSS database
# Usage: bench/app_sign_bench.sh [PDF_MIB] [PROBE]
#        (default 50 MiB, build-rel/bin/ovik-probe)
# The PDF is base.pdf with a random attachment (qpdf). The sides run one
# after the other, three rounds; medians of wall time and peak resident
# memory (/usr/bin/time) are reported.
set -euo pipefail
here=$(dirname "$(realpath "$0")")
root=$(dirname "$here")
size=${1:-50}
probe=$(realpath "${2:-build-rel/bin/ovik-probe}")
work=$(mktemp -d /tmp/ovik_sign_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
sh "$root/tests/data/pdf/pades/make_pki.sh" pki > /dev/null
head -c $((size << 20)) /dev/urandom > payload.bin
qpdf "$root/tests/data/pdf/files/base.pdf" --add-attachment payload.bin -- big.pdf
"$probe" app bundle create job.qcfg big.pdf > /dev/null
mkdir nss dms
export OVIK_DMS_DIR=$work/dms
certutil -N -d sql:nss --empty-password
pk12util -i pki/signer.p12 -W pw -d sql:nss > /dev/null
nick=$(certutil -L -d sql:nss | awk '/u,u,u/ { $NF = ""; sub(/ +$/, ""); print }')

source "$here/bench_run.sh"
declare -A wall rss
for round in 1 2 3; do
  for side in ovik pdfsig; do
    rm -f out.pdf
    case $side in
      ovik) cp job.qcfg run.qcfg && r=$(run /dev/null "$probe" app sign run.qcfg --store pki/signer.p12 --pin pw --cert Signer) ;;
      pdfsig) r=$(run /dev/null pdfsig -add-signature -nssdir sql:nss -nick "$nick" -digest SHA256 big.pdf out.pdf) ;;
    esac
    keep "$side" "$r"
  done
  echo "round $round done" >&2
done
# Both results verify.
unzip -q -o run.qcfg big.pdf -d signed
for f in signed/big.pdf out.pdf; do
  { pdfsig "$f" 2>&1 || true; } > verdict.txt
  grep -q "Signature is Valid." verdict.txt
done

for side in ovik pdfsig; do
  declare "w_$side=$(printf '%s' "${wall[$side]}" | median)"
  declare "m_$side=$(printf '%s' "${rss[$side]}" | median)"
done
printf 'signing job of one %d MiB PDF: ovik %.2f s %d MiB, pdfsig %.2f s %d MiB, ratio ovik/pdfsig %.2f\n' \
  "$size" "$w_ovik" $((m_ovik / 1024)) "$w_pdfsig" $((m_pdfsig / 1024)) "$(echo "$w_ovik / $w_pdfsig" | bc -l)"
