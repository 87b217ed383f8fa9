#!/usr/bin/python3
"""Writes the token and the canonical message-imprint input of a reference
time-stamp (SigAndRefsTimeStampV2 or RefsOnlyTimeStampV2) of a XAdES
signature, computed with lxml alone: the covered elements in document order,
each canonicalised by the time-stamp's own CanonicalizationMethod (inclusive
c14n 1.0 when absent).

usage: reference_timestamp_input.py SIGNED.xml NAME TOKEN_OUT DATA_OUT
"""
import base64
import sys

from lxml import etree

DS = 'http://www.w3.org/2000/09/xmldsig#'
XADES = ('http://uri.etsi.org/01903/v1.3.2#', 'http://uri.etsi.org/01903/v1.4.1#')
REFS = ('CompleteCertificateRefsV2', 'CompleteRevocationRefs', 'AttributeCertificateRefsV2',
        'AttributeRevocationRefs')
COVERED = {
    'SigAndRefsTimeStampV2': ('SignatureTimeStamp',) + REFS,
    'RefsOnlyTimeStampV2': REFS,
}
C14N = {
    'http://www.w3.org/TR/2001/REC-xml-c14n-20010315': (False, False),
    'http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments': (False, True),
    'http://www.w3.org/2001/10/xml-exc-c14n#': (True, False),
    'http://www.w3.org/2001/10/xml-exc-c14n#WithComments': (True, True),
}


def local(e):
    return etree.QName(e).localname if isinstance(e.tag, str) else None


def main(path, name, token_out, data_out):
    doc = etree.parse(path)
    stamps = [e for e in doc.iter() if local(e) == name and etree.QName(e).namespace in XADES]
    if len(stamps) != 1:
        sys.exit('expected one %s, found %d' % (name, len(stamps)))
    stamp = stamps[0]
    method = stamp.find('{%s}CanonicalizationMethod' % DS)
    exclusive, comments = C14N[method.get('Algorithm') if method is not None else
                               'http://www.w3.org/TR/2001/REC-xml-c14n-20010315']
    c14n = lambda e: etree.tostring(e, method='c14n', exclusive=exclusive, with_comments=comments)
    usp = stamp.getparent()
    parts = []
    if name == 'SigAndRefsTimeStampV2':
        signature = [a for a in stamp.iterancestors() if a.tag == '{%s}Signature' % DS][0]
        parts.append(c14n(signature.find('{%s}SignatureValue' % DS)))
    for e in usp:
        if e is stamp:
            break
        if local(e) in COVERED[name] and etree.QName(e).namespace in XADES:
            parts.append(c14n(e))
    with open(data_out, 'wb') as f:
        f.write(b''.join(parts))
    token = [e for e in stamp if local(e) == 'EncapsulatedTimeStamp'][0]
    with open(token_out, 'wb') as f:
        f.write(base64.b64decode(token.text))
    print(len(parts))


if __name__ == '__main__':
    main(*sys.argv[1:5])
