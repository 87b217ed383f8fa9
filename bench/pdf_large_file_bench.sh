#!/bin/bash
# A large many-page file (SIZE MiB of deflated page text over PAGES pages,
# its objects in object streams as qpdf packs them), CPU time (user+sys)
# and peak memory of each task beside its peer, all pinned to one core:
#   rewrite   ovik-probe pdf rewrite IN OUT         qpdf IN OUT (its default:
#                                                   streams recompressed), and
#                                                   qpdf --stream-data=preserve
#   pages     ovik-probe pdf pages IN               pdfinfo -f 1 -l PAGES IN
#   sign      ovik-probe pdf signer IN OUT --p12    pdfsig -add-signature
#             (working copy in a scratch folder, as
#             the application sets the signer up)
#   validate  ovik-probe pdf signatures SIGNED      openssl dgst -sha256 over the
#             (SIGNED: IN signed by pdfsig)          signed ranges, copied apart
#   verify    ovik-probe pdf verify SIGNED          pdfsig SIGNED (its own NSS
#                                                   database), and the digest
#   decrypt   ovik-probe pdf decrypt AES OUT        qpdf --decrypt AES OUT
#             (AES: IN encrypted by qpdf with AES-256)
# Usage: bench/pdf_large_file_bench.sh [SIZE_MIB] [PAGES] [PROBE] [CORE] [ROUNDS]
#        (default 50, 2000, build/bin/ovik-probe, 5, 3)
# Each command runs ROUNDS times in turn with its peers; the median CPU time
# and the median peak resident size count.
set -euo pipefail
size=${1:-50}
pages=${2:-2000}
probe=$(realpath "${3:-build/bin/ovik-probe}")
core=${4:-5}
rounds=${5:-3}
. "$(dirname "$0")/pdf_bench_setup.sh"
in="$work/big.pdf"
pdfsig -nssdir "sql:$work" -nick signer -add-signature -digest SHA256 "$in" "$work/signed.pdf" > /dev/null
qpdf --encrypt u o 256 -- "$in" "$work/aes.pdf"
# The signed ranges, one after the other, for the digest alone. The signed
# file is written again the same way, in one write, so that both files lie
# alike in the page cache: reading a file that pdfsig wrote in small pieces
# costs the kernel a third more than reading one written at once (openssl
# dgst over pdfsig's own file: 53 ms against 41 ms).
/usr/bin/python3 - "$work/signed.pdf" "$work/ranges.bin" <<'PY'
import os, re, sys
data = open(sys.argv[1], "rb").read()
r = [int(v) for v in re.findall(rb"/ByteRange\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s*\]", data)[-1]]
open(sys.argv[2], "wb").write(data[r[0]:r[0] + r[1]] + data[r[2]:r[2] + r[3]])
os.remove(sys.argv[1])
open(sys.argv[1], "wb").write(data)
PY

declare -A cpu mem
# CPU time from perf's task-clock (user+sys to the nanosecond: /usr/bin/time
# counts in hundredths, too coarse here), peak memory from /usr/bin/time in a
# second run (perf's own resident size would hide the smaller peers').
run() {
  local name=$1 cmd=$2
  taskset -c "$core" perf stat -x, -o "$work/perf.txt" -e task-clock bash -c "exec $cmd" > "$work/$name.log" 2>&1 ||
    { echo "$name failed" >&2; cat "$work/$name.log" >&2; exit 1; }
  /usr/bin/time -f "%M" -o "$work/time.txt" taskset -c "$core" bash -c "exec $cmd" > /dev/null 2>&1
  cpu[$name]="${cpu[$name]:-} $(grep task-clock "$work/perf.txt" | cut -d, -f1)"
  mem[$name]="${mem[$name]:-} $(cat "$work/time.txt")"
}
median() { tr ' ' '\n' <<< "$1" | grep -v '^$' | sort -g | sed -n "$(((rounds + 1) / 2))p"; }
for _ in $(seq "$rounds"); do
  run Ovik_rewrite "'$probe' pdf rewrite '$in' '$work/o.pdf'"
  run qpdf_rewrite "qpdf '$in' '$work/q.pdf'"
  run qpdf_preserve "qpdf --stream-data=preserve '$in' '$work/q.pdf'"
  run Ovik_pages "'$probe' pdf pages '$in'"
  run pdfinfo_pages "pdfinfo -f 1 -l $pages '$in'"
  run Ovik_sign "'$probe' pdf signer '$in' '$work/o.pdf' --p12 '$fixtures/signer.p12:test' --config TempPath='$work'"
  run pdfsig_sign "pdfsig -nssdir 'sql:$work' -nick signer -add-signature -digest SHA256 '$in' '$work/q.pdf'"
  run Ovik_validate "'$probe' pdf signatures '$work/signed.pdf'"
  run openssl_dgst "openssl dgst -sha256 '$work/ranges.bin'"
  run Ovik_verify "'$probe' pdf verify '$work/signed.pdf'"
  run pdfsig_verify "pdfsig -nssdir 'sql:$work' '$work/signed.pdf'"
  run Ovik_decrypt "'$probe' pdf decrypt '$work/aes.pdf' '$work/d.pdf' --password u"
  run qpdf_decrypt "qpdf --decrypt --password=u '$work/aes.pdf' '$work/q.pdf'"
