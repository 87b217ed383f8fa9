#pragma once
// Where the chain validator finds CA certificates it does not hold: the
// retrievers that download them from the locations certificates name (the
// HTTP and LDAP ones register their factories from the network layer).
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "names/general_names.h"
#include "pki/x509/cert_storage.h"

namespace ovik {

class TElX509CertificateValidator;

class TElX509CACertificateListEntry {
public:
  TElCertificateRef Certificate;  // may be null
  bool Trusted = false;
};

class TElX509CACertificateList {
public:
  // With Unique an entry of the same encoding is reused (and marked trusted
  // when Trusted is set).
  int32_t Add(const TElCertificateRef& Certificate, bool Trusted, bool Unique);
  void Delete(int32_t Index);
  void Clear() { FItems.clear(); }
  int32_t GetCount() const noexcept { return int32_t(FItems.size()); }
  TElX509CACertificateListEntry* GetItem(int32_t Index) const;

private:
  std::vector<std::unique_ptr<TElX509CACertificateListEntry>> FItems;
};

class TElCustomCertificateRetriever {
public:
  virtual ~TElCustomCertificateRetriever() = default;
  virtual bool Supports(TSBGeneralName NameType, const std::string& Location) = 0;
  // The certificate at Location, or null; may raise.
  virtual std::unique_ptr<TElX509Certificate> GetCertificate(const TElX509Certificate* Certificate,
                                                             TSBGeneralName NameType,
                                                             const std::string& Location) = 0;
  // Why the last GetCertificate gave none without raising (the connection
  // refused or timed out, an HTTP status, no certificate in the answer);
  // empty when the retriever does not say.
  const std::string& GetFailure() const noexcept { return FFailure; }

protected:
  std::string FFailure;
};

class TElCustomCertificateRetrieverFactory {
public:
  virtual ~TElCustomCertificateRetrieverFactory() = default;
  virtual bool SupportsLocation(TSBGeneralName NameType, const std::string& Location) = 0;
  virtual std::unique_ptr<TElCustomCertificateRetriever> GetRetrieverInstance(
      TElX509CertificateValidator* Validator) = 0;
};

class TElCertificateRetrieverManager {
public:
  TElCertificateRetrieverManager() = default;
  TElCertificateRetrieverManager(const TElCertificateRetrieverManager&) = delete;
  TElCertificateRetrieverManager& operator=(const TElCertificateRetrieverManager&) = delete;

  // The factory stays its registrant's; registering it again does nothing.
  void RegisterRetrieverFactory(TElCustomCertificateRetrieverFactory* Factory);
  // A retriever of the first factory that supports the location; null when none does.
  std::unique_ptr<TElCustomCertificateRetriever> FindCertificateRetriever(TSBGeneralName NameType,
                                                                          const std::string& Location,
                                                                          TElX509CertificateValidator* Validator);

private:
  std::mutex FLock;
  std::vector<TElCustomCertificateRetrieverFactory*> FFactories;
};

// The process-wide manager.
TElCertificateRetrieverManager* GetCertificateRetrieverManager();

}  // namespace ovik
