#!/bin/bash
# Encrypted copies of ../files/base.pdf made by qpdf with the passwords u
# (user) and o (owner), one per revision, and keys.txt with the file key
# and P that qpdf shows for each. Needs qpdf.
set -euo pipefail
cd "$(dirname "$0")"
src=../files/base.pdf
: > keys.txt
make() {
  local name=$1
  shift
  qpdf --allow-weak-crypto --static-id "$@" "$src" "$name.pdf"
  local out
  out=$(qpdf --show-encryption-key --show-encryption --password=u "$name.pdf")
  printf '%s R=%s P=%s key=%s\n' "$name" "$(sed -n 's/^R = //p' <<<"$out")" \
    "$(sed -n 's/^P = //p' <<<"$out")" "$(sed -n 's/^Encryption key = //p' <<<"$out")" >> keys.txt
}
make rc4_40 --encrypt u o 40 --
make rc4_128 --encrypt u o 128 --use-aes=n --
make aes128 --encrypt u o 128 --use-aes=y --
make aes256_r5 --encrypt u o 256 --force-R5 --
make aes256 --encrypt u o 256 --
make aes256_objstm --object-streams=generate --encrypt u o 256 --
# A file with one attachment (attachment.txt, text/plain).
qpdf "$src" --add-attachment attachment.txt --mimetype=text/plain -- attachment.pdf
