// ovik-probe commands of the public-key layer (key material and operation
// objects made by the factory):
//   pk sign ALG KEYFILE FILE [--pass P] [--hash H] [--scheme pkcs1|pss]     signature to stdout
//   pk verify ALG PUBFILE FILE SIG [--hash H] [--scheme pkcs1|pss]          valid / invalid
//   pk derive ALG KEYFILE PEERPUBFILE [--pass P]                             shared secret in hex
// ALG of sign/verify: rsa, dsa and ec (DER signatures), eddsa (pure Ed25519 or
// Ed448 by the key; --hash is not used); of derive: ecdh, dh, x25519, x448.
// Keys in any form the key material reads (PKCS#1, PKCS#8 plain or encrypted,
// SubjectPublicKeyInfo, DER or PEM); dh, x25519 and x448 keys as openssl
// writes them (PKCS#8 and SubjectPublicKeyInfo, DER or PEM). The dh secret
// is printed without leading zero bytes, as openssl prints it. H: sha1,
// sha224, sha256 (default), sha384, sha512. PSS uses MGF1 with H and a salt
// of H's size.
#include <cstdio>
#include <map>

#include "asn1/oid_tables.h"
#include "crypto/keyfile/der_reader.h"
#include "crypto/keyfile/pem.h"
#include "crypto/keyfile/pkcs8.h"
#include "crypto/pubkey/curve25519.h"
#include "crypto/pubkey/dh_key_material.h"
#include "crypto/pubkey/dsa_key_material.h"
#include "crypto/pubkey/ed448.h"
#include "crypto/pubkey/ec_key_material.h"
#include "crypto/pubkey/ec_public_key_crypto.h"
#include "crypto/pubkey/eddsa_key_material.h"
#include "crypto/pubkey/public_key_factory.h"
#include "crypto/pubkey/rsa_public_key_crypto.h"
#include "probe.h"

