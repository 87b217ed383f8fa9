#include "keystores/windows/win_system_storages.h"

#include "pki/validation/certificate_validator.h"
#include "pki/x509/system_store.h"
#include "rtl/string_list.h"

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

namespace {

// A "system" location of the certificate storage: the stand-in's storage
// behind the interface the layers below it know.
class TElWinSystemStore final : public TElSystemStoreStorage {
public:
  void SetAccessType(TSBStorageAccessType Value) override { FStore.SetAccessType(Value); }
  TSBStorageAccessType GetAccessType() const override { return FStore.GetAccessType(); }
  void SetReadOnly(bool Value) override { FStore.SetReadOnly(Value); }
  void SetSystemStores(const std::vector<std::string>& Names) override { FStore.SetSystemStores(Names); }
  std::vector<std::string> GetSystemStores() const override { return FStore.GetSystemStores(); }
  void GetAvailableStores(std::vector<std::string>& Stores, TSBStorageAccessType AccessType) override {
    TStringList names;
    TElWinCertStorage::GetAvailableStores(names, AccessType);
    Stores.clear();
    for (int32_t i = 0; i < names.GetCount(); ++i) Stores.push_back(names[i]);
  }
  void AddToStore(const TElX509Certificate* Certificate, const std::string& StoreName, bool CopyPrivateKey,
                  bool Exportable, bool Protected) override {
    FStore.AddToStore(Certificate, StoreName, CopyPrivateKey, Exportable, Protected);
  }
  void AddToStoreWithKeyContainer(const TElX509Certificate* Certificate, bool BindToExistingPrivateKey,
                                  const std::string& StoreName, const std::string& ContainerName) override {
    FStore.AddToStoreWithKeyContainer(Certificate, BindToExistingPrivateKey, StoreName, ContainerName);
  }
  bool Select(int64_t ParentWindow, TElCustomCertStorage& Target) override {
    return FStore.Select(uintptr_t(ParentWindow), &Target);
  }
  bool SelectEx(int64_t ParentWindow, const std::string& Title, const std::string& DisplayString,
                int32_t ColumnFlags, bool MultiSelect, TElCustomCertStorage& Target) override {
    return FStore.SelectEx(uintptr_t(ParentWindow), Title, DisplayString, uint32_t(ColumnFlags), MultiSelect,
                           &Target);
  }

  int32_t GetCount() override { return FStore.GetCount(); }
  TElCertificateRef GetCertificate(int32_t Index) override { return FStore.GetCertificate(Index); }
  void Add(const TElX509Certificate* Certificate, bool CopyPrivateKey = true) override {
    FStore.Add(Certificate, CopyPrivateKey);
  }
  void Remove(int32_t Index) override { FStore.Remove(Index); }
  void Clear() override { FStore.Clear(); }

private:
  TElWinCertStorage FStore;
};

}  // namespace

void RegisterWinSystemStorages() {
  SetSystemStorageFactory([](const std::vector<std::string>& Names) -> std::unique_ptr<TElCustomCertStorage> {
    return OpenWinSystemStorages(Names);
  });
  SetSystemStoreFactory([] { return std::unique_ptr<TElSystemStoreStorage>(std::make_unique<TElWinSystemStore>()); });
}

}  // namespace ovik
