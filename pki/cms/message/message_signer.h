#pragma once
// Makes CMS messages: SignedData over a buffer or a stream region (the
// content is hashed in chunks, never loaded whole), AuthenticatedData with
// an RSA-transported MAC key, countersignatures of existing signer infos,
// and signature time-stamps through a caller's time-stamp source.
#include <cstdint>
#include <memory>

#include "pki/cms/message/message_processor.h"
#include "pki/dc/dc_request_factory.h"
#include "rtl/datetime.h"

namespace ovik {

class TElCustomCertStorage;
class TElPKCS7Message;
class TElStream;

// Result codes of the signer (the shared ones are in message_verifier.h).
constexpr int32_t SB_MESSAGE_ERROR_NO_RECIPIENTS = 0x2007;
constexpr int32_t SB_MESSAGE_ERROR_COUNTERSIGN_FAILED = 0x200E;
constexpr int32_t SB_MESSAGE_ERROR_CANNOT_SERIALIZE = 0x200F;
constexpr int32_t SB_MESSAGE_ERROR_WRONG_SIGNATURE_TYPE = 0x2011;
constexpr int32_t SB_MESSAGE_ERROR_DIGEST_CALCULATION_FAILED = 0x2017;
constexpr int32_t SB_MESSAGE_ERROR_MAC_CALCULATION_FAILED = 0x2018;
constexpr int32_t SB_MESSAGE_ERROR_NO_TSP_CLIENT = 0x2019;
constexpr int32_t SB_MESSAGE_ERROR_RSA_SIGNING_FAILED = 0x201B;
constexpr int32_t SB_MESSAGE_ERROR_DSA_SIGNING_FAILED = 0x201C;
constexpr int32_t SB_MESSAGE_ERROR_PSS_SIGNING_FAILED = 0x201D;
constexpr int32_t SB_MESSAGE_ERROR_ECDSA_SIGNING_FAILED = 0x201F;
constexpr int32_t SB_MESSAGE_ERROR_GOST_SIGNING_FAILED = 0x2023;
constexpr int32_t SB_MESSAGE_ERROR_INPUT_IS_HASH_NOT_DETACHED = 0x2028;
constexpr int32_t SB_MESSAGE_ERROR_BAD_ASYNC_STATE = 0x2020;
constexpr int32_t SB_MESSAGE_ERROR_ASYNC_SERVICE_ERROR = 0x2021;
constexpr int32_t SB_MESSAGE_ERROR_INVALID_ASYNC_STATE = 0x2029;
constexpr int32_t SB_MESSAGE_ERROR_NO_DOCUMENT_STORE = 0x202A;
constexpr int32_t SB_MESSAGE_ERROR_NO_PENDING_DOCUMENT = 0x202C;

enum TSBMessageSignatureType : uint8_t { mstPublicKey, mstMAC };

enum TSBSigningOption : uint8_t {
  soInsertMessageDigests,
  soIgnoreTimestampFailure,
  soNoOuterContentInfo,
  soRawCountersign,
  soInsertSigningTime,
  soUseGeneralizedTimeFormat,
  soIgnoreBadCountersignatures,
  soUseImplicitContent
};
using TSBSigningOptions = uint32_t;

// A time-stamp source for signature time-stamps. The time-stamp client
// lives in a library above this one and implements it.
class TElMessageTimestamper {
public:
  virtual ~TElMessageTimestamper() = default;
  // The digest algorithm the source wants the imprint in.
  virtual int32_t GetHashAlgorithm() const = 0;
  // 0 with the token (a ContentInfo) for Digest, or the source's code.
  virtual int32_t Timestamp(ByteSpan Digest, ByteArray& Token) = 0;
};

class TElMessageSigner : public TElMessageProcessor {
public:
  TElMessageSigner();
  ~TElMessageSigner() override;

