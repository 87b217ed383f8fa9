#!/bin/bash
# Whole-process load and verification of a generated signed trusted list of
# MB megabytes (one provider, many CA/QC services, enveloped XAdES signature
# made by xmlsec1 on a template): "ovik-probe tsl verify FILE" beside
# "xmlsec1 --verify". Each time is the median of RUNS, wall and CPU.
# Usage: bench/tsl_verify_bench.sh [PROBE_BINARY] [MB] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
probe=$(realpath "${1:-$here/build/bin/ovik-probe}")
mb=${2:-5}
runs=${3:-3}
work=$(mktemp -d)
# KEEP=FILE keeps a copy of the generated list.
trap 'if [ -n "${KEEP:-}" ]; then cp "$work/big.xml" "$KEEP"; fi; rm -rf "$work"' EXIT
data=$here/tests/data/pki/tsl
cp "$data"/cz_signer.pem "$data"/cz_signer.key "$data"/qc_ca.pem "$data"/tsa.pem "$work/"
(cd "$work" && /usr/bin/python3 - "$data" "$mb" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import make_fixtures as m
limit = float(sys.argv[2]) * (1 << 20)
services, size, i = [], 0, 0
while size < limit:
    s = m.service(m.CA_QC, m.GRANTED, "2026-06-01T00:00:00Z", "qc_ca")
    services.append(s.replace(">qc_ca<", ">Service %d<" % i))
    size += len(s)
    i += 1
providers = m.providers()
start = providers.index("<tsl:TSPServices>") + len("<tsl:TSPServices>")
end = providers.index("</tsl:TSPServices>")
body = m.scheme(m.GENERIC, "CZ", 3, "2036-01-01T00:00:00Z", ["https://lists.ovik.dev/cz"]) + \
    providers[:start] + "".join(services) + providers[end:]
m.sign("big", "TSL-CZ", body, "cz_signer")
PY
) > /dev/null 2> "$work/gen.txt" || { cat "$work/gen.txt"; exit 1; }
ids=(--id-attr:Id "http://uri.etsi.org/02231/v2#:TrustServiceStatusList" --id-attr:Id "http://uri.etsi.org/01903/v1.3.2#:SignedProperties")
seconds() {
  /usr/bin/time -f "%e %U %S" -o "$work/time.txt" "$@" > "$work/out.txt" 2> "$work/err.txt" || true
  awk '{print $1, $2 + $3}' "$work/time.txt"
}
median() { printf '%s\n' "$@" | sort -g | sed -n "$(( ($# + 1) / 2 ))p"; }
ow=() oc=() xw=() xc=()
for ((r = 0; r < runs; r++)); do
  read -r w c < <(seconds "$probe" tsl verify "$work/big.xml")
  grep -q '^signature: valid' "$work/out.txt" || { echo "ovik-probe: not valid:"; cat "$work/out.txt" "$work/err.txt"; exit 1; }
  ow+=("$w") oc+=("$c")
  read -r w c < <(seconds xmlsec1 --verify "${ids[@]}" --pubkey-cert-pem "$work/cz_signer.pem" "$work/big.xml")
  grep -q '^OK' "$work/err.txt" "$work/out.txt" || { echo "xmlsec1: not OK"; cat "$work/err.txt"; exit 1; }
  xw+=("$w") xc+=("$c")
done
o=$(median "${ow[@]}") ocpu=$(median "${oc[@]}") x=$(median "${xw[@]}") xcpu=$(median "${xc[@]}")
size=$(stat -c %s "$work/big.xml")
printf "%-22s %8s %8s %7s %9s %9s %7s\n" "list" "ovik s" "xmlsec s" "ratio" "ovik cpu" "xmlsec cpu" "ratio"
printf "%-22s %8s %8s %7s %9s %9s %7s\n" "signed ($(awk -v s="$size" 'BEGIN { printf "%.1f MB", s / 1048576 }'))" \
  "$o" "$x" "$(awk -v a="$o" -v b="$x" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')" "$ocpu" "$xcpu" \
  "$(awk -v a="$ocpu" -v b="$xcpu" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
