/*
 * Registers the system storages first, then requests the Win32 provider, discarding its result.
 */
#include "app/win_stores.h"

#include "keystores/windows/win32_crypto_provider.h"
#include "keystores/windows/win_system_storages.h"

namespace ovik {

void UseWinStores() {
  RegisterWinSystemStorages();
  GetWin32CryptoProvider();
}

}  // namespace ovik
