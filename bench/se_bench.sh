#!/bin/bash
# Whole-process comparison of signed-and-enveloped encryption with openssl:
#   ovik-probe cms se-encrypt DOC CERT KEY RECIP --alg aes256
#       (signs the document with RSA-2048/SHA-256, then encrypts content and
#       signature with AES-256-CBC for an RSA recipient; the content passes
#       in pieces while the message is written)
#   openssl cms -encrypt -aes256 -binary -stream -outform DER (enveloping only)
# Usage: bench/se_bench.sh [SIZE_MIB] [PROBE]   (default 256 MiB, build/bin/ovik-probe)
# Three rounds one after the other; medians of wall time and peak resident
# memory (/usr/bin/time).
set -euo pipefail
here=$(dirname "$(realpath "$0")")
size=${1:-256}
probe=$(realpath "${2:-build/bin/ovik-probe}")
work=$(mktemp -d /tmp/ovik_se_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 -subj /CN=bench 2> /dev/null
head -c $((size << 20)) /dev/urandom > doc.bin

# The sides agree on a small document first.
head -c 100000 doc.bin > small.bin
"$probe" cms se-encrypt small.bin cert.pem key.pem cert.pem --alg aes256 > small.p7m
"$probe" cms se-decrypt small.p7m cert.pem key.pem | cmp - small.bin

source "$here/bench_run.sh"
declare -A wall rss
for round in 1 2 3; do
  for side in ovik ssl; do
    case $side in
      ovik) r=$(run /dev/null "$probe" cms se-encrypt doc.bin cert.pem key.pem cert.pem --alg aes256) ;;
      ssl) r=$(run /dev/null openssl cms -encrypt -aes256 -binary -stream -outform DER -in doc.bin cert.pem) ;;
    esac
    keep "$side" "$r"
  done
  echo "round $round done" >&2
done
w_ovik=$(printf '%s' "${wall[ovik]}" | median); m_ovik=$(printf '%s' "${rss[ovik]}" | median)
w_ssl=$(printf '%s' "${wall[ssl]}" | median); m_ssl=$(printf '%s' "${rss[ssl]}" | median)
printf 'input %d MiB; median of 3 rounds\n' "$size"
printf 'signed-and-enveloped (AES-256): ovik %.2f s %d MiB, openssl cms -encrypt %.2f s %d MiB, ratio ovik/openssl %.2f\n' \
  "$w_ovik" $((m_ovik / 1024)) "$w_ssl" $((m_ssl / 1024)) "$(echo "$w_ovik / $w_ssl" | bc -l)"
