#!/bin/bash
# Makes the ZIP fixtures of tests/data/containers and the fuzz seeds of
# fuzz/corpus/zip_reader_fuzz with outside archivers (Info-ZIP zip, Python
# zipfile, bsdtar). The contents are fixed so tests can rebuild them:
#   src/a.txt      "hello\n"
#   src/seq.txt    the numbers 1 to 3000, one a line
#   src/čšž.txt    "x"
#   src/sub/b.bin  bytes i*7+3 mod 256 for i in 0..19999
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/tests/data/containers
seeds=$root/fuzz/corpus/zip_reader_fuzz
mkdir -p "$out" "$seeds"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p src/sub
printf 'hello\n' > src/a.txt
seq 1 3000 > src/seq.txt
printf 'x' > 'src/čšž.txt'
python3 -c "import sys; sys.stdout.buffer.write(bytes((i*7+3) % 256 for i in range(20000)))" > src/sub/b.bin
touch -d '2024-05-06 07:08:10' src src/* src/sub src/sub/*
rm -f "$out"/*.zip
TZ=UTC zip -qrX "$out/infozip_deflate.zip" src
TZ=UTC zip -qrX0 "$out/infozip_stored.zip" src
TZ=UTC zip -qrX -fz "$out/infozip_zip64.zip" src
TZ=UTC zip -qrX -Z bzip2 "$out/infozip_bzip2.zip" src
python3 - "$out/python_zip64.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for n in ['src/a.txt', 'src/seq.txt', 'src/čšž.txt', 'src/sub/b.bin']:
        info = zipfile.ZipInfo(n, date_time=(2024, 5, 6, 7, 8, 10))
        info.compress_type = zipfile.ZIP_DEFLATED
        with open(n, 'rb') as f, z.open(info, 'w', force_zip64=True) as o:
            o.write(f.read())
PY
bsdtar --format zip -cf "$out/bsdtar.zip" src
# Streamed from a pipe: no sizes in the local header, a data descriptor after the data.
TZ=UTC zip -qX -fd - - < src/seq.txt > "$out/infozip_streamed.zip"
# Seeds of the fuzz target: small archives of each kind.
cd src
TZ=UTC zip -qX "$seeds/deflate.zip" a.txt 'čšž.txt'
TZ=UTC zip -qX0 "$seeds/stored.zip" a.txt
TZ=UTC zip -qX -fz "$seeds/zip64.zip" a.txt
TZ=UTC zip -qX -Z bzip2 "$seeds/bzip2.zip" a.txt
head -c 300 seq.txt | TZ=UTC zip -qX -fd - - > "$seeds/streamed.zip"
# Seeds of hostile shapes: names of many folders (and "./" ones), and central
# headers sharing one entry's data.
python3 - "$seeds" <<'PY'
import struct, sys, zlib
def archive(entries):
    # entries: (name, data, at) with at None for an entry of its own.
    body, cd, n = b"", b"", 0
    for name, data, at in entries:
        crc = zlib.crc32(data)
        if at is None:
            at = len(body)
            body += struct.pack("<IHHHHHIIIHH", 0x04034b50, 10, 0, 0, 0, 0x5821, crc, len(data), len(data), len(name), 0) + name + data
        cd += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 20, 10, 0, 0, 0, 0x5821, crc, len(data), len(data), len(name), 0, 0, 0, 0, 0, at) + name
        n += 1
    return body + cd + struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, n, n, len(cd), len(body), 0)
open(sys.argv[1] + "/deep_names.zip", "wb").write(archive([(b"d/" * 1100 + b"f", b"x", None), (b"./a/./b.txt", b"y", None), (b"./", b"", None)]))
open(sys.argv[1] + "/overlap.zip", "wb").write(archive([(b"a", b"z" * 1000, None), (b"b", b"z" * 1000, 0), (b"c", b"z" * 1000, 0)]))
PY
