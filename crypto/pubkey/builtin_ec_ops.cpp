#include "crypto/pubkey/builtin_ec_ops.h"

#include <algorithm>

#include "asn1/oid_tables.h"
#include "crypto/front/builtin_provider.h"
#include "crypto/provider/provider_errors.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "crypto/pubkey/builtin_ec_key.h"
#include "crypto/pubkey/dsa_sig_der.h"
#include "crypto/pubkey/ec_engine.h"
#include "crypto/pubkey/ecdsa.h"
#include "crypto/local_helpers.h"

namespace ovik {

namespace {

using crypto_local::Err;

bool IsECKeyAlgorithm(int32_t A) {
  return A == SB_ALGORITHM_PK_EC || A == SB_ALGORITHM_PK_ECDSA || A == SB_ALGORITHM_PK_ECDH;
}

// Signature OIDs and their digests; 0 marks ecdsa-with-Recommended, whose
// digest follows the key size.
struct TECDSAOID {
  const char* Dotted;
  int32_t Hash;
};
const TECDSAOID kECDSAOIDs[] = {
    {"1.2.840.10045.4.1", SB_ALGORITHM_DGST_SHA1},        {"1.2.840.10045.4.3.1", SB_ALGORITHM_DGST_SHA224},
    {"1.2.840.10045.4.3.2", SB_ALGORITHM_DGST_SHA256},    {"1.2.840.10045.4.3.3", SB_ALGORITHM_DGST_SHA384},
    {"1.2.840.10045.4.3.4", SB_ALGORITHM_DGST_SHA512},    {"1.2.840.10045.4.2", 0},
    {"0.4.0.127.0.7.1.1.4.1.1", SB_ALGORITHM_DGST_SHA1},  {"0.4.0.127.0.7.1.1.4.1.2", SB_ALGORITHM_DGST_SHA224},
    {"0.4.0.127.0.7.1.1.4.1.3", SB_ALGORITHM_DGST_SHA256}, {"0.4.0.127.0.7.1.1.4.1.4", SB_ALGORITHM_DGST_SHA384},
    {"0.4.0.127.0.7.1.1.4.1.5", SB_ALGORITHM_DGST_SHA512}, {"0.4.0.127.0.7.1.1.4.1.6", SB_ALGORITHM_DGST_RIPEMD160},
};

const TECDSAOID* FindECDSAOID(ByteSpan OID) {
  for (const TECDSAOID& o : kECDSAOIDs)
    if (ToByteArray(OID) == StrToOID(o.Dotted)) return &o;
  return nullptr;
}

ByteArray PadLeft(ByteSpan v, size_t n) {
  ByteArray out(n > v.size() ? n - v.size() : 0, 0);
  out.insert(out.end(), v.begin(), v.end());
  return out;
}

}  // namespace

// ---- ECDSA --------------------------------------------------------------------------------------------

TElBuiltInECDSAPublicKeyCrypto::TElBuiltInECDSAPublicKeyCrypto(ByteSpan OID) {
  Reset();
  FAlgorithmOID = ToByteArray(OID);
  FPlainSignature = false;
  if (!IsAlgorithmSupportedByOID(OID)) Err(88081, "Unsupported algorithm (" + OIDToStr(OID) + ")");
}

TElBuiltInECDSAPublicKeyCrypto::TElBuiltInECDSAPublicKeyCrypto(int32_t Algorithm) {
  Reset();
  FHashAlgorithm = SB_ALGORITHM_DGST_SHA1;
  FPlainSignature = false;
  if (!IsAlgorithmSupported(Algorithm)) Err(88081, "Unsupported algorithm (" + std::to_string(Algorithm) + ")");
}

bool TElBuiltInECDSAPublicKeyCrypto::IsAlgorithmSupportedByOID(ByteSpan OID) { return FindECDSAOID(OID) != nullptr; }

void TElBuiltInECDSAPublicKeyCrypto::SetKeyMaterial(TElCustomCryptoKey* Key) {
  if (!Key || !IsECKeyAlgorithm(Key->GetAlgorithm())) Err(88070, "Bad key material");
  FKeyMaterial = Key;
}

void TElBuiltInECDSAPublicKeyCrypto::Reset() {
  TElBuiltInPublicKeyCrypto::Reset();
  FHashAlgorithm = SB_ALGORITHM_UNKNOWN;
  FAlgorithmOID.clear();
  FInputIsHash = false;
  FHashFunction.reset();
}

int32_t TElBuiltInECDSAPublicKeyCrypto::GetEffectiveHashAlgorithm() {
  if (FHashAlgorithm != SB_ALGORITHM_UNKNOWN) return FHashAlgorithm;
  const TECDSAOID* o = FindECDSAOID(FAlgorithmOID);
  if (!o) return SB_ALGORITHM_UNKNOWN;
  if (o->Hash) return o->Hash;
  const int32_t bits = FKeyMaterial ? FKeyMaterial->GetBits() : 0;
  if (bits <= 0 || bits > 512) return SB_ALGORITHM_UNKNOWN;
  if (bits <= 160) return SB_ALGORITHM_DGST_SHA1;
  if (bits <= 224) return SB_ALGORITHM_DGST_SHA224;
  if (bits <= 256) return SB_ALGORITHM_DGST_SHA256;
  if (bits <= 384) return SB_ALGORITHM_DGST_SHA384;
  return SB_ALGORITHM_DGST_SHA512;
}

void TElBuiltInECDSAPublicKeyCrypto::SignInit(bool) {
  if (!FKeyMaterial || !FKeyMaterial->GetIsSecret()) Err(88070, "Bad key material");
  StartDigest(GetEffectiveHashAlgorithm());
}

void TElBuiltInECDSAPublicKeyCrypto::SignFinal(void* Buffer, int32_t& Size) {
  if (!FFinished) {
    ByteArray digest = TakeDigest();
    ByteArray n = KeyProp(SB_KEYPROP_EC_N()), p = KeyProp(SB_KEYPROP_EC_P()), a = KeyProp(SB_KEYPROP_EC_A()),
              b = KeyProp(SB_KEYPROP_EC_B()), x = KeyProp(SB_KEYPROP_EC_X()), y = KeyProp(SB_KEYPROP_EC_Y());
    ByteArray d = KeyProp(SB_KEYPROP_EC_D());
    const uint32_t field = uint32_t(GetIntegerPropFromBuffer(KeyProp(SB_KEYPROP_EC_FIELD_INT()), 0));
    const uint32_t type = uint32_t(GetIntegerPropFromBuffer(KeyProp(SB_KEYPROP_EC_FIELD_TYPE_INT()), 0));
    struct Wipe {
      ByteArray& v;
      ~Wipe() { SecureZero(v.data(), v.size()); }
    } wipe{d};
    if (n.empty() || d.empty() || a.empty() || b.empty() || x.empty() || y.empty() || p.empty())
      Err(88070, "Bad key material");
    const uint32_t flags = FPlainSignature ? ECDSA_FLAG_WHOLE_HASH : 0;
    size_t rs = 0, ss = 0;
    SignECDSA(digest, d, a, b, x, y, n, p, type, field, flags, nullptr, rs, nullptr, ss);
    if (rs == 0 || ss == 0) Err(0, "Signing failed");
    ByteArray r(rs), s(ss);
    if (!SignECDSA(digest, d, a, b, x, y, n, p, type, field, flags, r.data(), rs, s.data(), ss))
      Err(0, "Signing failed");
    r.resize(rs);
    s.resize(ss);
    ByteArray sig;
    if (FPlainSignature) {
      sig = PadLeft(r, n.size());
      ByteArray ps = PadLeft(s, n.size());
      sig.insert(sig.end(), ps.begin(), ps.end());
    } else {
      sig = EncodeRS(r, s);
    }
    if (sig.empty()) Err(0, "Signing failed");
    WriteToOutput(sig.data(), int32_t(sig.size()));
    FFinished = true;
  }
  DeliverSignature(Buffer, Size);
}

void TElBuiltInECDSAPublicKeyCrypto::VerifyInit(bool, const void* Signature, int32_t SigSize) {
  if (!FKeyMaterial || !FKeyMaterial->GetIsPublic()) Err(88070, "Bad key material");
  const auto* s = static_cast<const uint8_t*>(Signature);
  FSignature.assign(s, s + (s && SigSize > 0 ? SigSize : 0));
  StartDigest(GetEffectiveHashAlgorithm());
}

int32_t TElBuiltInECDSAPublicKeyCrypto::VerifyFinal() {
  if (!FKeyMaterial || !FKeyMaterial->GetIsPublic()) Err(88070, "Bad key material");
  ByteArray digest = TakeDigest();
  if (FSignature.empty()) return SB_VR_INVALID_SIGNATURE;
  ByteArray r, s;
  if (FPlainSignature) {
    const size_t half = FSignature.size() / 2;
    r.assign(FSignature.begin(), FSignature.begin() + long(half));
    s.assign(FSignature.begin() + long(half), FSignature.end());
  } else if (!DecodeSignaturePairDer(FSignature, r, s)) {
    return SB_VR_INVALID_SIGNATURE;
  }
  if (r.empty() || s.empty()) return SB_VR_INVALID_SIGNATURE;
  ByteArray n = KeyProp(SB_KEYPROP_EC_N()), p = KeyProp(SB_KEYPROP_EC_P()), a = KeyProp(SB_KEYPROP_EC_A()),
            b = KeyProp(SB_KEYPROP_EC_B()), x = KeyProp(SB_KEYPROP_EC_X()), y = KeyProp(SB_KEYPROP_EC_Y()),
            qx = KeyProp(SB_KEYPROP_EC_QX()), qy = KeyProp(SB_KEYPROP_EC_QY());
  const uint32_t field = uint32_t(GetIntegerPropFromBuffer(KeyProp(SB_KEYPROP_EC_FIELD_INT()), 0));
  const uint32_t type = uint32_t(GetIntegerPropFromBuffer(KeyProp(SB_KEYPROP_EC_FIELD_TYPE_INT()), 0));
  if (qx.empty() || qy.empty() || n.empty() || a.empty() || b.empty() || x.empty() || y.empty() || p.empty())
    Err(88070, "Bad key material");
  // r and s outside 1..n-1 read as an invalid signature in the routine.
  return VerifyECDSA(digest, qx, qy, r, s, a, b, x, y, n, p, type, field,
                     FPlainSignature ? ECDSA_FLAG_WHOLE_HASH : 0)
             ? SB_VR_SUCCESS
             : SB_VR_INVALID_SIGNATURE;
}

int32_t TElBuiltInECDSAPublicKeyCrypto::EstimateOutputSize(const void*, int64_t, int32_t Operation) {
  if (Operation == 0 || Operation == 1) Err(88067, "Unsupported operation");
  if (Operation == 4) return 0;
  if (Operation == 2 && (!FKeyMaterial || !FKeyMaterial->GetIsSecret())) Err(88070, "Bad key material");
  if (!FKeyMaterial) Err(88070, "Bad key material");
  const ByteArray n = KeyProp(SB_KEYPROP_EC_N());
  return n.empty() ? 0 : int32_t(2 * n.size() + 16);
}

// ---- ECDH ---------------------------------------------------------------------------------------------

void TElBuiltInECDHPublicKeyCrypto::SetKeyMaterial(TElCustomCryptoKey* Key) {
  if (!Key || Key->GetAlgorithm() != SB_ALGORITHM_PK_EC) Err(88070, "Bad key material");
  FKeyMaterial = Key;
}

void TElBuiltInECDHPublicKeyCrypto::Reset() {
  TElBuiltInPublicKeyCrypto::Reset();
  FInput.clear();
}

void TElBuiltInECDHPublicKeyCrypto::EncryptInit() {
  if (!FKeyMaterial || !FKeyMaterial->GetIsPublic()) Err(88070, "Bad key material");
  FInput.clear();
}

void TElBuiltInECDHPublicKeyCrypto::EncryptUpdate(const void* Buffer, int32_t Size) {
  const auto* p = static_cast<const uint8_t*>(Buffer);
  if (p && Size > 0) FInput.insert(FInput.end(), p, p + Size);
}

void TElBuiltInECDHPublicKeyCrypto::EncryptFinal() {
  ByteArray q = FKeyMaterial->GetKeyProp(SB_KEYPROP_EC_Q(), ByteSpan());
  if (q.empty()) Err(88070, "Invalid public key");
  WriteToOutput(q.data(), int32_t(q.size()));
}

void TElBuiltInECDHPublicKeyCrypto::DecryptInit() {
  if (!FKeyMaterial || !FKeyMaterial->GetIsSecret()) Err(88070, "Bad key material");
  FInput.clear();
}

void TElBuiltInECDHPublicKeyCrypto::DecryptUpdate(const void* Buffer, int32_t Size) { EncryptUpdate(Buffer, Size); }

void TElBuiltInECDHPublicKeyCrypto::DecryptFinal() {
  if (FInput.empty()) Err(0, "Invalid input block size");
  auto* key = dynamic_cast<TElBuiltInECCryptoKey*>(FKeyMaterial);
  if (!key) Err(88070, "Bad key material");
  const TElECDomainParameters& dom = key->GetDomain();
  const uint32_t type = dom.GetFieldType();
  if (type != SB_EC_FLD_TYPE_FP && type != SB_EC_FLD_TYPE_F2MP) throw EElECError("Decryption failed");
  size_t xs = 0, ys = 0;
  DecodePoint(nullptr, 0, dom, nullptr, xs, nullptr, ys);
  ByteArray x(xs), y(ys);
  // The zero encoding (infinity) and any point outside the group of the
  // base point would leak bits of d through small-order results.
  if (xs == 0 || !DecodePoint(FInput.data(), FInput.size(), dom, x.data(), xs, y.data(), ys) || xs == 0 ||
      ys == 0)
    Err(0, "Decryption failed");
  x.resize(xs);
  y.resize(ys);
  if (!ValidateECKey(dom, nullptr, 0, x.data(), xs, y.data(), ys)) Err(0, "Decryption failed");
  ByteArray d = key->GetKeyProp(SB_KEYPROP_EC_D(), ByteSpan());
  struct Wipe {
    ByteArray& v;
    ~Wipe() { SecureZero(v.data(), v.size()); }
  } wipe{d};
  if (d.empty()) Err(88070, "Bad key material");
  TElECCurveContext ctx(type == SB_EC_FLD_TYPE_F2MP, dom.GetP(), dom.GetA(), dom.GetB());
  ByteArray rx, ry;
  if (!ctx.ScalarMult(x, y, d, std::max(dom.GetSubgroupBits(), int32_t(8 * d.size())), rx, ry))
    Err(0, "Decryption failed");
  const size_t len = size_t(dom.GetFieldBits() + 7) / 8;
  SecureBytes secret(len, 0);
  const size_t skip = rx.size() > len ? rx.size() - len : 0;
  std::copy(rx.begin() + long(skip), rx.end(), secret.end() - long(rx.size() - skip));
  SecureZero(rx.data(), rx.size());
  WriteToOutput(secret.data(), int32_t(secret.size()));
}

int32_t TElBuiltInECDHPublicKeyCrypto::EstimateOutputSize(const void*, int64_t, int32_t Operation) {
  if (Operation == 2 || Operation == 4) Err(0, "Not a signing algorithm");
  if (!FKeyMaterial || FKeyMaterial->GetAlgorithm() != SB_ALGORITHM_PK_EC) Err(88070, "Bad key material");
  const int32_t bits = GetIntegerPropFromBuffer(FKeyMaterial->GetKeyProp(SB_KEYPROP_EC_FIELD_BITS(), ByteSpan()), 0);
  const int32_t b = (bits + 7) / 8;
  if (Operation == 0) return 2 * b + 1;
  if (Operation == 1) return b;
  return 0;
}

void RegisterBuiltInEC() {
  RegisterBuiltInECKeyClass();
  RegisterBuiltInPublicKeyCrypto(SB_ALGORITHM_PK_ECDSA, [] { return std::make_unique<TElBuiltInECDSAPublicKeyCrypto>(); });
  RegisterBuiltInPublicKeyCrypto(SB_ALGORITHM_PK_ECDH, [] { return std::make_unique<TElBuiltInECDHPublicKeyCrypto>(); });
}

}  // namespace ovik
