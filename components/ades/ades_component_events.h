#pragma once
// The owner's event interface of the AdES processors. By-reference
// arguments travel as one-element boxes; the processor reads them back
// after the call.
#include <cstdint>
#include <string>

#include "components/core/dav_types.h"
#include "rtl/bytes.h"

namespace ovik {

class IAdESComponentBaseEvents {
public:
  virtual ~IAdESComponentBaseEvents() = default;

  virtual void FireError(int32_t ErrorCode, const std::string& Description) = 0;
  virtual void FireNotification(const std::string& EventID, const std::string& EventParam) = 0;
  virtual void FireSignatureFound(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                                  const ByteArray& SubjectKeyID, bool CertFound, DavBoolArray& ValidateSignature,
                                  DavBoolArray& ValidateChain) = 0;
  virtual void FireSignatureValidated(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                                      const ByteArray& SubjectKeyID, int32_t ValidationResult) = 0;
  virtual void FireTimestampFound(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                                  const ByteArray& SubjectKeyID, bool CertFound, DavBoolArray& ValidateTimestamp,
                                  DavBoolArray& ValidateChain) = 0;
  virtual void FireTimestampValidated(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                                      const ByteArray& SubjectKeyID, const std::string& Time, int32_t ValidationResult,
                                      int32_t ChainValidationResult, int32_t ChainValidationDetails) = 0;
  virtual void FireChainValidated(int32_t Index, const std::string& SubjectRDN, int32_t ValidationResult,
                                  int32_t ValidationDetails) = 0;
  virtual void FireChainElementNeeded(int32_t Kind, const std::string& CertRDN, const std::string& CACertRDN) = 0;
  virtual void FireChainElementDownload(int32_t Kind, const std::string& CertRDN, const std::string& CACertRDN,
                                        const std::string& Location, DavIntegerArray& Action) = 0;
  virtual void FireChainValidationProgress(const std::string& EventKind, const std::string& CertRDN,
                                           const std::string& CACertRDN, DavIntegerArray& Action) = 0;
  virtual void FireTLSCertValidate(const std::string& ServerHost, const std::string& ServerIP,
                                   DavBoolArray& Accept) = 0;
  virtual void FireTLSHandshake(const std::string& Host, DavBoolArray& Abort) = 0;
  virtual void FireTLSEstablished(const std::string& Host, const std::string& Version, const std::string& Ciphersuite,
                                  const ByteArray& ConnectionId, DavBoolArray& Abort) = 0;
  virtual void FireTLSShutdown(const std::string& Host) = 0;
  virtual void FireTLSCertNeeded(const std::string& Host, const std::string& CANames) = 0;
};

}  // namespace ovik
