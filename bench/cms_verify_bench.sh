#!/bin/bash
# CMS verification of 1,000 signatures in one process beside libcrypto
# (bench/cms_verify_bench.cpp: Ovik_CMSVerify1000 against
# OpenSSL_CMSVerify1000), for RSA-2048 and P-256 signers. The messages come
# from openssl cms -sign -nodetach -nosmimecap (SHA-256, signed attributes,
# the signer's certificate inside) over 4 KiB documents.
# Usage: bench/cms_verify_bench.sh [BENCH_BINARY]   (default build-bench/bin/cms_verify_bench)
# Each side runs in a process of its own on one core (BENCH_CPU, default 5),
# alternately, three rounds; medians of CPU time (user + system) and peak
# resident memory are compared.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bench=$(realpath "${1:-$here/build-bench/bin/cms_verify_bench}")
work=$(mktemp -d /tmp/ovik_cms_verify_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
source "$here/bench/bench_run.sh"
for kind in rsa ec; do
  mkdir "$kind"
  if [ $kind = rsa ]; then newkey=rsa:2048; else openssl ecparam -name prime256v1 -out ec.param; newkey=ec:ec.param; fi
  openssl req -x509 -newkey "$newkey" -nodes -keyout $kind/key.pem -out $kind/cert.pem -days 2 \
    -subj "/CN=bench $kind" 2> /dev/null
  for ((i = 0; i < 1000; i++)); do
    n=$(printf '%04d' $i)
    head -c 4096 /dev/urandom > doc.bin
    openssl cms -sign -binary -nodetach -nosmimecap -md sha256 -outform DER -in doc.bin \
      -signer $kind/cert.pem -inkey $kind/key.pem -out $kind/sig$n.der
  done
done
declare -A wall rss
for round in 1 2 3; do
  for kind in rsa ec; do
    for side in Ovik OpenSSL; do
      r=$(OVIK_CMS_VERIFY_DIR=$work/$kind cpu_run out.txt "$bench" --benchmark_filter="^${side}_")
      grep -q "${side}_CMSVerify1000" out.txt && ! grep -q ERROR out.txt || { cat out.txt; exit 1; }
      keep "${side}_$kind" "$r"
    done
  done
done
echo "1,000 CMS signatures verified in one process, median of 3 rounds on CPU ${BENCH_CPU:-5}:"
echo "Ovik_CMSVerify1000 / OpenSSL_CMSVerify1000, RSA-2048: $(ratios Ovik_rsa OpenSSL_rsa)"
echo "Ovik_CMSVerify1000 / OpenSSL_CMSVerify1000, P-256:    $(ratios Ovik_ec OpenSSL_ec)"
