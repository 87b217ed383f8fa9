#pragma once
// The ciphers behind the stand-in's session keys: AES, DES, triple DES and
// RC2 blocks in ECB, CBC or 8-bit CFB, and RC4. A key handle carries its
// running state (the feedback register, RC4's permutation) from one
// CryptEncrypt/CryptDecrypt call to the next, as a CSP's key does; the final
// call adds or checks PKCS#5 padding and starts the next message afresh.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "crypto/cipher/rc4.h"
#include "keystores/windows/sysapi/win_types.h"
#include "rtl/bytes.h"

namespace ovik::sysapi {

class TSessionCipher {
public:
  virtual ~TSessionCipher() = default;
  // nullptr when Alg is not a cipher of this layer or Key is not a length it takes.
  static std::shared_ptr<const TSessionCipher> Make(ALG_ID Alg, ByteSpan Key);
  // Block size in bytes; 0 for the stream cipher.
  virtual size_t BlockSize() const noexcept = 0;
  virtual void EncryptBlock(uint8_t* Block) const noexcept = 0;
  virtual void DecryptBlock(uint8_t* Block) const noexcept = 0;
  // The stream cipher's keystream start.
  virtual void StartStream(TRC4Context&) const {}
};

// The running state of one key handle.
struct TCipherRun {
  bool Started = false;
  ByteArray Feedback;  // CBC / CFB register, one block
  TRC4Context Stream{};
};

// Transforms Count bytes in place (a multiple of the block size for a block
// cipher) in the key's Mode, IV and running state.
void RunSessionCipher(const TSessionCipher& Cipher, DWORD Mode, ByteSpan IV, bool Encrypt, TCipherRun& Run,
                      uint8_t* Data, size_t Count);

}  // namespace ovik::sysapi
