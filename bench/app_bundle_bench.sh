#!/bin/bash
# Whole-process comparison of the bundle work of the application:
#   did:  ovik-probe app did file DOC (SHA-512 file DId)  vs  sha512sum DOC
#   read: ovik-probe app bundle read BUNDLE (stored bundle, every document
#         extracted into the work folder, then wiped with the job)
#         vs unzip -q -d DIR BUNDLE (extraction only)
# Usage: bench/app_bundle_bench.sh [DID_MIB] [BUNDLE_MIB] [PROBE]
#        (default 1024 and 500 MiB, build-rel/bin/ovik-probe)
# The sides run one after the other, three rounds; medians of wall time and
# peak resident memory (/usr/bin/time) are reported.
set -euo pipefail
here=$(dirname "$(realpath "$0")")
didsize=${1:-1024}
bundlesize=${2:-500}
probe=$(realpath "${3:-build-rel/bin/ovik-probe}")
work=$(mktemp -d /tmp/ovik_bundle_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c $((didsize << 20)) /dev/urandom > doc.bin
half=$((bundlesize / 2))
head -c $((half << 20)) /dev/urandom > a.pdf
head -c $(((bundlesize - half) << 20)) /dev/urandom > b.txt
"$probe" app bundle create big.qcfg a.pdf b.txt
mkdir dms
export OVIK_DMS_DIR=$work/dms

# Both sides agree on the digest first.
want=$(printf '\060\121\060\015\006\011\140\206\110\001\145\003\004\002\003\005\000\004\100' |
  cat - <(sha512sum doc.bin | cut -d' ' -f1 | xxd -r -p) | basenc --base64url -w0 | tr -d =)
[ "$("$probe" app did file doc.bin)" = "$want" ]

source "$here/bench_run.sh"
declare -A wall rss
for round in 1 2 3; do
  for side in ovik_did sum ovik_read unzip; do
    rm -rf out && mkdir out
    case $side in
      ovik_did) r=$(run /dev/null "$probe" app did file doc.bin) ;;
      sum) r=$(run /dev/null sha512sum doc.bin) ;;
      ovik_read) r=$(run /dev/null "$probe" app bundle read big.qcfg) ;;
      unzip) r=$(run /dev/null unzip -q -d out big.qcfg) ;;
    esac
    keep "$side" "$r"
  done
  echo "round $round done" >&2
done

for side in ovik_did sum ovik_read unzip; do
  declare "w_$side=$(printf '%s' "${wall[$side]}" | median)"
  declare "m_$side=$(printf '%s' "${rss[$side]}" | median)"
done
printf 'file DId of %d MiB: ovik %.2f s %d MiB, sha512sum %.2f s %d MiB, ratio ovik/sha512sum %.2f\n' \
  "$didsize" "$w_ovik_did" $((m_ovik_did / 1024)) "$w_sum" $((m_sum / 1024)) "$(echo "$w_ovik_did / $w_sum" | bc -l)"
printf 'bundle read of %d MiB: ovik %.2f s %d MiB, unzip %.2f s %d MiB, ratio ovik/unzip %.2f\n' \
  "$bundlesize" "$w_ovik_read" $((m_ovik_read / 1024)) "$w_unzip" $((m_unzip / 1024)) \
  "$(echo "$w_ovik_read / $w_unzip" | bc -l)"
