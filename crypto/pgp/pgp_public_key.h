#pragma once
// An OpenPGP public key or public subkey read from its key packet (format
// version 4): the fingerprint and key identifier, and the key material of
// RSA and DSA keys. Other algorithms load (their identifier is still
// known) but give no key material.
#include <cstdint>
#include <memory>
#include <vector>

#include "rtl/bytes.h"

namespace ovik {

class TElCustomCryptoProviderManager;
class TElPublicKeyMaterial;

enum : uint8_t {
  SB_PGP_ALGORITHM_RSA = 1,
  SB_PGP_ALGORITHM_RSA_ENCRYPT = 2,
  SB_PGP_ALGORITHM_RSA_SIGN = 3,
  SB_PGP_ALGORITHM_DSA = 17,
};

class TElPGPPublicKey {
public:
  // One whole packet (header and body, nothing after it) of tag 6 (public
  // key) or 14 (public subkey). Anything else raises EElPublicKeyCryptoError.
  void LoadFromBuffer(ByteSpan packet);
  // SHA-1 over the key as the format defines it: 20 bytes.
  const ByteArray& GetFingerprint() const noexcept { return FFingerprint; }
  // The last 8 bytes of the fingerprint.
  ByteArray GetKeyID() const;
  uint8_t GetPublicKeyAlgorithm() const noexcept { return FAlgorithm; }
  bool GetIsSubkey() const noexcept { return FIsSubkey; }
  uint32_t GetCreationTime() const noexcept { return FCreated; }
  // New RSA or DSA public key material, owned by the caller; nil for
  // other algorithms and before a key was loaded.
  std::unique_ptr<TElPublicKeyMaterial> ExportKeyMaterial(TElCustomCryptoProviderManager* manager = nullptr) const;

private:
  bool FLoaded = false;
  bool FIsSubkey = false;
  uint8_t FAlgorithm = 0;
  uint32_t FCreated = 0;
  ByteArray FFingerprint;
  // RSA: n, e; DSA: p, q, g, y (unsigned big-endian, no leading zeros).
  std::vector<ByteArray> FValues;
};

}  // namespace ovik
