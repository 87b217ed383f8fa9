#pragma once
// The transport-free part of an RFC 3161 time-stamp client: the request,
// decoding a TSA's reply (a TimeStampResp or a bare token), reading its token
// and checking it against the request; and the transport that hands the
// exchange to an event handler.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pki/cms/message/message_signer.h"
#include "pki/tsp/tsp_info.h"
#include "pki/x509/ocsp_common.h"
#include "rtl/streams.h"

namespace ovik {

enum TSBTSPOption : uint8_t { tsoIncludeReqPolicy, tsoIgnoreBadSignature, tsoIgnoreBadNonce };
using TSBTSPOptions = uint8_t;  // bit n for TSBTSPOption n

// tsfCMS: the TimeStampReq travels as the content of a CMS SignedData.
enum TSBTSPRequestFormat : uint8_t { tsfRFC3161, tsfCMS };

constexpr int32_t TSP_NO_REPLY = 0x14802;
constexpr int32_t TSP_NOT_CONFIGURED = 0x14803;
constexpr int32_t TSP_BAD_REPLY = 0x14805;
constexpr int32_t TSP_IMPRINT_MISMATCH = 0x14806;
constexpr int32_t TSP_NONCE_MISMATCH = 0x14807;
constexpr int32_t TSP_UNREQUESTED_CERTIFICATES = 0x14808;
constexpr int32_t TSP_NOT_GRANTED = 0x14005;
constexpr int32_t TSA_CERTIFICATE_REJECTED = 0x200C;

// (Sender, ResultCode, ServerResult, FailureInfo, StatusString)
using TSBTSPErrorEvent = std::function<void(TObject* Sender, int32_t ResultCode, TSBPKIStatus ServerResult,
                                            int32_t FailureInfo, const std::string& StatusString)>;

// (Sender, Signer): the signer of a tsfCMS request, configured, before it signs.
using TSBTSPBeforeSignEvent = std::function<void(TObject* Sender, TElMessageSigner* Signer)>;

// (Sender, Certificate, AdditionalCertificates, Validity, Reason, DoContinue)
using TSBCertificateValidationEvent =
    std::function<void(TObject* Sender, TElX509Certificate* Certificate, TElCustomCertStorage* AdditionalCertificates,
                       TSBCertificateValidity& Validity, TSBCertificateValidityReason& Reason, bool& DoContinue)>;

// The time-stamp source of the CMS layer's signatures and signers.
class TElCustomTSPClient : public TElTSPClass, public TElMessageTimestamper {
public:
  explicit TElCustomTSPClient(TComponent* Owner = nullptr);
  ~TElCustomTSPClient() override;

  // The transport: time-stamps Hash (already computed with the client's
  // digest) and returns the DER token with the server's answer.
  virtual int32_t Timestamp(ByteSpan Hash, TSBPKIStatus& Status, int32_t& FailureInfo, ByteArray& Token) = 0;
  // The same without the server's status.
  int32_t Timestamp(ByteSpan Hash, ByteArray& Token) override;

  // The DER TimeStampReq for Hash, in tsfCMS signed with the certificates of
  // CertStorage (the signer's code is the result). Each request carries a
  // nonce drawn for it, unless the caller set the nonce of TSPInfo, which is
  // then kept. 0.
  int32_t CreateRequest(ByteSpan Hash, ByteArray& Request);

  // Decodes a reply (binary, or Base64 text in 8-bit or UTF-16LE
  // characters): a TimeStampResp, or a bare token. The token is read into
  // TSPInfo, cleared first (the nonce stays). 0 only for a token that was
  // read and granted; TSP_BAD_REPLY (also for a granted reply without a
  // token), TSP_NOT_GRANTED (also when a token comes with a refusal) or the
  // token reader's code.
  int32_t ProcessReply(ByteSpan Reply, TSBPKIStatus& Status, int32_t& FailureInfo, ByteArray& Token,
                       std::string& StatusText);
  // Checks the token ProcessReply accepted against the request for Hash:
  // nonce, imprint, certificates, and, without OnCertificateValidate, the
  // TSA certificate. 0, TSP_BAD_REPLY (no token was read),
  // TSP_NONCE_MISMATCH, TSP_IMPRINT_MISMATCH, TSP_UNREQUESTED_CERTIFICATES
  // or TSA_CERTIFICATE_REJECTED.
  int32_t ValidateReply(ByteSpan Hash);
  // Fires OnTSPError.
  void DoTSPError(int32_t ResultCode, TSBPKIStatus Status, int32_t FailureInfo, const std::string& StatusText);
  // Sets DoContinue, then fires OnCertificateValidate.
  virtual void DoCertificateValidate(TElX509Certificate* Certificate, TElCustomCertStorage* AdditionalCertificates,
                                     TSBCertificateValidity& Validity, TSBCertificateValidityReason& Reason,
                                     bool& DoContinue);

