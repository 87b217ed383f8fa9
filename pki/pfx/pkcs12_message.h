#pragma once
// Reading and writing of PKCS#12 (PFX) files in password integrity and
// password privacy mode: certificates, their private keys and CRLs under one
// password.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pki/x509/cert_storage.h"
#include "pki/x509/crl_storage.h"
#include "rtl/bytes.h"
#include "rtl/exceptions.h"

namespace ovik {

class TElCustomCryptoProviderManager;

OVIK_DECLARE_EXCEPTION(EElPKCS12Error, ERozozuRazivuzeError);

constexpr int32_t SB_PKCS12_ERROR_INVALID_ASN_DATA = 7937;  // 0x1F01
constexpr int32_t SB_PKCS12_ERROR_NO_DATA = 7938;
constexpr int32_t SB_PKCS12_ERROR_INVALID_DATA = 7939;
constexpr int32_t SB_PKCS12_ERROR_INVALID_VERSION = 7940;
constexpr int32_t SB_PKCS12_ERROR_INVALID_CONTENT = 7941;
constexpr int32_t SB_PKCS12_ERROR_INVALID_AUTHENTICATED_SAFE_DATA = 7942;
constexpr int32_t SB_PKCS12_ERROR_INVALID_MAC_DATA = 7943;
constexpr int32_t SB_PKCS12_ERROR_INVALID_SAFE_CONTENTS = 7944;
constexpr int32_t SB_PKCS12_ERROR_INVALID_SAFE_BAG = 7945;
constexpr int32_t SB_PKCS12_ERROR_INVALID_SHROUDED_KEY_BAG = 7946;
constexpr int32_t SB_PKCS12_ERROR_UNSUPPORTED_PBE_ALGORITHM = 7947;
constexpr int32_t SB_PKCS12_ERROR_INTERNAL_ERROR = 7948;
constexpr int32_t SB_PKCS12_ERROR_INVALID_PBE_ALGORITHM_PARAMS = 7949;
constexpr int32_t SB_PKCS12_ERROR_INVALID_CERT_BAG = 7950;
constexpr int32_t SB_PKCS12_ERROR_UNSUPPORTED_CERTIFICATE_TYPE = 7951;
constexpr int32_t SB_PKCS12_ERROR_INVALID_PRIVATE_KEY = 7952;
constexpr int32_t SB_PKCS12_ERROR_INVALID_MAC = 7953;
constexpr int32_t SB_PKCS12_ERROR_NO_CERTIFICATES = 7954;
constexpr int32_t SB_PKCS12_ERROR_INVALID_PASSWORD = 7955;
constexpr int32_t SB_PKCS12_ERROR_BUFFER_TOO_SMALL = 7956;
constexpr int32_t SB_PKCS12_ERROR_INVALID_CRL_BAG = 7957;        // 0x1F15
constexpr int32_t SB_PKCS12_ERROR_UNSUPPORTED_CRL_TYPE = 7958;   // 0x1F16
constexpr int32_t SB_PKCS12_ERROR_STRUCTURE_RECOGNIZED = 7959;   // 0x1F17

// Raises EElPKCS12Error for a non-zero code; 0 raises nothing.
void RaisePKCS12Error(int32_t Code);

class TElPKCS12Message {
public:
  TElPKCS12Message();
  ~TElPKCS12Message();
  TElPKCS12Message(const TElPKCS12Message&) = delete;
  TElPKCS12Message& operator=(const TElPKCS12Message&) = delete;

  // 0 or a result code; on 0 Certificates holds every certificate read, each
  // with the private key that belongs to it, and CRLs every CRL read. A key
  // goes to a certificate only when the public key derived from it is the
  // certificate's. Iteration counts above MaxPBEIterationCount (10,000,000)
  // make the structure that holds them malformed, so a hostile file cannot
  // stall the load.
  int32_t LoadFromBuffer(const void* Buffer, int32_t Size);
  int32_t LoadFromBuffer(ByteSpan Data) { return LoadFromBuffer(Data.data(), int32_t(Data.size())); }

  // Writes Certificates, each with its private key where it has one that may
  // be exported, then CRLs. 0, or 7956 with the needed Size when Buffer is
  // nullptr or short, or another code; salts and IVs are fresh on every call.
  int32_t SaveToBuffer(void* Buffer, int32_t& Size);
  int32_t SaveToBytes(ByteArray& Out);

