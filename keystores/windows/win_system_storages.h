#pragma once
// The user's Windows-form stores for the rest of the system: the storage of
// a "system://" location, and the chain validator's trusted, intermediate
// and blocked stores.
#include <memory>
#include <string>
#include <vector>

#include "keystores/windows/win_cert_storage.h"

namespace ovik {

// An opened storage of one store of the location; ReadOnly opens it so.
// Raises "Failed to open storage" when the store cannot be opened.
std::unique_ptr<TElWinCertStorage> OpenWinCertStorage(TSBStorageAccessType AccessType, const std::string& StoreName,
                                                      bool ReadOnly);

// The current user's named stores as one read-only storage, every
// certificate parsed; names that do not open are left out.
std::unique_ptr<TElWinCertStorage> OpenWinSystemStorages(const std::vector<std::string>& StoreNames);

// Makes the chain validator read its system stores through
// OpenWinSystemStorages, and gives "system" locations of the certificate
// storage a TElWinCertStorage; called once at start-up.
void RegisterWinSystemStorages();

}  // namespace ovik
