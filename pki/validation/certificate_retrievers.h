#pragma once
// Where the chain validator finds CA certificates it does not hold: the
// retrievers that download them from the locations certificates name (the
// HTTP and LDAP ones register their factories from the network layer), and
// the hooks through which the operating system's stores and the trust lists
// are supplied by the layer that owns them.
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

// The operating system's certificate stores, as the layer that opens them
// supplies them; any storage may be null.
class TElSystemCertificateStores {
public:
  virtual ~TElSystemCertificateStores() = default;
  virtual TElCustomCertStorage* GetTrustedStorage() = 0;
  virtual TElCustomCertStorage* GetCAStorage() = 0;
  virtual TElCustomCertStorage* GetBlockedStorage() = 0;
};

// Certificate trust lists: the certificates of the lists at Locations that
// may have issued Certificate; Anchors (may be null) sign the lists.
class TElCertificateTrustListSource {
public:
  virtual ~TElCertificateTrustListSource() = default;
  virtual void FindIssuers(const TElX509Certificate& Certificate, const std::vector<std::string>& Locations,
                           TElCustomCertStorage* Anchors, std::vector<TElCertificateRef>& Result) = 0;
};

// Installed once at start-up by the owning layer (null removes); not owned.
void SetSystemCertificateStores(TElSystemCertificateStores* Stores);
TElSystemCertificateStores* GetSystemCertificateStores();
void SetCertificateTrustListSource(TElCertificateTrustListSource* Source);
TElCertificateTrustListSource* GetCertificateTrustListSource();

}  // namespace ovik
