#include "keystores/windows/win_system_storages.h"

#include "pki/validation/certificate_validator.h"

namespace ovik {

std::unique_ptr<TElWinCertStorage> OpenWinCertStorage(TSBStorageAccessType AccessType, const std::string& StoreName,
                                                      bool ReadOnly) {
  auto s = std::make_unique<TElWinCertStorage>();
  s->SetAccessType(AccessType);
  s->SetReadOnly(ReadOnly);
  s->SetSystemStores({StoreName});
  return s;
}

std::unique_ptr<TElWinCertStorage> OpenWinSystemStorages(const std::vector<std::string>& StoreNames) {
  auto s = std::make_unique<TElWinCertStorage>();
  s->SetReadOnly(true);
  try {
    s->SetSystemStores(StoreNames);
  } catch (const EElCertStorageError&) {
    // None of the stores exists: nothing is trusted from them.
  }
  s->PreloadCertificates();
  return s;
}

void RegisterWinSystemStorages() {
  SetSystemStorageFactory([](const std::vector<std::string>& Names) -> std::unique_ptr<TElCustomCertStorage> {
    return OpenWinSystemStorages(Names);
  });
}

}  // namespace ovik
