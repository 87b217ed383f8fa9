#pragma once
// The one object through which the system computes digests and HMACs: it
// picks a provider through a manager and drives a digest or MAC context.
#include <cstdint>
#include <memory>
#include <span>

#include "crypto/front/key_material.h"
#include "crypto/provider/crypto_key.h"
#include "rtl/bytes.h"
#include "rtl/exceptions.h"

namespace ovik {

class TElCustomCryptoProvider;
class TElCustomCryptoProviderManager;
class TElStream;

OVIK_DECLARE_EXCEPTION(EElHashFrontError, ERozozuRazivuzeError);

// The secret of an HMAC, held as a provider key of the generic HMAC id.
class TElHMACKeyMaterial : public TElKeyMaterial {
public:
  explicit TElHMACKeyMaterial(TElCustomCryptoProvider* Provider = nullptr);
  static std::unique_ptr<TElHMACKeyMaterial> CreateInManager(TElCustomCryptoProviderManager* Manager,
                                                             TElCustomCryptoProvider* Provider);
  ~TElHMACKeyMaterial() override;

  void SetKey(ByteSpan Value);
  TElCustomCryptoKey* GetKey() const noexcept { return FHMACKey; }
  TElCustomCryptoProvider* GetProvider() const noexcept { return FHMACProvider; }
  TElCustomCryptoProviderManager* GetManager() const noexcept { return FManager; }

private:
  struct NoInit {};
  explicit TElHMACKeyMaterial(NoInit) {}
  void Make(TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider);

  TElCustomCryptoKey* FHMACKey = nullptr;
  TElCustomCryptoProvider* FHMACProvider = nullptr;
  TElCustomCryptoProviderManager* FManager = nullptr;
};

class TElHashFunction {
public:
  TElHashFunction(int32_t Algorithm, TElCustomCryptoProvider* Provider = nullptr);
  static std::unique_ptr<TElHashFunction> CreateByOID(ByteSpan AlgOID, TElCustomCryptoProvider* Provider = nullptr);
  static std::unique_ptr<TElHashFunction> CreateHMAC(int32_t Algorithm, TElHMACKeyMaterial* KeyMaterial);
  static std::unique_ptr<TElHashFunction> CreateEmpty(TElCustomCryptoProviderManager* Manager,
                                                      TElCustomCryptoProvider* Provider);
  static std::unique_ptr<TElHashFunction> CreateInManager(int32_t Algorithm, TElParams Params,
                                                          TElCustomCryptoProviderManager* Manager,
                                                          TElCustomCryptoProvider* Provider);
  static std::unique_ptr<TElHashFunction> CreateByOIDInManager(ByteSpan AlgOID, TElParams Params,
                                                               TElCustomCryptoProviderManager* Manager,
                                                               TElCustomCryptoProvider* Provider);
  static std::unique_ptr<TElHashFunction> CreateHMACInManager(int32_t Algorithm, TElHMACKeyMaterial* KeyMaterial,
                                                              TElCustomCryptoProviderManager* Manager,
                                                              TElCustomCryptoProvider* Provider);
  ~TElHashFunction();
  TElHashFunction(const TElHashFunction&) = delete;
  TElHashFunction& operator=(const TElHashFunction&) = delete;

  static ByteArray Hash(int32_t Algorithm, const void* Buffer, int32_t Size);
  static bool IsAlgorithmSupported(int32_t Algorithm);
  // Digest size in bits; 0 when the provider gives no size.
  static int32_t GetDigestSize(int32_t Algorithm, TElCustomCryptoProvider* Provider = nullptr);
  static int32_t GetDigestSizeByOID(ByteSpan AlgOID, TElCustomCryptoProvider* Provider = nullptr);
  static int32_t GetDigestSizeInManager(int32_t Algorithm, TElCustomCryptoProviderManager* Manager,
                                        TElCustomCryptoProvider* Provider);

  int32_t GetAlgorithm();
  void SetKey(TElHMACKeyMaterial* KeyMaterial);
  void Reset();
  void Update(const void* Buffer, int32_t Size);
  void UpdateBytes(ByteSpan Buffer);
  // Count bytes of Buffer from StartIndex; the range must lie inside Buffer.
  void UpdateRange(std::span<const uint8_t> Buffer, int64_t StartIndex, int64_t Count);
  // Count bytes from the stream's position (all that is left when 0); a
  // Count beyond what the stream holds, or a stream that ends early, raises
  // instead of hashing less than asked.
  void UpdateStream(TElStream& Stream, int64_t Count = 0);
  ByteArray Finish();
  std::unique_ptr<TElHashFunction> Clone();

  TElCustomCryptoProvider* GetProvider() const noexcept { return FProvider; }
  TElCustomCryptoProviderManager* GetManager() const noexcept { return FManager; }
  TElHMACKeyMaterial* GetKeyMaterial() const noexcept { return FKeyMaterial; }

private:
  TElHashFunction() = default;
  void RequireContext() const;

  TElCustomCryptoProvider* FProvider = nullptr;
  TElCustomCryptoProviderManager* FManager = nullptr;
  TElCustomCryptoContext* FContext = nullptr;
  TElHMACKeyMaterial* FKeyMaterial = nullptr;
};

}  // namespace ovik
