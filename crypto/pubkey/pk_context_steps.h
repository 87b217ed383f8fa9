#pragma once
// The provider-context steps the operation classes share: an update or
// final call of the provider asked for its size first, its output appended
// to the run's result.
#include <cstdint>

#include "rtl/bytes.h"

namespace ovik {

class TElCustomCryptoContext;

enum TPKStep : int { pksSign, pksEncrypt, pksDecrypt, pksVerify };

// One update (Final false) or final call of Context's provider.
void RunContextStep(TElCustomCryptoContext* Context, bool Final, TPKStep Step, const void* Buffer, int32_t Size,
                    SecureBytes& Result);
// The verification end: the provider's result mapped to 0..3 (anything
// unknown is 3), its output appended to Result.
int32_t RunContextVerifyFinal(TElCustomCryptoContext* Context, SecureBytes& Result);

}  // namespace ovik
