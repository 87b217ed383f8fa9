#pragma once
// The software cipher engine of the built-in provider: one object is one
// running cipher context. The base does key and IV checks, the modes of
// operation (ECB, CBC, CTR, CFB, GCM, CCM), padding, buffering and size
// queries; subclasses supply the block or stream transform.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "crypto/provider/crypto_key.h"
#include "crypto/provider/provider_errors.h"
#include "rtl/bytes.h"

namespace ovik {

// The engine unit's own exception class; the symmetric front declares a
// distinct class of the same name, hence the namespace.
namespace builtin_sym {
OVIK_DECLARE_EXCEPTION(EElSymmetricCryptoError, ERozozuRazivuzeError);
}

using TSBProgressEvent = std::function<void(void* Sender, int64_t Total, int64_t Current, bool& Cancel)>;

// Engine modes (the provider's own numbering is converted by
// ProviderModeToEngineMode).
enum : uint8_t {
  SYM_MODE_DEFAULT = 0, SYM_MODE_ECB = 1, SYM_MODE_CBC = 2, SYM_MODE_CTR = 3,
  // Feedback of whole blocks (CFB-64 / CFB-128), input of any length.
  SYM_MODE_CFB_BLOCK = 4,
  SYM_MODE_CCM = 5, SYM_MODE_GCM = 6, SYM_MODE_AEAD_CHACHA20_POLY1305 = 7
};
// Longest GCM text: 2^32 - 2 blocks.
constexpr int64_t kGCMMaxTextBytes = ((int64_t(1) << 32) - 2) * 16;
enum : uint8_t { SYM_PADDING_NONE = 0, SYM_PADDING_PKCS5 = 1, SYM_PADDING_ANSIX923 = 2 };

uint8_t ProviderModeToEngineMode(int32_t ProviderMode) noexcept;

class TElBuiltInSymmetricCrypto {
public:
  virtual ~TElBuiltInSymmetricCrypto();
  TElBuiltInSymmetricCrypto(const TElBuiltInSymmetricCrypto&) = delete;
  TElBuiltInSymmetricCrypto& operator=(const TElBuiltInSymmetricCrypto&) = delete;

  virtual void SetKey(TElCustomCryptoKey* Key);

  void InitializeEncryption();
  void InitializeDecryption();
  void EncryptUpdate(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize);
  void DecryptUpdate(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize);
  virtual void FinalizeEncryption(void* OutBuffer, int32_t& OutSize);
  virtual void FinalizeDecryption(void* OutBuffer, int32_t& OutSize);
  void Encrypt(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize);
  void Decrypt(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize);
  int32_t EstimateOutputSize(int32_t Size, bool Encrypting) const;

  void SetNonce(ByteSpan Value) { FNonce.assign(Value.begin(), Value.end()); }
  // Record protocols: one whole GCM or CCM message in place under a key
  // already loaded by InitializeEncryption/InitializeDecryption: no key
  // schedule, no buffering and no allocation per message. Tag gets the
  // computed tag of GetTagSize bytes; a decrypting caller compares it.
  void AEADCryptInPlace(bool Encrypting, ByteSpan Nonce, ByteSpan AAD, uint8_t* Data, size_t Count, uint8_t* Tag);
  // CBC over whole blocks in place from the chaining value IV (one block),
  // which is left holding the last ciphertext block.
  void CBCCryptInPlace(bool Encrypting, uint8_t* IV, uint8_t* Data, size_t Count);
  // ECB over whole blocks in place; touches no state of the context, so one
  // loaded context may serve several threads.
  void ECBCryptInPlace(bool Encrypting, uint8_t* Data, size_t Count);
  // CBC encryption in place of Runs runs of 64 octets with one SHA-1
  // compression per run folded in (see aesni_engine::CBCEncryptSHA1): the
  // MAC-then-encrypt records of TLS. False, with nothing done, where this
  // cipher or processor has no such kernel.
  virtual bool CBCEncryptSHA1InPlace(uint8_t* IV, uint8_t* Data, size_t Runs, uint32_t ShaState[5],
                                     const uint8_t* ShaData) {
    (void)IV, (void)Data, (void)Runs, (void)ShaState, (void)ShaData;
    return false;
  }
  // The decrypting side: Units units of 64 octets deciphered in place and
  // Runs SHA-1 compressions of the plaintext at ShaData folded in (see
  // aesni_engine::CBCDecryptSHA1). False, with nothing done, where there
  // is no such kernel.
  virtual bool CBCDecryptSHA1InPlace(uint8_t* IV, uint8_t* Data, size_t Units, uint32_t ShaState[5],
                                     const uint8_t* ShaData, size_t Runs) {
    (void)IV, (void)Data, (void)Units, (void)ShaState, (void)ShaData, (void)Runs;
    return false;
  }
  void SetAssociatedDataPhase(bool Value);
  ByteArray AddPadding(ByteSpan Data, int32_t Len) const;
  bool DoProgress(int64_t Total, int64_t Current);

