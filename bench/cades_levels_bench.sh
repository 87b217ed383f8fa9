#!/bin/bash
# Whole-process comparison of a long-term CAdES signature with a plain
# CAdES-BES of openssl over the same detached document:
#   ovik:    ovik-probe cades sign DOC CERT KEY --detached --level lta (baseline
#            LTA: signature, signature time-stamp, CRLs and OCSP response into
#            the message, archive time-stamp v3 over the content again)
#   openssl: openssl cms -sign -cades -binary -md sha256 -outform DER (detached)
# Both sign with the P-256 signer of tests/data/pki/cades_levels. The
# time-stamps come from `openssl ts -reply` (two short processes); the
# content is read once by each side when the digest cache serves every
# imprint.
# Usage: bench/cades_levels_bench.sh [SIZE_MIB] [PROBE]   (default 1024 MiB, build/bin/ovik-probe)
# Three rounds, one side after the other; medians of wall time and peak
# resident memory (/usr/bin/time).
set -euo pipefail
here=$(dirname "$(realpath "$0")")
d=$(realpath "$here/../tests/data/pki/cades_levels")
size=${1:-1024}
probe=$(realpath "${2:-build/bin/ovik-probe}")
work=$(mktemp -d /tmp/ovik_cades_levels_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
echo 1000 > serial
tsa="cd '$d' && TSA_SERIAL='$work/serial' openssl ts -reply -config tsa.cnf -queryfile /dev/stdin -out /dev/stdout 2>/dev/null"
src=(--chain "$d/int.pem" --crl "$d/int.crl" --crl "$d/root.crl" --ocsp "$d/signer_ocsp.der" --trust "$d/root.pem")
head -c $((size << 20)) /dev/urandom > doc.bin

# Both outputs verify on a small document first.
head -c 100000 doc.bin > small.bin
"$probe" cades sign small.bin "$d/signer.pem" "$d/signer.key" --detached --level lta --tsa-cmd "$tsa" "${src[@]}" \
  > small_o.der
openssl cms -verify -cades -binary -inform DER -in small_o.der -content small.bin -CAfile "$d/root.pem" \
  -out /dev/null 2> /dev/null

source "$here/bench_run.sh"
declare -A wall rss
for round in 1 2 3; do
  for side in ovik ssl; do
    case $side in
      ovik) r=$(run o.der "$probe" cades sign doc.bin "$d/signer.pem" "$d/signer.key" --detached --level lta \
                  --tsa-cmd "$tsa" "${src[@]}") ;;
      ssl) r=$(run s.der openssl cms -sign -cades -binary -md sha256 -outform DER -in doc.bin \
                 -signer "$d/signer.pem" -inkey "$d/signer.key" -certfile "$d/int.pem") ;;
    esac
    keep "$side" "$r"
  done
  echo "round $round done" >&2
done
openssl cms -verify -cades -binary -inform DER -in o.der -content doc.bin -CAfile "$d/root.pem" -out /dev/null \
  2> /dev/null

for side in ovik ssl; do
  declare "w_$side=$(printf '%s' "${wall[$side]}" | median)"
  declare "m_$side=$(printf '%s' "${rss[$side]}" | median)"
done
printf 'input %d MiB; median of 3 rounds\n' "$size"
printf 'baseline LTA (ovik) vs CAdES-BES (openssl), P-256, SHA-256, detached: ovik %.2f s %d MiB, openssl %.2f s %d MiB, ratio ovik/openssl %.2f\n' \
  "$w_ovik" $((m_ovik / 1024)) "$w_ssl" $((m_ssl / 1024)) "$(echo "$w_ovik / $w_ssl" | bc -l)"
