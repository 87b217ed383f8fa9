#pragma once
// The protocol half of an OCSP client (RFC 6960): it builds the request for
// the certificates of a storage, reads the reply into per-certificate
// results and checks the responder's signature. A transport subclass sends
// the request (PerformRequest); the process-wide manager hands out clients
// for a responder location through the factories the transports register.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "names/rdn.h"
#include "pki/ocsp/ocsp_response.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/ocsp_common.h"
#include "rtl/bytes.h"
#include "rtl/datetime.h"

namespace ovik {

class TElX509CertificateValidator;

constexpr int32_t OCSP_RESULT_NO_CERTIFICATES = 0x13801;
constexpr int32_t OCSP_RESULT_ISSUER_NOT_FOUND = 0x13802;
constexpr int32_t OCSP_RESULT_BAD_REPLY = 0x13803;
constexpr int32_t OCSP_RESULT_NO_TRANSPORT = 0x13805;
constexpr int32_t OCSP_RESULT_CONNECTION_LOST = 0x13806;
constexpr int32_t OCSP_RESULT_BAD_SIGNATURE = 0x13807;
constexpr int32_t OCSP_RESULT_BAD_RESPONSE_DATA = 0x13809;
constexpr int32_t OCSP_RESULT_HTTP_ERROR = 0x1380A;

enum TSBOCSPClientOption : uint8_t { ocoIncludeVersion, ocoIncludeSupportedResponseTypes };
using TSBOCSPClientOptions = uint32_t;  // bit n for TSBOCSPClientOption n

// Asked for the responder certificate with a lookup that describes it; the
// same shape as TElOCSPResponse::OnCertificateNeeded, so one handler serves
// both.
using TSBOCSPCertificateNeededExEvent = TSBOCSPResponseCertificateNeededEvent;

// The process-wide default CertID digest of clients created from now on
// (initially SHA-1). Any value is stored; a client falls back to SHA-1 when
// it is not a digest identifier.
int32_t GetDefaultOCSPHashAlgorithm();
void SetDefaultOCSPHashAlgorithm(int32_t Value);

class TElOCSPClient : public TElOCSPClass {
public:
  explicit TElOCSPClient(TComponent* Owner = nullptr);
  ~TElOCSPClient() override;

  // The DER OCSPRequest for every certificate of the storage, in order; 0
  // or an OCSP_RESULT_ code (Request is then empty).
  int32_t CreateRequest(ByteArray& Request);
  // Reads a reply (DER, or its Base64 text); 0 when it is an error status
  // of the responder or a response whose signature holds. ServerResult is
  // written only when the reply got that far. Raises EElOCSPError for a
  // successful response that is not strict DER. The update times are read,
  // not judged: OCSPStatusInTime does that at the caller's moment.
  int32_t ProcessReply(ByteSpan Reply, uint8_t& ServerResult);
  // The exchange. Here nothing is sent: the reply is emptied and 0
  // returned; transports override it.
  virtual int32_t PerformRequest(uint8_t& ServerResult, ByteArray& Reply);
  // Whether the transport reaches the location.
  virtual bool SupportsLocation(const std::string& Location) = 0;

  // csUnknown outside the certificates of the last reply.
  TElOCSPCertificateStatus GetCertStatus(int32_t Index) const;

  // The storages are not owned; they read back as null once destroyed.
  std::shared_ptr<TElCustomCertStorage> GetCertStorage() const { return FCertStorage.lock(); }
  void SetCertStorage(const std::shared_ptr<TElCustomCertStorage>& Value) { FCertStorage = Value; }
  std::shared_ptr<TElCustomCertStorage> GetIssuerCertStorage() const { return FIssuerCertStorage.lock(); }
  void SetIssuerCertStorage(const std::shared_ptr<TElCustomCertStorage>& Value) { FIssuerCertStorage = Value; }

  // Per certificate of the storage, from the last reply.
  const std::vector<TDateTime>& GetThisUpdate() const noexcept { return FThisUpdate; }
  const std::vector<TDateTime>& GetNextUpdate() const noexcept { return FNextUpdate; }
  const std::vector<TDateTime>& GetRevocationTime() const noexcept { return FRevocationTime; }
  const std::vector<TSBCRLReasonFlag>& GetRevocationReason() const noexcept { return FRevocationReason; }
  const std::vector<TDateTime>& GetArchiveCutoff() const noexcept { return FArchiveCutoff; }
  const std::vector<ByteArray>& GetCertHash() const noexcept { return FCertHash; }

