#!/usr/bin/python3
"""Makes base_v12.pdf: the loader tests' base.pdf with a 1.2 header.

The header keeps its length, so every offset stays right and the file
still takes incremental updates. Run from this folder: ./make_v12.py
"""
data = open("../../pdf/files/base.pdf", "rb").read()
assert data.startswith(b"%PDF-1.4\n")
open("base_v12.pdf", "wb").write(b"%PDF-1.2\n" + data[9:])