  // Output-size protocol: OutSize is the capacity on entry and the bytes
  // written on success; too small a capacity gives 0x2004 with the size
  // needed where one is known.
  virtual int32_t Sign(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize, bool Detached);
  // Reads Count bytes from the stream's position (0: to the end).
  virtual int32_t SignStream(TElStream* InStream, TElStream* OutStream, bool Detached, int64_t Count = 0);
  virtual int32_t Countersign(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize);
  virtual int32_t CountersignStream(TElStream* InStream, TElStream* OutStream, int64_t Count = 0);
  int32_t TimestampMessage(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize);
  // Upper estimate of the output of Sign (which adds another 128 bytes).
  int64_t CalculateEstimatedSize(int64_t InSize, bool Detached);

  // Two-step signing (message_signer_async.cpp): the first step writes the
  // unsigned message ("pkcs1sig") or, unless Detached, the content behind
  // a 10-byte header ("pkcs7sig"), and returns the request in State.
  // Params' signing method wins over Pkcs7Wanted.
  int32_t InitiateAsyncSign(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize, bool Detached,
                            std::unique_ptr<TElDCAsyncState>& State);
  int32_t InitiateAsyncSign(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize, bool Detached,
                            const TElDCParameters* Params, bool Pkcs7Wanted, ByteSpan ExtraData,
                            std::unique_ptr<TElDCAsyncState>& State);
  // Merges the service's answer in State into the first step's output;
  // with neither input stream nor input size the document comes from the
  // request factory's pending-document store.
  int32_t CompleteAsyncSign(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize,
                            TElStream* InStream, TElStream* OutStream, int64_t Count, const TElDCAsyncState& State);
  int32_t CompleteAsyncSign(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize,
                            const TElDCAsyncState& State) {
    return CompleteAsyncSign(InBuffer, InSize, OutBuffer, OutSize, nullptr, nullptr, 0, State);
  }
  static ByteArray ExtractAsyncData(const TElDCAsyncState& State);
  TElDCDefaultRequestFactory& GetRequestFactory() noexcept { return FRequestFactory; }

  // Forms that size the output themselves.
  int32_t Sign(ByteSpan In, ByteArray& Out, bool Detached);
  int32_t Countersign(ByteSpan In, ByteArray& Out);
  int32_t TimestampMessage(ByteSpan In, ByteArray& Out);

