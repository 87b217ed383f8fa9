# Sourced by the PDF signature benchmarks once size and probe are set: a
# scratch folder $work (removed on exit) holding big.pdf (make_big_pdf.py,
# $size MiB) and an NSS database with the fixture signer under "signer";
# measure NAME CMD runs CMD (output in $work/NAME.log) and keeps its best
# time in best_t[NAME] and its largest peak resident size in best_m[NAME].
fixtures=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../tests/data/pdf/signatures")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/make_big_pdf.py" "$work/big.pdf" "$size"
certutil -N -d "sql:$work" --empty-password
pk12util -i "$fixtures/signer.p12" -d "sql:$work" -W test > /dev/null

declare -A best_t best_m
measure() {
  local name=$1 cmd=$2
  /usr/bin/time -f "%e %M" -o "$work/time.txt" taskset -c 2-7 bash -c "$cmd" > "$work/$name.log" 2>&1
  read -r t m < "$work/time.txt"
  if [ -z "${best_t[$name]:-}" ] || (($(echo "$t < ${best_t[$name]}" | bc))); then best_t[$name]=$t; fi
  if [ -z "${best_m[$name]:-}" ] || ((m > ${best_m[$name]})); then best_m[$name]=$m; fi
}
