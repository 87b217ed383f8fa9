#pragma once
// The trusted-list manager: holds the list of lists, the national lists it
// points to and lists callers name themselves, obtains them (HTTP or the
// host's copies), checks their signatures and signers, replaces expired
// ones, and finds the trust service that vouches for a certificate.
//
// The list-of-lists location and its signer certificates are configuration:
// the application supplies them; none is compiled in.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "online/tsl/tsl_document.h"
#include "rtl/streams.h"

namespace ovik {

class TElHTTPSClient;
class TElX509CertificateValidator;

enum TSBTSLManagerItemState : uint8_t {
  tmsToDownload,
  tmsDownloadFailed,
  tmsInvalidData,
  tmsInvalidTSLFormat,
  tmsInvalidSignature,
  tmsToValidateSigningCertificate,
  tmsInvalidSigningCertificate,
  tmsValid
};

extern const char* const STSLTypeListOfLists;
extern const char* const STSLTypeEUGeneric;

class TElTSLManagerItem {
public:
  TElTSLManagerItem(std::string url, bool customTSL);
  ~TElTSLManagerItem();
  const std::string& GetURL() const noexcept { return FURL; }
  TElXMLDOMDocument* GetXMLDocument() const noexcept { return FXMLDocument.get(); }
  TElTrustServiceStatusList* GetTSL() const noexcept { return FTSL.get(); }
  bool GetCustomTSL() const noexcept { return FCustomTSL; }
  TSBTSLManagerItemState GetState() const noexcept { return FState; }
  const std::vector<std::string>& GetRetrieveLog() const noexcept { return FRetrieveLog; }
  const std::vector<std::string>& GetValidationLog() const noexcept { return FValidationLog; }
  const ByteArray& GetHash() const noexcept { return FHash; }

private:
  friend class TElTrustedListManager;
  std::string FURL;
  // Shared so that lookup results outlive a reload or a reset; a new
  // download replaces both instead of changing them in place.
  std::shared_ptr<TElXMLDOMDocument> FXMLDocument;
  std::shared_ptr<TElTrustServiceStatusList> FTSL;
  std::vector<std::string> FRetrieveLog, FValidationLog;
  TSBTSLManagerItemState FState = tmsToDownload;
  bool FCustomTSL;
  ByteArray FHash;
};

using TSBTSLManagerErrorEvent = std::function<void(int32_t errorCode, const std::string& errorMsg)>;
using TSBTSLManagerHTTPErrorEvent = std::function<void(int32_t responseCode)>;
using TSBTSLManagerContentEvent = std::function<void(const std::string& url, TElStream& contentStream)>;

class TElTrustedListManager {
public:
  TElTrustedListManager();
  ~TElTrustedListManager();
  TElTrustedListManager(const TElTrustedListManager&) = delete;
  TElTrustedListManager& operator=(const TElTrustedListManager&) = delete;

  void Lock() { FLock.lock(); }
  void Unlock() { FLock.unlock(); }

  // The status URI of the service that vouches for certificate at moment
  // (0: now), '' when none. The outputs belong to the manager's items.
  // The first service of any type whose identity matches is taken: callers
  // that report qualified status check the service type themselves.
  std::string LookupQualifiedStatus(TElX509Certificate* certificate, bool useDefaultTSLs,
                                    const std::vector<std::string>* customTSLs, TElHTTPSClient* client,
                                    TElX509CertificateValidator* validator, TDateTime validationMoment,
                                    TElTrustServiceStatusList*& tsl, TElTSLTSPType*& tsp,
                                    TElTSLTSPService*& tspService, TElTSLServiceHistoryInstance*& historyInstance);
  // The same lookup with outputs that share ownership of the list (and its
  // document) they point into: they stay valid after the manager drops or
  // replaces its lists.
  std::string LookupQualifiedStatus(TElX509Certificate* certificate, bool useDefaultTSLs,
                                    const std::vector<std::string>* customTSLs, TElHTTPSClient* client,
                                    TElX509CertificateValidator* validator, TDateTime validationMoment,
                                    std::shared_ptr<TElTrustServiceStatusList>& tsl,
                                    std::shared_ptr<TElTSLTSPType>& tsp, std::shared_ptr<TElTSLTSPService>& tspService,
                                    std::shared_ptr<TElTSLServiceHistoryInstance>& historyInstance);
  void LoadTSL(const std::string& url, TElHTTPSClient* client, TElX509CertificateValidator* validator,
               bool customTSL, bool followPointers, bool forceSignerValidation);
  void Refresh(TElHTTPSClient* client, TElX509CertificateValidator* validator);
  void Reset();
  const std::vector<std::string>& GetRetrieveLog();
  const std::vector<std::string>& GetValidationLog();

