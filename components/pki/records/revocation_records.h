#pragma once
// The CRL and OCSP response records of the component layer and their lists.

#include <cstdint>
#include <memory>
#include <string>

#include "components/core/collections.h"
#include "pki/ocsp/ocsp_response.h"
#include "pki/x509/crl.h"
#include "rtl/streams.h"

namespace ovik {

class CCRL : public CDavContainerComponentBase {
public:
  CCRL();
  // DER or PEM, as the CRL's format detection decides; 0x1B0000C otherwise.
  CCRL(ByteSpan Bytes, int32_t StartIndex, int32_t Count);
  // A file name (this layer does not download); Location is recorded.
  explicit CCRL(const std::string& Location);
  // The rest of the stream; Location stays empty.
  explicit CCRL(TElStream& Stream);
  ~CCRL() override;

  void Assign(CDavContainerComponentBase* Source) override;
  std::unique_ptr<CDavContainerComponentBase> CreateInstance() override;

  TElCertificateRevocationList* GetNativeCRL() const noexcept { return FCRL.get(); }
  const std::string& GetLocation() const noexcept { return FLocation; }
  ByteArray GetBytes() const;
  std::string GetIssuerRDN() const;
  std::string GetIssuer() const;
  std::string GetThisUpdate() const;
  std::string GetNextUpdate() const;
  int32_t GetEntryCount() const;
  ByteArray GetTBS() const;
  std::string GetSigAlgorithm() const;  // "Unknown" without one
  ByteArray GetCAKeyID() const;
  void SetCAKeyID(ByteSpan Value);

private:
  std::string FLocation;
  std::unique_ptr<TElCertificateRevocationList> FCRL;
};

class COCSPResponse : public CDavContainerComponentBase {
public:
  COCSPResponse();
  // A complete OCSPResponse or a bare BasicOCSPResponse.
  COCSPResponse(ByteSpan Bytes, int32_t StartIndex, int32_t Count);
  explicit COCSPResponse(const std::string& Location);
  explicit COCSPResponse(TElStream& Stream);
  ~COCSPResponse() override;

  void Assign(CDavContainerComponentBase* Source) override;
  std::unique_ptr<CDavContainerComponentBase> CreateInstance() override;

  TElOCSPResponse* GetNativeResponse() const noexcept { return FResponse.get(); }
  // The BasicOCSPResponse, not the outer envelope.
  ByteArray GetBytes() const;
  int32_t GetEntryCount() const;
  std::string GetIssuerRDN() const;  // empty for a responder named by key hash
  std::string GetIssuer() const;
  std::string GetProducedAt() const;
  const std::string& GetLocation() const noexcept { return FLocation; }
  void SetLocation(const std::string& Value) { FLocation = Value; }

private:
  std::unique_ptr<TElOCSPResponse> FResponse;
  std::string FLocation;
};

class CCRLCollection : public CDavCollectionComponentBase {
public:
  std::unique_ptr<CDavCollectionComponentBase> CreateInstance() override;
  std::unique_ptr<CDavContainerComponentBase> CreateElementInstance() override;
  void Assign(CDavCollectionComponentBase* Source) override;
  CCRL* GetCRL(int32_t Index);
};

class COCSPResponseCollection : public CDavCollectionComponentBase {
public:
  std::unique_ptr<CDavCollectionComponentBase> CreateInstance() override;
  std::unique_ptr<CDavContainerComponentBase> CreateElementInstance() override;
  void Assign(CDavCollectionComponentBase* Source) override;
  COCSPResponse* GetOCSPResponse(int32_t Index);
};

}  // namespace ovik
