#pragma once
// Exceptions of the curve code.
#include "crypto/cipher/cipher_errors.h"
#include "rtl/exceptions.h"

namespace ovik {

// EElBasicCryptoError (code 0) carries the length and all-zero failures of
// the Curve25519/Curve448 routines.

// Failures of the prime- and binary-field curve code (message only).
OVIK_DECLARE_EXCEPTION(EElECError, ERozozuRazivuzeError);

inline constexpr const char* SIncorrectParameterLength = "Incorrect parameter length";
inline constexpr const char* SAllZeroResult = "All-zero result should be aborted";

[[noreturn]] inline void RaiseIncorrectLength() { throw EElBasicCryptoError(SIncorrectParameterLength); }

}  // namespace ovik
