#pragma once
// One RFC 3161 time-stamp token under its owner (a signature, another
// time-stamp or a signed message): the token opened into its signer infos,
// the validation data it carries, its TSTInfo, and the check of its message
// imprint against the data its kind covers.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pki/cms/cades/cms_oids.h"
#include "pki/cms/message/message_timestamp.h"
#include "pki/cms/signature/cms_signature.h"
#include "pki/ocsp/ocsp_storage.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/crl_storage.h"

namespace ovik {

class TElCMSContent;
class TElPKCS7Message;

constexpr int32_t SB_CMS_ERROR_INVALID_TSP_CMS = 9230;            // 0x240E
constexpr int32_t SB_CMS_ERROR_INVALID_MESSAGE_IMPRINT = 9231;    // 0x240F
constexpr int32_t SB_CMS_ERROR_INCONSISTENT_TIMESTAMP = 9285;     // 0x2445
constexpr int32_t SB_CMS_ERROR_INTERNAL = 9286;                   // 0x2446

class TElCMSTimestamp : public TElCMSNode {
public:
  // Data is a token (CMS ContentInfo) or a whole TimeStampResp; raises
  // EElCMSError 9230 when neither loads or the token does not verify.
  TElCMSTimestamp(TElCMSNode* Owner, ByteSpan Data);
  // A token that did not load, kept as read: it has no TSTInfo and no
  // signer, never validates, and says why in GetLoadError.
  static std::unique_ptr<TElCMSTimestamp> CreateUnloaded(TElCMSNode* Owner, ByteSpan Data, const std::string& Error);
  ~TElCMSTimestamp() override;
  TElCMSTimestamp(const TElCMSTimestamp&) = delete;
  TElCMSTimestamp& operator=(const TElCMSTimestamp&) = delete;

  TSBCMSNodeKind GetNodeKind() const override { return cnkTimestamp; }
  TElCMSNode* GetNodeOwner() const override { return FOwner; }
  TElCMSNode* GetOwner() const noexcept { return FOwner; }

  int32_t GetSignatureCount() const noexcept { return int32_t(FSignatures.size()); }
  TElCMSSignature* GetSignature(int32_t Index) const { return CMSListAt(FSignatures, Index); }
  void ClearSignatures() { FSignatures.clear(); }

  ByteArray GetEncoded() const { return FData; }
  // Nothing to bring up to date: the encoding is rebuilt by Update only.
  void Refresh() {}
  // Re-encodes the token from its signer infos and validation data; the
  // result is a bare token even when a TimeStampResp was loaded.
  void Update();
  // Whether the TSTInfo's message imprint matches the data the kind covers.
  bool Validate();

  // The TSTInfo as read by the registered token reader (a TElClientTSPInfo
  // where the time-stamp client library is linked).
  TElMessageTimestampInfo* GetTSPInfo() const noexcept { return FTSPInfo.get(); }
  const ByteArray& GetTokenContent() const noexcept { return FTokenContent; }
  TElMemoryCertStorage& GetCertificates() noexcept { return *FCertificates; }
  TElMemoryCRLStorage& GetCRLs() noexcept { return *FCRLs; }
  TElOCSPResponseStorage& GetOCSPs() noexcept { return *FOCSPs; }

  TSBCMSTimestampType GetTimestampType() const noexcept { return FTimestampType; }
  void SetTimestampType(TSBCMSTimestampType Value) noexcept { FTimestampType = Value; }
  bool GetUseCachedContentHash() const noexcept { return FUseCachedContentHash; }
  void SetUseCachedContentHash(bool Value) noexcept { FUseCachedContentHash = Value; }
  bool GetPendingInsertion() const noexcept { return FPendingInsertion; }
  void SetPendingInsertion(bool Value) noexcept { FPendingInsertion = Value; }
  bool GetReencoded() const noexcept { return FReencoded; }
  void SetReencoded(bool Value) noexcept { FReencoded = Value; }
  const std::string& GetValidationDetails() const noexcept { return FValidationDetails; }
  uint8_t GetValidity() const noexcept { return FValidity; }
  void SetValidity(uint8_t Value) noexcept { FValidity = Value; }
  uint8_t GetChainValidity() const noexcept { return FChainValidity; }
  void SetChainValidity(uint8_t Value) noexcept { FChainValidity = Value; }
  uint32_t GetChainValidityReasons() const noexcept { return FChainValidityReasons; }
  void SetChainValidityReasons(uint32_t Value) noexcept { FChainValidityReasons = Value; }
  const std::string& GetChainValidationDetails() const noexcept { return FChainValidationDetails; }
  void SetChainValidationDetails(const std::string& Value) { FChainValidationDetails = Value; }

  // Empty for a token that loaded; else why it did not.
  const std::string& GetLoadError() const noexcept { return FLoadError; }

  // Whether Data is a token over the same TSTInfo as this one.
  bool IsSameToken(ByteSpan Data) const;

  static ByteArray HashBuffer(ByteSpan AlgorithmOID, ByteSpan Data);
  static ByteArray HashContent(ByteSpan AlgorithmOID, const TElCMSContent& Content);

private:
  explicit TElCMSTimestamp(TElCMSNode* Owner);
  // The token as a PKCS#7 message; Token receives the token's own bytes.
  static std::unique_ptr<TElPKCS7Message> LoadMessage(ByteSpan Data, ByteArray& Token);
  void Load(ByteSpan Data);
  void ParseTSPInfo(ByteSpan Token);
  // T1 and T2: the legacy imprints of a validation time-stamp, when computed.
  ByteArray CoveredDigest(ByteSpan AlgorithmOID, ByteArray& T1, ByteArray& T2);
  ByteArray ValidationDigest(TElCMSSignature& Owner, ByteSpan AlgorithmOID, ByteArray& T1, ByteArray& T2);
  ByteArray ContentDigest(ByteSpan AlgorithmOID);

  ByteArray FData;
  ByteArray FTokenContent;
  TElCMSNode* FOwner;
  std::unique_ptr<TElMemoryCertStorage> FCertificates;
  std::unique_ptr<TElMemoryCRLStorage> FCRLs;
  std::unique_ptr<TElOCSPResponseStorage> FOCSPs;
  std::vector<std::unique_ptr<TElCMSSignature>> FSignatures;
  std::unique_ptr<TElMessageTimestampInfo> FTSPInfo;
  TSBCMSTimestampType FTimestampType = cvtGeneric;
  bool FUseCachedContentHash = false;
  bool FPendingInsertion = false;
  bool FReencoded = false;
  std::string FValidationDetails;
  std::string FLoadError;
  uint8_t FValidity = 14;
  uint8_t FChainValidity = 4;  // cvChainUnvalidated
  uint32_t FChainValidityReasons = 0;
  std::string FChainValidationDetails;
};

}  // namespace ovik
