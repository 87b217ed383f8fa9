// The public-key operation makers of the built-in provider, registered once.
#include <mutex>

#include "crypto/front/builtin_provider.h"
#include "crypto/pubkey/builtin_dh.h"
#include "crypto/pubkey/builtin_dsa.h"
#include "crypto/pubkey/builtin_ec_ops.h"
#include "crypto/pubkey/builtin_eddsa.h"
#include "crypto/rsa/builtin_rsa_ops.h"

namespace ovik {

void RegisterBuiltInPublicKeyBindings() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterBuiltInRSA();
    RegisterBuiltInEC();
    RegisterBuiltInEdDSA();
    RegisterBuiltInDSA();
    RegisterBuiltInDH();
  });
}

}  // namespace ovik
