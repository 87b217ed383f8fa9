#pragma once
// Verification of CMS SignedData (enveloping or detached) and of
// AuthenticatedData: signer lookup in the message and in a caller's
// storage, signature, message-digest, countersignature, signature
// time-stamp and MAC checks. Every outcome is a result code; what was found
// stays readable until the next call.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "pki/cms/message/message_processor.h"
#include "pki/cms/message/message_timestamp.h"
#include "pki/x509/cert_storage.h"
#include "rtl/datetime.h"

namespace ovik {

class TElCustomCertStorage;
class TElMemoryCertStorage;
class TElPKCS7Attributes;
class TElPKCS7Message;
class TElStream;

// Result codes of the message components.
constexpr int32_t SB_MESSAGE_ERROR_NO_CERTIFICATE = 0x2002;
// More certificates name a signer than its lookup's budget lets be tried
// (GetSignerCandidateBudget): the signer is unknown, not missing.
constexpr int32_t SB_MESSAGE_ERROR_SIGNER_LOOKUP_BUDGET_REACHED = 0x2030;
constexpr int32_t SB_MESSAGE_ERROR_KEY_DECRYPTION_FAILED = 0x2003;
constexpr int32_t SB_MESSAGE_ERROR_BUFFER_TOO_SMALL = 0x2004;
constexpr int32_t SB_MESSAGE_ERROR_INVALID_FORMAT = 0x2006;
constexpr int32_t SB_MESSAGE_ERROR_INVALID_SIGNATURE_ALGORITHM = 0x2008;
constexpr int32_t SB_MESSAGE_ERROR_UNSUPPORTED_CONTENT = 0x200B;
constexpr int32_t SB_MESSAGE_ERROR_INVALID_SIGNATURE = 0x200C;
constexpr int32_t SB_MESSAGE_ERROR_INVALID_DIGEST = 0x200D;
constexpr int32_t SB_MESSAGE_ERROR_DIGEST_COUNT = 0x200F;
constexpr int32_t SB_MESSAGE_ERROR_INVALID_MAC = 0x2010;
constexpr int32_t SB_MESSAGE_ERROR_BAD_COUNTERSIGNATURE = 0x2012;
constexpr int32_t SB_MESSAGE_ERROR_NO_MESSAGE_DIGEST = 0x2013;
constexpr int32_t SB_MESSAGE_ERROR_UNSUPPORTED_DIGEST = 0x2014;
constexpr int32_t SB_MESSAGE_ERROR_INTERNAL = 0x2016;
constexpr int32_t SB_MESSAGE_ERROR_BAD_TIMESTAMP = 0x201A;
constexpr int32_t SB_MESSAGE_SIGNER_NOT_CHECKED = -1;

enum TSBVerificationOption : uint8_t {
  voUseEmbeddedCerts,
  voUseLocalCerts,
  voVerifyMessageDigests,
  voVerifyTimestamps,
  voNoOuterContentInfo,
  voLiberalMode,
  voMsCtlMode
};
using TSBVerificationOptions = uint32_t;

// (Sender, CertIDs): the signer (or recipient) identifiers, before lookup.
using TSBCertIDsEvent = std::function<void(void* Sender, const std::vector<TElPKCS7Issuer*>& CertIDs)>;

class TElMessageVerifier : public TElMessageProcessor {
public:
  TElMessageVerifier();
  ~TElMessageVerifier() override;

  // Enveloping message in In; the content goes to OutBuffer. OutSize below
  // the input size gives 0x2004 and the size needed, without parsing.
  virtual int32_t Verify(ByteSpan In, void* OutBuffer, int32_t& OutSize);
  int32_t Verify(ByteSpan In, ByteArray& Out);
  // Data is the content (with InputIsHash: its digest), Signature the message.
  virtual int32_t VerifyDetached(ByteSpan Data, ByteSpan Signature);

  TElCustomCertStorage* GetCertStorage() const noexcept { return FCertStorage; }
  void SetCertStorage(TElCustomCertStorage* Value) noexcept { FCertStorage = Value; }
  TElMemoryCertStorage* GetCertificates() const noexcept { return FCertificates.get(); }
  TElPKCS7Attributes* GetAttributes() const noexcept { return FAttributes.get(); }
  TElPKCS7Attributes* GetAuthenticatedAttributes() const noexcept { return FAuthenticatedAttributes.get(); }
  TElPKCS7Attributes* GetUnauthenticatedAttributes() const noexcept { return FUnauthenticatedAttributes.get(); }
  int32_t GetHashAlgorithm() const noexcept { return FHashAlgorithm; }
  int32_t GetMacAlgorithm() const noexcept { return FMacAlgorithm; }
  bool GetVerifyCountersignatures() const noexcept { return FVerifyCountersignatures; }
  void SetVerifyCountersignatures(bool Value) noexcept { FVerifyCountersignatures = Value; }
  bool GetInputIsHash() const noexcept { return FInputIsHash; }
  void SetInputIsHash(bool Value) noexcept { FInputIsHash = Value; }
  bool GetIsMacMessage() const noexcept { return FIsMacMessage; }
  TSBVerificationOptions GetVerificationOptions() const noexcept { return FVerificationOptions; }
  void SetVerificationOptions(TSBVerificationOptions Value) noexcept { FVerificationOptions = Value; }
  TDateTime GetSigningTime() const noexcept { return FSigningTime; }
  TSBCertIDsEvent OnCertIDs;

