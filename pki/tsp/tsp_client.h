#pragma once
// The transport-free part of an RFC 3161 time-stamp client: decoding a
// TSA's reply (a TimeStampResp or a bare token) and reading its token.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pki/tsp/tsp_info.h"
#include "pki/x509/ocsp_common.h"

namespace ovik {

enum TSBTSPOption : uint8_t { tsoIncludeReqPolicy, tsoIgnoreBadSignature, tsoIgnoreBadNonce };
using TSBTSPOptions = uint8_t;  // bit n for TSBTSPOption n

constexpr int32_t TSP_NO_REPLY = 0x14802;
constexpr int32_t TSP_NOT_CONFIGURED = 0x14803;
constexpr int32_t TSP_BAD_REPLY = 0x14805;
constexpr int32_t TSP_IMPRINT_MISMATCH = 0x14806;
constexpr int32_t TSP_NONCE_MISMATCH = 0x14807;
constexpr int32_t TSP_UNREQUESTED_CERTIFICATES = 0x14808;
constexpr int32_t TSP_NOT_GRANTED = 0x14005;
constexpr int32_t TSA_CERTIFICATE_REJECTED = 0x200C;

// (Sender, Certificate, AdditionalCertificates, Validity, Reason, DoContinue)
using TSBCertificateValidationEvent =
    std::function<void(TObject* Sender, TElX509Certificate* Certificate, TElCustomCertStorage* AdditionalCertificates,
                       TSBCertificateValidity& Validity, TSBCertificateValidityReason& Reason, bool& DoContinue)>;

class TElCustomTSPClient : public TElTSPClass {
public:
  explicit TElCustomTSPClient(TComponent* Owner = nullptr);
  ~TElCustomTSPClient() override;

  // The transport: time-stamps Hash (already computed with the client's
  // digest) and returns the DER token with the server's answer.
  virtual int32_t Timestamp(ByteSpan Hash, TSBPKIStatus& Status, int32_t& FailureInfo, ByteArray& Token) = 0;

  // Decodes a reply (binary, or Base64 text in 8-bit or UTF-16LE
  // characters): a TimeStampResp, or a bare token. The token is read into
  // TSPInfo. 0, TSP_BAD_REPLY, TSP_NOT_GRANTED or the token reader's code.
  int32_t ProcessReply(ByteSpan Reply, TSBPKIStatus& Status, int32_t& FailureInfo, ByteArray& Token,
                       std::string& StatusText);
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

  TSBCertificateValidationEvent OnCertificateValidate;

protected:
  // Reads a token into TSPInfo and offers the TSA certificate to the
  // validation handler.
  int32_t ParseToken(ByteSpan Token);

private:
  std::unique_ptr<TElClientTSPInfo> FTSPInfo;
  bool FIncludeCertificates = true;
  TSBTSPOptions FOptions = 0;
  ByteArray FLastReply;
};

}  // namespace ovik
