#pragma once
// Exceptions of the curve code.
#include "rtl/exceptions.h"

namespace ovik {

// Length and all-zero failures of the Curve25519/Curve448 routines (code 0).
#ifndef OVIK_EELBASICCRYPTOERROR_DECLARED
#define OVIK_EELBASICCRYPTOERROR_DECLARED
OVIK_DECLARE_EXCEPTION(EElBasicCryptoError, ERozozuRazivuzeError);
#endif

// Failures of the prime- and binary-field curve code (message only).
OVIK_DECLARE_EXCEPTION(EElECError, ERozozuRazivuzeError);

inline constexpr const char* SIncorrectParameterLength = "Incorrect parameter length";
inline constexpr const char* SAllZeroResult = "All-zero result should be aborted";

}  // namespace ovik
