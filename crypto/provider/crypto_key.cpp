/*
 * Ties keys, data objects and containers to the provider that made them, and packs a symmetric key
 * with its IV into a checksummed blob. Each constructor takes a copy of the provider's ID, which
 * providers later compare to recognise their own objects. The encoder writes the lengths and data
 * and then a digest over them, and the decoder checks lengths, per-algorithm limits and digest
 * before it hands out anything.
 */
#include "crypto/provider/crypto_key.h"

#include <cstring>

#include "crypto/hash/sha2.h"
#include "crypto/provider/crypto_provider.h"
#include "crypto/provider/provider_props.h"

namespace ovik {

// A null provider is allowed and leaves the ID empty.
TElCustomCryptoKey::TElCustomCryptoKey(TElCustomCryptoProvider* Provider)
    : FProviderID(Provider ? Provider->GetProviderID() : ByteArray()), FProvider(Provider) {}

bool TElCustomCryptoKey::Equals(TElCustomCryptoKey*, bool, TElParams) {
  throw EElCryptoProviderError(cperr::UnsupportedOperation, "Unsupported operation");
}

bool TElCustomCryptoKey::Matches(TElCustomCryptoKey*, TElParams) {
  throw EElCryptoProviderError(cperr::UnsupportedOperation, "Unsupported operation");
}

TElCustomCryptoObject::TElCustomCryptoObject(TElCustomCryptoProvider* Provider)
    : FProviderID(Provider ? Provider->GetProviderID() : ByteArray()), FProvider(Provider) {}

ByteArray TElCustomCryptoObject::GetObjectType() { return GetObjectProp(SB_OBJPROP_OBJTYPE(), {}); }

TElCustomCryptoKeyContainer::TElCustomCryptoKeyContainer(TElCustomCryptoProvider* Provider)
    : FProvider(Provider), FProviderID(Provider ? Provider->GetProviderID() : ByteArray()) {}

namespace {
// Lengths are in bytes. The key range is inclusive, and IV is the one length accepted besides 0.
struct BlobRule {
  int32_t Alg, MinKey, MaxKey, IV;
};
const BlobRule kBlobRules[] = {
    {0x7001, 1, 32, 0},  {0x7002, 8, 8, 8},    {0x7003, 24, 24, 8}, {0x7004, 1, 16, 8},
    {0x7005, 16, 16, 16}, {0x7006, 24, 24, 16}, {0x7007, 32, 32, 16}, {0x7010, 4, 56, 8},
    {0x7011, 16, 32, 16}, {0x7012, 16, 32, 16}, {0x7013, 16, 16, 8}, {0x7014, 16, 16, 8},
    {0x7015, 16, 32, 16},
};
BlobRule RuleFor(int32_t alg) {
  for (const BlobRule& r : kBlobRules)
    if (r.Alg == alg) return r;
  // An algorithm without a rule may have a key of 1 to 56 bytes but no IV.
  return {alg, 1, 56, 0};
}

[[noreturn]] void BadBlob() { throw EElCryptoProviderError(cperr::InvalidKeyMaterial, "Invalid key material"); }
}  // namespace

void EncodeSymmetricKeyBlob(int32_t Algorithm, ByteSpan KeyBytes, ByteSpan IVBytes, void* OutBuffer,
                            int32_t& OutSize) {
  // 38 is three 2-byte fields plus the 32-byte digest. A 16-byte key with a 16-byte IV needs 70.
  int64_t needed = int64_t(KeyBytes.size()) + int64_t(IVBytes.size()) + 38;
  // Both lengths are stored in 16 bits. This limit also keeps the total within int32_t for the
  // casts below.
  if (KeyBytes.size() > 0xFFFF || IVBytes.size() > 0xFFFF)
    throw EElCryptoProviderError(cperr::InvalidKeyMaterial, "Invalid key material");
  if (OutSize < needed) {
    if (OutSize == 0 || !OutBuffer) {
      OutSize = int32_t(needed);
      return;
    }
    throw EElCryptoProviderError(cperr::BufferTooSmall, "Buffer too small");
  }
  OutSize = int32_t(needed);
  auto* out = static_cast<uint8_t*>(OutBuffer);
  StoreBE16(out, uint16_t(Algorithm));
  StoreBE16(out + 2, uint16_t(KeyBytes.size()));
  if (!KeyBytes.empty()) memcpy(out + 4, KeyBytes.data(), KeyBytes.size());
  StoreBE16(out + 4 + KeyBytes.size(), uint16_t(IVBytes.size()));
  if (!IVBytes.empty()) memcpy(out + 6 + KeyBytes.size(), IVBytes.data(), IVBytes.size());
  size_t body = needed - 32;
  TSHA256Context ctx;
  SHA256Initialize(ctx);
  SHA256Update(ctx, out, uint32_t(body));
  TMessageDigest256 d = SHA256Finalize(ctx);
  memcpy(out + body, d.data(), 32);
  // The hash context has taken in the key bytes, so it is wiped as well.
  SecureZero(&ctx, sizeof ctx);
}

void DecodeSymmetricKeyBlob(const void* Buffer, int32_t Size, int32_t& Algorithm, SecureBytes& KeyBytes,
                            ByteArray& IVBytes) {
  const auto* p = static_cast<const uint8_t*>(Buffer);
  if (!p || Size < 38) BadBlob();
  int32_t alg = LoadBE16(p);
  int32_t k = LoadBE16(p + 2);
  // Proves that the IV length field, which sits behind the key, can be read. The second size check
  // then covers the IV and digest.
  if (Size < k + 38) BadBlob();
  BlobRule rule = RuleFor(alg);
  if (k < rule.MinKey || k > rule.MaxKey) BadBlob();
  int32_t v = LoadBE16(p + 4 + k);
  if (v != 0 && v != rule.IV) BadBlob();
  if (Size < k + v + 38) BadBlob();
  TSHA256Context ctx;
  SHA256Initialize(ctx);
  SHA256Update(ctx, p, uint32_t(6 + k + v));
  TMessageDigest256 d = SHA256Finalize(ctx);
  SecureZero(&ctx, sizeof ctx);
  if (!ConstantTimeEqual(d.data(), p + 6 + k + v, 32)) BadBlob();
  // The outputs are set only here, so a rejected blob leaves the caller's values as they were.
  Algorithm = alg;
  KeyBytes.assign(p + 4, p + 4 + k);
  IVBytes.assign(p + 6 + k, p + 6 + k + v);
}

}  // namespace ovik