  TSBMessageSignatureType GetSignatureType() const noexcept { return FSignatureType; }
  void SetSignatureType(TSBMessageSignatureType Value) noexcept { FSignatureType = Value; }
  TElCustomCertStorage* GetCertStorage() const noexcept { return FCertStorage; }
  void SetCertStorage(TElCustomCertStorage* Value) noexcept { FCertStorage = Value; }
  bool GetIncludeCertificates() const noexcept { return FIncludeCertificates; }
  void SetIncludeCertificates(bool Value) noexcept { FIncludeCertificates = Value; }
  bool GetIncludeChain() const noexcept { return FIncludeChain; }
  void SetIncludeChain(bool Value) noexcept { FIncludeChain = Value; }
  TElCustomCertStorage* GetRecipientCerts() const noexcept { return FRecipientCerts; }
  void SetRecipientCerts(TElCustomCertStorage* Value) noexcept { FRecipientCerts = Value; }
  bool GetUseUndefSize() const noexcept { return FUseUndefSize; }
  void SetUseUndefSize(bool Value) noexcept { FUseUndefSize = Value; }
  TSBSigningOptions GetSigningOptions() const noexcept { return FSigningOptions; }
  void SetSigningOptions(TSBSigningOptions Value) noexcept { FSigningOptions = Value; }
  int32_t GetExtraSpace() const noexcept { return FExtraSpace; }
  void SetExtraSpace(int32_t Value) noexcept { FExtraSpace = Value; }
  bool GetInputIsHash() const noexcept { return FInputIsHash; }
  void SetInputIsHash(bool Value) noexcept { FInputIsHash = Value; }
  TElMessageTimestamper* GetTSPClient() const noexcept { return FTSPClient; }
  void SetTSPClient(TElMessageTimestamper* Value) noexcept { FTSPClient = Value; }
  int32_t GetHashAlgorithm() const noexcept { return FHashAlgorithm; }
  void SetHashAlgorithm(int32_t Value) noexcept { FHashAlgorithm = Value; }
  int32_t GetMacAlgorithm() const noexcept { return FMacAlgorithm; }
  void SetMacAlgorithm(int32_t Value) noexcept { FMacAlgorithm = Value; }
  TElPKCS7Attributes* GetAuthenticatedAttributes() const noexcept { return FAuthenticatedAttributes.get(); }
  TElPKCS7Attributes* GetUnauthenticatedAttributes() const noexcept { return FUnauthenticatedAttributes.get(); }
  const ByteArray& GetContentType() const noexcept { return FContentType; }
  void SetContentType(ByteSpan Value) { FContentType = ToByteArray(Value); }
  const ByteArray& GetDigestEncryptionAlgorithm() const noexcept { return FDigestEncryptionAlgorithm; }
  void SetDigestEncryptionAlgorithm(ByteSpan Value) { FDigestEncryptionAlgorithm = ToByteArray(Value); }
  // UTC; 0 means the time of signing.
  TDateTime GetSigningTime() const noexcept { return FSigningTime; }
  void SetSigningTime(TDateTime Value) noexcept { FSigningTime = Value; }

private:
  struct Request;
  bool Option(TSBSigningOption O) const noexcept { return (FSigningOptions >> O) & 1u; }
  int32_t SignPublicKey(const Request& R);
  int32_t PrepareSignedData(const Request& R, TElPKCS7Message& Msg, ByteArray& ToSign);
  int32_t InitiateAsyncStep(const Request& R);
  int32_t CompletePKCS1AsyncSign(const Request& R, const TElDCAsyncState& State);
  int32_t CompletePKCS7AsyncSign(const Request& R, const TElDCAsyncState& State);
  int32_t FindAsyncResponse(const TElDCAsyncState& State, int32_t Operation,
                            const TElDCOperationResponseMessage*& Response);
  int32_t SignMAC(const Request& R);
  int32_t ContentDigest(const Request& R);
  void SetContent(const Request& R, TElPKCS7Message& Msg, bool Authenticated);
  void PutSigningTime();
  int32_t FillSignerInfo(TElPKCS7Signer* Signer, const TElX509Certificate* Certificate, ByteSpan DigestOID,
                         ByteSpan Hash);
  int32_t SignHash(TElPKCS7Signer* Signer, const TElX509Certificate* Certificate, ByteSpan DigestOID, ByteSpan Hash);
  void AddCertificates(TElPKCS7SignedData* Data, bool All);
  int32_t TimestampSignatures(TElPKCS7Message& Msg);
  int32_t InternalCountersign(const Request& R);
  int32_t Output(TElPKCS7Message& Msg, const Request& R, bool Bare);
  int32_t Dispatch(const Request& R);

  TSBMessageSignatureType FSignatureType = mstPublicKey;
  TElCustomCertStorage* FCertStorage = nullptr;
  bool FIncludeCertificates = true;
  bool FIncludeChain = false;
  TElCustomCertStorage* FRecipientCerts = nullptr;
  bool FUseUndefSize = true;
  TSBSigningOptions FSigningOptions = 1u << soInsertMessageDigests;
  int32_t FExtraSpace = 0;
  bool FInputIsHash = false;
  TElMessageTimestamper* FTSPClient = nullptr;
  int32_t FHashAlgorithm = 0x7104;
  int32_t FMacAlgorithm = 0x7303;
  std::unique_ptr<TElPKCS7Attributes> FAuthenticatedAttributes;
  std::unique_ptr<TElPKCS7Attributes> FUnauthenticatedAttributes;
  ByteArray FContentType;
  ByteArray FDigestEncryptionAlgorithm;
  TDateTime FSigningTime = 0;
  ByteArray FDigest;
  // Two-step state: 1 while a first step runs, 2 while a "pkcs1sig"
  // completion runs.
  int32_t FAsyncMode = 0;
  int32_t FAsyncMethod = 0;
  ByteArray FAsyncValue;
  const TElDCParameters* FAsyncParams = nullptr;
  ByteArray FAsyncExtra;
  std::unique_ptr<TElDCAsyncState> FAsyncState;
  TElDCDefaultRequestFactory FRequestFactory;
};

}  // namespace ovik
