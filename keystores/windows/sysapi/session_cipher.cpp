/*
 * Block ciphers and RC4 are put behind one interface, and a single routine adds the chaining modes
 * on top. Make picks the cipher from the algorithm and checks the key length; the resulting object
 * is constant and keeps only key material. Everything that changes between calls lives in the
 * TCipherRun passed in, so one cipher object can serve several runs. The routine neither adds nor
 * checks padding.
 */
#include "keystores/windows/sysapi/session_cipher.h"

#include <cstring>

#include "crypto/cipher/des.h"
#include "crypto/cipher/rc2.h"
#include "crypto/engines/sym_key.h"
#include "keystores/windows/sysapi/crypt_keys.h"

namespace ovik::sysapi {

namespace {

// AES through the cipher engines, one loaded ECB context per direction.
class TSessionAES final : public TSessionCipher {
public:
  // The engines work in ECB because the chaining is done outside, in RunSessionCipher.
  explicit TSessionAES(ByteSpan Key)
      : FEnc(MakeKeyedAESEngine(Key, SYM_MODE_ECB, true)), FDec(MakeKeyedAESEngine(Key, SYM_MODE_ECB, false)) {}
  size_t BlockSize() const noexcept override { return 16; }
  void EncryptBlock(uint8_t* b) const noexcept override { FEnc.Engine->ECBCryptInPlace(true, b, 16); }
  void DecryptBlock(uint8_t* b) const noexcept override { FDec.Engine->ECBCryptInPlace(false, b, 16); }

private:
  TElKeyedAESEngine FEnc, FDec;
};

// DES, and triple DES with two or three keys (EDE).
class TSessionDES final : public TSessionCipher {
public:
  // The key length selects the variant: 8 bytes give single DES, 16 bytes use the first key again
  // as the third, 24 bytes give three separate keys.
  explicit TSessionDES(ByteSpan Key) : FTriple(Key.size() > 8) {
    const uint8_t* k1 = Key.data();
    const uint8_t* k2 = FTriple ? Key.data() + 8 : k1;
    const uint8_t* k3 = Key.size() == 24 ? Key.data() + 16 : k1;
    DESExpandEncryptionKey(k1, FEnc[0]);
    DESExpandDecryptionKey(k2, FEnc[1]);
    DESExpandEncryptionKey(k3, FEnc[2]);
    // Decryption undoes the three steps in reverse order, each with the opposite direction. With
    // an 8-byte key all three pointers are equal and only slot 0 of each array is used, so FDec[0]
    // is then the plain DES decryption schedule.
    DESExpandDecryptionKey(k3, FDec[0]);
    DESExpandEncryptionKey(k2, FDec[1]);
    DESExpandDecryptionKey(k1, FDec[2]);
  }
  size_t BlockSize() const noexcept override { return 8; }
  void EncryptBlock(uint8_t* b) const noexcept override { Run(b, FEnc); }
  void DecryptBlock(uint8_t* b) const noexcept override { Run(b, FDec); }

private:
  void Run(uint8_t* b, const TDESKeySchedule (&s)[3]) const noexcept {
    uint32_t w0 = LoadLE32(b), w1 = LoadLE32(b + 4);
    if (FTriple)
      TripleDESProcessBlock(w0, w1, s[0], s[1], s[2]);
    else
      DESProcessBlock(w0, w1, s[0]);
    StoreLE32(b, w0), StoreLE32(b + 4, w1);
  }
  bool FTriple;
  TDESKeySchedule FEnc[3]{}, FDec[3]{};
};

// RC2 with the effective key length equal to the key's length.
class TSessionRC2 final : public TSessionCipher {
public:
  explicit TSessionRC2(ByteSpan Key) { RC2ExpandKey(Key, FSchedule); }
  size_t BlockSize() const noexcept override { return 8; }
  void EncryptBlock(uint8_t* b) const noexcept override {
    uint32_t w0 = LoadLE32(b), w1 = LoadLE32(b + 4);
    RC2EncryptBlock(w0, w1, FSchedule);
    StoreLE32(b, w0), StoreLE32(b + 4, w1);
  }
  void DecryptBlock(uint8_t* b) const noexcept override {
    uint32_t w0 = LoadLE32(b), w1 = LoadLE32(b + 4);
    RC2DecryptBlock(w0, w1, FSchedule);
    StoreLE32(b, w0), StoreLE32(b + 4, w1);
  }

private:
  TRC2KeySchedule FSchedule{};
};

// A block size of 0 sends RunSessionCipher down the stream path, so the empty block methods are
// not reached from there. The key itself is kept because each new message sets up the permutation
// again from it.
class TSessionRC4 final : public TSessionCipher {
public:
  explicit TSessionRC4(ByteSpan Key) : FKey(Key.begin(), Key.end()) {}
  size_t BlockSize() const noexcept override { return 0; }
  void EncryptBlock(uint8_t*) const noexcept override {}
  void DecryptBlock(uint8_t*) const noexcept override {}
  void StartStream(TRC4Context& Stream) const override { RC4Initialize(Stream, FKey); }

private:
  SecureBytes FKey;
};

}  // namespace

std::shared_ptr<const TSessionCipher> TSessionCipher::Make(ALG_ID Alg, ByteSpan Key) {
  const size_t n = Key.size();
  switch (Alg) {
    case CALG_AES_128:
      if (n != 16) return nullptr;
      return std::make_shared<TSessionAES>(Key);
    case CALG_AES_192:
      if (n != 24) return nullptr;
      return std::make_shared<TSessionAES>(Key);
    case CALG_AES_256:
      if (n != 32) return nullptr;
      return std::make_shared<TSessionAES>(Key);
    // DES lengths count the parity bits, so a single key is 8 bytes, not 7.
    case CALG_DES: return n == 8 ? std::make_shared<TSessionDES>(Key) : nullptr;
    case CALG_3DES_112: return n == 16 ? std::make_shared<TSessionDES>(Key) : nullptr;
    case CALG_3DES: return n == 24 ? std::make_shared<TSessionDES>(Key) : nullptr;
    case CALG_RC2: return n >= 1 && n <= 16 ? std::make_shared<TSessionRC2>(Key) : nullptr;
    case CALG_RC4: return n >= 1 && n <= 16 ? std::make_shared<TSessionRC4>(Key) : nullptr;
    default: return nullptr;
  }
}

void RunSessionCipher(const TSessionCipher& Cipher, DWORD Mode, ByteSpan IV, bool Encrypt, TCipherRun& Run,
                      uint8_t* Data, size_t Count) {
  const size_t block = Cipher.BlockSize();
  // The IV is read only at the start of a message; later calls go on from the register. An IV that
  // is not exactly one block long, an empty one included, leaves the register at zero.
  if (!Run.Started) {
    if (block == 0) Cipher.StartStream(Run.Stream);
    Run.Feedback.assign(block, 0);
    if (IV.size() == block && block != 0) std::memcpy(Run.Feedback.data(), IV.data(), block);
    Run.Started = true;
  }
  if (block == 0) {
    // RC4 XORs a keystream, so the same call encrypts and decrypts.
    RC4Encrypt(Run.Stream, Data, Data, Count);
    return;
  }
  uint8_t* fb = Run.Feedback.data();
  if (Mode == CRYPT_MODE_CFB) {
    // 8-bit feedback: one block operation per byte.
    uint8_t t[16];
    for (size_t i = 0; i < Count; ++i) {
      // CFB runs the block cipher forwards in both directions, and only the first byte of its
      // output is used.
      std::memcpy(t, fb, block);
      Cipher.EncryptBlock(t);
      // The register takes the ciphertext byte either way. When decrypting that is the input, so
      // it must be picked up before the next line overwrites it. With 8-byte blocks, bytes 1 to 7
      // then move to 0 to 6 and c lands at 7.
      const uint8_t c = Encrypt ? uint8_t(Data[i] ^ t[0]) : Data[i];
      Data[i] ^= t[0];
      std::memmove(fb, fb + 1, block - 1);
      fb[block - 1] = c;
    }
    SecureZero(t, sizeof t);
    return;
  }
  uint8_t saved[16];
  // Only whole blocks are processed: of 20 bytes under AES, the last 4 stay as they were. A mode
  // that is neither CFB nor ECB is run as CBC.
  for (size_t at = 0; at + block <= Count; at += block) {
    uint8_t* b = Data + at;
    if (Mode == CRYPT_MODE_ECB) {
      Encrypt ? Cipher.EncryptBlock(b) : Cipher.DecryptBlock(b);
    } else if (Encrypt) {
      for (size_t i = 0; i < block; ++i) b[i] ^= fb[i];
      Cipher.EncryptBlock(b);
      std::memcpy(fb, b, block);
    } else {
      // Decryption is in place, yet the next block needs this block's ciphertext, so it is saved
      // first.
      std::memcpy(saved, b, block);
      Cipher.DecryptBlock(b);
      for (size_t i = 0; i < block; ++i) b[i] ^= fb[i];
      std::memcpy(fb, saved, block);
    }
  }
}

}  // namespace ovik::sysapi