done
grep -q "AllSignaturesValid: True" "$work/Ovik_verify.log" || { echo "Ovik verify: not valid" >&2; exit 1; }
grep -q "Signature is Valid" "$work/pdfsig_verify.log" || { echo "pdfsig verify: not valid" >&2; exit 1; }
qpdf --check "$work/d.pdf" > /dev/null 2>&1 || [ $? = 3 ] || { echo "Ovik decrypt: qpdf --check fails" >&2; exit 1; }
[ "$(grep -c '^page ' "$work/Ovik_pages.log")" = "$pages" ] || { echo "Ovik: wrong page count" >&2; exit 1; }
grep -q "validate: valid" "$work/Ovik_validate.log" || { echo "Ovik: not valid" >&2; exit 1; }
pdfsig "$work/o.pdf" 2>/dev/null | grep -q "Signature is Valid" || { echo "Ovik signing: not valid" >&2; exit 1; }
qpdf --check "$work/o.pdf" > /dev/null 2>&1 || [ $? = 3 ] || { echo "Ovik rewrite: qpdf --check fails" >&2; exit 1; }
echo "file $(stat -c %s "$in") bytes, $pages pages; CPU time (user+sys) and peak memory, medians of $rounds on core $core"
for n in Ovik_rewrite qpdf_rewrite qpdf_preserve Ovik_pages pdfinfo_pages Ovik_sign pdfsig_sign Ovik_validate openssl_dgst \
  Ovik_verify pdfsig_verify Ovik_decrypt qpdf_decrypt; do
  printf "%-16s %9.1f ms %8d KiB\n" "$n" "$(median "${cpu[$n]}")" "$(median "${mem[$n]}")"
done
ratio() { echo "scale=2; $(median "$1") / $(median "$2")" | bc; }
# Each line: what, then the measure and the two sides of its ratio.
while read -r what measure ours theirs; do
  declare -n of=$measure
  printf "%-30s %s\n" "${what//_/ }" "$(ratio "${of[$ours]}" "${of[$theirs]}")"
done <<'ROWS'
rewrite_memory_Ovik/qpdf mem Ovik_rewrite qpdf_rewrite
rewrite_time_Ovik/qpdf cpu Ovik_rewrite qpdf_rewrite
pages_time_Ovik/pdfinfo cpu Ovik_pages pdfinfo_pages
pages_memory_Ovik/pdfinfo mem Ovik_pages pdfinfo_pages
sign_memory_Ovik/pdfsig mem Ovik_sign pdfsig_sign
validate_time_Ovik/digest cpu Ovik_validate openssl_dgst
sign_time_Ovik/pdfsig cpu Ovik_sign pdfsig_sign
validate_time_Ovik/pdfsig cpu Ovik_validate pdfsig_verify
verify_time_Ovik/pdfsig cpu Ovik_verify pdfsig_verify
verify_time_Ovik/digest cpu Ovik_verify openssl_dgst
decrypt_time_Ovik/qpdf cpu Ovik_decrypt qpdf_decrypt
decrypt_memory_Ovik/qpdf mem Ovik_decrypt qpdf_decrypt
ROWS
