// ovik-probe commands of the RSA, DSA and algorithm-identifier code:
//   rsa gen BITS OUT.der                                 PKCS#1 RSAPrivateKey DER
//   rsa sign pkcs1|pss HASH KEY.der FILE                 signature to stdout (PSS salt = digest size)
//   rsa verify pkcs1|pss HASH PUB.der FILE SIG           valid / invalid (PUB.der: SubjectPublicKeyInfo)
//   rsa decrypt pkcs1|oaep HASH KEY.der [--label HEX]    stdin to stdout
//   dsa gen PBITS QBITS OUT.der                          DSA private key DER (SEQUENCE { 0, p, q, g, y, x })
//   dsa sign HASH KEY.der FILE                           DER signature to stdout
//   dsa verify HASH PUB.der FILE SIG                     valid / invalid
//   algid FILE                                           the identifier and its parameters
#include <cstdio>
#include <fstream>

#include "asn1/oid_tables.h"
#include "crypto/algid/algorithm_identifier.h"
#include "crypto/dsa/dsa.h"
#include "crypto/rsa/rsa_der.h"
#include "crypto/rsa/rsa_digest.h"
#include "crypto/rsa/rsa_keys.h"
#include "crypto/rsa/rsa_prims.h"
#include "probe.h"

namespace {

using namespace ovik;
using ovik::probe::Args;

struct THashName {
  const char* Name;
  int32_t Id;
};
const THashName kHashes[] = {
    {"md2", SB_ALGORITHM_DGST_MD2},         {"md5", SB_ALGORITHM_DGST_MD5},
    {"sha1", SB_ALGORITHM_DGST_SHA1},       {"sha224", SB_ALGORITHM_DGST_SHA224},
    {"sha256", SB_ALGORITHM_DGST_SHA256},   {"sha384", SB_ALGORITHM_DGST_SHA384},
    {"sha512", SB_ALGORITHM_DGST_SHA512},   {"ripemd160", SB_ALGORITHM_DGST_RIPEMD160},
    {"sha3-224", SB_ALGORITHM_DGST_SHA3_224}, {"sha3-256", SB_ALGORITHM_DGST_SHA3_256},
    {"sha3-384", SB_ALGORITHM_DGST_SHA3_384}, {"sha3-512", SB_ALGORITHM_DGST_SHA3_512},
};

int32_t HashByName(const std::string& n) {
  for (const THashName& h : kHashes)
    if (n == h.Name) return h.Id;
  return SB_ALGORITHM_UNKNOWN;
}

std::string HashName(int32_t id) {
  for (const THashName& h : kHashes)
    if (h.Id == id) return h.Name;
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", unsigned(id));
  return buf;
}

bool WriteFile(const std::string& path, ByteSpan data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  return bool(f);
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 2;
}

// --- rsa -----------------------------------------------------------------------------

const char* const kRsaUsage =
    "rsa gen BITS OUT.der | rsa sign pkcs1|pss HASH KEY.der FILE | rsa verify pkcs1|pss HASH PUB.der FILE SIG | "
    "rsa decrypt pkcs1|oaep HASH KEY.der [--label HEX]";

int RsaGen(const Args& a) {
  if (a.size() != 3) return probe::Usage(kRsaUsage);
  int bits = std::atoi(a[1].c_str());
  if (bits < 512 || bits > 16384) return Fail("BITS must be 512 to 16384");
  ByteArray blob = RSAGenerateKeyBlob(bits);
  if (blob.empty()) return Fail("key generation failed");
  return WriteFile(a[2], blob) ? 0 : Fail("cannot write " + a[2]);
}

int RsaSign(const Args& a) {
  if (a.size() != 5 || (a[1] != "pkcs1" && a[1] != "pss")) return probe::Usage(kRsaUsage);
  int32_t hash = HashByName(a[2]);
  if (RSADigestSize(hash) < 0) return Fail("unknown hash " + a[2]);
  ByteArray key = probe::ReadFileArg(a[3]);
  ByteArray digest = RSAComputeDigest(hash, {probe::ReadFileArg(a[4])});
  ByteArray sig;
  if (a[1] == "pkcs1") {
    if (IsRefusedSignatureDigest(hash)) return Fail(a[2] + " is not accepted for new signatures");
    sig = RSASignDigestPKCS1(hash, digest, key);
  } else {
    int32_t size = 0;
    RSASignPSSWithPrivateKeyBlob(digest.data(), int32_t(digest.size()), hash, int32_t(digest.size()), key.data(),
                                 int32_t(key.size()), nullptr, size);
    sig.resize(size_t(size > 0 ? size : 0));
    if (size <= 0 || !RSASignPSSWithPrivateKeyBlob(digest.data(), int32_t(digest.size()), hash,
                                                   int32_t(digest.size()), key.data(), int32_t(key.size()),
                                                   sig.data(), size))
      sig.clear();
  }
  if (sig.empty()) return Fail("signing failed");
  probe::WriteStdout(sig);
  return 0;
}

int RsaVerify(const Args& a) {
  if (a.size() != 6 || (a[1] != "pkcs1" && a[1] != "pss")) return probe::Usage(kRsaUsage);
  int32_t hash = HashByName(a[2]);
  if (RSADigestSize(hash) < 0) return Fail("unknown hash " + a[2]);
  ByteArray n, e;
  if (!RSADecodePublicKeyComponents(probe::ReadFileArg(a[3]), n, e, false)) return Fail("not an RSA public key");
  ByteArray digest = RSAComputeDigest(hash, {probe::ReadFileArg(a[4])});
  ByteArray sig = probe::ReadFileArg(a[5]);
  bool ok;
  if (a[1] == "pkcs1") {
    bool weak = false;
    ok = RSAVerifyDigestPKCS1(hash, digest, n, e, sig, nullptr, &weak);
    if (ok && weak) std::fprintf(stderr, "warning: weak digest %s\n", a[2].c_str());
  } else {
    ok = RSAVerifyPSS(digest.data(), int32_t(digest.size()), hash, int32_t(digest.size()), n.data(),
                      int32_t(n.size()), e.data(), int32_t(e.size()), sig.data(), int32_t(sig.size()));
  }
  probe::PrintLine(ok ? "valid" : "invalid");
  return ok ? 0 : 1;
}

int RsaDecrypt(const Args& a) {
  if ((a.size() != 4 && a.size() != 6) || (a[1] != "pkcs1" && a[1] != "oaep")) return probe::Usage(kRsaUsage);
  ByteArray label;
  if (a.size() == 6 && (a[4] != "--label" || !TryHexToBinary(a[5], label))) return probe::Usage(kRsaUsage);
  int32_t hash = HashByName(a[2]);
  if (a[1] == "oaep" && RSADigestSize(hash) < 0) return Fail("unknown hash " + a[2]);
  ByteArray key = probe::ReadFileArg(a[3]);
  ByteArray in = probe::ReadAllStdin();
  ByteArray out(key.size());
  int32_t size = int32_t(out.size());
  bool ok = a[1] == "pkcs1"
                ? RSADecryptWithPrivateKeyBlob(in.data(), int32_t(in.size()), key.data(), int32_t(key.size()),
                                               out.data(), size)
                : RSADecryptOAEPWithPrivateKeyBlob(in.data(), int32_t(in.size()), key.data(), int32_t(key.size()),
                                                   label.data(), int32_t(label.size()), hash, out.data(), size);
  if (!ok) return Fail("decryption failed");
  out.resize(size_t(size));
  probe::WriteStdout(out);
  return 0;
}

ovik::probe::ProbeCommand cmdRsa("rsa", kRsaUsage, [](const Args& a) {
  if (a.empty()) return probe::Usage(kRsaUsage);
  if (a[0] == "gen") return RsaGen(a);
  if (a[0] == "sign") return RsaSign(a);
  if (a[0] == "verify") return RsaVerify(a);
  if (a[0] == "decrypt") return RsaDecrypt(a);
  return probe::Usage(kRsaUsage);
});

// --- dsa ------------------------------------------------------------------------------

const char* const kDsaUsage =
    "dsa gen PBITS QBITS OUT.der | dsa sign HASH KEY.der FILE | dsa verify HASH PUB.der FILE SIG";

struct TDsaKey {
  ByteArray P, Q, G, Y, X;
};

bool LoadDsaPrivate(const ByteArray& blob, TDsaKey& k) {
  int32_t s[5] = {0, 0, 0, 0, 0};
  DSADecodePrivateKey(blob.data(), int32_t(blob.size()), nullptr, s[0], nullptr, s[1], nullptr, s[2], nullptr, s[3],
                      nullptr, s[4]);
  if (s[0] == 0) return false;
  k.P.resize(size_t(s[0]));
  k.Q.resize(size_t(s[1]));
  k.G.resize(size_t(s[2]));
  k.Y.resize(size_t(s[3]));
  k.X.resize(size_t(s[4]));
  return DSADecodePrivateKey(blob.data(), int32_t(blob.size()), k.P.data(), s[0], k.Q.data(), s[1], k.G.data(), s[2],
                             k.Y.data(), s[3], k.X.data(), s[4]);
}

// SubjectPublicKeyInfo { { id-dsa, { p, q, g } }, BIT STRING { INTEGER y } }.
bool LoadDsaPublic(const ByteArray& spki, TDsaKey& k) {
  using namespace rsa_der;
  auto tree = Parse(spki);
  const TElASN1ConstrainedTag* seq = Constructed(tree.get(), 0, 0x30);
  const TElASN1ConstrainedTag* alg = Constructed(seq, 0, 0x30);
  const TElASN1SimpleTag* bits = Simple(seq, 1, 0x03);
  const TElASN1ConstrainedTag* params = Constructed(alg, 1, 0x30);
  if (!bits || !Simple(alg, 0, 0x06) || Simple(alg, 0, 0x06)->GetContent() != StrToOID("1.2.840.10040.4.1") ||
      !params || !Simple(params, 0, 0x02) || !Simple(params, 1, 0x02) || !Simple(params, 2, 0x02))
    return false;
  k.P = Simple(params, 0, 0x02)->GetContent();
  k.Q = Simple(params, 1, 0x02)->GetContent();
  k.G = Simple(params, 2, 0x02)->GetContent();
  ByteArray b = bits->GetContent();
  if (b.empty()) return false;
  auto yt = Parse(ByteSpan(b).subspan(1));
  if (!Simple(yt.get(), 0, 0x02)) return false;
  k.Y = Simple(yt.get(), 0, 0x02)->GetContent();
  return true;
}

int DsaGen(const Args& a) {
  if (a.size() != 4) return probe::Usage(kDsaUsage);
  int32_t pb = std::atoi(a[1].c_str()), qb = std::atoi(a[2].c_str());
  TDsaKey k;
  int32_t s[5] = {0, 0, 0, 0, 0};
  GenerateDSAKey(pb, qb, nullptr, s[0], nullptr, s[1], nullptr, s[2], nullptr, s[3], nullptr, s[4]);
  if (s[0] <= 0) return Fail("unsupported sizes");
  k.P.resize(size_t(s[0]));
  k.Q.resize(size_t(s[1]));
  k.G.resize(size_t(s[2]));
  k.Y.resize(size_t(s[3]));
  k.X.resize(size_t(s[4]));
  if (!GenerateDSAKey(pb, qb, k.P.data(), s[0], k.Q.data(), s[1], k.G.data(), s[2], k.Y.data(), s[3], k.X.data(),
                      s[4]))
    return Fail("unsupported sizes");
  int32_t bs = 0;
  DSAEncodePrivateKey(k.P.data(), s[0], k.Q.data(), s[1], k.G.data(), s[2], k.Y.data(), s[3], k.X.data(), s[4],
                      nullptr, bs);
  ByteArray blob(static_cast<size_t>(bs));
  DSAEncodePrivateKey(k.P.data(), s[0], k.Q.data(), s[1], k.G.data(), s[2], k.Y.data(), s[3], k.X.data(), s[4],
                      blob.data(), bs);
  return WriteFile(a[3], blob) ? 0 : Fail("cannot write " + a[3]);
}

int DsaSign(const Args& a) {
  if (a.size() != 4) return probe::Usage(kDsaUsage);
  int32_t hash = HashByName(a[1]);
  if (RSADigestSize(hash) < 0) return Fail("unknown hash " + a[1]);
  TDsaKey k;
  if (!LoadDsaPrivate(probe::ReadFileArg(a[2]), k)) return Fail("not a DSA private key");
  ByteArray digest = RSAComputeDigest(hash, {probe::ReadFileArg(a[3])});
  ByteArray r(k.Q.size()), s(k.Q.size());
  int32_t rs = int32_t(r.size()), ss = int32_t(s.size());
  if (!SignDSA(digest.data(), int32_t(digest.size()), k.P.data(), int32_t(k.P.size()), k.Q.data(),
               int32_t(k.Q.size()), k.G.data(), int32_t(k.G.size()), k.X.data(), int32_t(k.X.size()), r.data(), rs,
               s.data(), ss))
    return Fail("signing failed");
  ByteArray blob(size_t(rs + ss + 16));
  int32_t bs = int32_t(blob.size());
  EncodeSignature(r.data(), rs, s.data(), ss, blob.data(), bs);
  blob.resize(size_t(bs));
  probe::WriteStdout(blob);
  return 0;
}

int DsaVerify(const Args& a) {
  if (a.size() != 5) return probe::Usage(kDsaUsage);
  int32_t hash = HashByName(a[1]);
  if (RSADigestSize(hash) < 0) return Fail("unknown hash " + a[1]);
  TDsaKey k;
  if (!LoadDsaPublic(probe::ReadFileArg(a[2]), k)) return Fail("not a DSA public key");
  ByteArray digest = RSAComputeDigest(hash, {probe::ReadFileArg(a[3])});
  ByteArray sig = probe::ReadFileArg(a[4]);
  uint8_t r[80], s[80];
  int32_t rs = 80, ss = 80;
  bool ok = DecodeSignature(sig.data(), int32_t(sig.size()), r, rs, s, ss) &&
            VerifyDSA(digest.data(), int32_t(digest.size()), k.P.data(), int32_t(k.P.size()), k.Q.data(),
                      int32_t(k.Q.size()), k.G.data(), int32_t(k.G.size()), k.Y.data(), int32_t(k.Y.size()), r, rs, s,
                      ss);
  probe::PrintLine(ok ? "valid" : "invalid");
  return ok ? 0 : 1;
}

ovik::probe::ProbeCommand cmdDsa("dsa", kDsaUsage, [](const Args& a) {
  if (a.empty()) return probe::Usage(kDsaUsage);
  if (a[0] == "gen") return DsaGen(a);
  if (a[0] == "sign") return DsaSign(a);
  if (a[0] == "verify") return DsaVerify(a);
  return probe::Usage(kDsaUsage);
});

// --- algid ------------------------------------------------------------------------------

std::string Hex(int32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%02X", unsigned(v));
  return buf;
}

ovik::probe::ProbeCommand cmdAlgId("algid", "algid FILE", [](const Args& a) {
  if (a.size() != 1) return probe::Usage("algid FILE");
  ByteArray der = probe::ReadFileArg(a[0]);
  auto id = TElAlgorithmIdentifier::CreateFromBuffer(der.data(), int32_t(der.size()));
  probe::PrintLine("algorithm: " + OIDToStr(id->GetAlgorithmOID()) + " (" + Hex(id->GetAlgorithm()) + ")");
  if (auto* pss = dynamic_cast<TElRSAPSSAlgorithmIdentifier*>(id.get())) {
    probe::PrintLine("hash: " + HashName(pss->HashAlgorithm));
    probe::PrintLine("mgf: mgf1");
    probe::PrintLine("mgf-hash: " + HashName(pss->MGFHashAlgorithm));
    probe::PrintLine("salt: " + std::to_string(pss->SaltSize));
    probe::PrintLine("trailer: " + std::to_string(pss->TrailerField));
  } else if (auto* oaep = dynamic_cast<TElRSAOAEPAlgorithmIdentifier*>(id.get())) {
    probe::PrintLine("hash: " + HashName(oaep->HashAlgorithm));
    probe::PrintLine("mgf: mgf1");
    probe::PrintLine("mgf-hash: " + HashName(oaep->MGFHashAlgorithm));
    probe::PrintLine("label: " + BinaryToHexLower(oaep->GetLabelBytes()));
  } else if (auto* ec = dynamic_cast<TElECAlgorithmIdentifier*>(id.get())) {
    if (ec->ImplicitCurve)
      probe::PrintLine("curve: implicit");
    else if (!ec->SpecifiedCurve)
      probe::PrintLine("curve: " + OIDToStr(ec->CurveOID));
    else
      probe::PrintLine("curve: specified, field " + Hex(ec->FieldType) + ", order " + BinaryToHexLower(ec->N));
  } else if (auto* dsa = dynamic_cast<TElDSAAlgorithmIdentifier*>(id.get())) {
    if (!dsa->GetP().empty()) {
      probe::PrintLine("p: " + BinaryToHexLower(dsa->GetP()));
      probe::PrintLine("q: " + BinaryToHexLower(dsa->GetQ()));
      probe::PrintLine("g: " + BinaryToHexLower(dsa->GetG()));
    }
    if (dsa->GetIsSignatureAlgorithm()) probe::PrintLine("hash: " + HashName(dsa->GetSignatureHashAlgorithm()));
  } else if (auto* ed = dynamic_cast<TElEdDSAAlgorithmIdentifier*>(id.get())) {
    if (ed->GetIsPublicKeyAlgorithm()) probe::PrintLine("variant: " + std::to_string(ed->GetVariant()));
  } else if (id->GetIsSignatureAlgorithm()) {
    probe::PrintLine("hash: " + HashName(id->GetSignatureHashAlgorithm()));
  }
  return 0;
});

}  // namespace