  TElClientTSPInfo* GetTSPInfo() const noexcept { return FTSPInfo.get(); }
  bool GetIncludeCertificates() const noexcept { return FIncludeCertificates; }
  void SetIncludeCertificates(bool Value) noexcept { FIncludeCertificates = Value; }
  TSBTSPOptions GetOptions() const noexcept { return FOptions; }
  void SetOptions(TSBTSPOptions Value) noexcept { FOptions = Value; }
  const ByteArray& GetLastReply() const noexcept { return FLastReply; }
  int32_t GetHashAlgorithm() const noexcept override { return FHashAlgorithm; }
  void SetHashAlgorithm(int32_t Value) noexcept { FHashAlgorithm = Value; }
  // Contents octets of the requested policy OID.
  const ByteArray& GetReqPolicy() const noexcept { return FReqPolicy; }
  void SetReqPolicy(ByteSpan Value) { FReqPolicy = ToByteArray(Value); }
  int32_t GetCMSSignHashAlgorithm() const noexcept { return FCMSSignHashAlgorithm; }
  void SetCMSSignHashAlgorithm(int32_t Value) noexcept { FCMSSignHashAlgorithm = Value; }
  TSBTSPRequestFormat GetRequestFormat() const noexcept { return FRequestFormat; }
  void SetRequestFormat(TSBTSPRequestFormat Value) noexcept { FRequestFormat = Value; }
  // Signing certificates, with their keys, for tsfCMS (not owned).
  TElCustomCertStorage* GetCertStorage() const noexcept { return FCertStorage; }
  void SetCertStorage(TElCustomCertStorage* Value) noexcept { FCertStorage = Value; }
  // The certificates a TSA certificate must chain to when no
  // OnCertificateValidate handler decides (not owned). A token that carries
  // no certificates is verified with these.
  TElCustomCertStorage* GetTrustedCertificates() const noexcept { return FTrustedCertificates; }
  void SetTrustedCertificates(TElCustomCertStorage* Value) noexcept { FTrustedCertificates = Value; }

  TSBCertificateValidationEvent OnCertificateValidate;
  TSBTSPErrorEvent OnTSPError;
  TSBTSPBeforeSignEvent OnBeforeSign;

protected:
  // Reads a token into TSPInfo and offers the TSA certificate to the
  // validation handler.
  int32_t ParseToken(ByteSpan Token);
  // ValidateReply, with the nonce check left out for an exchange that sent
  // no nonce.
  int32_t ValidateReplyEx(ByteSpan Hash, bool NonceSent);

private:
  bool TSACertificateTrusted();

  std::unique_ptr<TElClientTSPInfo> FTSPInfo;
  int32_t FHashAlgorithm;
  bool FIncludeCertificates = true;
  ByteArray FReqPolicy;
  TSBTSPOptions FOptions = 0;
  int32_t FCMSSignHashAlgorithm;
  TSBTSPRequestFormat FRequestFormat = tsfRFC3161;
  TElCustomCertStorage* FCertStorage = nullptr;
  TElCustomCertStorage* FTrustedCertificates = nullptr;
  ByteArray FLastReply;
  // The nonce this client drew for its last request: any other value in
  // TSPInfo was set by the caller.
  ByteArray FDrawnNonce;
  // The last ProcessReply accepted a token.
  bool FTokenRead = false;
};

// (Sender, RequestStream, ReplyStream, Succeeded)
using TSBTimestampNeededEvent =
    std::function<void(TObject* Sender, TElStream* RequestStream, TElStream* ReplyStream, bool& Succeeded)>;

// A transport that hands the request to OnTimestampNeeded and reads the
// reply the handler writes.
class TElFileTSPClient : public TElCustomTSPClient {
public:
  explicit TElFileTSPClient(TComponent* Owner = nullptr) : TElCustomTSPClient(Owner) {}

  using TElCustomTSPClient::Timestamp;
  int32_t Timestamp(ByteSpan Hash, TSBPKIStatus& Status, int32_t& FailureInfo, ByteArray& Token) override;

  // The handler gets the bare hash instead of a request.
  bool GetHashOnlyNeeded() const noexcept { return FHashOnlyNeeded; }
  void SetHashOnlyNeeded(bool Value) noexcept { FHashOnlyNeeded = Value; }

  TSBTimestampNeededEvent OnTimestampNeeded;

private:
  bool FHashOnlyNeeded = false;
};

}  // namespace ovik
