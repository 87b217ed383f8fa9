#pragma once
// Where CRLs come from: retrievers fetch a CRL from a distribution point
// location, their factories register with the process-wide manager, which
// also holds the CRL cache shared by every chain validator.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "names/general_names.h"
#include "pki/x509/crl_storage.h"

namespace ovik {

class TElX509Certificate;
class TElX509CertificateValidator;

class TElCustomCRLRetriever {
public:
  virtual ~TElCustomCRLRetriever() = default;
  // Whether the retriever can fetch from the location.
  virtual bool Supports(TSBGeneralName NameType, const std::string& Location) = 0;
  // The CRL of the location for the certificate, a new object the caller
  // owns, or nullptr when the fetch or the load fails.
  virtual std::unique_ptr<TElAbstractCRL> GetCRL(const TElX509Certificate* Certificate,
                                                 const TElX509Certificate* CACertificate, TSBGeneralName NameType,
                                                 const std::string& Location) = 0;
  // Why the last GetCRL gave none (the name not found, the connection
  // refused or timed out, an HTTP status, a body past its bound, no CRL in
  // it); empty when the retriever does not say.
  const std::string& GetFailure() const noexcept { return FFailure; }

protected:
  std::string FFailure;
};

class TElCustomCRLRetrieverFactory {
public:
  virtual ~TElCustomCRLRetrieverFactory() = default;
  virtual bool Supports(TSBGeneralName NameType, const std::string& Location) = 0;
  virtual std::unique_ptr<TElCustomCRLRetriever> GetRetrieverInstance(TElX509CertificateValidator* Validator) = 0;
};

class TElCRLManager {
public:
  TElCRLManager();
  TElCRLManager(const TElCRLManager&) = delete;
  TElCRLManager& operator=(const TElCRLManager&) = delete;

  // The factory stays its registrant's; registering it again does nothing.
  void RegisterCRLRetrieverFactory(TElCustomCRLRetrieverFactory* Factory);
  // A retriever from the first registered factory that supports the
  // location; nullptr when none does.
  std::unique_ptr<TElCustomCRLRetriever> FindCRLRetriever(TSBGeneralName NameType, const std::string& Location,
                                                          TElX509CertificateValidator* Validator);
  // Removes from the cache every CRL whose nextUpdate has passed, and every
  // CRL without one.
  void PurgeExpiredCRLs();

  TElCRLCacheStorage& GetCache() noexcept { return FCache; }

private:
  std::mutex FFactoriesLock;
  std::vector<TElCustomCRLRetrieverFactory*> FFactories;
  TElCRLCacheStorage FCache;
};

// The process-wide manager, which exists from start-up to shut-down.
TElCRLManager* GetCRLManager();
// Paired with each use of GetCRLManager; the manager outlives its users.
void ReleaseCRLManager();

}  // namespace ovik
