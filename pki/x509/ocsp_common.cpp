// OCSP common types and constants.
#include "pki/x509/ocsp_common.h"

#include "asn1/oid_tables.h"
#include "pki/x509/cert_storage.h"

namespace ovik {

const ByteArray OCSPBasicResponseOID = StrToOID("1.3.6.1.5.5.7.48.1.1");
const ByteArray OCSPNonceOID = StrToOID("1.3.6.1.5.5.7.48.1.2");
const ByteArray OCSPResponseTypesOID = StrToOID("1.3.6.1.5.5.7.48.1.4");
const ByteArray OCSPArchiveCutoffOID = StrToOID("1.3.6.1.5.5.7.48.1.6");
const ByteArray OCSPCertHashOID = StrToOID("1.3.36.8.3.13");
const ByteArray OCSPRevocationInfoOID = StrToOID("1.3.6.1.5.5.7.16.2");

TElOCSPClass::TElOCSPClass(TComponent* Owner) : TComponent(Owner), FRequestorName(std::make_unique<TElGeneralName>()) {}

TElOCSPClass::~TElOCSPClass() = default;

std::string GetOCSPResponseStatusText(uint8_t Status) {
  static const char* const texts[] = {"success",      "malformed request",  "internal error", "try later",
                                      "unused",       "signature required", "unauthorized"};
  return Status < std::size(texts) ? texts[Status] : "unknown";
}

TSBCRLReasonFlag ReasonCodeToCRLReasonFlag(int32_t Code) {
  if ((Code >= 1 && Code <= 6) || (Code >= 8 && Code <= 10)) return TSBCRLReasonFlag(Code);
  return rfUnspecified;
}

ByteArray TrimLeadingZeroByte(ByteSpan Bytes) {
  if (!Bytes.empty() && Bytes[0] == 0) Bytes = Bytes.subspan(1);
  return ToByteArray(Bytes);
}

}  // namespace ovik