  const std::string& GetPassword() const noexcept { return FPassword; }
  void SetPassword(const std::string& Value) { FPassword = Value; }
  int32_t GetIterations() const noexcept { return FIterations; }
  void SetIterations(int32_t Value) noexcept { FIterations = Value; }
  TElMemoryCertStorage* GetCertificates() const noexcept { return FCertificates.get(); }
  TElMemoryCRLStorage* GetCRLs() const noexcept { return FCRLs.get(); }
  bool GetTryBothEmptyPasswordForms() const noexcept { return FTryBothEmptyPasswordForms; }
  void SetTryBothEmptyPasswordForms(bool Value) noexcept { FTryBothEmptyPasswordForms = Value; }
  TElCustomCryptoProviderManager* GetCryptoProviderManager() const noexcept { return FCryptoProviderManager; }
  void SetCryptoProviderManager(TElCustomCryptoProviderManager* Value) noexcept { FCryptoProviderManager = Value; }
  // Ciphers of what is written: a PKCS#12 PBE scheme (0x7201..0x7205) or
  // PBES2 (0x7242) with PBESEncryptionAlgorithm and PBKDF2 over
  // PBESHashAlgorithm; the MAC is the HMAC of MACHashAlgorithm. The defaults
  // are PBES2 with AES-256 and SHA-256 everywhere.
  int32_t GetKeyEncryptionAlgorithm() const noexcept { return FKeyEncryptionAlgorithm; }
  void SetKeyEncryptionAlgorithm(int32_t Value) noexcept { FKeyEncryptionAlgorithm = Value; }
  int32_t GetCertEncryptionAlgorithm() const noexcept { return FCertEncryptionAlgorithm; }
  void SetCertEncryptionAlgorithm(int32_t Value) noexcept { FCertEncryptionAlgorithm = Value; }
  int32_t GetCRLEncryptionAlgorithm() const noexcept { return FCRLEncryptionAlgorithm; }
  void SetCRLEncryptionAlgorithm(int32_t Value) noexcept { FCRLEncryptionAlgorithm = Value; }
  int32_t GetPBESEncryptionAlgorithm() const noexcept { return FPBESEncryptionAlgorithm; }
  void SetPBESEncryptionAlgorithm(int32_t Value) noexcept { FPBESEncryptionAlgorithm = Value; }
  int32_t GetPBESHashAlgorithm() const noexcept { return FPBESHashAlgorithm; }
  void SetPBESHashAlgorithm(int32_t Value) noexcept { FPBESHashAlgorithm = Value; }
  int32_t GetMACHashAlgorithm() const noexcept { return FMACHashAlgorithm; }
  void SetMACHashAlgorithm(int32_t Value) noexcept { FMACHashAlgorithm = Value; }
  bool GetStructureCheckOnly() const noexcept { return FStructureCheckOnly; }
  void SetStructureCheckOnly(bool Value) noexcept { FStructureCheckOnly = Value; }

  // Whether the last successful load verified a MAC. A file without MacData
  // still loads, but nothing vouches for its contents; callers that need
  // integrity check this.
  bool GetIntegrityChecked() const noexcept { return FIntegrityChecked; }
  // Digest AlgorithmIdentifier OID of the last MacData read; empty when none.
  const ByteArray& GetMACAlgorithm() const noexcept { return FMACAlgorithm; }
  const ByteArray& GetMACAlgorithmParams() const noexcept { return FMACAlgorithmParams; }
  const ByteArray& GetMACValue() const noexcept { return FMACValue; }
  const ByteArray& GetMACSalt() const noexcept { return FMACSalt; }

private:
  struct Reader;
  struct Writer;

  std::vector<SecureBytes> FPrivateKeys;
  ByteArray FMACAlgorithm;
  ByteArray FMACAlgorithmParams;
  ByteArray FMACValue;
  ByteArray FMACSalt;
  std::string FPassword;
  // Count of the MAC and of the PKCS#12 PBE schemes when writing (PBES2
  // keeps its own, higher one), to be set before a save; a load sets it to
  // the count of the MacData.
  int32_t FIterations = 0;
  std::unique_ptr<TElMemoryCertStorage> FCertificates;
  std::unique_ptr<TElMemoryCRLStorage> FCRLs;
  bool FTryBothEmptyPasswordForms = true;
  TElCustomCryptoProviderManager* FCryptoProviderManager = nullptr;
  bool FStructureCheckOnly = false;
  int32_t FKeyEncryptionAlgorithm = 0x7242;   // PBES2
  int32_t FCertEncryptionAlgorithm = 0x7242;
  int32_t FCRLEncryptionAlgorithm = 0x7242;
  int32_t FPBESEncryptionAlgorithm = 0x7007;  // AES-256
  int32_t FPBESHashAlgorithm = 0x7104;        // SHA-256
  int32_t FMACHashAlgorithm = 0x7104;
  uint32_t FLocalKeyCounter = 0;
  bool FIntegrityChecked = false;
};

}  // namespace ovik
