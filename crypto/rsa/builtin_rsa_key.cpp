/*
 * Holds an RSA key for the built-in provider: it generates, imports, exports, copies and compares
 * keys, and keeps the scheme settings that go with them. The components n, e and d are the working
 * form. The public encoding and the anti-timing parameters are derived from n and e, so code that
 * changes either rebuilds both. Generation and import start with Reset, which also returns the
 * scheme settings to their defaults, so a caller sets the scheme after loading the key. A cached
 * validity verdict is forgotten when the key changes.
 */
#include "crypto/rsa/builtin_rsa_key.h"

#include <cstring>

#include "asn1/oid_tables.h"
#include "crypto/math/fixed_width.h"
#include "crypto/provider/crypto_provider.h"
#include "crypto/provider/provider_errors.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "crypto/rsa/rsa_keys.h"
#include "crypto/local_helpers.h"

namespace ovik {

namespace {

const uint8_t kRSAEncryptionOID[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};

using crypto_local::Is;

[[noreturn]] void KeyError(int32_t Code, const char* Message) { throw EElCryptoKeyError(Code, Message); }

// The shared size rule of the exports: Size 0 asks, too small raises.
void PutExport(ByteSpan Value, void* Buffer, int32_t& Size) {
  if (Size == 0) {
    Size = int32_t(Value.size());
    return;
  }
  // A null buffer with a non-zero Size gets the same error as a short one. On success Size becomes
  // the number of bytes written.
  if (Size < int32_t(Value.size()) || !Buffer) KeyError(88080, "Buffer too small");
  if (!Value.empty()) std::memcpy(Buffer, Value.data(), Value.size());
  Size = int32_t(Value.size());
}

// A request for the uniform format overrides the key's own raw setting; without it that setting
// stands.
bool RawChoice(TElParams Params, bool Current) {
  return GetBoolParam(Params, SB_KEYPROP_UNI_FORMAT(), false) ? false : Current;
}

}  // namespace

// 00 00 01 02 becomes 01 02. Empty or all-zero input becomes a single zero byte, so the result is
// never empty.
ByteArray TrimLeadingZeros(ByteSpan Buffer) {
  size_t i = 0;
  while (i < Buffer.size() && Buffer[i] == 0) ++i;
  if (i == Buffer.size()) return ByteArray{0};
  return ByteArray(Buffer.begin() + long(i), Buffer.end());
}

// 0x201 follows the hash passed in, while 0x202 to 0x208 name a fixed one: 0x204 picks entry 2,
// SHA-256, whatever Hash is. Other values give SB_ALGORITHM_UNKNOWN.
int32_t MGF1HashAlgorithm(int32_t MGF, int32_t Hash) noexcept {
  static const int32_t bound[7] = {SB_ALGORITHM_DGST_SHA1,   SB_ALGORITHM_DGST_SHA224,    SB_ALGORITHM_DGST_SHA256,
                                   SB_ALGORITHM_DGST_SHA384, SB_ALGORITHM_DGST_SHA512,    SB_ALGORITHM_DGST_RIPEMD160,
                                   SB_ALGORITHM_DGST_WHIRLPOOL};
  if (MGF == 0x201) return Hash;
  if (MGF >= 0x202 && MGF <= 0x208) return bound[MGF - 0x202];
  return SB_ALGORITHM_UNKNOWN;
}

void RegisterBuiltInRSAKeyClass() {
  RegisterBuiltInKeyClass(SB_ALGORITHM_PK_RSA,
                          [](TElCustomCryptoProvider* Provider) { return new TElBuiltInRSACryptoKey(Provider); });
}

TElBuiltInRSACryptoKey::TElBuiltInRSACryptoKey(TElCustomCryptoProvider* Provider)
    : TElBuiltInCryptoKey(Provider), FAntiTimingParams(std::make_unique<TElRSAAntiTimingParams>()) {
  // Reset dereferences FAntiTimingParams, which is why the initialiser list creates it.
  Reset();
  // Set here and not in this class's Reset, so a raw setting made through SetKeyProp is not undone
  // by its resetting code on a later import.
  FRawKey = false;
}

TElBuiltInRSACryptoKey::~TElBuiltInRSACryptoKey() = default;

int32_t TElBuiltInRSACryptoKey::GetAlgorithm() { return SB_ALGORITHM_PK_RSA; }

void TElBuiltInRSACryptoKey::Reset() {
  TElBuiltInCryptoKey::Reset();
  FIsPublic = FIsSecret = false;
  FSecretKeyBlob.clear();
  FPublicKeyBlob.clear();
  FModulus.clear();
  FPublicExponent.clear();
  FPrivateExponent.clear();
  FStrLabel.clear();
  // The scheme defaults belong together: SHA-1, a salt as long as its 20-byte digest, and an MGF
  // that follows the hash.
  FHashAlgorithm = SB_ALGORITHM_DGST_SHA1;
  FSaltSize = 20;
  FMGFAlgorithm = 0x201;
  FTrailerField = 1;
  FKeyFormat = 0;
  FAntiTimingParams->Reset();
  FValidity.Forget();
}

// Import and generation run this before deriving anything, so that n and e compare equal byte for
// byte in Matches however they were padded.
void TElBuiltInRSACryptoKey::NormalizeComponents() {
  FModulus = TrimLeadingZeros(FModulus);
  FPublicExponent = TrimLeadingZeros(FPublicExponent);
  // d's length is public, its leading bytes are not looked at.
  const size_t len = mpn::SecretByteLength(ByteSpan(FPrivateExponent.data(), FPrivateExponent.size()));
  // Keeps the last len bytes: with 00 00 05 and a length of 1, the first two go.
  FPrivateExponent.erase(FPrivateExponent.begin(), FPrivateExponent.end() - long(len));
}

// The parameters depend on n and e and have to be built again whenever either changes.
void TElBuiltInRSACryptoKey::InitAntiTiming() {
  FAntiTimingParams->Reset();
  FAntiTimingParams->Init(FModulus.data(), int32_t(FModulus.size()), FPublicExponent.data(),
                          int32_t(FPublicExponent.size()));
}

// Encodes in two calls: the first, with no buffer, only reports a size, and the second writes. The
// final resize cuts the blob to the length actually written.
void TElBuiltInRSACryptoKey::EncodePublicKey(bool Raw) {
  int32_t size = 0;
  RSAEncodePublicKey(FModulus.data(), int32_t(FModulus.size()), FPublicExponent.data(), int32_t(FPublicExponent.size()),
                     kRSAEncryptionOID, nullptr, size, false);
  FPublicKeyBlob.assign(size_t(size > 0 ? size : 0), 0);
  if (!RSAEncodePublicKey(FModulus.data(), int32_t(FModulus.size()), FPublicExponent.data(),
                          int32_t(FPublicExponent.size()), kRSAEncryptionOID, FPublicKeyBlob.data(), size, Raw))
    KeyError(88094, "Primitive operation failed");
  FPublicKeyBlob.resize(size_t(size));
}

void TElBuiltInRSACryptoKey::Generate(int32_t Bits, TElParams, const TSBKeyGenerationCallback&) {
  TElCustomCryptoProvider* provider = GetCryptoProvider();
  if (provider) {
    // A maximum of 0 means no limit. The check comes before Reset, so a refused size leaves the
    // present key untouched.
    int32_t max = provider->GetOptions().GetMaxPublicKeySize();
    if (max > 0 && Bits > max) throw EElBuiltInCryptoProviderError(88071, "Public key is too long");
  }
  Reset();
  int32_t ns = 0, es = 0, ds = 0, bs = 0;
  // With null buffers this call only asks for the four sizes.
  RSAGenerate(Bits, nullptr, ns, nullptr, es, nullptr, ds, nullptr, bs);
  FModulus.assign(size_t(ns), 0);
  FPublicExponent.assign(size_t(es), 0);
  FPrivateExponent.assign(size_t(ds), 0);
  FSecretKeyBlob.assign(size_t(bs), 0);
  if (ns <= 0 || !RSAGenerate(Bits, FModulus.data(), ns, FPublicExponent.data(), es, FPrivateExponent.data(), ds,
                              FSecretKeyBlob.data(), bs)) {
    // Drops partly filled buffers, so a failed generation leaves an empty key.
    Reset();
    throw EElCryptoProviderError(88095, "Key generation failed");
  }
  // The second call reports the lengths it used, and the buffers are cut to them before the
  // leading zeros are trimmed.
  FModulus.resize(size_t(ns));
  FPublicExponent.resize(size_t(es));
  FPrivateExponent.resize(size_t(ds));
  FSecretKeyBlob.resize(size_t(bs));
  NormalizeComponents();
  FIsSecret = FIsPublic = true;
  EncodePublicKey(false);
  InitAntiTiming();
}

// The old key is gone before decoding starts, so a failed import leaves this object empty. A null
// buffer or a size of 0 or less reaches the decoder as empty input.
void TElBuiltInRSACryptoKey::ImportPublic(const void* Buffer, int32_t Size, TElParams Params) {
  bool raw = RawChoice(Params, FRawKey);
  Reset();
  ByteArray n, e;
  ByteSpan in = Buffer && Size > 0 ? ByteSpan(static_cast<const uint8_t*>(Buffer), size_t(Size)) : ByteSpan();
  if (!RSADecodePublicKeyComponents(in, n, e, raw) || n.empty() || e.empty()) {
    Reset();
    KeyError(88070, "Invalid public key");
  }
  FModulus = std::move(n);
  FPublicExponent = std::move(e);
  FIsPublic = true;
  // Holds the caller's bytes only for now: ExportPublic encodes the key again in the format asked
  // for.
  FPublicKeyBlob.assign(in.begin(), in.end());
  NormalizeComponents();
  InitAntiTiming();
}

void TElBuiltInRSACryptoKey::ImportSecret(const void* Buffer, int32_t Size, TElParams) {
  Reset();
  ByteSpan in = Buffer && Size > 0 ? ByteSpan(static_cast<const uint8_t*>(Buffer), size_t(Size)) : ByteSpan();
  TRSAKeyComponents k;
  if (!RSADecodePrivateKeyComponents(in, k) || k.N.empty() || k.E.empty() || k.D.empty()) {
    Reset();
    KeyError(88070, "Invalid secret key");
  }
  FModulus = k.N;
  FPublicExponent = k.E;
  FPrivateExponent.assign(k.D.begin(), k.D.end());
  // The decoder's copy of d is overwritten once the key has its own.
  std::fill(k.D.begin(), k.D.end(), 0);
  FIsPublic = FIsSecret = true;
  // Kept byte for byte, because ExportSecret returns this blob and GetIsValid checks it.
  FSecretKeyBlob.assign(in.begin(), in.end());
  NormalizeComponents();
  // The input held a private key, so the public encoding has to be made from n and e.
  EncodePublicKey(false);
  InitAntiTiming();
}

void TElBuiltInRSACryptoKey::ExportPublic(void* Buffer, int32_t& Size, TElParams Params) {
  EncodePublicKey(RawChoice(Params, FRawKey));
  PutExport(FPublicKeyBlob, Buffer, Size);
}

void TElBuiltInRSACryptoKey::ExportSecret(void* Buffer, int32_t& Size, TElParams) {
  PutExport(ByteSpan(FSecretKeyBlob.data(), FSecretKeyBlob.size()), Buffer, Size);
}

// Without WithSecret the target's private fields are not touched, so the target must be a new
// object, as in ClonePublic, for the copy to be public only.
void TElBuiltInRSACryptoKey::CopyInto(TElBuiltInRSACryptoKey* Target, bool WithSecret) {
  if (WithSecret) {
    Target->FSecretKeyBlob = FSecretKeyBlob;
    Target->FPrivateExponent = FPrivateExponent;
    Target->FIsSecret = FIsSecret;
  }
  Target->FPublicKeyBlob = FPublicKeyBlob;
  Target->FModulus = FModulus;
  Target->FPublicExponent = FPublicExponent;
  Target->FStrLabel = FStrLabel;
  Target->FSaltSize = FSaltSize;
  Target->FHashAlgorithm = FHashAlgorithm;
  Target->FMGFAlgorithm = FMGFAlgorithm;
  Target->FTrailerField = FTrailerField;
  Target->FIsPublic = FIsPublic;
  // The anti-timing parameters are owned by one key and not shared, so the target builds its own.
  // A key without a modulus has nothing to encode.
  if (!Target->FModulus.empty()) {
    Target->EncodePublicKey(false);
    Target->InitAntiTiming();
  }
}

// The caller owns the returned key. Until release the unique_ptr frees it if copying throws.
TElCustomCryptoKey* TElBuiltInRSACryptoKey::Clone(TElParams) {
  auto r = std::make_unique<TElBuiltInRSACryptoKey>(GetCryptoProvider());
  CopyInto(r.get(), true);
  // The copy has the same secret blob, so a verdict already reached holds for it too.
  r->FValidity = FValidity;
  return r.release();
}

TElCustomCryptoKey* TElBuiltInRSACryptoKey::ClonePublic(TElParams) {
  auto r = std::make_unique<TElBuiltInRSACryptoKey>(GetCryptoProvider());
  CopyInto(r.get(), false);
  return r.release();
}

void TElBuiltInRSACryptoKey::ClearSecret() {
  FSecretKeyBlob.clear();
  FPrivateExponent.clear();
  FIsSecret = false;
  // The verdict was about the private key that has just been removed.
  FValidity.Forget();
}

bool TElBuiltInRSACryptoKey::GetIsValid() {
  // Without a private part there is nothing to check, and the answer is true.
  if (!FIsSecret) return true;
  // The size limit comes first: the check of a key above it would cost far
  // more than the provider lets the key cost anywhere else.
  if (KeyTooLongForItsProvider(this)) return false;
  // The costly check is handed to FValidity as a callback, and code that changes the key calls
  // Forget so that an old verdict is not reused.
  return FValidity.Get(
      [&] { return RSAIsValidPrivateKeyBlob(FSecretKeyBlob.data(), int32_t(FSecretKeyBlob.size())); });
}

ByteArray TElBuiltInRSACryptoKey::GetKeyProp(ByteSpan PropID, ByteSpan Default) {
  if (Is(PropID, SB_KEYPROP_KEYFORMAT()))
    return FKeyFormat == 1 ? SB_BUILTIN_KEYFORMAT_OAEP()
                           : FKeyFormat == 2 ? SB_BUILTIN_KEYFORMAT_PSS() : SB_BUILTIN_KEYFORMAT_PKCS1();
  if (Is(PropID, SB_KEYPROP_HASH_ALGORITHM())) return GetOIDByHashAlgorithm(FHashAlgorithm);
  if (Is(PropID, SB_KEYPROP_MGF_ALGORITHM())) return GetOIDByAlgorithm(FMGFAlgorithm);
  if (Is(PropID, SB_KEYPROP_TRAILER_FIELD())) return GetBufferFromInteger(FTrailerField);
  if (Is(PropID, SB_KEYPROP_SALT_SIZE())) return GetBufferFromInteger(FSaltSize);
  if (Is(PropID, SB_KEYPROP_STRLABEL())) return FStrLabel;
  if (Is(PropID, SB_KEYPROP_RSA_RAWKEY())) return GetBufferFromBool(FRawKey);
  if (Is(PropID, SB_KEYPROP_RSA_M())) return FModulus;
  if (Is(PropID, SB_KEYPROP_RSA_E())) return FPublicExponent;
  // Returns a plain copy of d, which the caller should overwrite after use, as Equals does.
  if (Is(PropID, SB_KEYPROP_RSA_D())) return ByteArray(FPrivateExponent.begin(), FPrivateExponent.end());
  return TElBuiltInCryptoKey::GetKeyProp(PropID, Default);
}

void TElBuiltInRSACryptoKey::SetKeyProp(ByteSpan PropID, ByteSpan Value) {
  // Forgotten before the property is looked at, so no branch can leave an old verdict behind.
  FValidity.Forget();
  if (Is(PropID, SB_KEYPROP_KEYFORMAT())) {
    // A value that is neither OAEP nor PSS selects PKCS#1 v1.5.
    FKeyFormat = Is(Value, SB_BUILTIN_KEYFORMAT_OAEP()) ? 1 : Is(Value, SB_BUILTIN_KEYFORMAT_PSS()) ? 2 : 0;
  } else if (Is(PropID, SB_KEYPROP_HASH_ALGORITHM())) {
    FHashAlgorithm = GetHashAlgorithmByOID(Value);
  } else if (Is(PropID, SB_KEYPROP_MGF_ALGORITHM())) {
    FMGFAlgorithm = GetAlgorithmByOID(Value);
  } else if (Is(PropID, SB_KEYPROP_TRAILER_FIELD())) {
    // Integer properties are exactly 4 bytes long; another length stores 0 and raises nothing. The
    // salt size follows the same rule.
    FTrailerField = Value.size() == 4 ? GetIntegerPropFromBuffer(Value) : 0;
  } else if (Is(PropID, SB_KEYPROP_SALT_SIZE())) {
    FSaltSize = Value.size() == 4 ? GetIntegerPropFromBuffer(Value) : 0;
  } else if (Is(PropID, SB_KEYPROP_STRLABEL())) {
    FStrLabel.assign(Value.begin(), Value.end());
  } else if (Is(PropID, SB_KEYPROP_RSA_RAWKEY())) {
    FRawKey = Value.size() == 1 && GetBoolFromBuffer(Value);
  } else if (Is(PropID, SB_KEYPROP_RSA_M()) || Is(PropID, SB_KEYPROP_RSA_E())) {
    const bool modulus = Is(PropID, SB_KEYPROP_RSA_M());
    // Pairs the new half with the one already stored. With only one half present the check is
    // skipped, so n and e can arrive in either order and are tested together when the second
    // comes. A rejected value raises before anything is stored.
    const ByteSpan n = modulus ? Value : ByteSpan(FModulus), e = modulus ? ByteSpan(FPublicExponent) : Value;
    if (!n.empty() && !e.empty() && !RSAPublicPartsUsable(n, e)) KeyError(88070, "Invalid public key");
    (modulus ? FModulus : FPublicExponent).assign(Value.begin(), Value.end());
    FIsPublic = !FModulus.empty() && !FPublicExponent.empty();
    if (FIsPublic) {
      EncodePublicKey(FRawKey);
      InitAntiTiming();
    }
  } else if (Is(PropID, SB_KEYPROP_RSA_D())) {
    FPrivateExponent.assign(Value.begin(), Value.end());
    // Worked out only when d is set, so d goes in after n and e.
    FIsSecret = !FModulus.empty() && !FPublicExponent.empty() && !FPrivateExponent.empty();
  } else {
    TElBuiltInCryptoKey::SetKeyProp(PropID, Value);
  }
}

// Compares the MGF, the key format, n and e. Hash, salt size, trailer field and label may differ
// between matching keys.
bool TElBuiltInRSACryptoKey::Matches(TElCustomCryptoKey* Key, TElParams) {
  if (!Key || Key->GetAlgorithm() != GetAlgorithm()) return false;
  if (Key->GetKeyProp(SB_KEYPROP_MGF_ALGORITHM(), {}) != GetKeyProp(SB_KEYPROP_MGF_ALGORITHM(), {})) return false;
  if (Key->GetKeyProp(SB_KEYPROP_KEYFORMAT(), {}) != GetKeyProp(SB_KEYPROP_KEYFORMAT(), {})) return false;
  return Key->GetKeyProp(SB_KEYPROP_RSA_M(), {}) == FModulus && Key->GetKeyProp(SB_KEYPROP_RSA_E(), {}) == FPublicExponent;
}

bool TElBuiltInRSACryptoKey::Equals(TElCustomCryptoKey* Key, bool, TElParams Params) {
  if (!Matches(Key, Params)) return false;
  ByteArray d = Key->GetKeyProp(SB_KEYPROP_RSA_D(), {});
  // The length test comes first, so the constant-time comparison reads the same number of bytes
  // from both buffers, and its duration does not show where they differ.
  bool same = d.size() == FPrivateExponent.size() &&
              ConstantTimeEqual(d.data(), FPrivateExponent.data(), d.size());
  std::fill(d.begin(), d.end(), 0);
  return same;
}

}  // namespace ovik