  TElHTTPSClient* GetHTTPClient();
  void SetHTTPClient(TElHTTPSClient* v);
  TElX509CertificateValidator* GetCertificateValidator();
  void SetCertificateValidator(TElX509CertificateValidator* v);
  bool GetOfflineMode() const noexcept { return FOfflineMode; }
  void SetOfflineMode(bool v) noexcept { FOfflineMode = v; }

  // Configuration: where the list of lists lives and who may sign it.
  const std::string& GetLOTLLocation() const noexcept { return FLOTLLocation; }
  void SetLOTLLocation(const std::string& v) { FLOTLLocation = v; }
  TElMemoryCertStorage& GetConfiguredLOTLSigners() noexcept { return *FConfiguredLOTLSigners; }
  // The configured signers and those learned from accepted lists of lists.
  TElMemoryCertStorage* GetLOTLSigningCertificates();

  const std::vector<std::unique_ptr<TElTSLManagerItem>>& GetItems() const noexcept { return FItems; }
  const std::vector<std::unique_ptr<TElTSLManagerItem>>& GetExpiredItems() const noexcept { return FExpiredItems; }
  const std::vector<std::unique_ptr<TElTSLManagerItem>>& GetPivotItems() const noexcept { return FPivotItems; }

  TSBTSLManagerErrorEvent OnError;
  TSBTSLManagerHTTPErrorEvent OnHTTPError;
  TSBTSLManagerContentEvent OnDownloadTSL;
  TSBTSLManagerContentEvent OnStoreTSL;

private:
  using ItemList = std::vector<std::unique_ptr<TElTSLManagerItem>>;
  void ProcessItem(TElTSLManagerItem* item, TElHTTPSClient* client, TElX509CertificateValidator* validator,
                   bool customTSL, bool forceSignerValidation);
  void DownloadItem(TElTSLManagerItem* item, TElHTTPSClient* client);
  void ValidateItem(TElTSLManagerItem* item, TElHTTPSClient* client, TElX509CertificateValidator* validator,
                    bool validateSignerChain);
  bool ValidateSignature(TElTSLManagerItem* item);
  void ValidateSignerChain(TElTSLManagerItem* item, TElX509CertificateValidator* validator);
  void ValidateListOfListsSigner(TElTSLManagerItem* item, TElHTTPSClient* client,
                                 TElX509CertificateValidator* validator, bool validateSignerChain);
  void ValidateNationalSigner(TElTSLManagerItem* item);
  TElTSLManagerItem* FindItem(const std::string& url);
  TElTSLManagerItem* FindPivotItem(const std::string& url);
  // The configured list of lists, only once it is trusted.
  TElTSLManagerItem* FindListOfLists();
  bool IsListOfLists(const TElTSLManagerItem* item) const;
  void DoError(int32_t code, const std::string& message);
  void DoErrorFromException(const std::exception& e);
  const std::vector<std::string>& JoinLogs(std::vector<std::string>& cache, bool validation, bool needItems);
  void ClearItems();

  std::unique_ptr<TElHTTPSClient> FOwnHTTPClient;
  TElHTTPSClient* FHTTPClient = nullptr;
  std::unique_ptr<TElX509CertificateValidator> FOwnCertificateValidator;
  TElX509CertificateValidator* FCertificateValidator = nullptr;
  bool FOfflineMode = false;
  ItemList FItems, FExpiredItems, FPivotItems;
  std::recursive_mutex FLock;
  std::vector<std::string> FRetrieveLogCache, FValidationLogCache;
  std::string FLOTLLocation;
  std::unique_ptr<TElMemoryCertStorage> FConfiguredLOTLSigners;
  std::unique_ptr<TElMemoryCertStorage> FLOTLSigningCertificates;
};

// The process-wide manager, made on first use.
TElTrustedListManager& GetTrustedListManager();

// prefix + ", error code: " + code + ", message: " + message for the
// system's errors, prefix + ", error message: " + message otherwise.
std::string TSLFormatExceptionMessage(const std::string& prefix, const std::exception& e);
// The country codes whose lists are also searched for a certificate of code.
void AddRelatedTerritories(std::vector<std::string>& list, const std::string& code);

}  // namespace ovik
