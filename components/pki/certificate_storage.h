#pragma once
// The certificate storage processor: opens one certificate storage named by a
// location (memory, certificate file, Java key store, system store, PKCS#11
// token), keeps a list of certificate records mirroring it, selects, adds,
// imports and exports certificates, logs in to tokens, and writes file
// storages back on close.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/core/dav_types.h"
#include "components/pki/records/certificate_record.h"
#include "components/product/product_base.h"
#include "pki/x509/cert_storage.h"
#include "rtl/bytes.h"
#include "rtl/streams.h"

namespace ovik {

class TElCustomCryptoProvider;
class TElPKCS11CertStorage;
class TElPKCS11SessionInfo;
class TElSystemStoreStorage;

constexpr int32_t kStorageSlotNotFound = 0x1B00007;
constexpr int32_t kStorageUnsupportedUser = 0x1B00008;
constexpr int32_t kStorageUnsupportedLocation = 0x1B00009;
constexpr int32_t kStorageUnsupportedFormat = 0x1B0000A;
constexpr int32_t kStorageInvalidPassword = 0x1B00006;
constexpr int32_t kStorageSingleCertificate = 0x1B00013;
constexpr int32_t kStorageFeatureUnsupported = 0x1B00019;

// The owner's side of a storage: password requests, errors, notifications.
// Password and Cancel are one-element by-reference boxes.
class ICertificatestorageEvents {
public:
  virtual ~ICertificatestorageEvents() = default;
  virtual void FirePasswordNeeded(const std::string& NeededFor, StringArray& Password, DavBoolArray& Cancel) = 0;
  virtual void FireError(int32_t ErrorCode, const std::string& Description) = 0;
  virtual void FireNotification(const std::string& EventID, const std::string& EventParam) = 0;
};

// A text that is wiped when it is replaced or goes: PINs and passwords.
class CSecretText {
public:
  CSecretText() = default;
  ~CSecretText() { Wipe(); }
  CSecretText(const CSecretText&) = delete;
  CSecretText& operator=(const CSecretText&) = delete;
  void Assign(const std::string& Value);
  const std::string& Get() const noexcept { return FText; }
  bool Empty() const noexcept { return FText.empty(); }
  void Wipe() noexcept;

private:
  std::string FText;
};

// Overwrites a string's characters before it is dropped.
void WipeText(std::string& Text) noexcept;
// The answer of a password request, the boxes wiped; 0x100006 when cancelled.
std::string TakePasswordAnswer(StringArray& Password, const DavBoolArray& Cancel);

// The parts of a URL-like location.
struct CStorageURL {
  std::string Scheme, User, Password, Host, Path, Query, Anchor;
  int32_t Port = 0;
};
// Splits as the locations need it; a port that is not a number raises
// EConvertError.
CStorageURL SplitStorageURL(const std::string& Text);
// Name-value pairs of a query ("?" dropped; pieces without "=" have an empty value).
std::vector<std::pair<std::string, std::string>> SplitStorageQuery(const std::string& Query);
// Every "%" and two hexadecimal digits become that byte; "+" stays.
std::string PercentDecode(const std::string& Text);
// The location without the password of its user part: what may be shown or kept.
std::string StripLocationPassword(const std::string& Location);

class CCertificateStorage : public CRozozuRazivuzePrimaryComponentBase {
public:
  CCertificateStorage(TObject* Owner, TObject* SyncObj);
  ~CCertificateStorage() override;

  std::string GetConfigProp(const std::string& Name) override;
  void SetConfigProp(const std::string& Name, const std::string& Value) override;

  // --- opening and closing ---------------------------------------------------
  void Do_Open(const std::string& StorageID);
  void Do_CreateNew(const std::string& StorageLocation, const std::string& StorageID);
  void Do_Close(bool Save);
  void Do_Refresh();
  std::string Do_ListStores();

  // --- tokens ----------------------------------------------------------------
  void Do_Login(int32_t SessionType, const std::string& Pin, bool ReadOnly);
  void Do_Logout(bool CloseSesion);
  std::string Do_GetStorageProperty(const std::string& Name);
  void Do_SetStorageProperty(const std::string& Name, const std::string& Value);

