#pragma once
// The two-step signing model: the messages a local signer and a remote
// signing service exchange (requests, responses, errors), and the state
// that carries them between the two steps, written in a DER form of our own.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rtl/bytes.h"
#include "rtl/exceptions.h"

namespace ovik {

OVIK_DECLARE_EXCEPTION(EElDCProcessingError, ERozozuRazivuzeError);

constexpr int32_t SB_DC_ERROR_BAD_STATE_DATA = 0xB001;
constexpr int32_t SB_DC_ERROR_INVALID_STATE_PARAMS = 0xB002;

// Operation codes of requests and responses.
constexpr int32_t SB_DC_OPERATION_PKCS1_SIGN = 1;
constexpr int32_t SB_DC_OPERATION_PKCS7_SIGN = 2;

// Largest state LoadFromBytes accepts.
constexpr size_t SB_DC_MAX_STATE_SIZE = size_t(16) << 20;

inline constexpr std::string_view SB_DC_STATE_STANDARD = "standard";
inline constexpr std::string_view SB_DC_SUBTYPE_PKCS1 = "pkcs1sig";
inline constexpr std::string_view SB_DC_SUBTYPE_PKCS7 = "pkcs7sig";
inline constexpr std::string_view SB_DC_KEY_SIGNING_CERTIFICATE = "signing-certificate@ovik.dev";
inline constexpr std::string_view SB_DC_KEY_CERTIFICATE = "certificate@ovik.dev";

enum TSBDCMessageKind : uint8_t { dmkOperationRequest, dmkOperationResponse, dmkError };

// Ordered key/value pairs; a key may repeat.
class TElDCParameterList {
public:
  void Add(std::string Key, ByteArray Value) { FItems.emplace_back(std::move(Key), std::move(Value)); }
  int32_t GetCount() const noexcept { return int32_t(FItems.size()); }
  const std::string& GetKey(int32_t Index) const { return FItems.at(size_t(Index)).first; }
  const ByteArray& GetValue(int32_t Index) const { return FItems.at(size_t(Index)).second; }
  bool operator==(const TElDCParameterList&) const = default;

private:
  std::vector<std::pair<std::string, ByteArray>> FItems;
};

class TElDCMessage {
public:
  virtual ~TElDCMessage() = default;
  virtual TSBDCMessageKind GetKind() const noexcept = 0;
  virtual std::unique_ptr<TElDCMessage> Clone() const = 0;
  const std::string& GetID() const noexcept { return FID; }
  void SetID(std::string Value) { FID = std::move(Value); }

protected:
  std::string FID;
};

class TElDCOperationRequestMessage : public TElDCMessage {
public:
  TSBDCMessageKind GetKind() const noexcept override { return dmkOperationRequest; }
  std::unique_ptr<TElDCMessage> Clone() const override {
    return std::make_unique<TElDCOperationRequestMessage>(*this);
  }
  int32_t GetOperation() const noexcept { return FOperation; }
  void SetOperation(int32_t Value) noexcept { FOperation = Value; }
  const std::string& GetOperationName() const noexcept { return FOperationName; }
  void SetOperationName(std::string Value) { FOperationName = std::move(Value); }
  // What the service signs: a digest (or the data to sign) as the signer computed it.
  const ByteArray& GetSource() const noexcept { return FSource; }
  void SetSource(ByteSpan Value) { FSource = ToByteArray(Value); }
  const ByteArray& GetHashAlgorithm() const noexcept { return FHashAlgorithm; }
  void SetHashAlgorithm(ByteSpan OID) { FHashAlgorithm = ToByteArray(OID); }
  const std::string& GetDocumentID() const noexcept { return FDocumentID; }
  void SetDocumentID(std::string Value) { FDocumentID = std::move(Value); }
  // The caller's bytes, passed through the service unchanged.
  const ByteArray& GetAsyncData() const noexcept { return FAsyncData; }
  void SetAsyncData(ByteSpan Value) { FAsyncData = ToByteArray(Value); }
  // The encoded X.509 or PKCS#7 sign parameters.
  const ByteArray& GetSignParameters() const noexcept { return FSignParameters; }
  void SetSignParameters(ByteSpan Value) { FSignParameters = ToByteArray(Value); }
  bool GetIncludeCertificates() const noexcept { return FIncludeCertificates; }
  void SetIncludeCertificates(bool Value) noexcept { FIncludeCertificates = Value; }

private:
  int32_t FOperation = 0;
  std::string FOperationName;
  ByteArray FSource;
  ByteArray FHashAlgorithm;
  std::string FDocumentID;
  ByteArray FAsyncData;
  ByteArray FSignParameters;
  bool FIncludeCertificates = false;
};

class TElDCOperationResponseMessage : public TElDCMessage {
public:
  TSBDCMessageKind GetKind() const noexcept override { return dmkOperationResponse; }
  std::unique_ptr<TElDCMessage> Clone() const override {
    return std::make_unique<TElDCOperationResponseMessage>(*this);
  }
  int32_t GetOperation() const noexcept { return FOperation; }
  void SetOperation(int32_t Value) noexcept { FOperation = Value; }
  // The id of the request answered.
  const std::string& GetRequestID() const noexcept { return FRequestID; }
  void SetRequestID(std::string Value) { FRequestID = std::move(Value); }
  const ByteArray& GetResult() const noexcept { return FResult; }
  void SetResult(ByteSpan Value) { FResult = ToByteArray(Value); }
  TElDCParameterList& GetParameters() noexcept { return FParameters; }
  const TElDCParameterList& GetParameters() const noexcept { return FParameters; }

private:
  int32_t FOperation = 0;
  std::string FRequestID;
  ByteArray FResult;
  TElDCParameterList FParameters;
};

class TElDCErrorMessage : public TElDCMessage {
public:
  TSBDCMessageKind GetKind() const noexcept override { return dmkError; }
  std::unique_ptr<TElDCMessage> Clone() const override { return std::make_unique<TElDCErrorMessage>(*this); }
  int32_t GetCode() const noexcept { return FCode; }
  void SetCode(int32_t Value) noexcept { FCode = Value; }
  const std::string& GetErrorMessage() const noexcept { return FErrorMessage; }
  void SetErrorMessage(std::string Value) { FErrorMessage = std::move(Value); }
  const std::string& GetRequestID() const noexcept { return FRequestID; }
  void SetRequestID(std::string Value) { FRequestID = std::move(Value); }

private:
  int32_t FCode = 0;
  std::string FErrorMessage;
  std::string FRequestID;
};

class TElDCAsyncState {
public:
  TElDCAsyncState() = default;
  TElDCAsyncState(const TElDCAsyncState& Other) { Assign(Other); }
  TElDCAsyncState& operator=(const TElDCAsyncState& Other) {
    if (this != &Other) Assign(Other);
    return *this;
  }

