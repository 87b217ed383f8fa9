#include "pki/validation/system_folder_storage.h"

#include <memory>
#include <string_view>

#include "crypto/keyfile/pem.h"
#include "names/names_errors.h"
#include "platform/cert_store_folders.h"

namespace ovik {

void TElSystemFolderCertStorage::Open() {
  FOpening = true;
  try {
    Clear();
    for (const std::string& store : FSystemStores)
      for (const ByteArray& file : ReadSystemStoreFiles(store)) LoadFile(file);
  } catch (...) {
    FOpening = false;
    throw;
  }
  FOpening = false;
}

void TElSystemFolderCertStorage::AddLoaded(std::shared_ptr<TElX509Certificate> Certificate) {
  if (IndexOf(Certificate.get()) < 0) AddOwned(std::move(Certificate));
}

void TElSystemFolderCertStorage::LoadFile(ByteSpan Data) {
  auto one = [this](ByteSpan Der) {
    try {
      auto c = std::make_shared<TElX509Certificate>();
      c->LoadFromBuffer(Der);
      AddLoaded(std::move(c));
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
    }
  };
  if (!Data.empty() && Data[0] == 0x30) {
    one(Data);
    return;
  }
  // PEM text: every certificate block, other blocks and text between ignored.
  std::string_view text(reinterpret_cast<const char*>(Data.data()), Data.size());
  size_t at = 0;
  while ((at = text.find(PEMBeginCertificate, at)) != std::string_view::npos) {
    size_t end = text.find(PEMEndCertificate, at);
    if (end == std::string_view::npos) break;
    end += PEMEndCertificate.size();
    SecureBytes der;
    std::string header;
    if (PEMDecodeBytes(Data.subspan(at, end - at), "", der, header) == 0)
      one(ByteSpan(der.data(), der.size()));
    at = end;
  }
}

void TElSystemFolderCertStorage::Add(const TElX509Certificate* Certificate, bool CopyPrivateKey) {
  if (FReadOnly && !FOpening) throw EElCertificateError("Storage is read-only");
  TElMemoryCertStorage::Add(Certificate, CopyPrivateKey);
}

void TElSystemFolderCertStorage::Remove(int32_t Index) {
  if (FReadOnly && !FOpening) throw EElCertificateError("Storage is read-only");
  TElMemoryCertStorage::Remove(Index);
}

}  // namespace ovik