  virtual bool IsContextPropSupported(ByteSpan PropID);
  virtual ByteArray GetContextProp(ByteSpan PropID, ByteSpan Default);
  virtual void SetContextProp(ByteSpan PropID, ByteSpan Value);
  // Applies one property of a symmetric context as the provider does.
  void ApplyContextProperty(ByteSpan PropID, ByteSpan Value);

  uint8_t GetMode() const noexcept { return FMode; }
  int32_t GetKeySize() const noexcept { return FKeySize; }
  int32_t GetBlockSize() const noexcept { return FBlockSize; }
  uint8_t GetPadding() const noexcept { return FPadding; }
  void SetPadding(uint8_t v) noexcept { FPadding = v; }
  int32_t GetTagSize() const noexcept { return FTagSize; }
  void SetTagSize(int32_t v) noexcept { FTagSize = v; }
  bool GetCTRLittleEndian() const noexcept { return FCTRLittleEndian; }
  void SetCTRLittleEndian(bool v) noexcept { FCTRLittleEndian = v; }
  void SetCCMSizes(int64_t ADSize, int64_t PayloadSize) noexcept {
    FCCMADSize = ADSize;
    FCCMPayloadSize = PayloadSize;
  }
  bool GetAssociatedDataPhase() const noexcept { return FAssociatedDataPhase; }
  const ByteArray& GetAlgOID() const noexcept { return FAlgOID; }
  uint8_t GetOperation() const noexcept { return FOperation; }
  bool IsStreamCipher() const noexcept { return FStreamCipher; }

  TSBProgressEvent OnProgress;

protected:
  // CreateByMode: Stream tells whether the class is a stream cipher.
  TElBuiltInSymmetricCrypto(int32_t Mode, bool Stream);
  static void AssignAlgOID(TElBuiltInSymmetricCrypto& Engine, ByteSpan AlgOID) {
    Engine.FAlgOID.assign(AlgOID.begin(), AlgOID.end());
  }
  // Sets key and block size; block engines get the default AEAD tag of 16.
  void SetSizes(int32_t KeySize, int32_t BlockSize);

  virtual void EncryptBlock8(uint32_t&, uint32_t&) {}
  virtual void EncryptBlock16(uint32_t&, uint32_t&, uint32_t&, uint32_t&) {}
  virtual void DecryptBlock8(uint32_t&, uint32_t&) {}
  virtual void DecryptBlock16(uint32_t&, uint32_t&, uint32_t&, uint32_t&) {}

  virtual void EncryptECB(const uint8_t* In, uint8_t* Out, size_t Count);
  virtual void DecryptECB(const uint8_t* In, uint8_t* Out, size_t Count);
  virtual void EncryptCBC(const uint8_t* In, uint8_t* Out, size_t Count);
  virtual void DecryptCBC(const uint8_t* In, uint8_t* Out, size_t Count);
  void CryptCTR(const uint8_t* In, uint8_t* Out, size_t Count);
  void EncryptCFB(const uint8_t* In, uint8_t* Out, size_t Count);
  void DecryptCFB(const uint8_t* In, uint8_t* Out, size_t Count);
  void EncryptGCM(const uint8_t* In, uint8_t* Out, size_t Count);
  void DecryptGCM(const uint8_t* In, uint8_t* Out, size_t Count);
  void EncryptCCM(const uint8_t* In, uint8_t* Out, size_t Count);
  void DecryptCCM(const uint8_t* In, uint8_t* Out, size_t Count);

  virtual void EncryptStream(const uint8_t*, uint8_t*, size_t) {}
  virtual void DecryptStream(const uint8_t*, uint8_t*, size_t) {}
  virtual void ExpandKeyForEncryption() {}
  virtual void ExpandKeyForDecryption() {}
  virtual void InitializeGCM();
  virtual void InitializeCCM();

  // Whole-block CTR keystream over Blocks blocks with a big-endian counter
  // in Counter (advanced); subclasses with a faster cipher path override.
  virtual void CTRBlocks(uint8_t* Counter, const uint8_t* In, uint8_t* Out, size_t Blocks);
  // GCM text blocks after the associated data: counter mode and GHASH.
  virtual void GCMBlocks(bool Encrypting, const uint8_t* In, uint8_t* Out, size_t Blocks);

  // One block through the forward or inverse cipher, in place.
  void EncBlock(uint8_t* Block);
  void DecBlock(uint8_t* Block);
  void GHashBlocks(const uint8_t* Data, size_t Blocks);
  static void IncrementCCMCounter(const uint8_t* Source, uint8_t* Dest, int32_t CounterBytes);

  const SecureBytes& KeyValue() const noexcept { return FKeyValue; }

