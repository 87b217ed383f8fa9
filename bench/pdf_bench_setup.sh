# Sourced by the PDF signature benchmarks once size and probe are set: a
# scratch folder $work (removed on exit) holding big.pdf (make_big_pdf.py,
# $size MiB) and an NSS database with the fixture signer under "signer".
fixtures=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../tests/data/pdf/signatures")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/make_big_pdf.py" "$work/big.pdf" "$size"
certutil -N -d "sql:$work" --empty-password
pk12util -i "$fixtures/signer.p12" -d "sql:$work" -W test > /dev/null
