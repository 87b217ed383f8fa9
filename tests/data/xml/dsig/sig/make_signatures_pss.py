#!/usr/bin/python3
# Makes the RSA-PSS fixtures of the verifier tests (run from this folder)
# with lxml's canonicalisation and python3-cryptography, the key and
# certificate of make_signatures.sh: rsa-pss with RSAPSSParams (SHA-384,
# salt 48) and sha256-rsa-MGF1, each over an "#item" reference with
# exclusive canonicalisation.
import base64
import hashlib

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding
from lxml import etree

DS = "http://www.w3.org/2000/09/xmldsig#"
MORE07 = "http://www.w3.org/2007/05/xmldsig-more#"
EXC = "http://www.w3.org/2001/10/xml-exc-c14n#"
key = serialization.load_pem_private_key(open("rsa.pem", "rb").read(), None)
cert = open("rsa.crt").read().split("-----")[2].replace("\n", "")


def make(name, method, params, digest):
    doc = etree.fromstring(
        '<doc xmlns="urn:ovik:test"><item Id="item">signed with PSS</item><other>x</other>'
        '<ds:Signature xmlns:ds="%s"><ds:SignedInfo><ds:CanonicalizationMethod Algorithm="%s"/>'
        '<ds:SignatureMethod Algorithm="%s">%s</ds:SignatureMethod><ds:Reference URI="#item"><ds:Transforms>'
        '<ds:Transform Algorithm="%s"/></ds:Transforms>'
        '<ds:DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><ds:DigestValue/></ds:Reference>'
        '</ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data><ds:X509Certificate>%s</ds:X509Certificate>'
        '</ds:X509Data></ds:KeyInfo></ds:Signature></doc>' % (DS, EXC, MORE07 + method, params, EXC, cert))
    ns = {"ds": DS}
    item = doc.find("{urn:ovik:test}item")
    dv = doc.find(".//ds:DigestValue", ns)
    dv.text = base64.b64encode(hashlib.sha256(etree.tostring(item, method="c14n", exclusive=True)).digest())
    si = doc.find(".//ds:SignedInfo", ns)
    h, salt = digest
    value = key.sign(etree.tostring(si, method="c14n", exclusive=True),
                     padding.PSS(mgf=padding.MGF1(h), salt_length=salt), h)
    doc.find(".//ds:SignatureValue", ns).text = base64.b64encode(value)
    open(name, "wb").write(etree.tostring(doc) + b"\n")


make("pss_params.xml", "rsa-pss",
     '<pss:RSAPSSParams xmlns:pss="%s"><ds:DigestMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#sha384"/>'
     '<pss:SaltLength>48</pss:SaltLength></pss:RSAPSSParams>' % MORE07, (hashes.SHA384(), 48))
make("pss_sha256_mgf1.xml", "sha256-rsa-MGF1", "", (hashes.SHA256(), 32))
