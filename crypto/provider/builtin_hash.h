#pragma once
// The software engine behind every digest and MAC of the built-in provider:
// one object runs one algorithm from Create through Update calls to Finish.
#include <cstdint>
#include <functional>
#include <memory>

#include "crypto/hash/blake2.h"
#include "crypto/hash/md.h"
#include "crypto/hash/ripemd.h"
#include "crypto/hash/sha1.h"
#include "crypto/hash/sha2.h"
#include "crypto/hash/sha3.h"
#include "crypto/hash/whirlpool.h"
#include "crypto/provider/builtin_key.h"
#include "crypto/provider/provider_errors.h"
#include "rtl/bytes.h"

namespace ovik {

class TElStream;
class TElGostR3411Hash;
class TElGost28147MAC;
class TElUMAC;

OVIK_DECLARE_EXCEPTION(EElHashFunctionError, EElCryptoProviderError);
OVIK_DECLARE_EXCEPTION(EElHashFunctionUnsupportedError, EElHashFunctionError);

// Answers whether a provider is the built-in provider class; the provider
// unit installs its own test. Until then every software provider counts.
using TSBBuiltInProviderTest = bool (*)(const TElCustomCryptoProvider* Provider);
void SetBuiltInProviderTest(TSBBuiltInProviderTest Test) noexcept;
bool IsBuiltInCryptoProvider(const TElCustomCryptoProvider* Provider);

// The key object of every MAC algorithm.
class TElBuiltInMACKey : public TElBuiltInCryptoKey {
public:
  explicit TElBuiltInMACKey(TElCustomCryptoProvider* Provider) : TElBuiltInCryptoKey(Provider) {}

  bool GetIsPublic() override { return true; }
  bool GetIsSecret() override { return false; }
  bool GetIsExportable() override { return true; }
  bool GetIsPersistent() override { return false; }
  bool GetIsValid() override { return true; }
  int32_t GetBits() override { return int32_t(8 * FValue.size()); }
  int32_t GetAlgorithm() override { return 0; }
  TElCustomCryptoKeyContainer* GetKeyStorage() override { return nullptr; }
  void Reset() override;
  void Generate(int32_t Bits, TElParams Params = nullptr, const TSBKeyGenerationCallback& Callback = nullptr) override;
  void ImportPublic(const void*, int32_t, TElParams = nullptr) override {}
  void ImportSecret(const void* Buffer, int32_t Size, TElParams Params = nullptr) override;
  void ExportPublic(void*, int32_t& Size, TElParams = nullptr) override { Size = 0; }
  void ExportSecret(void* Buffer, int32_t& Size, TElParams Params = nullptr) override;
  TElCustomCryptoKey* Clone(TElParams Params = nullptr) override;
  TElCustomCryptoKey* ClonePublic(TElParams Params = nullptr) override { return Clone(Params); }
  void ClearPublic() override { Reset(); }
  void ClearSecret() override {}
  bool Equals(TElCustomCryptoKey* Key, bool PublicOnly, TElParams Params = nullptr) override;
  bool Matches(TElCustomCryptoKey* Key, TElParams Params = nullptr) override { return Equals(Key, false, Params); }
};

// Processor-dependent CRC operations.
class TElBuiltInCRCFunction {
public:
  static bool IsAccelerationAvailable() noexcept;
  static uint32_t UpdateCRC32(const void* Data, int32_t Count, uint32_t CRC) noexcept;
  static uint32_t UpdateCRC32C(const void* Data, int32_t Count, uint32_t CRC) noexcept;
};

class TElBuiltInHashFunction {
public:
  // Mode: 0 use the vector forms when present, 1 require them, 2 portable.
  TElBuiltInHashFunction(int32_t Algorithm, uint8_t Mode = 0, TElParams Params = nullptr,
                         TElCustomCryptoKey* Key = nullptr);
  static std::unique_ptr<TElBuiltInHashFunction> CreateByOID(ByteSpan OID, uint8_t Mode = 0,
                                                             TElParams Params = nullptr,
                                                             TElCustomCryptoKey* Key = nullptr);
  ~TElBuiltInHashFunction();
  TElBuiltInHashFunction(const TElBuiltInHashFunction&) = delete;
  TElBuiltInHashFunction& operator=(const TElBuiltInHashFunction&) = delete;

  void Update(const void* Data, int32_t Count);
  void Update(ByteSpan Data) { Update(Data.data(), int32_t(Data.size())); }
  void UpdateStream(TElStream& Stream, int64_t Count = 0);
  ByteArray Finish();
  std::unique_ptr<TElBuiltInHashFunction> Clone() const;
  void SetParameter(ByteSpan Name, ByteSpan Value);
  ByteArray GetParameter(ByteSpan Name, ByteSpan Default = {}) const;

  static bool IsAlgorithmSupported(int32_t Algorithm) noexcept;
  static int32_t GetDigestSizeBits(int32_t Algorithm);
  static int32_t GetDigestSizeBitsByOID(ByteSpan OID);

  int32_t GetAlgorithm() const noexcept { return FAlgorithm; }

private:
  void Start();
  void ShortenKey();
  bool UseFastSHA2() const;
  void FeedUnderlying(const void* Data, uint32_t Count);
  ByteArray FinishUnderlying();
  void InitUnderlying();

  int32_t FAlgorithm;
  TMD2Context FMD2{};
  TMD5Context FMD5{};
  TSHA1Context FSHA1{};
  TSHA256Context FSHA256{};
  TSHA512Context FSHA512{};
  TSHA3Context FSHA3;
  TBlake2SContext FBlake2S{};
  TBlake2BContext FBlake2B{};
  TRIPEMD160Context FRIPEMD160{};
  TWhirlpoolContext FWhirlpool{};
  uint32_t FCRC = 0;
  ByteArray FResult;
  TElCustomCryptoKey* FKey = nullptr;
  bool FHMAC = false;
  int32_t FHMACBlockSize = 0;
  int32_t FSHAKEOutputLength = 0;
  std::unique_ptr<TElUMAC> FUMAC;
  std::unique_ptr<TElGostR3411Hash> FGost;
  std::unique_ptr<TElGost28147MAC> FGostMAC;
  // Pass-through data; for Poly1305 the message. Secret-free.
  ByteArray FPassThrough;
  uint8_t FMode = 0;
  bool FSHA2Fast = false;
  bool FCRCFast = false;
  // The HMAC key as used: a private copy, shortened by the digest when it
  // is longer than a block. The caller's key object is never changed.
  SecureBytes FHMACKey;
};

}  // namespace ovik
