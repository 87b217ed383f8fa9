#pragma once
// One symmetric operation over a whole buffer, as the key-file codecs need
// it: a fresh cipher from the factory, the key and IV in a key material.
#include <cstdint>

#include "crypto/front/symmetric_crypto.h"
#include "rtl/bytes.h"

namespace ovik::keyfile {

// Padding 1 is PKCS#5, 0 none. Raises what the cipher raises (a bad padding
// after a wrong key included); nullptr-creation failures raise too.
SecureBytes RunCipher(int32_t Algorithm, TSBSymmetricCryptoMode Mode, ByteSpan Key, ByteSpan IV, int32_t Padding,
                      bool Encrypt, ByteSpan Data);
// Block length of a cipher (0 when the factory does not know it).
int32_t CipherBlockLength(int32_t Algorithm);

}  // namespace ovik::keyfile