  TElCustomCryptoKey* FKeyMaterial = nullptr;
  uint8_t FMode = 0;
  bool FAssociatedDataPhase = false;
  ByteArray FNonce;
  // GCM state: counter block as bytes, H, accumulator and J0 as big-endian
  // halves (high first), counts.
  uint8_t FGCMCounter[16] = {};
  uint64_t FGCMH[2] = {};
  uint64_t FGCMAcc[2] = {};
  uint64_t FGCMJ0[2] = {};
  int64_t FGCMADCount = 0;
  int64_t FGCMTextCount = 0;
  // Powers H^1..H^8 in the carry-less multiply form, when the processor has it.
  alignas(16) uint8_t FGCMHPow[8][16] = {};
  bool FGCMClmul = false;
  // CCM state.
  uint8_t FCCMMac[16] = {};
  uint8_t FCCMA0[16] = {};
  int64_t FCCMADDone = 0;
  int64_t FCCMPayloadDone = 0;
  int64_t FCCMADSize = 0;
  int64_t FCCMPayloadSize = 0;
  int32_t FTagSize = 0;
  uint8_t FOperation = 0;
  bool FCTRLittleEndian = false;
  int32_t FKeySize = 0;
  int32_t FBlockSize = 0;
  uint8_t FPadding = 0;
  ByteArray FVector;
  int32_t FKeystreamLeft = 0;
  // Holds CTR/CFB keystream and GCM/CCM plaintext: wiped when dropped.
  SecureBytes FTail;
  SecureBytes FHeldBlock;
  ByteArray FAlgOID;
  bool FStreamCipher = false;

private:
  using TRoutine = void (TElBuiltInSymmetricCrypto::*)(const uint8_t*, uint8_t*, size_t);
  TRoutine ChooseRoutine(bool Encrypting) const;
  void UpdateCommon(bool Encrypting, const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize);
  void DecryptPaddedBlocks(const uint8_t* In, int32_t InSize, uint8_t* Out, int32_t& Written);
  void LoadKey();
  void FinalizeGCMEncryption(uint8_t* Out, int32_t& OutSize);
  void FinalizeGCMDecryption(uint8_t* Out, int32_t& OutSize);
  void FinalizeCCMEncryption(uint8_t* Out, int32_t& OutSize);
  void FinalizeCCMDecryption(uint8_t* Out, int32_t& OutSize);
  void GCMTag(uint8_t* Tag);

  TRoutine FEncryptRoutine = nullptr;
  TRoutine FDecryptRoutine = nullptr;
  // The key value read at each initialisation; wiped on drop.
  SecureBytes FKeyValue;
};

// Class-level answers of an engine class and its three constructors; the
// factory keeps a list of these.
struct TElBuiltInSymmetricCryptoClass {
  const char* Name;
  bool (*IsAlgorithmSupported)(int32_t AlgID);
  bool (*IsAlgorithmSupportedWithMAC)(int32_t AlgID, int32_t MACAlgID);
  bool (*IsAlgorithmSupportedByOID)(ByteSpan AlgOID);
  void (*GetDefaultKeyAndBlockSize)(int32_t AlgID, int32_t& KeySize, int32_t& BlockSize);
  void (*GetDefaultKeyAndBlockSizeByOID)(ByteSpan AlgOID, int32_t& KeySize, int32_t& BlockSize);
  std::unique_ptr<TElBuiltInSymmetricCrypto> (*Create)(int32_t AlgID, int32_t Mode);
  std::unique_ptr<TElBuiltInSymmetricCrypto> (*CreateByOID)(ByteSpan AlgOID, int32_t Mode);
  std::unique_ptr<TElBuiltInSymmetricCrypto> (*CreateByMode)(int32_t Mode);
};

template <class T>
const TElBuiltInSymmetricCryptoClass& SymmetricCryptoClassOf() {
  static const TElBuiltInSymmetricCryptoClass c{
      T::ClassName,
      &T::IsAlgorithmSupported,
      &T::IsAlgorithmSupportedWithMAC,
      &T::IsAlgorithmSupportedByOID,
      &T::GetDefaultKeyAndBlockSize,
      &T::GetDefaultKeyAndBlockSizeByOID,
      [](int32_t a, int32_t m) -> std::unique_ptr<TElBuiltInSymmetricCrypto> { return std::make_unique<T>(a, m); },
      [](ByteSpan o, int32_t m) -> std::unique_ptr<TElBuiltInSymmetricCrypto> { return T::CreateByOID(o, m); },
      [](int32_t m) -> std::unique_ptr<TElBuiltInSymmetricCrypto> { return T::CreateByMode(m); }};
  return c;
}

namespace engine_internal {
// Authentication tags are compared through this; it is the constant-time
// helper, replaceable only so that tests can watch the calls.
extern bool (*TagEqual)(const uint8_t* a, const uint8_t* b, size_t n) noexcept;
[[noreturn]] void Raise(int32_t Code, const char* Message);
[[noreturn]] void RaiseProvider(int32_t Code, const char* Message);
[[noreturn]] void RaiseUnsupported(int32_t AlgID);
[[noreturn]] void RaiseUnsupportedOID(ByteSpan AlgOID);
}  // namespace engine_internal

}  // namespace ovik
