// ovik-probe commands of the public-key layer (key material and operation
// objects made by the factory):
//   pk sign ALG KEYFILE FILE [--pass P] [--hash H] [--scheme pkcs1|pss]     signature to stdout
//   pk verify ALG PUBFILE FILE SIG [--hash H] [--scheme pkcs1|pss]          valid / invalid
// ALG: rsa. Keys in any form the key material reads (PKCS#1, PKCS#8 plain
// or encrypted, SubjectPublicKeyInfo, DER or PEM). H: sha1, sha224, sha256
// (default), sha384, sha512. PSS uses MGF1 with H and a salt of H's size.
#include <cstdio>
#include <map>

#include "asn1/oid_tables.h"
#include "crypto/pubkey/public_key_factory.h"
#include "crypto/pubkey/rsa_public_key_crypto.h"
#include "probe.h"

namespace {

using namespace ovik;
using ovik::probe::Args;

const char* const kPkUsage =
    "pk sign ALG KEYFILE FILE [--pass P] [--hash H] [--scheme pkcs1|pss] | "
    "pk verify ALG PUBFILE FILE SIG [--hash H] [--scheme pkcs1|pss]";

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

bool Setup(const std::string& Alg, const std::string& KeyFile, const TPkOptions& o, TPkSetup& s) {
  if (Alg != "rsa") {
    std::fprintf(stderr, "unknown algorithm %s\n", Alg.c_str());
    return false;
  }
  TElPublicKeyCryptoFactory factory;
  ByteArray data = probe::ReadFileArg(KeyFile);
  s.Key = factory.LoadKeyMaterialByAlgorithm(SB_ALGORITHM_PK_RSA, 0, data.data(), int32_t(data.size()), o.Pass);
  if (!s.Key) {
    std::fprintf(stderr, "cannot read the key in %s\n", KeyFile.c_str());
    return false;
  }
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
  int32_t r = s.Crypto->VerifyDetached(data.data(), int32_t(data.size()), sig.data(), int32_t(sig.size()));
  probe::PrintLine(r == 0 ? "valid" : "invalid");
  return r == 0 ? 0 : 1;
}

int Pk(const Args& a) {
  if (!a.empty() && a[0] == "sign") return PkSign(a);
  if (!a.empty() && a[0] == "verify") return PkVerify(a);
  return probe::Usage(kPkUsage);
}

ovik::probe::ProbeCommand gPk("pk", kPkUsage, Pk);

}  // namespace
