#pragma once
// Makes public-key operation objects by algorithm identifier or id, and key
// materials by algorithm, over an existing provider key or from encoded key
// bytes. The caller owns every object it returns.
#include <cstdint>
#include <memory>
#include <string>

#include "crypto/pubkey/public_key_crypto.h"
#include "crypto/pubkey/public_key_material.h"
#include "rtl/bytes.h"

namespace ovik {

class TElPublicKeyCryptoFactory {
public:
  explicit TElPublicKeyCryptoFactory(TElCustomCryptoProvider* Provider = nullptr);
  TElPublicKeyCryptoFactory(TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider);

  std::unique_ptr<TElPublicKeyCrypto> CreateInstanceByOID(ByteSpan OID);
  std::unique_ptr<TElPublicKeyCrypto> CreateInstanceByAlgorithm(int32_t Algorithm);
  // Signature algorithm ids count as their key algorithm.
  std::unique_ptr<TElPublicKeyMaterial> CreateKeyMaterial(int32_t Algorithm);
  // Takes Key over; nil for an algorithm without a key material class.
  std::unique_ptr<TElPublicKeyMaterial> CreateKeyMaterialFromKey(TElCustomCryptoKey* Key);
  // The secret form, then the public form, of each key kind in turn, on
  // the default provider; nil when none reads the bytes.
  std::unique_ptr<TElPublicKeyMaterial> LoadKeyMaterial(const void* Buffer, int32_t Size,
                                                        const std::string& Passphrase);
  std::unique_ptr<TElPublicKeyMaterial> LoadKeyMaterialByAlgorithm(int32_t Algorithm, int32_t Curve,
                                                                   const void* Buffer, int32_t Size,
                                                                   const std::string& Passphrase);

private:
  TElCustomCryptoProvider* FCryptoProvider;
  TElCustomCryptoProviderManager* FCryptoProviderManager;
};

}  // namespace ovik
