#pragma once
// The state of one operation of the Windows provider between its init,
// update and final calls. Only the provider makes and frees contexts.
#include <cstdint>
#include <string>

#include "crypto/provider/crypto_key.h"
#include "keystores/windows/sysapi/win_types.h"
#include "rtl/bytes.h"

namespace ovik {

class TElWin32CryptoProvider;

class TElWin32CryptoContext : public TElCustomCryptoContext {
public:
  TElWin32CryptoContext(int32_t Algorithm, int32_t Mode, TElCustomCryptoKey* Key, int32_t Operation,
                        TElWin32CryptoProvider* Provider, TElParams Params);
  TElWin32CryptoContext(ByteSpan AlgOID, ByteSpan AlgParams, int32_t Mode, TElCustomCryptoKey* Key,
                        int32_t Operation, TElWin32CryptoProvider* Provider, TElParams Params);
  ~TElWin32CryptoContext() override;

  int32_t GetAlgorithm() override { return FAlgorithm; }
  int32_t GetAlgorithmClass() override;
  int32_t GetKeySize() override;
  void SetKeySize(int32_t Value) override;
  int32_t GetBlockSize() override;
  void SetBlockSize(int32_t Value) override;
  int32_t GetDigestSize() override;
  void SetDigestSize(int32_t Value) override;
  int32_t GetMode() override { return 0; }
  void SetMode(int32_t Value) override;
  int32_t GetPadding() override { return FPadding; }
  void SetPadding(int32_t Value) override;
  ByteArray GetContextProp(ByteSpan PropID, ByteSpan Default) override;
  void SetContextProp(ByteSpan PropID, ByteSpan Value) override;
  TElCustomCryptoContext* Clone(TElParams Params = nullptr) override;
  int32_t EstimateOutputSize(int64_t InSize) override;
  using TElCustomCryptoContext::GetContextProp;

  TElCustomCryptoKey* GetKey() const noexcept { return FKey; }
  int32_t GetOperation() const noexcept { return FOperation; }
  uint8_t GetKind() const noexcept { return FKind; }
  int32_t GetHashAlgorithm() const noexcept { return FHashAlgorithm; }
  bool GetInputIsHash() const noexcept { return FInputIsHash; }
  bool GetUseOAEP() const noexcept { return FUseOAEP; }
  bool GetUsePSS() const noexcept { return FUsePSS; }
  int32_t GetSaltSize() const noexcept { return FSaltSize; }
  bool GetUseAlgorithmPrefix() const noexcept { return FUseAlgorithmPrefix; }
  bool GetECDSAPlain() const noexcept { return FECDSAPlain; }
  TElCustomCryptoContext* GetHashContext() const noexcept { return FHashContext; }
  sysapi::HCRYPTKEY GetCipherKey() const noexcept { return FCipherKey; }

  sysapi::HCRYPTHASH GetHash() const noexcept { return FHash; }
  sysapi::HCRYPTHASH GetSecondHash() const noexcept { return FSecondHash; }
  // The hash objects of a digest or HMAC context (and the HMAC's key), owned from now on.
  void SetHashHandles(sysapi::HCRYPTHASH Hash, sysapi::HCRYPTHASH SecondHash, sysapi::HCRYPTKEY HMACKey) noexcept {
    FHash = Hash;
    FSecondHash = SecondHash;
    FCipherKey = HMACKey;
  }

  // Operation state the provider's final calls keep.
  ByteArray& Buffer() noexcept { return FBuffer; }
  // Symmetric decryption: ciphertext not yet decrypted (under a block).
  ByteArray& Pending() noexcept { return FPending; }
  ByteArray& Digest() noexcept { return FDigest; }
  ByteArray& Signature() noexcept { return FSignature; }
  bool& Verified() noexcept { return FVerified; }
  int32_t& VerifyResult() noexcept { return FVerifyResult; }
  void SetHashAlgorithm(int32_t Value) noexcept { FHashAlgorithm = Value; }
  const ByteArray& GetHashFuncOID() const noexcept { return FHashFuncOID; }
  // The hash context handed over (the caller releases it).
  TElCustomCryptoContext* TakeHashContext() noexcept {
    TElCustomCryptoContext* c = FHashContext;
    FHashContext = nullptr;
    return c;
  }
  // The last signing failure of this context: code and text. Kept here,
  // not on the shared provider, so that threads never see another's text.
  uint32_t& LastError() noexcept { return FLastError; }
  std::string& LastErrorText() noexcept { return FLastErrorText; }

private:
  void Construct(int32_t Algorithm, TElCustomCryptoKey* Key, int32_t Operation, TElParams Params);
  void FreeHandles() noexcept;
  TElWin32CryptoProvider* Win32Provider() const;

  int32_t FAlgorithm = 0x7FFF;
  TElCustomCryptoKey* FKey = nullptr;
  uint8_t FKind = 0;
  int32_t FHashAlgorithm = 0x7101;
  bool FInputIsHash = false;
  ByteArray FHashFuncOID;
  TElCustomCryptoContext* FHashContext = nullptr;
  int32_t FOperation = 0;
  bool FUseOAEP = false, FUsePSS = false;
  int32_t FSaltSize = 20;
  int32_t FTrailerField = 1;
  int32_t FMGFAlgorithm = 0x0201;
  sysapi::HCRYPTHASH FHash = 0;
  sysapi::HCRYPTHASH FSecondHash = 0;
  sysapi::HCRYPTKEY FCipherKey = 0;
  int32_t FPadding = 1;
  bool FUseAlgorithmPrefix = true;
  bool FECDSAPlain = false;
  ByteArray FBuffer, FPending, FDigest, FSignature;
  bool FVerified = false;
  int32_t FVerifyResult = 3;
  uint32_t FLastError = 0;
  std::string FLastErrorText;
};

}  // namespace ovik
