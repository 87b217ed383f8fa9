#pragma once
// The certificate storage component: the application's way to its key
// stores, forwarding each method to one CCertificateStorage operation and
// turning the processor's requests into its events.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "components/core/core_exception.h"
#include "components/core/sbx_types.h"
#include "components/pki/certificate_storage.h"
#include "components/pki/records/certificate_facade.h"

namespace ovik {

// A failure under a property of the component; Reason is what failed below.
class EsbxCertificateStorage : public ERozozuRazivuze {
public:
  EsbxCertificateStorage(const std::string& Message, std::exception_ptr Reason)
      : ERozozuRazivuze(Message), FReason(std::move(Reason)) {}
  const std::exception_ptr& Reason() const noexcept { return FReason; }
  const char* ClassName() const noexcept override { return "EsbxCertificateStorage"; }

private:
  std::exception_ptr FReason;
};


class TsbxCertificateStorage : public TsbxTypesCore, public ICertificatestorageEvents {
public:
  // The storage's password request names what the password is for; the
  // manager's has no such text, so each component has its own type.
  using TPasswordNeededEvent =
      std::function<void(TObject* Sender, const std::string& NeededFor, std::string& Password, bool& Cancel)>;
  using TErrorEvent = std::function<void(TObject* Sender, int32_t ErrorCode, const std::string& Description)>;
  using TNotificationEvent =
      std::function<void(TObject* Sender, const std::string& EventID, const std::string& EventParam)>;

  explicit TsbxCertificateStorage(TComponent* AOwner = nullptr);
  ~TsbxCertificateStorage() override;

  void Add(ByteSpan Data) { FObj->Do_Add(Data); }
  void AddFromFile(const std::string& Filename) { FObj->Do_AddFromFile(Filename); }
  void AddFromStream(TElStream& Stream) { FObj->Do_AddFromStream(Stream); }
  void AddPinned() { FObj->Do_AddPinned(); }
  void Clear() { FObj->Do_Clear(); }
  void Close(bool Save) { FObj->Do_Close(Save); }
  std::string Config(const std::string& ConfigurationString) { return FObj->Do_Config(ConfigurationString); }
  void CreateNew(const std::string& StorageLocation, const std::string& StorageID) {
    FObj->Do_CreateNew(StorageLocation, StorageID);
  }
  std::string DoAction(const std::string& ActionID, const std::string& ActionParams) {
    return FObj->Do_DoAction(ActionID, ActionParams);
  }
  ByteArray ExportBytes(const std::string& Password, int32_t Format) { return FObj->Do_ExportBytes(Password, Format); }
  void ExportToFile(const std::string& CertFile, const std::string& Password, int32_t Format) {
    FObj->Do_ExportToFile(CertFile, Password, Format);
  }
  void ExportToStream(TElStream& CertStream, const std::string& Password, int32_t Format) {
    FObj->Do_ExportToStream(CertStream, Password, Format);
  }
  std::string GetStorageProperty(const std::string& Name) { return FObj->Do_GetStorageProperty(Name); }
  void ImportBytes(ByteSpan CertBytes, const std::string& Password, bool Clear) {
    FObj->Do_ImportBytes(CertBytes, Password, Clear);
  }
  void ImportFromFile(const std::string& Path, const std::string& Password, bool Clear) {
    FObj->Do_ImportFromFile(Path, Password, Clear);
  }
  void ImportFromStream(TElStream& CertStream, const std::string& Password, bool Clear) {
    FObj->Do_ImportFromStream(CertStream, Password, Clear);
  }
  std::string ListStores() { return FObj->Do_ListStores(); }
  void Login(int32_t SessionType, const std::string& Pin, bool ReadOnly) { FObj->Do_Login(SessionType, Pin, ReadOnly); }
  void Logout(bool CloseSesion) { FObj->Do_Logout(CloseSesion); }
  void Open(const std::string& StorageID) { FObj->Do_Open(StorageID); }
  void Refresh() { FObj->Do_Refresh(); }
  void Remove(int32_t Index) { FObj->Do_Remove(Index); }
  void Select(const std::string& Filter, bool PrivateKeyNeeded, int32_t MaxCount) {
    FObj->Do_Select(Filter, PrivateKeyNeeded, MaxCount);
  }
  void SelectChain(int32_t Index) { FObj->Do_SelectChain(Index); }
  void SetStorageProperty(const std::string& Name, const std::string& Value) {
    FObj->Do_SetStorageProperty(Name, Value);
  }
  // Records "An unhandled error occurred in the <Event> event handler: ...",
  // tells OnError when ReFire is set; -1.
  int32_t ReportEventException(const std::exception& E, const std::string& Event, bool ReFire);

  // --- properties ---
  TsbxCertificateList* GetCertificates();
  TsbxCertificateList* GetSelectedCertificates();
  bool GetOpened();
  TsbxCertificate* GetPinnedCert();
  void SetPinnedCert(TsbxCertificate* Value);
  std::string GetStorageID();
  std::string GetStorageLocation();
  bool GetFIPSMode();
  void SetFIPSMode(bool Value);

  CCertificateStorage* GetWorkingObject() const noexcept { return FObj.get(); }

  TErrorEvent OnError;
  TNotificationEvent OnNotification;
  TPasswordNeededEvent OnPasswordNeeded;

  // --- the processor's event interface ---
  void FirePasswordNeeded(const std::string& NeededFor, StringArray& Password, DavBoolArray& Cancel) override;
  void FireError(int32_t ErrorCode, const std::string& Description) override;
  void FireNotification(const std::string& EventID, const std::string& EventParam) override;

private:
  std::unique_ptr<TObject> FSync;
  std::unique_ptr<CCertificateStorage> FObj;
  std::unique_ptr<TsbxCertificate> FPinnedCert;
  std::unique_ptr<TsbxCertificateList> FCertificates;
  std::unique_ptr<TsbxCertificateList> FSelectedCertificates;
};

}  // namespace ovik
