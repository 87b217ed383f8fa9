#pragma once
// Certificate extensions: status_request (v1, v2 and the TLS 1.3 status of a
// Certificate entry), client_certificate_url, trusted_ca_keys and the
// certificate type negotiation (cert_type, client_ and
// server_certificate_type).
#include <memory>
#include <string>
#include <vector>

#include "net/tls/tls_extension.h"
#include "net/tls/tls_extension_hello.h"
#include "names/rdn.h"

namespace ovik {

enum TSBCertificateStatusType : uint8_t { cstOCSP, cstMultiOCSP, cstUnknown, cstTLS13Response };

class TElSSLOCSPStatusRequest {
public:
  ByteArray RequestExtensions;

  const ByteArray& GetResponderIDs(int32_t Index) const { return FResponderIDs.at(size_t(Index)); }
  void SetResponderIDs(int32_t Index, ByteSpan Value) {
    FResponderIDs.at(size_t(Index)).assign(Value.begin(), Value.end());
  }
  int32_t GetResponderIDCount() const noexcept { return int32_t(FResponderIDs.size()); }
  void SetResponderIDCount(int32_t Value) { FResponderIDs.resize(size_t(std::max(Value, 0))); }
  void AddResponderID(ByteSpan Value) { FResponderIDs.emplace_back(Value.begin(), Value.end()); }

private:
  TElByteArrayList FResponderIDs;
};

class TElCertificateStatusSSLExtension : public TElCustomSSLExtension {
public:
  TElCertificateStatusSSLExtension() { Clear(); }
  void SetExtensionType(int32_t) override {}
  // 5 (status_request) or 17 (status_request_v2), by form and entry count.
  int32_t GetExtensionType() const override;
  void SetExtensionData(ByteSpan Data) override;
  ByteArray GetExtensionData() override;
  bool AllowedBeforeTLS13() const override { return true; }
  bool AllowedInTLS13() const override { return true; }
  TSBSSLExtensionDispositions GetDispositions() const override {
    return DispositionBit(tedClientHello) | DispositionBit(tedCertificate) | DispositionBit(tedCertificateRequest);
  }
  TSBSSLExtensionDisposition GetDisposition() const override { return tedClientHello; }
  void Assign(const TElCustomSSLExtension& Source) override;
  // Resets to one empty request and one empty response; the base fields stay.
  void Clear() override;

  TSBCertificateStatusType GetStatusType() const noexcept { return FStatusType; }
  void SetStatusType(TSBCertificateStatusType Value) noexcept { FStatusType = Value; }

  TElSSLOCSPStatusRequest* GetRequests(int32_t Index) const { return FRequests.at(size_t(Index)).get(); }
  int32_t GetRequestCount() const noexcept { return int32_t(FRequests.size()); }
  int32_t AddRequest();
  void ClearRequests();

  const ByteArray& GetOCSPResponses(int32_t Index) const { return FOCSPResponses.at(size_t(Index)); }
  void SetOCSPResponses(int32_t Index, ByteSpan Value) {
    FOCSPResponses.at(size_t(Index)).assign(Value.begin(), Value.end());
  }
  int32_t GetOCSPResponseCount() const noexcept { return int32_t(FOCSPResponses.size()); }
  void SetOCSPResponseCount(int32_t Value) { FOCSPResponses.resize(size_t(std::max(Value, 0))); }
  ByteArray GetOCSPResponse() const { return FOCSPResponses.empty() ? ByteArray() : FOCSPResponses[0]; }
  void SetOCSPResponse(ByteSpan Value);

private:
  void ReadSingleRequest(ByteSpan Data);
  void ReadRequestList(ByteSpan Data);
  // Responder id list and extensions of one request; false when they do not
  // fit.
  static bool ReadRequestBody(ByteSpan Data, size_t& Pos, size_t End, TElSSLOCSPStatusRequest& Request);
  static void WriteRequestBody(ByteArray& Out, const TElSSLOCSPStatusRequest& Request);

  TSBCertificateStatusType FStatusType = cstOCSP;
  TElByteArrayList FOCSPResponses;
  std::vector<std::unique_ptr<TElSSLOCSPStatusRequest>> FRequests;
};

class TElSSLCertURL {
public:
  std::string URL;

