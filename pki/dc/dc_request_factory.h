#pragma once
// What a signer hands to the two-step service: the sign parameters of the
// digest ("pkcs1sig") and whole-signature ("pkcs7sig") requests, the
// caller's settings, the factory that makes the states, and the store of
// documents that wait for their second step.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "pki/dc/dc_async_state.h"
#include "rtl/bytes.h"
#include "rtl/datetime.h"

namespace ovik {

class TElStream;

// The public-key side of a digest-signing request.
struct TElDCX509SignParameters {
  int32_t PKAlgorithm = 0x7FFF;
  bool UsePSS = false;
  bool PSSParamsPresent = false;
  int32_t SaltSize = 0;
  int32_t MGFAlgorithm = 0;
  int32_t TrailerField = 0;

  ByteArray SaveToBytes() const;
  // False (fields unchanged) when Data is not the form SaveToBytes writes.
  bool LoadFromBytes(ByteSpan Data);
};

// The settings a whole-signature service signs with.
struct TElDCPKCS7SignParameters {
  enum Flag : uint8_t {
    pfIncludeCertToMessage,
    pfIncludeCertToAttributes,
    pfForceSigningCertificateV2,
    pfInsertMessageDigests,
    pfInsertSigningTime,
    pfInsertContentType,
    pfUseGeneralizedTime,
    pfIgnoreTimestampFailure,
    pfTimestamp,
    pfIncludeChain,
    pfUseUndefSize,
    pfUsePSS,
    pfReserved1,
    pfReserved2,
    pfReserved3
  };
  uint32_t Flags = 0;
  int32_t Version = 0;
  TDateTime SigningTime = 0;
  ByteArray ContentType;
  int32_t TimestampHashAlgorithm = 0x7FFF;
  int32_t Reserved = 0;
  // SET OF Attribute encodings; empty when none.
  ByteArray SignedAttributes;
  ByteArray UnsignedAttributes;

  bool Has(Flag F) const noexcept { return (Flags >> F) & 1u; }
  void Set(Flag F, bool On) noexcept { Flags = On ? Flags | (1u << F) : Flags & ~(1u << F); }
  ByteArray SaveToBytes() const;
  bool LoadFromBytes(ByteSpan Data);
};

// The caller's two-step settings.
class TElDCParameters {
public:
  // 0: the service signs a digest ("pkcs1sig"); 1: it returns a whole
  // signature ("pkcs7sig"). Other values are refused by the signers.
  int32_t GetSigningMethod() const noexcept { return FSigningMethod; }
  void SetSigningMethod(int32_t Value) noexcept { FSigningMethod = Value; }
  int32_t GetSignatureAlgorithm() const noexcept { return FSignatureAlgorithm; }
  void SetSignatureAlgorithm(int32_t Value) noexcept { FSignatureAlgorithm = Value; }
  // An id the pending-document store handed out for the document.
  const std::string& GetDocumentID() const noexcept { return FDocumentID; }
  void SetDocumentID(std::string Value) { FDocumentID = std::move(Value); }

private:
  int32_t FSigningMethod = 0;
  int32_t FSignatureAlgorithm = 0x7FFF;
  std::string FDocumentID;
};

// Documents kept between the two steps. Ids are the store's own; a
// document is only ever found by looking its id up.
class TElDCPendingDocumentStore {
public:
  TElDCPendingDocumentStore() = default;
  ~TElDCPendingDocumentStore();
  TElDCPendingDocumentStore(const TElDCPendingDocumentStore&) = delete;
  TElDCPendingDocumentStore& operator=(const TElDCPendingDocumentStore&) = delete;

  std::string Add(ByteArray Document);
  // A stream over a copy of the document; nullptr when the id is unknown.
  std::unique_ptr<TElStream> Find(const std::string& ID) const;
  // Wipes and forgets the document; false when the id is unknown.
  bool Remove(const std::string& ID);
  int32_t GetCount() const noexcept { return int32_t(FDocuments.size()); }

private:
  std::map<std::string, ByteArray> FDocuments;
};

class TElDCDefaultRequestFactory {
public:
  // A "pkcs1sig" state: Hash is what the service signs.
  std::unique_ptr<TElDCAsyncState> CreatePKCS1SignRequest(const std::string& OperationName, ByteSpan Hash,
                                                           int32_t HashAlgorithm,
                                                           const TElDCX509SignParameters& Parameters,
                                                           bool IncludeCertificates, ByteSpan AsyncData,
                                                           const TElDCParameters* DCParameters) const;
  // A "pkcs7sig" state: Hash is the content digest the signature covers.
  std::unique_ptr<TElDCAsyncState> CreatePKCS7SignRequest(const std::string& OperationName, ByteSpan Hash,
                                                           int32_t HashAlgorithm,
                                                           const TElDCPKCS7SignParameters& Parameters,
                                                           ByteSpan AsyncData,
                                                           const TElDCParameters* DCParameters) const;
  // A standard state of a known subtype holding one request, whose
  // responses and errors all answer a request it holds.
  bool IsValidState(const TElDCAsyncState& State) const;
  // The caller's bytes of the state's first request; empty when none.
  ByteArray GetAsyncData(const TElDCAsyncState& State) const;

  TElDCPendingDocumentStore* GetPendingDocumentStore() const noexcept { return FStore; }
  void SetPendingDocumentStore(TElDCPendingDocumentStore* Value) noexcept { FStore = Value; }

private:
  TElDCPendingDocumentStore* FStore = nullptr;
};

}  // namespace ovik
