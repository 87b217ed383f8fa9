"""Checks a certificate-encrypted file without Ovik: decrypts the first
/Recipients string with `openssl cms -decrypt`, derives the file key as
SHA-256 (AESV3) or SHA-1 of seed + all Recipients strings, and decrypts the
first page's content stream with python3-cryptography. Prints the size of
the enveloped content, the key in hex and the page content."""
import hashlib
import re
import subprocess
import sys
import tempfile

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

pdf, cert, key = sys.argv[1:4]
data = open(pdf, "rb").read()
recipients = re.search(rb"/Recipients\s*\[([^\]]*)\]", data).group(1)
strings = [bytes.fromhex(h.decode()) for h in re.findall(rb"<([0-9A-Fa-f]+)>", recipients)]
with tempfile.NamedTemporaryFile(suffix=".der") as f:
    f.write(strings[0])
    f.flush()
    content = subprocess.run(["openssl", "cms", "-decrypt", "-inform", "DER", "-in", f.name, "-recip", cert,
                              "-inkey", key], capture_output=True, check=True).stdout
print("content", len(content))
aes256 = b"/AESV3" in data
digest = (hashlib.sha256 if aes256 else hashlib.sha1)(content[:20] + b"".join(strings)).digest()
file_key = digest[:32 if aes256 else 16]
print("key", file_key.hex())
# The first page's content stream: /Contents N 0 R of the first /Type /Page.
page = re.search(rb"/Type\s*/Page\b[^s].*?/Contents\s+(\d+)\s+0\s+R", data, re.S)
number = int(page.group(1))
m = re.search(rb"\n%d 0 obj\s*<<.*?>>\s*stream\r?\n" % number, data, re.S)
body = data[m.end():data.index(b"endstream", m.end())]
body = body[:len(body) // 16 * 16]
object_key = file_key if aes256 else hashlib.md5(file_key + number.to_bytes(3, "little") + b"\0\0sAlT").digest()
dec = Cipher(algorithms.AES(object_key), modes.CBC(body[:16])).decryptor()
plain = dec.update(body[16:]) + dec.finalize()
print("page", plain[:-plain[-1]].decode("latin-1"), end="")
