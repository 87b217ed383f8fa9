#pragma once
// A signed message in the PKCS#7 signed-and-enveloped form: the content and
// every signature value are encrypted with one random content key, which is
// transported to each recipient certificate. Loading decrypts with the first
// recipient certificate that holds a private key and opens the message.
#include <cstdint>
#include <memory>

#include "pki/cms/signature/cms_message.h"

namespace ovik {

class TElCustomCryptoProviderManager;
class TElPKCS7SignedAndEnvelopedData;
class TElSymmetricKeyMaterial;

constexpr int32_t SB_CMS_ERROR_INVALID_KEY_LENGTH = 9233;          // 0x2411
constexpr int32_t SB_CMS_ERROR_NO_DECRYPTION_KEY = 9250;           // 0x2422
constexpr int32_t SB_CMS_ERROR_NO_RECIPIENT_CERTIFICATE = 9253;    // 0x2425
constexpr int32_t SB_CMS_ERROR_CONTENT_DECRYPTION = 9267;          // 0x2433
constexpr int32_t SB_CMS_ERROR_ENCRYPTED_CONTENT_UNREADABLE = 9288;  // 0x2448

class TElSignedAndEnvelopedCMSMessage : public TElSignedCMSMessage {
public:
  TElSignedAndEnvelopedCMSMessage();
  ~TElSignedAndEnvelopedCMSMessage() override;

  TElCustomCryptoProviderManager* GetCryptoProviderManager() const noexcept { return FCryptoProviderManager; }
  void SetCryptoProviderManager(TElCustomCryptoProviderManager* Value) noexcept { FCryptoProviderManager = Value; }
  // Certificates to encrypt for on save; with private keys, to decrypt with
  // on load. Initially a storage of the message's own; one set here is only
  // referenced.
  TElCustomCertStorage* GetRecipients() const noexcept { return FRecipients; }
  void SetRecipients(TElCustomCertStorage* Value) noexcept { FRecipients = Value; }
  int32_t GetAlgorithm() const noexcept { return FAlgorithm; }
  void SetAlgorithm(int32_t Value) noexcept { FAlgorithm = Value; }
  int32_t GetBitsInKey() const noexcept { return FBitsInKey; }
  void SetBitsInKey(int32_t Value) noexcept { FBitsInKey = Value; }
  bool GetUseImplicitContentEncoding() const noexcept { return FUseImplicitContentEncoding; }
  void SetUseImplicitContentEncoding(bool Value) noexcept { FUseImplicitContentEncoding = Value; }
  bool GetUseOAEP() const noexcept { return FUseOAEP; }
  void SetUseOAEP(bool Value) noexcept { FUseOAEP = Value; }
  bool GetAlignEncryptedKey() const noexcept { return FAlignEncryptedKey; }
  void SetAlignEncryptedKey(bool Value) noexcept { FAlignEncryptedKey = Value; }

protected:
  void AfterLoad() override;
  void BeforeSave() override;
  void Reset() override;
  IElPKCS7SignedDataCommon* SignedParts() const override;

private:
  TElPKCS7SignedAndEnvelopedData* Data() const;
  // Key and IV lengths of Algorithm; false when no provider knows it.
  bool GetKeyAndIVLengths(int32_t& KeyLength, int32_t& IVLength);
  int32_t DecryptContent(ByteSpan Key, TElSymmetricKeyMaterial* KeyObject);
  ByteArray EncryptBuffer(ByteSpan Input, ByteSpan Key, ByteSpan IV);

  std::unique_ptr<TElMemoryCertStorage> FOwnRecipients;
  TElCustomCertStorage* FRecipients = nullptr;
  TElCustomCryptoProviderManager* FCryptoProviderManager = nullptr;
  int32_t FAlgorithm = 0x7003;
  int32_t FBitsInKey = 0;
  bool FUseImplicitContentEncoding = false;
  bool FUseOAEP = false;
  bool FAlignEncryptedKey = false;
  // The ciphertext a save writes is made while it is written.
  std::unique_ptr<TElStream> FPlainStream;
  std::unique_ptr<TElStream> FCipherStream;
};

}  // namespace ovik