  // The operation set ("standard").
  const std::string& GetAsyncStateType() const noexcept { return FAsyncStateType; }
  void SetAsyncStateType(std::string Value) { FAsyncStateType = std::move(Value); }
  const std::string& GetSubtype() const noexcept { return FSubtype; }
  void SetSubtype(std::string Value) { FSubtype = std::move(Value); }
  bool IsSubtype(std::string_view Value) const noexcept { return FSubtype == Value; }

  int32_t GetMessageCount() const noexcept { return int32_t(FMessages.size()); }
  TElDCMessage* GetMessage(int32_t Index) const {
    return Index >= 0 && size_t(Index) < FMessages.size() ? FMessages[size_t(Index)].get() : nullptr;
  }
  TElDCMessage* AddMessage(std::unique_ptr<TElDCMessage> Message);
  void ClearMessages() { FMessages.clear(); }
  // The request with that id; nullptr when none.
  TElDCOperationRequestMessage* FindRequest(std::string_view ID) const;
  TElDCOperationRequestMessage* GetOriginalRequest(const TElDCOperationResponseMessage& Response) const {
    return FindRequest(Response.GetRequestID());
  }
  // Appends the responses and errors of Reply; the requests stay this
  // state's own, so an answer is always read against what was asked here.
  void TakeAnswers(const TElDCAsyncState& Reply);

  ByteArray SaveToBytes() const;
  // Strict DER; EElDCProcessingError (state unchanged) on anything else,
  // trailing bytes and data over SB_DC_MAX_STATE_SIZE included.
  void LoadFromBytes(ByteSpan Data);

private:
  void Assign(const TElDCAsyncState& Other);

  std::string FAsyncStateType{SB_DC_STATE_STANDARD};
  std::string FSubtype;
  std::vector<std::unique_ptr<TElDCMessage>> FMessages;
};

// A new operation id: a random (version 4) UUID, upper-case 8-4-4-4-12.
std::string DCNewOperationID();

// SEQUENCE { OCTET STRING operation id, OCTET STRING user data }.
ByteArray EncodeAsyncStateParams(ByteSpan OperationID, ByteSpan UserData);
// EElDCProcessingError "Invalid async state parameters" unless Data is one
// SEQUENCE of exactly two primitive OCTET STRINGs.
void DecodeAsyncStateParams(ByteSpan Data, ByteArray& OperationID, ByteArray& UserData);

}  // namespace ovik