  TElMemoryCertStorage& GetReplyCertificates() noexcept { return *FReplyCertificates; }
  TDateTime GetReplyProducedAt() const noexcept { return FReplyProducedAt; }
  const ByteArray& GetNonce() const noexcept { return FNonce; }
  // The extension value as sent: callers that follow RFC 8954 put the DER
  // of an OCTET STRING here. A reply to a request with a nonce is taken
  // only when it carries the same nonce.
  void SetNonce(ByteSpan Value) { FNonce = ToByteArray(Value); }
  const ByteArray& GetReplyNonce() const noexcept { return FReplyNonce; }
  TElRelativeDistinguishedName& GetResponderName() noexcept { return FResponderName; }
  const ByteArray& GetResponderKeyHash() const noexcept { return FResponderKeyHash; }
  // The certificate the last reply's signature was checked with (null when
  // none was found). A reply is taken only when it is the issuer's own or
  // that of a responder the issuer made for OCSP signing; whether its chain
  // is trusted is the certificate validator's decision.
  TElCertificateRef GetSignerCertificate() const { return FSignerCertificate; }
  const std::string& GetURL() const noexcept { return FURL; }
  void SetURL(const std::string& Value) { FURL = Value; }
  uint8_t GetServerResult() const noexcept { return FServerResult; }
  bool GetIncludeSignature() const noexcept { return FIncludeSignature; }
  void SetIncludeSignature(bool Value) noexcept { FIncludeSignature = Value; }
  TElOCSPResponse& GetResponse() noexcept { return *FResponse; }
  const TElOCSPResponse& GetResponse() const noexcept { return *FResponse; }
  TSBOCSPClientOptions GetOptions() const noexcept { return FOptions; }
  void SetOptions(TSBOCSPClientOptions Value) noexcept { FOptions = Value; }
  int32_t GetSignatureAlgorithm() const noexcept { return FSignatureAlgorithm; }
  void SetSignatureAlgorithm(int32_t Value) noexcept { FSignatureAlgorithm = Value; }
  int32_t GetHashAlgorithm() const noexcept { return FHashAlgorithm; }
  void SetHashAlgorithm(int32_t Value) noexcept { FHashAlgorithm = Value; }

  TSBOCSPCertificateNeededExEvent OnCertificateNeededEx;

private:
  int32_t BuildRequestList(TElCustomCertStorage& Certs, TElCustomCertStorage& Issuers, ByteArray& List);
  ByteArray BuildExtensions() const;
  ByteArray BuildSignature(TElCustomCertStorage& Signers, const ByteArray& Tbs);
  void ResetResults(size_t Count);
  void ListAnswered(std::vector<TElCertificateRef>& Subjects, std::vector<TElCertificateRef>& IssuerOf,
                    std::vector<const TElX509Certificate*>& Answered);
  int32_t ReadSingleResponses(const std::vector<TElCertificateRef>& Subjects,
                              const std::vector<TElCertificateRef>& IssuerOf);
  TElCertificateRef FindSigner(const std::vector<const TElX509Certificate*>& CAs);
  bool SignerSpeaksFor(const TElX509Certificate& CA);

  std::weak_ptr<TElCustomCertStorage> FCertStorage;
  std::weak_ptr<TElCustomCertStorage> FIssuerCertStorage;
  std::unique_ptr<TElMemoryCertStorage> FReplyCertificates;
  TDateTime FReplyProducedAt = 0;
  std::vector<TDateTime> FThisUpdate;
  std::vector<TDateTime> FNextUpdate;
  std::vector<TDateTime> FRevocationTime;
  std::vector<TSBCRLReasonFlag> FRevocationReason;
  std::vector<TElOCSPCertificateStatus> FCertStatus;
  std::vector<TDateTime> FArchiveCutoff;
  std::vector<ByteArray> FCertHash;
  ByteArray FNonce;
  ByteArray FReplyNonce;
  TElRelativeDistinguishedName FResponderName;
  ByteArray FResponderKeyHash;
  TElCertificateRef FSignerCertificate;
  std::string FURL;
  uint8_t FServerResult = 0;
  bool FIncludeSignature = false;
  std::unique_ptr<TElOCSPResponse> FResponse;
  TSBOCSPClientOptions FOptions = 0;
  int32_t FSignatureAlgorithm = 0x7FFF;
  int32_t FHashAlgorithm;
};

class TElCustomOCSPClientFactory {
public:
  virtual ~TElCustomOCSPClientFactory() = default;
  virtual bool SupportsLocation(const std::string& Location) = 0;
  // A new client the caller owns; Validator lets it check an https
  // responder's server certificate.
  virtual std::unique_ptr<TElOCSPClient> CreateClient(TElX509CertificateValidator* Validator) = 0;
};

class TElOCSPClientManager {
public:
  TElOCSPClientManager() = default;
  TElOCSPClientManager(const TElOCSPClientManager&) = delete;
  TElOCSPClientManager& operator=(const TElOCSPClientManager&) = delete;

  // The factory stays its registrant's; registering it again does nothing.
  void RegisterFactory(TElCustomOCSPClientFactory* Factory);
  // A client from the first registered factory that supports the location
  // (whatever that factory returns); nullptr when none does.
  std::unique_ptr<TElOCSPClient> FindOCSPClientByLocation(const std::string& Location,
                                                         TElX509CertificateValidator* Validator);

private:
  std::mutex FFactoriesLock;
  std::vector<TElCustomOCSPClientFactory*> FFactories;
};

// The process-wide manager, which exists from start-up to shut-down.
TElOCSPClientManager* GetOCSPClientManager();
// Paired with each use of GetOCSPClientManager; the manager outlives its users.
void ReleaseOCSPClientManager();

}  // namespace ovik
