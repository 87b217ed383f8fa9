#pragma once
// Failures of the typed CMS attribute layer.
#include <cstdint>

#include "rtl/exceptions.h"

namespace ovik {

OVIK_DECLARE_EXCEPTION(EElCMSError, ERozozuRazivuzeError);

constexpr int32_t SB_CMS_ERROR_INVALID_CERTIFICATE_REFS = 9217;   // 0x2401
constexpr int32_t SB_CMS_ERROR_INVALID_REVOCATION_REFS = 9218;    // 0x2402
constexpr int32_t SB_CMS_ERROR_INVALID_REVOCATION_VALUES = 9219;  // 0x2403
constexpr int32_t SB_CMS_ERROR_INVALID_CRL_ID = 9220;             // 0x2404
constexpr int32_t SB_CMS_ERROR_INVALID_OCSP_ID = 9221;            // 0x2405
constexpr int32_t SB_CMS_ERROR_INVALID_SIGNER_IDENTIFIER = 9222;  // 0x2406
constexpr int32_t SB_CMS_ERROR_PKCS7_READ = 9223;                 // 0x2407
constexpr int32_t SB_CMS_ERROR_INVALID_HASH = 9225;               // 0x2409
constexpr int32_t SB_CMS_ERROR_INVALID_POLICY_QUALIFIER = 9234;   // 0x2412
constexpr int32_t SB_CMS_ERROR_INVALID_SIGNATURE_POLICY = 9235;   // 0x2413
constexpr int32_t SB_CMS_ERROR_INVALID_CONTENT_HINTS = 9236;      // 0x2414
constexpr int32_t SB_CMS_ERROR_INVALID_CONTENT_REFERENCE = 9237;  // 0x2415
constexpr int32_t SB_CMS_ERROR_INVALID_SIGNER_LOCATION = 9238;    // 0x2416
constexpr int32_t SB_CMS_ERROR_INVALID_SIGNING_CERTIFICATE = 9239;  // 0x2417
constexpr int32_t SB_CMS_ERROR_INVALID_SIGNER_ATTRIBUTES = 9240;  // 0x2418
constexpr int32_t SB_CMS_ERROR_ESSCERTID_SHA1_ONLY = 9248;        // 0x2420
constexpr int32_t SB_CMS_ERROR_INVALID_POLICY_STORE = 9290;       // 0x244A

[[noreturn]] void RaiseCMSError(int32_t Code, const char* Message);

}  // namespace ovik
