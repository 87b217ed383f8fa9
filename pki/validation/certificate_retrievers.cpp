/*
 * Keeps the candidate CA certificates the validator works through for one certificate, and the
 * process-wide registry that picks a downloader for a location. Factories are asked in
 * registration order, and the first that supports the location decides.
 */
#include "pki/validation/certificate_retrievers.h"

#include <algorithm>

#include "rtl/exceptions.h"

namespace ovik {

// With Unique the first equal entry's index is returned; its trust can rise but never fall. Null
// equals only null.
int32_t TElX509CACertificateList::Add(const TElCertificateRef& Certificate, bool Trusted, bool Unique) {
  if (Unique) {
    for (size_t i = 0; i < FItems.size(); ++i) {
      const TElCertificateRef& c = FItems[i]->Certificate;
      bool same = (!c || !Certificate) ? c == Certificate : (c == Certificate || c->SameBinary(Certificate.get()));
      if (same) {
        if (Trusted) FItems[i]->Trusted = true;
        return int32_t(i);
      }
    }
  }
  auto e = std::make_unique<TElX509CACertificateListEntry>();
  e->Certificate = Certificate;
  e->Trusted = Trusted;
  FItems.push_back(std::move(e));
  return int32_t(FItems.size() - 1);
}

void TElX509CACertificateList::Delete(int32_t Index) {
  if (Index < 0 || Index >= GetCount()) throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
  FItems.erase(FItems.begin() + Index);
}

TElX509CACertificateListEntry* TElX509CACertificateList::GetItem(int32_t Index) const {
  if (Index < 0 || Index >= GetCount()) throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
  // Entries live on the heap, so this pointer survives later Add calls, until Delete or Clear.
  return FItems[size_t(Index)].get();
}

void TElCertificateRetrieverManager::RegisterRetrieverFactory(TElCustomCertificateRetrieverFactory* Factory) {
  if (!Factory) return;
  std::lock_guard<std::mutex> lock(FLock);
  if (std::find(FFactories.begin(), FFactories.end(), Factory) == FFactories.end()) FFactories.push_back(Factory);
}

std::unique_ptr<TElCustomCertificateRetriever> TElCertificateRetrieverManager::FindCertificateRetriever(
    TSBGeneralName NameType, const std::string& Location, TElX509CertificateValidator* Validator) {
  // The factories are called from a copy, outside the lock: FLock is not recursive, so a factory
  // that registered another one from SupportsLocation would otherwise deadlock.
  std::vector<TElCustomCertificateRetrieverFactory*> factories;
  {
    std::lock_guard<std::mutex> lock(FLock);
    factories = FFactories;
  }
  for (TElCustomCertificateRetrieverFactory* f : factories)
    if (f->SupportsLocation(NameType, Location)) return f->GetRetrieverInstance(Validator);
  return nullptr;
}

TElCertificateRetrieverManager* GetCertificateRetrieverManager() {
  static TElCertificateRetrieverManager manager;
  return &manager;
}


}  // namespace ovik
