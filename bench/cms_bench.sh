#!/bin/bash
# Whole-process comparison of CMS signing and enveloping with openssl cms:
#   sign:    ovik-probe cms sign DOC CERT KEY --detached
#            vs openssl cms -sign -binary -outform DER -nosmimecap (detached)
#            RSA-2048, SHA-256; both write contentType, signingTime and
#            messageDigest, so both hash the document once and sign once.
#   envelop: ovik-probe cms encrypt DOC CERT --alg aes256
#            vs openssl cms -encrypt -binary -stream -aes256 -outform DER
#            (RSA key transport, AES-256-CBC); the message goes to /dev/null.
# Usage: bench/cms_bench.sh [SIZE_MIB] [PROBE]   (default 1024 MiB, build-rel/bin/ovik-probe)
# The sides run one after the other, three rounds; medians of wall time and
# peak resident memory (/usr/bin/time) are reported.
set -euo pipefail
here=$(dirname "$(realpath "$0")")
size=${1:-1024}
probe=$(realpath "${2:-build-rel/bin/ovik-probe}")
work=$(mktemp -d /tmp/ovik_cms_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 -subj /CN=bench \
  2> /dev/null
head -c $((size << 20)) /dev/urandom > doc.bin

# Both sides agree on a small document first.
head -c 100000 doc.bin > small.bin
"$probe" cms sign small.bin cert.pem key.pem --detached > small.p7s
openssl cms -verify -binary -inform DER -in small.p7s -content small.bin -noverify -out /dev/null 2> /dev/null
"$probe" cms encrypt small.bin cert.pem --alg aes256 > small.p7m
openssl cms -decrypt -binary -inform DER -in small.p7m -recip cert.pem -inkey key.pem | cmp - small.bin

source "$here/bench_run.sh"
declare -A wall rss
for round in 1 2 3; do
  for side in ovik_sign ssl_sign ovik_env ssl_env; do
    case $side in
      ovik_sign) r=$(run o.p7s "$probe" cms sign doc.bin cert.pem key.pem --detached) ;;
      ssl_sign) r=$(run s.p7s openssl cms -sign -binary -outform DER -nosmimecap -in doc.bin \
                      -signer cert.pem -inkey key.pem) ;;
      ovik_env) r=$(run /dev/null "$probe" cms encrypt doc.bin cert.pem --alg aes256) ;;
      ssl_env) r=$(run /dev/null openssl cms -encrypt -binary -stream -aes256 -outform DER -in doc.bin cert.pem) ;;
    esac
    keep "$side" "$r"
  done
  echo "round $round done" >&2
done
openssl cms -verify -binary -inform DER -in o.p7s -content doc.bin -noverify -out /dev/null 2> /dev/null

for side in ovik_sign ssl_sign ovik_env ssl_env; do
  declare "w_$side=$(printf '%s' "${wall[$side]}" | median)"
  declare "m_$side=$(printf '%s' "${rss[$side]}" | median)"
done
printf 'input %d MiB; median of 3 rounds\n' "$size"
printf 'sign (RSA-2048, SHA-256, detached): ovik %.2f s %d MiB, openssl %.2f s %d MiB, ratio ovik/openssl %.2f\n' \
  "$w_ovik_sign" $((m_ovik_sign / 1024)) "$w_ssl_sign" $((m_ssl_sign / 1024)) \
  "$(echo "$w_ovik_sign / $w_ssl_sign" | bc -l)"
printf 'envelop (AES-256-CBC):              ovik %.2f s %d MiB, openssl %.2f s %d MiB, ratio ovik/openssl %.2f\n' \
  "$w_ovik_env" $((m_ovik_env / 1024)) "$w_ssl_env" $((m_ssl_env / 1024)) \
  "$(echo "$w_ovik_env / $w_ssl_env" | bc -l)"
