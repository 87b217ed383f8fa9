# EC key values in the XML-DSig 1.1 and RFC 4050 forms for the openssl keys,
# and DerivedKey documents (called by make_keyinfo_ec_kdf.sh).
import base64
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

OIDS = {256: "1.2.840.10045.3.1.7", 384: "1.3.132.0.34", 521: "1.3.132.0.35"}
# Published P-256 domain (FIPS 186-4 D.1.2.3).
P256 = dict(
    p=0xffffffff00000001000000000000000000000000ffffffffffffffffffffffff,
    a=0xffffffff00000001000000000000000000000000fffffffffffffffffffffffc,
    b=0x5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b,
    gx=0x6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296,
    gy=0x4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5,
    n=0xffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551)

def b64(v):
    return base64.b64encode(v).decode()

def i2b(v, n):
    return v.to_bytes(n, "big")

def key(bits):
    with open("ec_p%d_key.pem" % bits, "rb") as f:
        return serialization.load_pem_private_key(f.read(), None).public_key()

DS = 'xmlns:ds="http://www.w3.org/2000/09/xmldsig#"'
parts = []
for bits in (256, 384, 521):
    point = key(bits).public_bytes(Encoding.X962, PublicFormat.UncompressedPoint)
    parts.append('<ds:KeyValue Id="p%d"><dsig11:ECKeyValue xmlns:dsig11="http://www.w3.org/2009/xmldsig11#">'
                 '<dsig11:NamedCurve URI="urn:oid:%s"/><dsig11:PublicKey>%s</dsig11:PublicKey>'
                 '</dsig11:ECKeyValue></ds:KeyValue>' % (bits, OIDS[bits], b64(point)))
nums = key(384).public_numbers()
parts.append('<ds:KeyValue Id="rfc4050"><ECDSAKeyValue xmlns="http://www.w3.org/2001/04/xmldsig-more#" '
             'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><DomainParameters>'
             '<NamedCurve URN="urn:oid:%s"/></DomainParameters><PublicKey>'
             '<X Value="%d" xsi:type="PrimeFieldElemType"/><Y Value="%d" xsi:type="PrimeFieldElemType"/>'
             '</PublicKey></ECDSAKeyValue></ds:KeyValue>' % (OIDS[384], nums.x, nums.y))
point = key(256).public_bytes(Encoding.X962, PublicFormat.UncompressedPoint)
d = P256
parts.append('<ds:KeyValue Id="explicit"><dsig11:ECKeyValue xmlns:dsig11="http://www.w3.org/2009/xmldsig11#">'
             '<dsig11:ECParameters><dsig11:FieldID><dsig11:Prime><dsig11:P>%s</dsig11:P></dsig11:Prime>'
             '</dsig11:FieldID><dsig11:Curve><dsig11:A>%s</dsig11:A><dsig11:B>%s</dsig11:B></dsig11:Curve>'
             '<dsig11:Base>%s</dsig11:Base><dsig11:Order>%s</dsig11:Order><dsig11:CoFactor>1</dsig11:CoFactor>'
             '</dsig11:ECParameters><dsig11:PublicKey>%s</dsig11:PublicKey></dsig11:ECKeyValue></ds:KeyValue>'
             % (b64(i2b(d["p"], 32)), b64(i2b(d["a"], 32)), b64(i2b(d["b"], 32)),
                b64(b"\x04" + i2b(d["gx"], 32) + i2b(d["gy"], 32)), b64(i2b(d["n"], 32)), b64(point)))
with open("ec_keyvalues.xml", "w") as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?>\n<KeyValues %s>\n%s\n</KeyValues>\n' % (DS, "\n".join(parts)))

SIG = ('<?xml version="1.0" encoding="UTF-8"?>\n<Doc><ds:Signature %s><ds:KeyInfo>\n%s\n</ds:KeyInfo>'
       '</ds:Signature></Doc>\n')
X11 = 'xmlns:xenc11="http://www.w3.org/2009/xmlenc11#"'
concat = ('<xenc11:DerivedKey %s Recipient="bob"><xenc11:KeyDerivationMethod '
          'Algorithm="http://www.w3.org/2009/xmlenc11#ConcatKDF"><xenc11:ConcatKDFParams AlgorithmID="00A1B2" '
          'PartyUInfo="00C3D4" PartyVInfo="00E5F6"><ds:DigestMethod '
          'Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/></xenc11:ConcatKDFParams>'
          '</xenc11:KeyDerivationMethod><xenc11:DerivedKeyName>session</xenc11:DerivedKeyName>'
          '<xenc11:MasterKeyName>shared</xenc11:MasterKeyName></xenc11:DerivedKey>' % X11)
def pbkdf2(count, length, prf):
    return ('<xenc11:DerivedKey %s><xenc11:KeyDerivationMethod Algorithm="http://www.w3.org/2009/xmlenc11#pbkdf2">'
            '<xenc11:PBKDF2-params><xenc11:Salt><xenc11:Specified>%s</xenc11:Specified></xenc11:Salt>'
            '<xenc11:IterationCount>%s</xenc11:IterationCount><xenc11:KeyLength>%s</xenc11:KeyLength>'
            '<xenc11:PRF Algorithm="%s"/></xenc11:PBKDF2-params></xenc11:KeyDerivationMethod>'
            '<xenc11:DerivedKeyName>file</xenc11:DerivedKeyName></xenc11:DerivedKey>'
            % (X11, b64(bytes.fromhex("0011223344556677")), count, length, prf))
MORE = "http://www.w3.org/2001/04/xmldsig-more#"
for name, body in (("derived_concat.xml", concat),
                   ("derived_pbkdf2.xml", pbkdf2(1000, 32, MORE + "hmac-sha256")),
                   ("derived_pbkdf2_sha1.xml", pbkdf2(7, 20, "http://www.w3.org/2000/09/xmldsig#hmac-sha1")),
                   ("derived_pbkdf2_huge.xml", pbkdf2(2147483647, 32, MORE + "hmac-sha256"))):
    with open(name, "w") as f:
        f.write(SIG % (DS, body))