  const ByteArray& GetHash() const noexcept { return FHash; }
  void SetHash(ByteSpan Value) { FHash.assign(Value.begin(), Value.end()); }

private:
  ByteArray FHash;
};

class TElClientCertURLsSSLExtension : public TElFixedSSLExtension<2, true, true> {
public:
  // The body is always empty: the URLs travel in the CertificateURL message.
  ByteArray GetExtensionData() override { return {}; }
  void Assign(const TElCustomSSLExtension& Source) override;
  void Clear() override;

  uint8_t ChainType = 0;  // 0 individual certificates, 1 PkiPath

  TElSSLCertURL* GetURLs(int32_t Index) const { return FURLs.at(size_t(Index)).get(); }
  int32_t GetURLCount() const noexcept { return int32_t(FURLs.size()); }
  int32_t AddURL();

private:
  std::vector<std::unique_ptr<TElSSLCertURL>> FURLs;
};

class TElSSLTrustedCA {
public:
  uint8_t IdentifierType = 0;  // 0 pre_agreed, 1 key_sha1_hash, 2 x509_name, 3 cert_sha1_hash

  const ByteArray& GetHash() const noexcept { return FHash; }
  void SetHash(ByteSpan Value) { FHash.assign(Value.begin(), Value.end()); }
  TElRelativeDistinguishedName& DistinguishedName() noexcept { return FDistinguishedName; }
  const TElRelativeDistinguishedName& DistinguishedName() const noexcept { return FDistinguishedName; }

private:
  ByteArray FHash;
  TElRelativeDistinguishedName FDistinguishedName;
};

class TElTrustedCAsSSLExtension : public TElFixedSSLExtension<3, true, true> {
public:
  void SetExtensionData(ByteSpan Data) override;
  ByteArray GetExtensionData() override;
  void Assign(const TElCustomSSLExtension& Source) override;
  void Clear() override;

  TElSSLTrustedCA* GetTrustedCAs(int32_t Index) const { return FTrustedCAs.at(size_t(Index)).get(); }
  int32_t GetTrustedCACount() const noexcept { return int32_t(FTrustedCAs.size()); }
  int32_t AddTrustedCA();
  void DeleteTrustedCA(int32_t Index);

private:
  std::vector<std::unique_ptr<TElSSLTrustedCA>> FTrustedCAs;
};

// The two certificate-type classes keep the code the engine chose: 9, 19 or
// 20, and 9 for any other stored value.
class TElCertificateTypeSSLExtension : public TElCustomSSLExtension {
public:
  int32_t GetExtensionType() const override;
  bool AllowedBeforeTLS13() const override { return true; }
  bool AllowedInTLS13() const override { return true; }
};

class TElCertificateTypeRequest : public TElCertificateTypeSSLExtension {
public:
  void SetExtensionData(ByteSpan Data) override;
  ByteArray GetExtensionData() override;
  TSBSSLExtensionDispositions GetDispositions() const override {
    return DispositionBit(tedClientHello) | DispositionBit(tedEncryptedExtensions);
  }
  TSBSSLExtensionDisposition GetDisposition() const override { return tedClientHello; }
  void Assign(const TElCustomSSLExtension& Source) override;

  int32_t GetCount() const noexcept { return int32_t(FCertificateTypes.size()); }
  bool HasCertificateType(uint8_t Type) const;
  void ClearCertificateTypes() { FCertificateTypes.clear(); }
  // Index at or past the count: EElSSLError "Certificate type number out of
  // index!".
  uint8_t GetCertificateTypes(int32_t Index) const;
  void SetCertificateTypes(int32_t Index, uint8_t Type);
  void AddCertificateType(uint8_t Type) { FCertificateTypes.push_back(Type); }
  const ByteArray& CertificateTypes() const noexcept { return FCertificateTypes; }

private:
  ByteArray FCertificateTypes;
};

class TElCertificateTypeResponse : public TElCertificateTypeSSLExtension {
public:
  void SetExtensionData(ByteSpan Data) override;
  ByteArray GetExtensionData() override { return {FCertificateType}; }
  TSBSSLExtensionDispositions GetDispositions() const override { return DispositionBit(tedCertificate); }
  TSBSSLExtensionDisposition GetDisposition() const override { return tedCertificate; }
  void Assign(const TElCustomSSLExtension& Source) override;

  uint8_t GetCertificateType() const noexcept { return FCertificateType; }
  // Goes through SetExtensionData, so the stored code becomes -1.
  void SetCertificateType(uint8_t Type);

private:
  uint8_t FCertificateType = 0;
};

}  // namespace ovik