  // nullptr outside the list.
  TElPKCS7Issuer* GetSignerIssuer(int32_t Index) const;
  int32_t GetSignerIssuerCount() const noexcept { return int32_t(FCertIDs.size()); }
  // Raises EListError outside the list.
  TElMessageTimestampInfo* GetTimestamp(int32_t Index) const;
  int32_t GetTimestampCount() const noexcept { return int32_t(FTimestamps.size()); }
  // Per signer info of the last signed data: its own result code (every
  // signer is checked, whatever another gave), or
  // SB_MESSAGE_SIGNER_NOT_CHECKED when the message could not be checked
  // signer by signer (no digest of its content could be taken).
  const std::vector<int32_t>& GetSignerResults() const noexcept { return FSignerResults; }
  // Per signer info of the last signed data: the certificate whose key
  // verified its signature, nullptr when none did (or it was not checked).
  TElCertificateRef GetSignerCertificate(int32_t Index) const;
  const std::vector<int32_t>& GetCountersignatureVerificationResults() const noexcept { return FCSResults; }
  int32_t GetCountersignatureCertIDCount() const noexcept { return int32_t(FCSCertIDs.size()); }
  TElPKCS7Issuer* GetCountersignatureCertID(int32_t Index) const;
  TElPKCS7Attributes* GetCountersignatureAttributes(int32_t Index) const;

  // The token reader for signature time-stamps; when none is set here, the
  // process-wide one (SetMessageTimestampFactory).
  void SetTimestampFactory(TElMessageTimestampFactory Factory) { FTimestampFactory = std::move(Factory); }

private:
  bool Option(TSBVerificationOption O) const noexcept { return (FVerificationOptions >> O) & 1u; }
  void Reset();
  int32_t InternalVerify(TElStream* Data, TElStream* Message, TElStream* Output);
  int32_t VerifySignedData(TElPKCS7Message& Msg, TElStream* Data, TElStream* Output);
  int32_t VerifyAuthenticatedData(TElPKCS7Message& Msg, TElStream* Data, TElStream* Output);
  void CollectCertIDs(const std::vector<const TElPKCS7Issuer*>& IDs);
  int32_t VerifySigners(TElPKCS7SignedData* SD, const std::vector<ByteArray>& Digests);
  // The certificates the signer's identifier names: the message's own,
  // then those of CertStorage, as the options allow.
  std::vector<TElCertificateRef> FindSignerCertificates(const TElPKCS7Signer* Signer);
  // Chosen (when given) receives the certificate that verified the signature.
  int32_t VerifySigner(TElPKCS7Signer* Signer, const ByteArray& Digest, bool MainSigner,
                       TElCertificateRef* Chosen = nullptr);
  int32_t CheckSignature(TElPKCS7Signer* Signer, TElX509Certificate* Cert, const ByteArray& Digest);
  int32_t CheckContentType(const TElPKCS7Signer* Signer) const;
  int32_t SignerFailed(int32_t Index, int32_t Code);
  int32_t VerifyMessageDigests(TElPKCS7SignedData* SD, TElStream* Data, int64_t Start, int64_t Size);
  int32_t VerifyCountersignaturesOf(TElPKCS7Signer* Signer);
  int32_t VerifyTimestamps(TElPKCS7Signer* Signer);
  int32_t CheckTimestampImprint(const TElMessageTimestampInfo& Info, const TElPKCS7Signer* Signer);
  int32_t DecryptMACKey(TElPKCS7AuthenticatedData* AD, SecureBytes& Key);
  void ReadSigningTime();

  TElCustomCertStorage* FCertStorage = nullptr;
  std::unique_ptr<TElMemoryCertStorage> FCertificates;
  std::unique_ptr<TElPKCS7Attributes> FAttributes;
  std::unique_ptr<TElPKCS7Attributes> FAuthenticatedAttributes;
  std::unique_ptr<TElPKCS7Attributes> FUnauthenticatedAttributes;
  int32_t FHashAlgorithm = 0x7FFF;
  int32_t FMacAlgorithm = 0x7FFF;
  bool FVerifyCountersignatures = true;
  bool FInputIsHash = false;
  std::vector<std::unique_ptr<TElPKCS7FakedIssuer>> FCertIDs;
  std::vector<std::unique_ptr<TElPKCS7FakedIssuer>> FCSCertIDs;
  std::vector<std::unique_ptr<TElPKCS7Attributes>> FCSAttributes;
  std::vector<std::unique_ptr<TElMessageTimestampInfo>> FTimestamps;
  std::vector<int32_t> FCSResults;
  std::vector<int32_t> FSignerResults;
  std::vector<TElCertificateRef> FSignerCertificates;
  bool FIsMacMessage = false;
  TSBVerificationOptions FVerificationOptions = 15;
  TDateTime FSigningTime = 0;
  TElMessageTimestampFactory FTimestampFactory;
  // The signed data being verified (for the content-type check).
  TElPKCS7SignedData* FSignedData = nullptr;
};

}  // namespace ovik
