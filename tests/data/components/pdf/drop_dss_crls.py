# drop_dss_crls.py IN OUT: appends an incremental update to IN that writes
# its DSS dictionary again without /CRLs and without /VRI, as an outside tool
# trimming the document's validation data would. Object numbers and offsets
# come from qpdf; the signed revisions keep their bytes.
import json
import re
import subprocess
import sys

src, out = sys.argv[1:3]
d = open(src, 'rb').read()
objs = json.loads(subprocess.run(['qpdf', '--json', '--json-key=qpdf', src], check=True,
                                 capture_output=True).stdout)['qpdf'][1]
trailer = objs['trailer']['value']
root = objs['obj:' + trailer['/Root']]['value']
if '/DSS' not in root:
    sys.exit('no DSS')
dss_num = int(root['/DSS'].split()[0])
dss = objs['obj:' + root['/DSS']]['value']
if '/CRLs' not in dss:
    sys.exit('no CRLs in the DSS')
kept = ' '.join('%s [%s]' % (k, ' '.join(v)) if isinstance(v, list) else '%s %s' % (k, v)
                for k, v in dss.items() if k not in ('/CRLs', '/VRI'))
prev = int(re.findall(rb'startxref\s+(\d+)', d)[-1])
tail = bytearray(b'\n')
at_dss = len(d) + len(tail)
tail += b'%d 0 obj\n<< %s >>\nendobj\n' % (dss_num, kept.encode())
at_xref = len(d) + len(tail)
tail += b'xref\n%d 1\n%010d 00000 n\r\n' % (dss_num, at_dss)
info = (' /Info ' + trailer['/Info']) if '/Info' in trailer else ''
tail += ('trailer\n<< /Size %d /Root %s%s /Prev %d >>\nstartxref\n%d\n%%%%EOF\n'
         % (int(trailer['/Size']), trailer['/Root'], info, prev, at_xref)).encode()
open(out, 'wb').write(d + bytes(tail))
