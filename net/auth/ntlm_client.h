#pragma once
// The NTLM mechanism (NTLMv2 answers only), made by CreateSASLClient.
#include <memory>

#include "net/auth/sasl_client.h"

namespace ovik {

std::unique_ptr<TElSASLClient> CreateNTLMClient();

}  // namespace ovik
