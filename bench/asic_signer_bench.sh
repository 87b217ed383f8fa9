#!/bin/bash
# The application's ASiC road through the signing component beside the
# container benchmark's own command over the same files:
#   ovik-probe asic sign OUT --extended --cert P12:PW --config ... FILE...
#        (SourceName/SourceStream, AddFile for all but the last, Sign, Close)
#   ovik-probe asic create OUT --asice --cades CERT KEY FILE...
#        (the container driven directly: same entries, manifest and CAdES file)
# Goal: the component adds nothing per byte, within 1.05 times the container.
# Usage: bench/asic_signer_bench.sh [SIZE_MIB] [PROBE]   (default 1024 MiB in 8 files, build/bin/ovik-probe)
# Each command runs three times in turn with the other; the best time counts.
set -euo pipefail
size=${1:-1024}
probe=$(realpath "${2:-build/bin/ovik-probe}")
keys=$(realpath "$(dirname "$0")/../tests/data/containers/asic")
work=$(mktemp -d /dev/shm/ovik_asic_signer_bench.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
openssl pkcs12 -export -in "$keys/signer.pem" -inkey "$keys/signer.key" -passout pass:pw -out s.p12 2>/dev/null
files=()
for ((i = 0; i < 8; i++)); do
  head -c $(((size << 20) / 8)) /dev/urandom > "doc$i.bin"
  files+=("doc$i.bin")
done
config="--config CmsOptForceSigningCertificateV2Usage=Yes --config CmsOptIncludeCertToMessage=Yes"
config+=" --config CmsOptUseGeneralizedTimeFormat=No --config RefHashAlgorithm=SHA256 --config UseUTF8Filenames=Yes"
sign="rm -f s.asice; '$probe' asic sign s.asice --extended --cert s.p12:pw $config ${files[*]}"
create="rm -f c.asice; '$probe' asic create c.asice --asice --cades '$keys/signer.pem' '$keys/signer.key' ${files[*]}"
b_sign="" b_create=""
for _ in 1 2 3; do
  for which in sign create; do
    s=$(date +%s.%N)
    if [ $which = sign ]; then bash -c "$sign" > /dev/null; else bash -c "$create" > /dev/null; fi
    t=$(echo "$(date +%s.%N) - $s" | bc)
    if [ $which = sign ]; then
      if [ -z "$b_sign" ] || (($(echo "$t < $b_sign" | bc))); then b_sign=$t; fi
    else
      if [ -z "$b_create" ] || (($(echo "$t < $b_create" | bc))); then b_create=$t; fi
    fi
  done
done
grep -q "status 4" <<< "$("$probe" asic list s.asice)"
printf 'input %d MiB in 8 files\n' "$size"
printf 'asic sign (component) %.2f s, asic create (container) %.2f s\n' "$b_sign" "$b_create"
printf 'ratio component / container %.3f\n' "$(echo "$b_sign / $b_create" | bc -l)"
