// ovik-probe commands of the key-file codecs:
//   kdf pbkdf2|pkcs12 HASH PASSHEX SALTHEX ITER LEN [--id 1|2|3]
//       the derived bytes in hex; for pkcs12 PASSHEX is the password as given
//       to the derivation (a BMPString with its terminator, as openssl takes it)
//   key decode FILE [--pass P]
//       reads a private key (PKCS#8 plain or encrypted, DER or PEM; PEM
//       "RSA/DSA/EC PRIVATE KEY" with or without DEK-Info; a CryptoAPI
//       RSA2 or DSS2 private-key blob) and prints two lines: the algorithm
//       (rsa, dsa, ec) and the SubjectPublicKeyInfo DER in lower-case hex.
//       A failure prints "error CODE" on stderr and exits 1.
//   key encode FILE --to pkcs8|pkcs8-enc|pem-dek [--cipher aes256|des3]
//                   [--prf sha256|sha1] [--pass P]
//       writes the key (read as above, --pass opening it where needed) as a
//       PEM PKCS#8 key, an encrypted PKCS#8 key (PBES2) or a PEM block of the
//       traditional form under DEK-Info; the defaults are aes256 and sha256.
#include <cstdio>
#include <map>
#include <string>

#include "asn1/oid_tables.h"
#include "crypto/dsa/dsa.h"
#include "crypto/keyfile/der_reader.h"
#include "crypto/keyfile/ms_key_blob.h"
#include "crypto/keyfile/password_kdf.h"
#include "crypto/keyfile/pem.h"
#include "crypto/keyfile/pkcs8.h"
#include "crypto/pubkey/ec_domain.h"
#include "crypto/pubkey/ec_engine.h"
#include "crypto/rsa/rsa_der.h"
#include "crypto/rsa/rsa_keys.h"
#include "probe.h"
#include "rtl/text.h"