  // --- certificates ----------------------------------------------------------
  void Do_Select(const std::string& Filter, bool PrivateKeyNeeded, int32_t MaxCount);
  void Do_SelectChain(int32_t Index);
  void Do_Add(ByteSpan Data);
  void Do_AddFromFile(const std::string& Filename);
  void Do_AddFromStream(TElStream& Stream);
  void Do_AddPinned();
  void Do_Remove(int32_t Index);
  void Do_Clear();
  void Do_ImportBytes(ByteSpan Bytes, const std::string& Password, bool Clear);
  void Do_ImportFromFile(const std::string& Path, const std::string& Password, bool Clear);
  void Do_ImportFromStream(TElStream& CertStream, const std::string& Password, bool Clear);
  ByteArray Do_ExportBytes(const std::string& Password, int32_t Format);
  void Do_ExportToFile(const std::string& CertFile, const std::string& Password, int32_t Format);
  void Do_ExportToStream(TElStream& CertStream, const std::string& Password, int32_t Format);

  bool GetOpened() const noexcept { return FStorage != nullptr; }
  CCertificateCollection* GetCertificates() noexcept { return FCertificates.get(); }
  CCertificateCollection* GetSelectedCertificates() noexcept { return FSelectedCertificates.get(); }
  const std::string& GetStorageID() const noexcept { return FStorageID; }
  const std::string& GetStorageLocation() const noexcept { return FStorageLocation; }
  CCertificate* GetPinnedCert() const noexcept { return FPinnedCert.get(); }
  void SetPinnedCert(CCertificate* Value);
  ICertificatestorageEvents* GetSink() const noexcept { return FSink; }

  // The underlying storage while open (tests and the probe read it).
  TElCustomCertStorage* GetStorage() const noexcept { return FStorage.get(); }

private:
  // --- opening ---
  void OpenFile(const std::string& Path);
  void OpenJava(const std::string& Path);
  void OpenSystem(const std::string& Rest);
  void OpenPKCS11(const std::string& Rest);
  void ApplyModuleOption(TElPKCS11CertStorage& Token, const std::string& Name, const std::string& Value);
  void SaveFile();
  void ReleaseStorage() noexcept;

  // --- tokens ---
  TElPKCS11CertStorage* TokenStorage();
  TElPKCS11CertStorage* CheckToken();
  void CheckPKCS11Kind();
  TElPKCS11SessionInfo* OpenTokenSession(bool ReadOnly, bool LoginFollows);
  void LoginSession(TElPKCS11SessionInfo* Session, uint8_t UserType, const std::string& Pin);
  static uint8_t LoginRole(const std::string& Name);
  std::string SlotProperty(const std::string& Name, int32_t Index, bool& Known);
  void SetPin(const std::string& Value);
  std::string GetTokenProperty(const std::string& Name);
  void SetTokenProperty(const std::string& Name, const std::string& Value);

  // --- certificates ---
  void CheckOpen() const;
  void ClearSelection();
  void Rebuild();
  void Resync();
  void AddOne(const TElX509Certificate& Cert);
  void AddBytes(ByteSpan Data);
  void ImportData(ByteSpan Data, const std::string& Password, bool Clear);
  ByteArray ExportData(const std::string& Password, int32_t Format);
  // The answer of the owner, empty without one; 0x100006 when cancelled.
  std::string RequestPassword(const std::string& NeededFor);
  void Notify(const std::string& EventID, const std::string& EventParam);

  ICertificatestorageEvents* FSink = nullptr;
  std::unique_ptr<CCertificate> FPinnedCert;
  TSBCertFileFormat FFileStorageFmt = cfUnknown;
  CSecretText FPin;
  std::string FPfxAlgorithm;
  std::string FTempPath;
  int32_t FAuthAttempts = 1;
  int32_t FPKCS11ActiveSlot = -1;
  uint8_t FPKCS11TextEncodingMode = 0;  // TSBPKCS11TextEncodingMode
  int32_t FPKCS11OpenSlotNum = -2;
  std::string FPKCS11OpenLogin = "user";
  std::string FContainerName;
  std::string FStoreName;
  bool FKeyExportable = true;
  bool FKeyProtected = true;
  std::unique_ptr<CCertificateCollection> FCertificates;
  std::unique_ptr<CCertificateCollection> FSelectedCertificates;
  // The storage certificate each record of FCertificates was made from.
  std::vector<TElCertificateRef> FLinks;
  std::string FStorageLocation;
  std::string FStorageID;
  std::string FKind;  // lower-case kind of the open storage
  std::unique_ptr<TElCustomCryptoProvider> FCryptoProvider;
  std::unique_ptr<TElCustomCertStorage> FStorage;
  TElSystemStoreStorage* FSystemStorage = nullptr;  // FStorage, when it is a system store
  bool FListAfterLogin = false;  // a session was opened for a login that lists its certificates
};

}  // namespace ovik
