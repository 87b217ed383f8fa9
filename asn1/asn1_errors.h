#pragma once
// Exceptions of the ASN.1 layer and their codes.
#include <cstdint>

#include "rtl/exceptions.h"

namespace ovik {

OVIK_DECLARE_EXCEPTION(EElASN1Error, ERozozuRazivuzeError);
// Raised by the low-level reads of the parser; not a kind of EElASN1Error.
OVIK_DECLARE_EXCEPTION(EElASN1ReadError, ERozozuRazivuzeError);
OVIK_DECLARE_EXCEPTION(EElASN1RestrictionViolationError, EElASN1Error);
OVIK_DECLARE_EXCEPTION(EElASN1PathError, EElASN1Error);

constexpr int32_t SB_ASN1_ERROR_INVALID_SEQUENCE = 513;
constexpr int32_t SB_ASN1_ERROR_SIZE_TOO_LARGE = 514;
constexpr int32_t SB_ASN1_ERROR_DEPTH_EXCEEDED = 515;
constexpr int32_t SB_ASN1_ERROR_INVALID_STREAM_DATA = 516;
constexpr int32_t SB_ASN1_ERROR_UNEXPECTED_END = 517;
constexpr int32_t SB_ASN1_ERROR_BUFFER_LENGTH_EXCEEDED = 518;
constexpr int32_t SB_ASN1_ERROR_INTERNAL = 519;
constexpr int32_t SB_ASN1_ERROR_NOT_IN_POOL = 520;
constexpr int32_t SB_ASN1_ERROR_UNKNOWN_PATH = 522;
constexpr int32_t SB_ASN1_ERROR_TERMINATED = 523;
constexpr int32_t SB_ASN1_ERROR_PATH_FORMAT = 524;
constexpr int32_t SB_ASN1_ERROR_READ_ONLY = 525;

}  // namespace ovik
