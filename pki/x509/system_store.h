#pragma once
// The operating system's certificate stores as a certificate storage, seen
// from the layers above through this interface: the store implementation
// sits in a key-store library above this one and registers its factory at
// start-up, so that users of a "system" location need not link it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pki/x509/cert_storage.h"

namespace ovik {

enum TSBStorageAccessType : uint8_t {
  atCurrentService,
  atCurrentUser,
  atCurrentUserGroupPolicy,
  atLocalMachine,
  atLocalMachineEnterprise,
  atLocalMachineGroupPolicy,
  atServices,
  atUsers
};

class TElSystemStoreStorage : public TElCustomCertStorage {
public:
  virtual void SetAccessType(TSBStorageAccessType Value) = 0;
  virtual TSBStorageAccessType GetAccessType() const = 0;
  virtual void SetReadOnly(bool Value) = 0;
  // Replaces the opened system stores by Names in one change, so that the
  // stores are opened once.
  virtual void SetSystemStores(const std::vector<std::string>& Names) = 0;
  virtual std::vector<std::string> GetSystemStores() const = 0;
  // The store names of a location; Stores is cleared first.
  virtual void GetAvailableStores(std::vector<std::string>& Stores, TSBStorageAccessType AccessType) = 0;
  virtual void AddToStore(const TElX509Certificate* Certificate, const std::string& StoreName,
                          bool CopyPrivateKey, bool Exportable, bool Protected) = 0;
  virtual void AddToStoreWithKeyContainer(const TElX509Certificate* Certificate, bool BindToExistingPrivateKey,
                                          const std::string& StoreName, const std::string& ContainerName) = 0;
  // The picker: chosen certificates go to Target; false when nothing was chosen.
  virtual bool Select(int64_t ParentWindow, TElCustomCertStorage& Target) = 0;
  virtual bool SelectEx(int64_t ParentWindow, const std::string& Title, const std::string& DisplayString,
                        int32_t ColumnFlags, bool MultiSelect, TElCustomCertStorage& Target) = 0;
};

using TElSystemStoreFactory = std::function<std::unique_ptr<TElSystemStoreStorage>()>;

// Installs (or, with an empty function, removes) the factory.
void SetSystemStoreFactory(TElSystemStoreFactory Factory);
// A new storage from the installed factory; null when none is installed.
std::unique_ptr<TElSystemStoreStorage> CreateSystemStoreStorage();

}  // namespace ovik
