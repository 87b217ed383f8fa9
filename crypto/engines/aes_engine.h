#pragma once
// AES engines of the built-in provider: the portable (bitsliced) form and the form on the
// processor's AES instructions (same schedules, same results).
#include "crypto/cipher/aes.h"
#include "crypto/engines/sym_engine.h"

namespace ovik {

class TElBuiltInAESSymmetricCrypto : public TElBuiltInSymmetricCrypto {
public:
  static constexpr const char* ClassName = "TElBuiltInAESSymmetricCrypto";
  TElBuiltInAESSymmetricCrypto(int32_t AlgID, int32_t Mode);
  static std::unique_ptr<TElBuiltInSymmetricCrypto> CreateByOID(ByteSpan AlgOID, int32_t Mode);
  static std::unique_ptr<TElBuiltInSymmetricCrypto> CreateByMode(int32_t Mode);

  void SetKey(TElCustomCryptoKey* Key) override;

  static bool IsAlgorithmSupported(int32_t AlgID);
  static bool IsAlgorithmSupportedWithMAC(int32_t AlgID, int32_t) { return IsAlgorithmSupported(AlgID); }
  static bool IsAlgorithmSupportedByOID(ByteSpan AlgOID);
  static void GetDefaultKeyAndBlockSize(int32_t AlgID, int32_t& KeySize, int32_t& BlockSize);
  static void GetDefaultKeyAndBlockSizeByOID(ByteSpan AlgOID, int32_t& KeySize, int32_t& BlockSize);

protected:
  template <class T>
  static std::unique_ptr<TElBuiltInSymmetricCrypto> MakeByOID(ByteSpan AlgOID, int32_t Mode);

  void EncryptBlock16(uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3) override;
  void DecryptBlock16(uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3) override;
  void ExpandKeyForEncryption() override;
  void ExpandKeyForDecryption() override;
  const uint32_t* Schedule() const noexcept;
  int Rounds() const noexcept { return FKeySize == 16 ? 10 : FKeySize == 24 ? 12 : 14; }

  TAESKeySchedule128 FKey128{};
  TAESKeySchedule192 FKey192{};
  TAESKeySchedule256 FKey256{};
};

class TElBuiltInAESNISymmetricCrypto : public TElBuiltInAESSymmetricCrypto {
public:
  static constexpr const char* ClassName = "TElBuiltInAESNISymmetricCrypto";
  TElBuiltInAESNISymmetricCrypto(int32_t AlgID, int32_t Mode) : TElBuiltInAESSymmetricCrypto(AlgID, Mode) {}
  static std::unique_ptr<TElBuiltInSymmetricCrypto> CreateByOID(ByteSpan AlgOID, int32_t Mode);
  static std::unique_ptr<TElBuiltInSymmetricCrypto> CreateByMode(int32_t Mode);
  bool CBCEncryptSHA1InPlace(uint8_t* IV, uint8_t* Data, size_t Runs, uint32_t ShaState[5],
                             const uint8_t* ShaData) override;
  bool CBCDecryptSHA1InPlace(uint8_t* IV, uint8_t* Data, size_t Units, uint32_t ShaState[5], const uint8_t* ShaData,
                             size_t Runs) override;

protected:
  void EncryptBlock16(uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3) override;
  void DecryptBlock16(uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3) override;
  void EncryptECB(const uint8_t* In, uint8_t* Out, size_t Count) override;
  void DecryptECB(const uint8_t* In, uint8_t* Out, size_t Count) override;
  void EncryptCBC(const uint8_t* In, uint8_t* Out, size_t Count) override;
  void DecryptCBC(const uint8_t* In, uint8_t* Out, size_t Count) override;
  void CTRBlocks(uint8_t* Counter, const uint8_t* In, uint8_t* Out, size_t Blocks) override;
  void GCMBlocks(bool Encrypting, const uint8_t* In, uint8_t* Out, size_t Blocks) override;
};

// AES-NI bulk helpers (aes_engine_x86.cpp).
namespace aesni_engine {
void CBCEncrypt(const uint32_t* rk, int rounds, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t blocks) noexcept;
// CBC encryption in place of Runs runs of 64 octets at Data, with one SHA-1
// compression of the 64 octets at Sha + 64k into State per run k, interleaved.
// Run k's hash input is read before run k is written, so Sha may trail into
// the run (Data <= Sha); it must not reach a later run. Needs the SHA
// extensions (CBCEncryptSHA1Usable).
bool CBCEncryptSHA1Usable() noexcept;
void CBCEncryptSHA1(const uint32_t* rk, int rounds, uint8_t* iv, uint8_t* data, size_t runs, uint32_t state[5],
                    const uint8_t* sha) noexcept;
// CBC decryption in place of Units units of 64 octets at Data, with Runs
// SHA-1 compressions of the 64 octets at Sha + 64k into State. Run k is
// hashed while unit k + 1 is deciphered, so it must lie in plaintext by then
// (Sha <= Data); runs past the last unit are hashed after it, from octets
// the caller has made plaintext. Needs the SHA extensions.
void CBCDecryptSHA1(const uint32_t* rk, int rounds, uint8_t* iv, uint8_t* data, size_t units, uint32_t state[5],
                    const uint8_t* sha, size_t runs) noexcept;
// Keystream of Blocks counter blocks (big-endian 128-bit counter, or inc32
// of the last word when Inc32 is set) XORed into In.
void CTR(const uint32_t* rk, int rounds, uint8_t* counter, bool inc32, const uint8_t* in, uint8_t* out,
         size_t blocks) noexcept;
// GCM over whole blocks in one pass: counter mode with inc32 and GHASH of the
// ciphertext (Acc continued with the carry-less powers of H). Needs PCLMUL.
void GCM(const uint32_t* rk, int rounds, uint8_t* counter, uint64_t acc[2], const uint8_t powers[8][16],
         bool encrypting, const uint8_t* in, uint8_t* out, size_t blocks) noexcept;

// Four blocks per 512-bit register on VAES and VPCLMULQDQ (aes_engine_vaes.cpp).
// They take whole runs of sixteen blocks and return the number of blocks done.
bool VaesUsable() noexcept;
size_t VaesCTR(const uint32_t* rk, int rounds, uint8_t* counter, bool inc32, const uint8_t* in, uint8_t* out,
               size_t blocks) noexcept;
size_t VaesGCM(const uint32_t* rk, int rounds, uint8_t* counter, uint64_t acc[2], const uint8_t powers[8][16],
               bool encrypting, const uint8_t* in, uint8_t* out, size_t blocks) noexcept;
// The same with two blocks per 256-bit register, for processors with VAES
// and VPCLMULQDQ but no AVX-512 (aes_engine_vaes256.cpp).
bool Vaes256Usable() noexcept;
size_t Vaes256CTR(const uint32_t* rk, int rounds, uint8_t* counter, bool inc32, const uint8_t* in, uint8_t* out,
                  size_t blocks) noexcept;
size_t Vaes256GCM(const uint32_t* rk, int rounds, uint8_t* counter, uint64_t acc[2], const uint8_t powers[8][16],
                  bool encrypting, const uint8_t* in, uint8_t* out, size_t blocks) noexcept;
}  // namespace aesni_engine

}  // namespace ovik
