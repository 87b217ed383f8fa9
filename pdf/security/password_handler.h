#pragma once
// The Standard security handler: a document protected by a user and an
// owner password, revisions 2 to 6.
#include <cstdint>
#include <memory>
#include <string>

#include "pdf/document/security_handler.h"
#include "pdf/model/pdf_permissions.h"

namespace ovik {

// The code of the error raised when neither password opens the document.
constexpr int32_t kPDFErrorInvalidPassword = 0xB0127;

class TElPDFPasswordSecurityHandler : public TElPDFSecurityHandler {
public:
  OVIK_PDF_SECURITY_HANDLER_CLASS(TElPDFPasswordSecurityHandler)
  TElPDFPasswordSecurityHandler();
  ~TElPDFPasswordSecurityHandler() override;

  static std::string HandlerName() { return "Standard"; }
  static std::string HandlerDescription() { return "Adobe password-based encryption"; }
  static bool ClassSupportsEncryption() { return true; }

  void LoadCustomEncryptionProps(TElPDFDictionary* encryptDict) override;
  void LoadCryptFilterProps(TElPDFDictionary* cf, const std::string& stmF, const std::string& strF) override;
  void BindDecryptionFile(TElPDFFile* file) override { FFile = file; }
  void SaveCustomEncryptionProps(TElPDFDictionary* encryptDict) override;
  int32_t GetExtensionLevel() override;
  void PrepareEncryption(TElPDFFile* file) override;
  void GetEncryptionKey(ByteArray& key) override;
  void BeginCustomEncryption(TElPDFObject* object) override;
  void Reset() override;

  void SetUserPassword(const std::string& password);
  void SetOwnerPassword(const std::string& password);
  bool CheckUserPassword();
  bool CheckOwnerPassword();

  int32_t GetRevision() const noexcept { return FRevision; }
  void SetRevision(int32_t v) noexcept { FRevision = v; }
  int32_t GetPermissionFlags() const noexcept { return FPermissionFlags; }
  int32_t GetKeyLength() const noexcept { return FKeyLength; }
  int32_t GetEncryptionVersion() const noexcept { return FEncryptionVersion; }
  TElPDFPermissions& GetPermissions() noexcept { return *FPermissions; }

private:
  void Wipe();
  void InitKeys();
  ByteArray PaddedPassword(const std::string& password) const;
  ByteArray PasswordBytes(const std::string& password) const;
  ByteArray DocumentIdentifier();
  ByteArray ComputeKey(ByteSpan padded);
  ByteArray ComputeO();
  ByteArray ComputeU(ByteSpan padded);
  ByteArray OwnerRC4Key();
  ByteArray Hash(ByteSpan password, ByteSpan keyString, size_t saltAt, ByteSpan extra);
  bool CheckUserPaddedR4(ByteSpan padded);
  bool CheckPermissions();

  int32_t FRevision = 3;
  ByteArray FOwnerKey;
  ByteArray FUserKey;
  ByteArray FOwnerEncryptedKey;
  ByteArray FUserEncryptedKey;
  ByteArray FFileKey;
  ByteArray FEncryptedPermissions;
  ByteArray FComputedOwnerKey;
  int32_t FPermissionFlags = 0;
  int32_t FKeyLength = 128;
  int32_t FEncryptionVersion = 2;
  std::unique_ptr<TElPDFPermissions> FPermissions;
  std::string FUserPassword;
  std::string FOwnerPassword;
  ByteArray FDecryptedUserPassword;
  TElPDFFile* FFile = nullptr;
};

}  // namespace ovik
