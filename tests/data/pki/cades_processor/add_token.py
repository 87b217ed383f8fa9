#!/usr/bin/env python3
"""Puts a signature time-stamp token into the first signer info of a CMS
file: add_token.py IN TOKEN OUT. With --value OUT.bin instead, writes the
signer info's signature value (what the token's imprint covers)."""
import sys
from asn1crypto import cms

if sys.argv[1] == '--value':
    ci = cms.ContentInfo.load(open(sys.argv[2], 'rb').read())
    open(sys.argv[3], 'wb').write(ci['content']['signer_infos'][0]['signature'].native)
    sys.exit(0)
source, token, out = sys.argv[1:4]
ci = cms.ContentInfo.load(open(source, 'rb').read())
si = ci['content']['signer_infos'][0]
attr = cms.CMSAttribute({'type': 'signature_time_stamp_token',
                         'values': [cms.ContentInfo.load(open(token, 'rb').read())]})
si['unsigned_attrs'] = cms.CMSAttributes([attr])
open(out, 'wb').write(ci.dump())
