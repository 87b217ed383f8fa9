#!/bin/bash
# Whole-process open for update and unchanged save of a large file through
# the PDF processor base, time and peak memory:
#   ovik-probe pdfproc update IN OUT                    (working copy in memory)
#   ovik-probe pdfproc update IN OUT --temp-path DIR    (working copy in files)
#   qpdf IN OUT                                         (the peer)
# IN: bench/make_big_pdf.py with SIZE MiB of random bytes.
# Usage: bench/pdf_processor_bench.sh [SIZE_MIB] [PROBE]   (default 500, build/bin/ovik-probe)
# Each command runs three times in turn with the others; the best time and
# the largest peak resident size count.
set -euo pipefail
size=${1:-500}
probe=$(realpath "${2:-build/bin/ovik-probe}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$(dirname "$0")/make_big_pdf.py" "$work/big.pdf" "$size"
mkdir "$work/tp"

declare -A best_t best_m
run() {
  local name=$1 cmd=$2
  rm -f "$work/out.pdf"
  /usr/bin/time -f "%e %M" -o "$work/time.txt" taskset -c 2-7 bash -c "$cmd" > /dev/null
  read -r t m < "$work/time.txt"
  if [ -z "${best_t[$name]:-}" ] || (($(echo "$t < ${best_t[$name]}" | bc))); then best_t[$name]=$t; fi
  if [ -z "${best_m[$name]:-}" ] || ((m > ${best_m[$name]})); then best_m[$name]=$m; fi
  qpdf --check "$work/out.pdf" > /dev/null || { echo "$name: output does not check" >&2; exit 1; }
  [ -z "$(ls -A "$work/tp")" ] || { echo "$name: temporary files left" >&2; exit 1; }
}
for _ in 1 2 3; do
  run memory "'$probe' pdfproc update '$work/big.pdf' '$work/out.pdf'"
  run files "'$probe' pdfproc update '$work/big.pdf' '$work/out.pdf' --temp-path '$work/tp'"
  run qpdf "qpdf '$work/big.pdf' '$work/out.pdf'"
done
echo "file                          $(stat -c %s "$work/big.pdf") bytes"
echo "Ovik_pdfproc_update           ${best_t[memory]}s  ${best_m[memory]} KiB peak"
echo "Ovik_pdfproc_update_temppath  ${best_t[files]}s  ${best_m[files]} KiB peak"
echo "qpdf                          ${best_t[qpdf]}s  ${best_m[qpdf]} KiB peak"
echo "time ratio qpdf/Ovik          $(echo "scale=2; ${best_t[qpdf]} / ${best_t[memory]}" | bc)"
echo "time ratio qpdf/Ovik temppath $(echo "scale=2; ${best_t[qpdf]} / ${best_t[files]}" | bc)"
