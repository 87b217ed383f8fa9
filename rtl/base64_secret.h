#pragma once
// Base64 of secret text (a private key's file): the tolerant decoder of
// bytes.h without a table indexed by the characters.
#include <string_view>

#include "rtl/bytes.h"

namespace ovik {

// Base64DecodeTolerant's result; only where the digits stand in the text is
// public.
ByteArray Base64DecodeTolerantSecret(std::string_view text);

}  // namespace ovik