namespace {

using namespace ovik;
using ovik::probe::Args;

const char* const kPkUsage =
    "pk sign ALG KEYFILE FILE [--pass P] [--hash H] [--scheme pkcs1|pss] | "
    "pk verify ALG PUBFILE FILE SIG [--hash H] [--scheme pkcs1|pss] | "
    "pk derive ALG KEYFILE PEERPUBFILE [--pass P]";

struct TPkOptions {
  std::string Pass;
  int32_t Hash = SB_ALGORITHM_DGST_SHA256;
  int32_t HashSize = 32;
  bool PSS = false;
};

// Options after the Fixed positional arguments; false on anything unknown.
bool ParseOptions(const Args& a, size_t Fixed, bool AllowPass, TPkOptions& o) {
  static const std::map<std::string, std::pair<int32_t, int32_t>> hashes = {
      {"sha1", {SB_ALGORITHM_DGST_SHA1, 20}},     {"sha224", {SB_ALGORITHM_DGST_SHA224, 28}},
      {"sha256", {SB_ALGORITHM_DGST_SHA256, 32}}, {"sha384", {SB_ALGORITHM_DGST_SHA384, 48}},
      {"sha512", {SB_ALGORITHM_DGST_SHA512, 64}}};
  if (a.size() < Fixed) return false;
  for (size_t i = Fixed; i < a.size(); i += 2) {
    if (i + 1 >= a.size()) return false;
    const std::string& k = a[i];
    const std::string& v = a[i + 1];
    if (k == "--pass" && AllowPass) {
      o.Pass = v;
    } else if (k == "--hash" && hashes.count(v)) {
      o.Hash = hashes.at(v).first;
      o.HashSize = hashes.at(v).second;
    } else if (k == "--scheme" && (v == "pkcs1" || v == "pss")) {
      o.PSS = v == "pss";
    } else {
      return false;
    }
  }
  return true;
}

// The operation object of ALG with the key loaded from KeyFile.
struct TPkSetup {
  std::unique_ptr<TElPublicKeyMaterial> Key;
  std::unique_ptr<TElPublicKeyCrypto> Crypto;
};

// The key algorithm of ALG; 0 when unknown.
int32_t KeyAlgorithm(const std::string& Alg) {
  if (Alg == "rsa") return SB_ALGORITHM_PK_RSA;
  if (Alg == "ec" || Alg == "ecdh") return SB_ALGORITHM_PK_EC;
  if (Alg == "eddsa") return SB_ALGORITHM_PK_EDDSA;
  if (Alg == "dsa") return SB_ALGORITHM_PK_DSA;
  return 0;
}

std::unique_ptr<TElPublicKeyMaterial> LoadKey(const std::string& Alg, const std::string& KeyFile,
                                              const std::string& Pass) {
  const int32_t alg = KeyAlgorithm(Alg);
  if (!alg) {
    std::fprintf(stderr, "unknown algorithm %s\n", Alg.c_str());
    return nullptr;
  }
  TElPublicKeyCryptoFactory factory;
  ByteArray data = probe::ReadFileArg(KeyFile);
  auto key = factory.LoadKeyMaterialByAlgorithm(alg, 0, data.data(), int32_t(data.size()), Pass);
  if (!key) std::fprintf(stderr, "cannot read the key in %s\n", KeyFile.c_str());
  return key;
}

bool Setup(const std::string& Alg, const std::string& KeyFile, const TPkOptions& o, TPkSetup& s) {
  if (Alg != "rsa" && Alg != "ec" && Alg != "eddsa" && Alg != "dsa") {
    std::fprintf(stderr, "unknown algorithm %s\n", Alg.c_str());
    return false;
  }
  s.Key = LoadKey(Alg, KeyFile, o.Pass);
  if (!s.Key) return false;
  if (Alg == "dsa") {
    // A DSA key signs with the digest it carries.
    auto* key = static_cast<TElDSAKeyMaterial*>(s.Key.get());
    key->SetHashAlgorithm(o.Hash);
    s.Crypto = std::make_unique<TElDSAPublicKeyCrypto>();
    s.Crypto->SetKeyMaterial(key);
    s.Crypto->SetHashAlgorithm(o.Hash);
    return true;
  }
  if (Alg == "eddsa") {
    s.Crypto = std::make_unique<TElEdDSAPublicKeyCrypto>();
    s.Crypto->SetKeyMaterial(s.Key.get());
    return true;
  }
  if (Alg == "ec") {
    s.Crypto = TElECDSAPublicKeyCrypto::CreateFromOID(StrToOID("1.2.840.10045.4.1"), nullptr);
    s.Crypto->SetKeyMaterial(s.Key.get());
    s.Crypto->SetHashAlgorithm(o.Hash);
    return true;
  }
  TElPublicKeyCryptoFactory factory;
  // 11 is RSASSA-PSS, 0x7401 plain RSA with PKCS#1 v1.5 signatures.
  s.Crypto = factory.CreateInstanceByAlgorithm(o.PSS ? 11 : SB_ALGORITHM_PK_RSA);
  s.Crypto->SetKeyMaterial(s.Key.get());
  s.Crypto->SetHashAlgorithm(o.Hash);
  if (o.PSS) {
    auto* rsa = static_cast<TElRSAPublicKeyCrypto*>(s.Crypto.get());
    rsa->SetSaltSize(o.HashSize);
    rsa->SetMGFAlgorithm(0x201);
  }
  return true;
}

int PkSign(const Args& a) {
  TPkOptions o;
  if (!ParseOptions(a, 4, true, o)) return probe::Usage(kPkUsage);
  TPkSetup s;
  if (!Setup(a[1], a[2], o, s)) return 2;
  probe::WriteStdout(s.Crypto->SignDetachedBytes(probe::ReadFileArg(a[3])));
  return 0;
}

int PkVerify(const Args& a) {
  TPkOptions o;
  if (!ParseOptions(a, 5, false, o)) return probe::Usage(kPkUsage);
  TPkSetup s;
  if (!Setup(a[1], a[2], o, s)) return 2;
  ByteArray data = probe::ReadFileArg(a[3]);
  ByteArray sig = probe::ReadFileArg(a[4]);
  int32_t r = 1;
  try {
    r = s.Crypto->VerifyDetached(data.data(), int32_t(data.size()), sig.data(), int32_t(sig.size()));
  } catch (const Exception& e) {
    // The provider raises for a value that does not open under the key
    // (another key's signature, bad padding): still a verdict.
    std::fprintf(stderr, "ovik-probe: %s\n", e.what());
  }
  probe::PrintLine(r == 0 ? "valid" : "invalid");
  return r == 0 ? 0 : 1;
}

void PrintHex(ByteSpan Bytes) {
  std::string hex;
  static const char* digits = "0123456789abcdef";
  for (uint8_t b : Bytes) {
    hex.push_back(digits[b >> 4]);
    hex.push_back(digits[b & 15]);
  }
  probe::PrintLine(hex);
}

// The algorithm OID, its parameters and the private key octets of a PKCS#8 key.
struct TP8Key {
  ByteArray OID, Params;
  SecureBytes Key;
};

bool ReadPKCS8(const std::string& File, const std::string& Pass, TP8Key& Out) {
  ByteArray data = probe::ReadFileArg(File);
  TElPKCS8PrivateKey p8;
  if (p8.LoadFromBytes(data, Pass) != 0) return false;
  Out.OID = p8.GetKeyAlgorithm();
  Out.Params = p8.GetKeyAlgorithmParams();
  Out.Key = p8.GetKeyMaterial();
  return true;
}

// The algorithm OID, its parameters (whole encoding) and the key bits of a
// SubjectPublicKeyInfo, DER or PEM.
bool ReadSPKI(const std::string& File, ByteArray& OID, ByteArray& Params, ByteArray& Key) {
  using keyfile::DERElement;
  using keyfile::DERReader;
  ByteArray data = probe::ReadFileArg(File);
  SecureBytes der(data.begin(), data.end());
  if (TElPublicKeyMaterial::IsPEM(data.data(), int32_t(data.size()))) {
    std::string header;
    if (PEMDecodeBytes(data, "", der, header) != 0) return false;
  }
  DERElement spki, alg, bits, oid, params;
  if (!keyfile::DERReadSingle(ByteSpan(der.data(), der.size()), 0x30, spki)) return false;
  DERReader r(spki.Content);
  if (!r.Expect(0x30, alg) || !r.Expect(0x03, bits) || !r.AtEnd() || bits.Content.empty() || bits.Content[0] != 0)
    return false;
  DERReader ar(alg.Content);
  if (!ar.Expect(0x06, oid)) return false;
  if (!ar.AtEnd() && (!ar.Next(params) || !ar.AtEnd())) return false;
  OID = ToByteArray(oid.Content);
  Params = ToByteArray(params.Encoding);
  Key = ToByteArray(bits.Content.subspan(1));
  return true;
}

// P and G from DH domain parameters: PKCS#3 { p, g, ... } or X9.42 { p, g, q, ... }.
bool ReadDHGroup(ByteSpan Params, ByteArray& P, ByteArray& G) {
  using keyfile::DERElement;
  DERElement seq, p, g;
  if (!keyfile::DERReadSingle(Params, 0x30, seq)) return false;
  keyfile::DERReader r(seq.Content);
  return r.Expect(0x02, p) && r.Expect(0x02, g) && keyfile::DERReadUnsignedInteger(p.Content, P) &&
         keyfile::DERReadUnsignedInteger(g.Content, G);
}

bool IsDHOID(ByteSpan OID) {
  const ByteArray o = ToByteArray(OID);
  return o == StrToOID("1.2.840.113549.1.3.1") || o == StrToOID("1.2.840.10046.2.1");
}

// Finite-field DH through the key material and the factory's DH operation.
int DeriveDH(const std::string& KeyFile, const std::string& PeerFile, const std::string& Pass) {
  TP8Key own;
  ByteArray oid, params, bits, p, g, peerP, peerG, x, y;
  keyfile::DERElement xe, ye;
  if (!ReadPKCS8(KeyFile, Pass, own) || !IsDHOID(own.OID) || !ReadDHGroup(own.Params, p, g) ||
      !keyfile::DERReadSingle(ByteSpan(own.Key.data(), own.Key.size()), 0x02, xe) ||
      !keyfile::DERReadUnsignedInteger(xe.Content, x)) {
    std::fprintf(stderr, "cannot read the DH key in %s\n", KeyFile.c_str());
    return 2;
  }
  if (!ReadSPKI(PeerFile, oid, params, bits) || !IsDHOID(oid) || !ReadDHGroup(params, peerP, peerG) ||
      !keyfile::DERReadSingle(bits, 0x02, ye) || !keyfile::DERReadUnsignedInteger(ye.Content, y)) {
    std::fprintf(stderr, "cannot read the DH public key in %s\n", PeerFile.c_str());
    return 2;
  }
  if (p != peerP || g != peerG) {
    std::fprintf(stderr, "the keys are of different groups\n");
    return 1;
  }
  TElPublicKeyCryptoFactory factory;
  auto key = factory.CreateKeyMaterial(SB_ALGORITHM_PK_DH);
  auto* dh = static_cast<TElDHKeyMaterial*>(key.get());
  dh->LoadPeerKey(p, g, y);
  dh->LoadSecret(x.data(), int32_t(x.size()));
  SecureZero(x.data(), x.size());
  auto crypto = factory.CreateInstanceByAlgorithm(SB_ALGORITHM_PK_DH);
  crypto->SetKeyMaterial(dh);
  SecureBytes secret = crypto->DecryptBytes({});
  size_t skip = 0;
  while (skip + 1 < secret.size() && secret[skip] == 0) ++skip;
  PrintHex(ByteSpan(secret.data() + skip, secret.size() - skip));
  return 0;
}

// X25519 or X448 on the scalar of the own PKCS#8 key and the peer's u.
int DeriveMontgomery(bool Is448, const std::string& KeyFile, const std::string& PeerFile, const std::string& Pass) {
  const ByteArray curveOID = StrToOID(Is448 ? "1.3.101.111" : "1.3.101.110");
  const size_t len = Is448 ? 56 : 32;
  TP8Key own;
  keyfile::DERElement k;
  if (!ReadPKCS8(KeyFile, Pass, own) || own.OID != curveOID || !own.Params.empty() ||
      !keyfile::DERReadSingle(ByteSpan(own.Key.data(), own.Key.size()), 0x04, k) || k.Content.size() != len) {
    std::fprintf(stderr, "cannot read the key in %s\n", KeyFile.c_str());
    return 2;
  }
  ByteArray oid, params, u;
  if (!ReadSPKI(PeerFile, oid, params, u) || oid != curveOID || !params.empty() || u.size() != len) {
    std::fprintf(stderr, "cannot read the public key in %s\n", PeerFile.c_str());
    return 2;
  }
  ByteArray scalar = ToByteArray(k.Content), out(len);
  struct Wipe {
    ByteArray& v;
    ~Wipe() { SecureZero(v.data(), v.size()); }
  } wipeScalar{scalar}, wipeOut{out};
  if (Is448) X448(scalar, u, out);
  else X25519(scalar, u, out);
  PrintHex(out);
  return 0;
}

int PkDerive(const Args& a) {
  TPkOptions o;
  if (!ParseOptions(a, 4, true, o)) return probe::Usage(kPkUsage);
  if (a[1] == "dh") return DeriveDH(a[2], a[3], o.Pass);
  if (a[1] == "x25519" || a[1] == "x448") return DeriveMontgomery(a[1] == "x448", a[2], a[3], o.Pass);
  if (a[1] != "ecdh") {
    std::fprintf(stderr, "unknown algorithm %s\n", a[1].c_str());
    return 2;
  }
  auto key = LoadKey(a[1], a[2], o.Pass);
  if (!key) return 2;
  // The peer's key is read on the own curve: a SubjectPublicKeyInfo or a bare point.
  auto* own = static_cast<TElECKeyMaterial*>(key.get());
  TElECKeyMaterial peer;
  peer.SetCurveOID(own->GetCurveOID());
  ByteArray peerData = probe::ReadFileArg(a[3]);
  peer.LoadPublic(peerData.data(), int32_t(peerData.size()));
  ByteArray point = peer.GetQ();
  if (point.empty()) {
    std::fprintf(stderr, "no usable public point in %s\n", a[3].c_str());
    return 1;
  }
  TElECDHPublicKeyCrypto ecdh;
  ecdh.SetKeyMaterial(key.get());
  SecureBytes secret = ecdh.DecryptBytes(point);
  PrintHex(secret);
  return 0;
}

int Pk(const Args& a) {
  if (!a.empty() && a[0] == "derive") return PkDerive(a);
  if (!a.empty() && a[0] == "sign") return PkSign(a);
  if (!a.empty() && a[0] == "verify") return PkVerify(a);
  return probe::Usage(kPkUsage);
}

ovik::probe::ProbeCommand gPk("pk", kPkUsage, Pk);

}  // namespace
