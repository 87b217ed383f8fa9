#pragma once
// The CRL and OCSP response as the components hand them to the application,
// and their lists. Every property is one call into CCRL or COCSPResponse.

#include <cstdint>
#include <string>

#include "components/core/sbx_facade.h"
#include "components/pki/records/revocation_records.h"

namespace ovik {

class TsbxCRL : public TsbxRecord<TsbxCRL, CCRL> {
public:
  // Loading constructors: a CoreException arrives as RozozuRazivuzeException
  // (its message kept); file errors pass unchanged.
  TsbxCRL(ByteSpan Bytes, int32_t StartIndex, int32_t Count);
  explicit TsbxCRL(const std::string& Location);
  explicit TsbxCRL(TElStream& Stream);
  TsbxCRL() = default;
  // Wraps Obj without owning it.
  explicit TsbxCRL(CCRL* Obj) : TsbxRecord(Obj) {}

  const char* ClassName() const noexcept override { return "TsbxCRL"; }

  ByteArray GetBytes() const { return FObj->GetBytes(); }
  ByteArray GetCAKeyID() const { return FObj->GetCAKeyID(); }
  void SetCAKeyID(ByteSpan Value) { FObj->SetCAKeyID(Value); }
  int32_t GetEntryCount() const { return FObj->GetEntryCount(); }
  std::string GetIssuer() const { return FObj->GetIssuer(); }
  std::string GetIssuerRDN() const { return FObj->GetIssuerRDN(); }
  std::string GetLocation() const { return FObj->GetLocation(); }
  std::string GetNextUpdate() const { return FObj->GetNextUpdate(); }
  std::string GetSigAlgorithm() const { return FObj->GetSigAlgorithm(); }
  ByteArray GetTBS() const { return FObj->GetTBS(); }
  std::string GetThisUpdate() const { return FObj->GetThisUpdate(); }
};

class TsbxOCSPResponse : public TsbxRecord<TsbxOCSPResponse, COCSPResponse> {
public:
  // As for TsbxCRL; a response that does not parse raises the OCSP error,
  // which passes unchanged.
  TsbxOCSPResponse(ByteSpan Bytes, int32_t StartIndex, int32_t Count);
  explicit TsbxOCSPResponse(const std::string& Location);
  explicit TsbxOCSPResponse(TElStream& Stream);
  TsbxOCSPResponse() = default;
  explicit TsbxOCSPResponse(COCSPResponse* Obj) : TsbxRecord(Obj) {}

  const char* ClassName() const noexcept override { return "TsbxOCSPResponse"; }

  ByteArray GetBytes() const { return FObj->GetBytes(); }
  int32_t GetEntryCount() const { return FObj->GetEntryCount(); }
  std::string GetIssuer() const { return FObj->GetIssuer(); }
  std::string GetIssuerRDN() const { return FObj->GetIssuerRDN(); }
  std::string GetLocation() const { return FObj->GetLocation(); }
  std::string GetProducedAt() const { return FObj->GetProducedAt(); }
};

class TsbxCRLList : public TsbxList<TsbxCRLList, TsbxCRL, CCRLCollection> {
public:
  using TsbxList::TsbxList;
  const char* ClassName() const noexcept override { return "TsbxCRLList"; }
};

class TsbxOCSPResponseList : public TsbxList<TsbxOCSPResponseList, TsbxOCSPResponse, COCSPResponseCollection> {
public:
  using TsbxList::TsbxList;
  const char* ClassName() const noexcept override { return "TsbxOCSPResponseList"; }
};

}  // namespace ovik
