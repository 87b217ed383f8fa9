#pragma once
// Failures of the Windows crypto provider and of its records.
#include "crypto/provider/provider_errors.h"

namespace ovik {

OVIK_DECLARE_EXCEPTION(EElWin32CryptoProviderError, EElCryptoProviderError);

}  // namespace ovik
