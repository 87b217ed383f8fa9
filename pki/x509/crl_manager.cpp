#include "pki/x509/crl_manager.h"

#include <algorithm>

#include "rtl/datetime.h"

namespace ovik {

TElCRLManager::TElCRLManager() = default;

void TElCRLManager::RegisterCRLRetrieverFactory(TElCustomCRLRetrieverFactory* Factory) {
  if (!Factory) return;
  std::lock_guard<std::mutex> lock(FFactoriesLock);
  if (std::find(FFactories.begin(), FFactories.end(), Factory) == FFactories.end()) FFactories.push_back(Factory);
}

std::unique_ptr<TElCustomCRLRetriever> TElCRLManager::FindCRLRetriever(TSBGeneralName NameType,
                                                                       const std::string& Location,
                                                                       TElX509CertificateValidator* Validator) {
  std::vector<TElCustomCRLRetrieverFactory*> factories;
  {
    std::lock_guard<std::mutex> lock(FFactoriesLock);
    factories = FFactories;
  }
  for (TElCustomCRLRetrieverFactory* factory : factories)
    if (factory->Supports(NameType, Location)) return factory->GetRetrieverInstance(Validator);
  return nullptr;
}

void TElCRLManager::PurgeExpiredCRLs() { FCache.PurgeExpired(NowUTC()); }

TElCRLManager* GetCRLManager() {
  static TElCRLManager manager;
  return &manager;
}

void ReleaseCRLManager() {}

namespace {
// The manager exists from start-up on, before any validator asks for it.
[[maybe_unused]] const TElCRLManager* const StartupManager = GetCRLManager();
}  // namespace

}  // namespace ovik
