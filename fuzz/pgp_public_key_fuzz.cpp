// libFuzzer target of OpenPGP public key packets: a packet loads or raises
// EElPublicKeyCryptoError; a loaded RSA or DSA key exports its material.
#include <cstddef>
#include <cstdint>

#include "crypto/pgp/pgp_public_key.h"
#include "crypto/pubkey/public_key_material.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ovik;
  TElPGPPublicKey key;
  try {
    key.LoadFromBuffer(ByteSpan(data, size));
    key.GetKeyID();
    key.ExportKeyMaterial();
  } catch (const EElPublicKeyCryptoError&) {
  }
  return 0;
}
