#pragma once
// What a caller asks for when validation data are added to a signature:
// which references, which values, which time-stamp validation data.
#include <cstdint>

namespace ovik {

constexpr int32_t SXAdESInvalidVersionCode = 726273;

enum TSBXAdESValidationDataRefsDetail : uint8_t {
  xvrdCertificates,
  xvrdCRLs,
  xvrdOCSPResponses,
  xvrdAttrCertificates,
  xvrdAttrCRLs,
  xvrdAttrOCSPResponses,
  // OCSP references name their responder by name, else by key hash.
  xvrdResponderIDByName
};
using TSBXAdESValidationDataRefsDetails = uint32_t;  // bit n for detail n

enum TSBXAdESValidationDataValuesDetail : uint8_t {
  xvvdCertificates,
  xvvdCRLs,
  xvvdOCSPResponses,
  xvvdAttrCertificates,
  xvvdAttrCRLs,
  xvvdAttrOCSPResponses,
  // Without it, certificates ds:KeyInfo holds are not repeated.
  xvvdAllowCertsDuplication
};
using TSBXAdESValidationDataValuesDetails = uint32_t;

enum TSBXAdESTimestampValidationDataDetail : uint8_t {
  xtvdCertificates,
  xtvdCRLs,
  xtvdOCSPResponses,
  xtvdAllowCertsDuplication,
  xtvdAllowCRLsDuplication,
  xtvdAllowOCSPResponsesDuplication
};
using TSBXAdESTimestampValidationDataDetails = uint32_t;

}  // namespace ovik
