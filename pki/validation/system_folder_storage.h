#pragma once
// The current user's system certificate stores as one certificate storage:
// Open loads the certificates of the named stores from their folders
// (platform/cert_store_folders.h). Read-only by default.
#include <memory>
#include <string>
#include <vector>

#include "pki/x509/cert_storage.h"
#include "rtl/exceptions.h"

namespace ovik {

class TElSystemFolderCertStorage : public TElMemoryCertStorage {
public:
  TElSystemFolderCertStorage() = default;

  bool GetReadOnly() const noexcept { return FReadOnly; }
  void SetReadOnly(bool Value) noexcept { FReadOnly = Value; }
  std::vector<std::string>& GetSystemStores() noexcept { return FSystemStores; }

  // Replaces the content with the certificates of the stores, each once;
  // files that hold no certificate are skipped.
  void Open();

  // Raise EElCertificateError on a read-only storage.
  void Add(const TElX509Certificate* Certificate, bool CopyPrivateKey = true) override;
  void Remove(int32_t Index) override;

private:
  void LoadFile(ByteSpan Data);
  // The certificate made from a store file, once: it is taken as it is.
  void AddLoaded(std::shared_ptr<TElX509Certificate> Certificate);

  std::vector<std::string> FSystemStores;
  bool FReadOnly = true;
  bool FOpening = false;
};

}  // namespace ovik
