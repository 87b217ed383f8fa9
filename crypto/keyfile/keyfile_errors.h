/*
 * Defines the exception types and integer result codes with which the key-file codecs report
 * failure. The codes fall into separate ranges for PKCS#5, PEM, PKCS#8 and key blobs, so a nonzero
 * value tells which group it belongs to, while 0 means success.
 */
#pragma once
// Exception classes and result codes of the key-file codecs.
#include <cstdint>

#include "rtl/exceptions.h"

namespace ovik {

OVIK_DECLARE_EXCEPTION(EElPEMError, ERozozuRazivuzeError);

OVIK_DECLARE_EXCEPTION(EElPKCS5Error, ERozozuRazivuzeError);
// These four name EElPKCS5Error as their base, so a handler for it catches them too; handlers for
// the specific classes must come first.
OVIK_DECLARE_EXCEPTION(EElPKCS5UnsupportedError, EElPKCS5Error);
OVIK_DECLARE_EXCEPTION(EElPKCS5InternalError, EElPKCS5Error);
OVIK_DECLARE_EXCEPTION(EElPKCS5InvalidParameterError, EElPKCS5Error);
OVIK_DECLARE_EXCEPTION(EElPKCS5InvalidPasswordError, EElPKCS5Error);

OVIK_DECLARE_EXCEPTION(EElMSKeyBlobError, ERozozuRazivuzeError);

constexpr int32_t SB_PKCS5_ERROR_UNSUPPORTED_ALGORITHM = 7169;  // 0x1C01

constexpr int32_t PEM_DECODE_RESULT_OK = 0;
constexpr int32_t PEM_DECODE_RESULT_INVALID_FORMAT = 7425;           // 0x1D01
constexpr int32_t PEM_DECODE_RESULT_INVALID_PASSPHRASE = 7426;       // 0x1D02
constexpr int32_t PEM_DECODE_RESULT_NOT_ENOUGH_SPACE = 7427;         // 0x1D03
constexpr int32_t PEM_DECODE_RESULT_UNKNOWN_CIPHER = 7428;           // 0x1D04

// Zero is shared with PEM_DECODE_RESULT_OK, so success alone does not identify the group.
constexpr int32_t SB_PKCS8_ERROR_OK = 0;
constexpr int32_t SB_PKCS8_ERROR_INVALID_ASN_DATA = 8961;            // 0x2301
constexpr int32_t SB_PKCS8_ERROR_INVALID_FORMAT = 8962;              // 0x2302
constexpr int32_t SB_PKCS8_ERROR_UNSUPPORTED_ALGORITHM = 8963;       // 0x2303
constexpr int32_t SB_PKCS8_ERROR_INVALID_PASSWORD = 8964;            // 0x2304
constexpr int32_t SB_PKCS8_ERROR_INVALID_VERSION = 8965;             // 0x2305
constexpr int32_t SB_PKCS8_ERROR_INVALID_PARAMETER = 8966;           // 0x2306
constexpr int32_t SB_PKCS8_ERROR_DECRYPTION_FAILED = 8967;           // 0x2307
constexpr int32_t SB_PKCS8_ERROR_BUFFER_TOO_SMALL = 8968;            // 0x2308

// This group has no constant for success: the blob readers return a literal 0, and BlobToKey
// relies on every failure being nonzero.
constexpr int32_t SB_MSKEYBLOB_ERROR_UNSUPPORTED_BLOB_TYPE = 0x2101;  // 8449
constexpr int32_t SB_MSKEYBLOB_ERROR_INVALID_FORMAT = 0x2102;         // 8450
constexpr int32_t SB_MSKEYBLOB_ERROR_UNSUPPORTED_VERSION = 0x2103;    // 8451
constexpr int32_t SB_MSKEYBLOB_ERROR_BUFFER_TOO_SMALL = 0x2104;       // 8452

}  // namespace ovik
