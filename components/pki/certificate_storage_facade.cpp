#include "components/pki/certificate_storage_facade.h"

#include "rtl/exceptions.h"

namespace ovik {

namespace {
// Property access: whatever fails below becomes the component's exception,
// with the failure kept as its reason.
template <class F>
auto StorageGuarded(F&& Call) -> decltype(Call()) {
  try {
    return Call();
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    throw EsbxCertificateStorage(e.what(), std::current_exception());
  }
}
}  // namespace

TsbxCertificateStorage::TsbxCertificateStorage(TComponent* AOwner)
    : TsbxTypesCore(AOwner), FSync(std::make_unique<TObject>()) {
  FObj = std::make_unique<CCertificateStorage>(this, FSync.get());
}

TsbxCertificateStorage::~TsbxCertificateStorage() {
  FSync.reset();
  FPinnedCert.reset();
  FCertificates.reset();
  FSelectedCertificates.reset();
  FObj.reset();
}

int32_t TsbxCertificateStorage::ReportEventException(const std::exception& E, const std::string& Event, bool ReFire) {
  const std::string text = "An unhandled error occurred in the " + Event + " event handler: " + E.what();
  FObj->SetEventErrorAndCode(-1, text);
  if (ReFire && OnError) OnError(this, -1, text);
  return -1;
}

TsbxCertificateList* TsbxCertificateStorage::GetCertificates() {
  return StorageGuarded([&] {
    if (!FCertificates) FCertificates = std::make_unique<TsbxCertificateList>(FObj->GetCertificates(), true);
    return FCertificates.get();
  });
}

TsbxCertificateList* TsbxCertificateStorage::GetSelectedCertificates() {
  return StorageGuarded([&] {
    if (!FSelectedCertificates)
      FSelectedCertificates = std::make_unique<TsbxCertificateList>(FObj->GetSelectedCertificates(), true);
    return FSelectedCertificates.get();
  });
}

bool TsbxCertificateStorage::GetOpened() {
  return StorageGuarded([&] { return FObj->GetOpened(); });
}

TsbxCertificate* TsbxCertificateStorage::GetPinnedCert() {
  return StorageGuarded([&]() -> TsbxCertificate* {
    CCertificate* c = FObj->GetPinnedCert();
    if (!c) return nullptr;
    if (FPinnedCert && FPinnedCert->Unwrap() == c) return FPinnedCert.get();
    FPinnedCert.reset();
    FPinnedCert = std::make_unique<TsbxCertificate>(c);
    return FPinnedCert.get();
  });
}

void TsbxCertificateStorage::SetPinnedCert(TsbxCertificate* Value) {
  StorageGuarded([&] {
    FObj->SetPinnedCert(Value ? Value->Unwrap() : nullptr);
    FPinnedCert.reset();
  });
}

std::string TsbxCertificateStorage::GetStorageID() {
  return StorageGuarded([&] { return FObj->GetStorageID(); });
}

std::string TsbxCertificateStorage::GetStorageLocation() {
  return StorageGuarded([&] { return FObj->GetStorageLocation(); });
}

bool TsbxCertificateStorage::GetFIPSMode() {
  return StorageGuarded([&] { return FObj->GetFIPSMode(); });
}

void TsbxCertificateStorage::SetFIPSMode(bool Value) {
  StorageGuarded([&] { FObj->SetFIPSMode(Value); });
}

void TsbxCertificateStorage::FirePasswordNeeded(const std::string& NeededFor, StringArray& Password,
                                                DavBoolArray& Cancel) {
  if (!OnPasswordNeeded) return;
  std::string password = Password.empty() ? std::string() : Password[0];
  bool cancel = !Cancel.empty() && Cancel[0];
  OnPasswordNeeded(this, NeededFor, password, cancel);
  if (Password.empty()) Password.emplace_back();
  Password[0] = password;
  WipeText(password);
  if (Cancel.empty()) Cancel.push_back(false);
  Cancel[0] = cancel;
}

void TsbxCertificateStorage::FireError(int32_t ErrorCode, const std::string& Description) {
  if (OnError) OnError(this, ErrorCode, Description);
}

void TsbxCertificateStorage::FireNotification(const std::string& EventID, const std::string& EventParam) {
  if (OnNotification) OnNotification(this, EventID, EventParam);
}

}  // namespace ovik