namespace {

using namespace ovik;
using ovik::probe::Args;

// Maps a hash name to the numeric algorithm id the crypto code takes, so "sha256" gives 0x7104.
// Names must match exactly, in lower case. An unknown name gives 0x7FFF, which RunKdf tests for
// and turns into the usage text.
int32_t HashByName(const std::string& n) {
  static const std::map<std::string, int32_t> kHashes = {
      {"md5", 0x7102},      {"sha1", 0x7101},     {"sha224", 0x7107},   {"sha256", 0x7104},
      {"sha384", 0x7105},   {"sha512", 0x7106},   {"sha3-224", 0x710F}, {"sha3-256", 0x7112},
      {"sha3-384", 0x7110}, {"sha3-512", 0x7111},
  };
  auto it = kHashes.find(n);
  return it == kHashes.end() ? 0x7FFF : it->second;
}

const char* kKdfUsage = "kdf pbkdf2|pkcs12 HASH PASSHEX SALTHEX ITER LEN [--id 1|2|3]";

int RunKdf(const Args& a) {
  // Six arguments are the plain form; eight means that --id and its number follow. Seven is
  // refused here, so the reads of a[6] and a[7] below need no bounds check of their own.
  if (a.size() != 6 && a.size() != 8) return probe::Usage(kKdfUsage);
  int32_t hash = HashByName(a[1]);
  int32_t iter = 0, len = 0, id = 1;
  ByteArray pass, salt;
  // The password and salt are hex, so any bytes can be given, zeros included. A length below 1 is
  // refused before any derivation starts.
  if (hash == 0x7FFF || !TryHexToBinary(a[2], pass) || !TryHexToBinary(a[3], salt) ||
      !TryStrToInt(a[4], iter) || !TryStrToInt(a[5], len) || len < 1)
    return probe::Usage(kKdfUsage);
  // id selects the PKCS#12 purpose: 1 for key material, 2 for an IV, 3 for a MAC key. It stays 1
  // without --id. With pbkdf2 it is still parsed and range-checked, but has no effect on the
  // result.
  if (a.size() == 8 && (a[6] != "--id" || !TryStrToInt(a[7], id) || id < 1 || id > 3))
    return probe::Usage(kKdfUsage);
  SecureBytes out;
  if (a[0] == "pbkdf2") {
    // PBKDF2 is built on a MAC, so the hash id is first turned into the id of its MAC algorithm.
    // The PKCS#12 derivation below takes the hash id as it is.
    out = PBKDF2(GetMACAlgorithmByHashAlgorithm(hash), pass, salt, iter, len);
  } else if (a[0] == "pkcs12") {
    out = PKCS12DeriveKey(uint8_t(id), hash, pass, salt, iter, len);
  } else {
    return probe::Usage(kKdfUsage);
  }
  probe::PrintLine(BinaryToHexLower(out));
  return 0;
}

ovik::probe::ProbeCommand kdfCmd("kdf", kKdfUsage, RunKdf);

// --- key decode / encode ---------------------------------------------------

using keyfile::DERElement;
using keyfile::DERReader;
using rsa_der::Seq;
using rsa_der::Tlv;

const char* kKeyUsage =
    "key decode FILE [--pass P] | key encode FILE --to pkcs8|pkcs8-enc|pem-dek [--cipher aes256|des3] "
    "[--prf sha256|sha1] [--pass P]";
const char* kRSAOID = "1.2.840.113549.1.1.1";
const char* kDSAOID = "1.2.840.10040.4.1";
const char* kECOID = "1.2.840.10045.2.1";

// Thrown by the helpers below and caught in RunKey, which prints the code and exits with 1. The
// code may come from the PEM decoder or from the PKCS#8 classes; both kinds travel through this
// one type.
struct KeyError {
  int32_t Code;
};

// A private key in its traditional form (PKCS#1, SEQUENCE { 0, p, q, g, y,
// x }, or SEC 1 with its curve) with what the other forms need.
struct ProbeKey {
  std::string Kind;  // rsa, dsa, ec
  SecureBytes Traditional;
  // Only the content bytes of the OID, without tag and length. Code that writes it wraps it again
  // with Tlv(0x06, ...).
  ByteArray CurveOID;  // ec
};

// A DER SEQUENCE of INTEGERs in the order given. {p, q, g} gives the DSA algorithm parameters, and
// {0, p, q, g, y, x} gives the traditional DSA private key.
ByteArray Integers(std::initializer_list<ByteSpan> Values) {
  ByteArray body;
  for (ByteSpan v : Values) {
    ByteArray i = rsa_der::MinUInt(v);
    body.insert(body.end(), i.begin(), i.end());
  }
  return Tlv(0x30, body);
}

// The order of the fields matters: DecodeDSA fills the struct by position, from sizes that arrive
// as p, q, g, y, x.
struct DSAValues {
  ByteArray P, Q, G, Y, X;
};
DSAValues DecodeDSA(ByteSpan Der) {
  int32_t s[5] = {};
  // The first call passes null buffers and only collects the five sizes. Its result is ignored; a
  // size of p that is still zero shows that nothing could be read. The second call then fills
  // buffers of exactly these sizes.
  DSADecodePrivateKey(Der.data(), int32_t(Der.size()), nullptr, s[0], nullptr, s[1], nullptr, s[2], nullptr, s[3],
                      nullptr, s[4]);
  if (!s[0]) throw KeyError{SB_PKCS8_ERROR_INVALID_FORMAT};
  DSAValues v{ByteArray(size_t(s[0])), ByteArray(size_t(s[1])), ByteArray(size_t(s[2])), ByteArray(size_t(s[3])),
              ByteArray(size_t(s[4]))};
  if (!DSADecodePrivateKey(Der.data(), int32_t(Der.size()), v.P.data(), s[0], v.Q.data(), s[1], v.G.data(), s[2],
                           v.Y.data(), s[3], v.X.data(), s[4]))
    throw KeyError{SB_PKCS8_ERROR_INVALID_FORMAT};
  return v;
}

// SEC 1 ECPrivateKey parts: d, the curve OID ([0], may be absent) and the
// public point ([1], may be absent).
void DecodeEC(ByteSpan Der, ByteArray& D, ByteArray& Curve, ByteArray& Point) {
  DERElement seq, ver, d, e;
  // The fields are read strictly in order: version, private value, then the optional [0] and [1].
  // Curve and Point are left untouched when their field is absent, so callers pass empty arrays
  // and test for empty afterwards.
  if (!keyfile::DERReadSingle(Der, 0x30, seq)) throw KeyError{SB_PKCS8_ERROR_INVALID_FORMAT};
  DERReader r(seq.Content);
  if (!r.Expect(0x02, ver) || !r.Expect(0x04, d)) throw KeyError{SB_PKCS8_ERROR_INVALID_FORMAT};
  D = ToByteArray(d.Content);
  // An absent optional field is no error. The code relies on a failed Expect leaving the reader
  // where it was, so that [1] is still found when [0] is missing.
  if (r.Expect(0xA0, e)) {
    DERElement oid;
    // Only a curve named by its OID is accepted; curve parameters written out in full fail here as
    // an invalid format.
    if (!keyfile::DERReadSingle(e.Content, 0x06, oid)) throw KeyError{SB_PKCS8_ERROR_INVALID_FORMAT};
    Curve = ToByteArray(oid.Content);
  }
  if (r.Expect(0xA1, e)) {
    DERElement bits;
    // The first byte of a BIT STRING counts its unused bits and must be 0 for a point made of
    // whole bytes. At least one more byte must follow. The content 00 04 X Y thus yields the point
    // 04 X Y.
    if (!keyfile::DERReadSingle(e.Content, 0x03, bits) || bits.Content.size() < 2 || bits.Content[0] != 0)
      throw KeyError{SB_PKCS8_ERROR_INVALID_FORMAT};
    Point = ToByteArray(bits.Content.subspan(1));
  }
}

// The public point k * G of a named curve, uncompressed.
ByteArray ECPublicPoint(ByteSpan Curve, ByteSpan D) {
  TElECDomainParameters dp;
  // The curve is looked up by its OID. One that is not known leaves the parameters invalid, which
  // is reported as an unsupported algorithm rather than as a damaged key.
  dp.SetCurve(GetCurveByOID(Curve));
  if (!dp.IsValid()) throw KeyError{SB_PKCS8_ERROR_UNSUPPORTED_ALGORITHM};
  TElECCurveContext ctx(dp.GetFieldType() == SB_EC_FLD_TYPE_F2MP, dp.GetP(), dp.GetA(), dp.GetB());
  ByteArray x, y;
  if (!ctx.BaseMult(dp.GetX(), dp.GetY(), D, dp.GetSubgroupBits(), x, y)) throw KeyError{SB_PKCS8_ERROR_INVALID_FORMAT};
  // The leading 0x04 marks an uncompressed point, with x and y following in full. Two coordinates
  // of 32 bytes give a point of 65 bytes.
  ByteArray point{0x04};
  point.insert(point.end(), x.begin(), x.end());
  point.insert(point.end(), y.begin(), y.end());
  return point;
}

// Brings a loaded PKCS#8 key into the traditional form, so that the rest of the program handles
// one shape per algorithm. RSA material already is a PKCS#1 key and is copied. DSA and EC keep
// part of the key in the algorithm parameters, so their structures are built anew.
ProbeKey FromPKCS8(TElPKCS8PrivateKey& K) {
  ProbeKey k;
  std::string oid = OIDToStr(K.GetKeyAlgorithm());
  if (oid == kRSAOID) {
    k.Kind = "rsa";
    k.Traditional = K.GetKeyMaterial();
  } else if (oid == kDSAOID) {
    k.Kind = "dsa";
    // In PKCS#8 the DSA key material is x alone, while p, q and g sit in the algorithm identifier.
    // The whole key info is therefore decoded, not just the material.
    DSAValues v = DecodeDSA(K.GetKeyInfo().SaveToBytes());
    ByteArray der = Integers({ByteArray{0}, v.P, v.Q, v.G, v.Y, v.X});
    k.Traditional.assign(der.begin(), der.end());
  } else if (oid == kECOID) {
    k.Kind = "ec";
    DERElement curve;
    if (!keyfile::DERReadSingle(K.GetKeyAlgorithmParams(), 0x06, curve)) throw KeyError{SB_PKCS8_ERROR_UNSUPPORTED_ALGORITHM};
    k.CurveOID = ToByteArray(curve.Content);
    ByteArray d, c, point;
    DecodeEC(K.GetKeyMaterial(), d, c, point);
    // The public point is optional inside the EC key. It is computed from the private value when
    // absent, so the rebuilt structure has it in either case.
    if (point.empty()) point = ECPublicPoint(k.CurveOID, d);
    // Writes SEC 1 with version 1, d, the curve under [0] and the point under [1]. The curve comes
    // from the PKCS#8 parameters; one found inside the key material is read into c and not used.
    // The zero byte before the point is the unused-bits count of the BIT STRING.
    ByteArray der = Seq({ByteArray{0x02, 0x01, 0x01}, Tlv(0x04, d), Tlv(0xA0, Tlv(0x06, k.CurveOID)),
                         Tlv(0xA1, Tlv(0x03, [&] { ByteArray b{0}; b.insert(b.end(), point.begin(), point.end()); return b; }()))});
    k.Traditional.assign(der.begin(), der.end());
  } else {
    throw KeyError{SB_PKCS8_ERROR_UNSUPPORTED_ALGORITHM};
  }
  return k;
}

// The label alone decides the algorithm. RSA and DSA bytes are kept unparsed, so a malformed key
// of these kinds shows only when a later step decodes it. An EC key is parsed at once because its
// curve OID is needed.
ProbeKey FromTraditional(const std::string& Label, SecureBytes Der) {
  ProbeKey k;
  k.Traditional = std::move(Der);
  if (Label == "RSA PRIVATE KEY") {
    k.Kind = "rsa";
  } else if (Label == "DSA PRIVATE KEY") {
    k.Kind = "dsa";
  } else if (Label == "EC PRIVATE KEY") {
    k.Kind = "ec";
    ByteArray d, point;
    DecodeEC(k.Traditional, d, k.CurveOID, point);
    // Without the curve, neither the public key info nor the PKCS#8 parameters could be written.
    if (k.CurveOID.empty()) throw KeyError{SB_PKCS8_ERROR_UNSUPPORTED_ALGORITHM};
  } else {
    throw KeyError{SB_PKCS8_ERROR_UNSUPPORTED_ALGORITHM};
  }
  return k;
}

// Tries the formats in turn: key blob, traditional PEM, then PKCS#8. The order lets each test rule
// itself out cheaply before the next one sees the same data.
ProbeKey ReadKey(ByteSpan Data, const std::string& Password) {
  SecureBytes blobKey;
  int32_t blobType = 0;
  // A CryptoAPI private-key blob starts with the byte 7, while PEM text starts with a dash and a
  // DER key with 0x30. If the blob decoder refuses the data, the other formats are still tried.
  if (!Data.empty() && Data[0] == 7 && BlobToKeyBytes(Data, blobKey, blobType) == 0) {
    // The blob header holds the algorithm id in bytes 4 to 7, little-endian. It tells DSS from
    // RSA; any other value is labelled RSA.
    uint32_t alg = Data.size() >= 8 ? LoadLE32(Data.data() + 4) : 0;
    return FromTraditional(alg == CALG_DSS_SIGN ? "DSA PRIVATE KEY" : "RSA PRIVATE KEY", std::move(blobKey));
  }
  SecureBytes decoded;
  std::string label;
  int32_t pem = PEMDecodeBytes(Data, Password, decoded, label);
  // An invalid format here only means that the data is not PEM, so it may still be DER. Any other
  // code, such as one for a failed decryption, is final.
  if (pem != 0 && pem != PEM_DECODE_RESULT_INVALID_FORMAT) throw KeyError{pem};
  if (pem == 0 && label != "PRIVATE KEY" && label != "ENCRYPTED PRIVATE KEY")
    return FromTraditional(label, std::move(decoded));
  TElPKCS8PrivateKey k;
  // PKCS#8 is loaded from the original data, not from the decoded bytes, because the class opens
  // PEM, DER and encrypted keys itself with the password.
  if (int32_t r = k.LoadFromBytes(Data, Password)) throw KeyError{r};
  return FromPKCS8(k);
}

// Builds the SubjectPublicKeyInfo: an algorithm identifier followed by a BIT STRING. RSA leaves
// the whole encoding to the library; DSA and EC are put together here.
ByteArray PublicKeyInfo(const ProbeKey& K) {
  if (K.Kind == "rsa") {
    TRSAKeyComponents c;
    if (!RSADecodePrivateKeyComponents(K.Traditional, c)) throw KeyError{SB_PKCS8_ERROR_INVALID_FORMAT};
    return RSAEncodePublicKeyBytes(c.N, c.E, false);
  }
  // The initial zero byte is the unused-bits count of the BIT STRING; the public key is appended
  // after it.
  ByteArray alg, point{0};
  if (K.Kind == "dsa") {
    DSAValues v = DecodeDSA(K.Traditional);
    alg = Seq({Tlv(0x06, StrToOID(kDSAOID)), Integers({v.P, v.Q, v.G})});
    // A DSA public key is itself an INTEGER element inside the BIT STRING, while an EC point goes
    // in as raw bytes.
    ByteArray y = rsa_der::MinUInt(v.Y);
    point.insert(point.end(), y.begin(), y.end());
  } else {
    ByteArray d, c, p;
    DecodeEC(K.Traditional, d, c, p);
    if (p.empty()) p = ECPublicPoint(K.CurveOID, d);
    alg = Seq({Tlv(0x06, StrToOID(kECOID)), Tlv(0x06, K.CurveOID)});
    point.insert(point.end(), p.begin(), p.end());
  }
  return Seq({alg, Tlv(0x03, point)});
}

// PKCS#8 fields of a key.
void ToPKCS8(const ProbeKey& K, TElPKCS8PrivateKey& Out) {
  if (K.Kind == "rsa") {
    Out.SetKeyAlgorithm(StrToOID(kRSAOID));
    Out.SetKeyMaterial(K.Traditional);
  } else if (K.Kind == "dsa") {
    // The reverse of FromPKCS8: p, q and g go to the parameters and only x becomes the key
    // material. y is not stored, since it follows from the other values.
    DSAValues v = DecodeDSA(K.Traditional);
    Out.SetKeyAlgorithm(StrToOID(kDSAOID));
    Out.SetKeyAlgorithmParams(Integers({v.P, v.Q, v.G}));
    Out.SetKeyMaterial(rsa_der::MinUInt(v.X));
  } else {
    Out.SetKeyAlgorithm(StrToOID(kECOID));
    Out.SetKeyAlgorithmParams(Tlv(0x06, K.CurveOID));
    Out.SetKeyMaterial(K.Traditional);
  }
}

int RunKey(const Args& a) {
  if (a.size() < 2 || (a[0] != "decode" && a[0] != "encode")) return probe::Usage(kKeyUsage);
  std::string pass, to, cipher = "aes256", prf = "sha256";
  // Options come in pairs after the file name, so a trailing option without a value ends in the
  // usage text. --to, --cipher and --prf are accepted for encode only.
  for (size_t i = 2; i < a.size(); i += 2) {
    if (i + 1 >= a.size()) return probe::Usage(kKeyUsage);
    if (a[i] == "--pass") pass = a[i + 1];
    else if (a[i] == "--to" && a[0] == "encode") to = a[i + 1];
    else if (a[i] == "--cipher" && a[0] == "encode") cipher = a[i + 1];
    else if (a[i] == "--prf" && a[0] == "encode") prf = a[i + 1];
    else return probe::Usage(kKeyUsage);
  }
  if ((cipher != "aes256" && cipher != "des3") || (prf != "sha256" && prf != "sha1")) return probe::Usage(kKeyUsage);
  if (a[0] == "encode" && to != "pkcs8" && to != "pkcs8-enc" && to != "pem-dek") return probe::Usage(kKeyUsage);
  // The encrypted outputs need a password. It is the same one that opens the input, so an
  // encrypted key is written again under its old password. For decode, to is still empty and this
  // test does not apply.
  if ((to == "pkcs8-enc" || to == "pem-dek") && pass.empty()) return probe::Usage(kKeyUsage);
  ByteArray data = probe::ReadFileArg(a[1]);
  try {
    ProbeKey key = ReadKey(data, pass);
    if (a[0] == "decode") {
      probe::PrintLine(key.Kind);
      probe::PrintLine(BinaryToHexLower(PublicKeyInfo(key)));
      return 0;
    }
    ByteArray out;
    if (to == "pem-dek") {
      std::string label = key.Kind == "rsa" ? "RSA PRIVATE KEY" : key.Kind == "dsa" ? "DSA PRIVATE KEY" : "EC PRIVATE KEY";
      out = PEMEncodeBytes(key.Traditional, label, cipher == "des3" ? 0x7003 : 0x7007, cmCBC, pass);
    } else {
      TElPKCS8PrivateKey k;
      ToPKCS8(key, k);
      k.SetSymmetricAlgorithm(cipher == "des3" ? 0x7003 : 0x7007);
      k.SetHashAlgorithm(prf == "sha1" ? 0x7101 : 0x7104);
      // The password reaches the writer only for pkcs8-enc. With plain pkcs8, --pass serves just
      // to open the input.
      if (int32_t r = k.SaveToBytes(to == "pkcs8" ? "" : pass, true, out)) throw KeyError{r};
    }
    // The encoded key is written byte for byte, while decode prints its results as text lines.
    probe::WriteStdout(out);
    return 0;
  } catch (const KeyError& e) {
    std::fprintf(stderr, "error %d\n", int(e.Code));
    return 1;
  }
}

ovik::probe::ProbeCommand keyCmd("key", kKeyUsage, RunKey);

}  // namespace
