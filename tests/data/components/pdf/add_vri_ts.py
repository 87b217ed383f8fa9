# add_vri_ts.py IN OUT TSCNF: appends an incremental update to IN that gives
# the VRI entry of its last signature a /TS stream: a time-stamp token made
# by `openssl ts -reply -config TSCNF` over the signature value (the token
# of a VRI entry covers the signature value, as a signature time-stamp does).
# The signature's own tokens go to OUT.cmsK.tst in CMS order, the VRI one
# to OUT.tst. The VRI dictionary is written again from qpdf's view of it with the new
# entry added; object numbers and offsets come from qpdf --json.
import hashlib
import json
import re
import subprocess
import sys
from asn1crypto import cms

src, out, conf = sys.argv[1:4]
d = open(src, 'rb').read()
r = [int(x) for x in re.findall(rb'/ByteRange\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)', d)[-1]]
contents = bytes.fromhex(d[r[0] + r[1] + 1:r[2] - 1].decode())
n = len(cms.ContentInfo.load(contents, strict=False).dump())
signer = cms.ContentInfo.load(contents[:n])['content']['signer_infos'][0]
value = signer['signature'].native
k = 0
for a in signer['unsigned_attrs'] or []:
    if a['type'].dotted == '1.2.840.113549.1.9.16.2.14':
        open('%s.cms%d.tst' % (out, k), 'wb').write(a['values'][0].dump())
        k += 1
key = hashlib.sha1(contents).hexdigest().upper()
open(out + '.value', 'wb').write(value)
subprocess.run(['openssl', 'ts', '-query', '-data', out + '.value', '-sha256', '-cert', '-out', out + '.tsq'],
               check=True, capture_output=True)
subprocess.run(['openssl', 'ts', '-reply', '-config', conf, '-queryfile', out + '.tsq', '-token_out',
                '-out', out + '.tst'], check=True, capture_output=True)
token = open(out + '.tst', 'rb').read()

objs = json.loads(subprocess.run(['qpdf', '--json', '--json-key=qpdf', src], check=True,
                                 capture_output=True).stdout)['qpdf'][1]
trailer = objs['trailer']['value']
root = objs['obj:' + trailer['/Root']]['value']
vri_ref = objs['obj:' + root['/DSS']]['value']['/VRI']
vri_num = int(vri_ref.split()[0])
text = subprocess.run(['qpdf', '--show-object=%d' % vri_num, src], check=True,
                      capture_output=True).stdout.decode()
ts_num = int(trailer['/Size'])
entry = re.search(r'/%s\s*<<' % key, text)
if not entry:
    sys.exit('no VRI entry for the last signature')
text = text[:entry.end()] + ' /TS %d 0 R' % ts_num + text[entry.end():]
prev = int(re.findall(rb'startxref\s+(\d+)', d)[-1])

tail = bytearray(b'\n')
at_ts = len(d) + len(tail)
tail += b'%d 0 obj\n<< /Length %d >>\nstream\n' % (ts_num, len(token)) + token + b'\nendstream\nendobj\n'
at_vri = len(d) + len(tail)
tail += b'%d 0 obj\n' % vri_num + text.strip().encode() + b'\nendobj\n'
at_xref = len(d) + len(tail)
tail += b'xref\n%d 1\n%010d 00000 n\r\n%d 1\n%010d 00000 n\r\n' % (vri_num, at_vri, ts_num, at_ts)
info = (' /Info ' + trailer['/Info']) if '/Info' in trailer else ''
tail += ('trailer\n<< /Size %d /Root %s%s /Prev %d >>\nstartxref\n%d\n%%%%EOF\n'
         % (ts_num + 1, trailer['/Root'], info, prev, at_xref)).encode()
open(out, 'wb').write(d + bytes(tail))
