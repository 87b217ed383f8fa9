#pragma once
// Exceptions of the cipher primitives (error code 0, message only).
#include "rtl/exceptions.h"

namespace ovik {

OVIK_DECLARE_EXCEPTION(EElEncryptionError, ERozozuRazivuzeError);
OVIK_DECLARE_EXCEPTION(EElBasicCryptoError, ERozozuRazivuzeError);

}  // namespace ovik
