#pragma once
// The certificate half of the public-key security handler: the file key is
// derived from a 20-byte seed that each recipient group receives in CMS
// enveloped data (SubFilters adbe.pkcs7.s3, s4 and s5).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pdf/document/security_handler.h"
#include "pdf/model/pdf_permissions.h"

namespace ovik {

class TElCustomCertStorage;
class TElPKCS7Message;
class TElX509Certificate;
class TElPDFPublicKeySecurityHandler;

class TElPDFPublicKeyRecipientGroup {
public:
  TElPDFPublicKeyRecipientGroup();
  TElPDFPublicKeyRecipientGroup(std::unique_ptr<TElPKCS7Message> message, ByteArray encoded,
                                TElPDFPublicKeySecurityHandler* handler);
  ~TElPDFPublicKeyRecipientGroup();

  // A copy of the certificate (without its private key) to encrypt for.
  void AddCertificate(const TElX509Certificate* certificate);
  int32_t GetCertificateCount() const noexcept { return int32_t(FCertificates.size()); }
  TElX509Certificate* GetCertificate(int32_t index) const;
  TElPKCS7Message* GetMessage() const noexcept { return FMessage.get(); }
  int32_t GetRecipientCount() const;
  TElPDFPermissions& GetPermissions() noexcept { return FPermissions; }
  int32_t GetAlgorithm() const noexcept { return FAlgorithm; }
  void SetAlgorithm(int32_t v) noexcept { FAlgorithm = v; }
  bool HasSeed() const noexcept { return !FSeed.empty(); }
  const ByteArray& GetData() const noexcept { return FData; }

private:
  friend class TElPDFPublicKeySecurityHandler;
  std::vector<std::unique_ptr<TElX509Certificate>> FCertificates;
  std::unique_ptr<TElPKCS7Message> FMessage;
  ByteArray FEncoded;
  ByteArray FSeed;
  TElPDFPermissions FPermissions;
  TElPDFPublicKeySecurityHandler* FHandler = nullptr;
  ByteArray FData;
  int32_t FAlgorithm = 0x7003;
};

class TElPDFPublicKeySecurityHandler : public TElPDFSecurityHandler {
public:
  OVIK_PDF_SECURITY_HANDLER_CLASS(TElPDFPublicKeySecurityHandler)
  TElPDFPublicKeySecurityHandler();
  ~TElPDFPublicKeySecurityHandler() override;

  static std::string HandlerName() { return "RazoR.RozozuRazivuze"; }
  static std::string HandlerDescription() { return "Adobe PKCS#7 encryption"; }
  static bool ClassSupportsEncryption() { return true; }
  static bool ClassIsEncryptionSubFilterSupported(const std::string& s) {
    return s == "adbe.pkcs7.s3" || s == "adbe.pkcs7.s4" || s == "adbe.pkcs7.s5";
  }

  void LoadCustomEncryptionProps(TElPDFDictionary* encryptDict) override;
  void LoadCryptFilterProps(TElPDFDictionary* cf, const std::string& stmF, const std::string& strF) override;
  void BindDecryptionFile(TElPDFFile* file) override { FFile = file; }
  void SaveCustomEncryptionProps(TElPDFDictionary* encryptDict) override;
  void SaveCryptFilterProps(TElPDFDictionary* filterDict, std::string& filterName) override;
  void PrepareEncryption(TElPDFFile* file) override;
  void GetEncryptionKey(ByteArray& key) override;
  void BeginCustomDecryption(TElPDFObject* object) override;
  void Reset() override;

  // Groups: read from the file, or added by whoever encrypts.
  TElPDFPublicKeyRecipientGroup* AddRecipientGroup();
  int32_t GetGroupCount() const noexcept { return int32_t(FGroups.size()); }
  TElPDFPublicKeyRecipientGroup* GetGroup(int32_t index) const;

  TElCustomCertStorage* GetCertStorage() const noexcept { return FCertStorage; }
  void SetCertStorage(TElCustomCertStorage* s) noexcept { FCertStorage = s; }
  const std::string& GetSubFilter() const noexcept { return FSubFilter; }
  int32_t GetEncryptionVersion() const noexcept { return FEncryptionVersion; }
  int32_t GetKeyLength() const noexcept { return FKeyLength; }
  int32_t GetSubFilterKind() const noexcept { return FSubFilterKind; }
  const ByteArray& GetRecipientsData() const noexcept { return FRecipientsData; }

private:
  void LoadRecipients(TElPDFArray* recipients);
  void FindDecryptionGroup();
  bool DecryptSeed(TElPDFPublicKeyRecipientGroup* group);
  void ComputeFileKey();
  TElPDFArray* RecipientsArray();
  void Wipe();

  std::string FSubFilter;
  int32_t FEncryptionVersion = 0;
  int32_t FKeyLength = 0;
  int32_t FSubFilterKind = 0;
  std::vector<std::unique_ptr<TElPDFPublicKeyRecipientGroup>> FGroups;
  ByteArray FRecipientsData;
  TElCustomCertStorage* FCertStorage = nullptr;
  bool FRecipientFound = false;
  bool FKeyComputed = false;
  ByteArray FFileKey;
  bool FEncrypting = false;
  ByteArray FSeed;
  TElPDFFile* FFile = nullptr;
};

}  // namespace ovik
