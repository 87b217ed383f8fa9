#!/usr/bin/python3
# SHA-256 (hex) of what an archive time-stamp of the first signature of
# FILE covers, read the ETSI TS 101 903 way with lxml and inclusive C14N:
# the referenced data of every ds:Reference (same-document ones, with or
# without an enveloped-signature or C14N transform), ds:SignedInfo,
# ds:SignatureValue, ds:KeyInfo, every child of UnsignedSignatureProperties
# in order, then the ds:Object elements no reference names (all of them
# with --v141), leaving out the one holding the QualifyingProperties.
# With --data-objects, only the referenced data of the references other
# than the one to SignedProperties: what an AllDataObjectsTimeStamp covers.
import hashlib, sys
from lxml import etree

DS = '{http://www.w3.org/2000/09/xmldsig#}'
path, v141, data_only = sys.argv[1], '--v141' in sys.argv[2:], '--data-objects' in sys.argv[2:]
tree = etree.parse(path)
sig = tree.find('.//' + DS + 'Signature')

def c14n(e, exclusive=False):
    return etree.tostring(e, method='c14n', exclusive=exclusive, with_comments=False)

def by_id(i):
    found = [e for e in tree.iter() if isinstance(e.tag, str) and i in (e.get('Id'), e.get('id'), e.get('ID'))]
    assert len(found) == 1, i
    return found[0]

out = b''
refs = sig.find(DS + 'SignedInfo').findall(DS + 'Reference')
for ref in refs:
    if data_only and ref.get('Type', '').endswith('#SignedProperties'):
        continue
    uri = ref.get('URI')
    algs = [t.get('Algorithm') for t in ref.iter(DS + 'Transform')]
    exclusive = any('exc-c14n' in a for a in algs)
    if uri.startswith('#'):
        out += c14n(by_id(uri[1:]), exclusive)
    else:
        assert uri == '' and any('enveloped-signature' in a for a in algs), uri
        copy = etree.fromstring(etree.tostring(tree.getroot()))
        s = copy.find('.//' + DS + 'Signature')
        s.getparent().remove(s)
        out += c14n(copy, exclusive)
if data_only:
    print(hashlib.sha256(out).hexdigest())
    sys.exit(0)
for name in ('SignedInfo', 'SignatureValue', 'KeyInfo'):
    e = sig.find(DS + name)
    if e is not None:
        out += c14n(e)
usp = sig.find('.//{*}UnsignedSignatureProperties')
for e in (usp if usp is not None else []):
    if isinstance(e.tag, str):
        out += c14n(e)
qp_parent = sig.find('.//{*}QualifyingProperties').getparent()
named = {r.get('URI')[1:] for r in refs if r.get('URI', '').startswith('#')}
for o in sig.findall(DS + 'Object'):
    if o is not qp_parent and (v141 or o.get('Id') not in named):
        out += c14n(o)
print(hashlib.sha256(out).hexdigest())
