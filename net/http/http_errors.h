#pragma once
#include "rtl/exceptions.h"

namespace ovik {

OVIK_DECLARE_EXCEPTION(EElHTTPSError, ERozozuRazivuzeError);
OVIK_DECLARE_EXCEPTION(EElHTTPSCompressionError, EElHTTPSError);
OVIK_DECLARE_EXCEPTION(EElHTTPSContentError, EElHTTPSError);

constexpr int32_t SB_HTTP_ERROR_INVALID_DATE = 100356;
constexpr int32_t SB_HTTP_ERROR_COMPRESSION = 100357;
// A chunk-size line that is no hexadecimal number (the server answers 400).
constexpr int32_t SB_HTTP_ERROR_BAD_CHUNK = 100358;

}  // namespace ovik
