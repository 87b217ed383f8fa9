#include "crypto/engines/chacha_engine.h"

#include <cstring>

#include "asn1/oid_tables.h"
#include "crypto/cipher/chacha20.h"
#include "crypto/cipher/cipher_errors.h"
#include "crypto/engines/chacha_fast.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "crypto/local_helpers.h"

namespace ovik {

using namespace engine_internal;

namespace {
const ByteArray& ChaChaOID() {
  static const ByteArray o = StrToOID("1.3.6.1.4.1.34850.2.3.8");
  return o;
}
using crypto_local::Is;
}  // namespace

// ---- identity ---------------------------------------------------------------------

TElBuiltInIdentitySymmetricCrypto::TElBuiltInIdentitySymmetricCrypto(int32_t, int32_t Mode)
    : TElBuiltInSymmetricCrypto(Mode, true) {
  SetSizes(0, 1);
}
std::unique_ptr<TElBuiltInSymmetricCrypto> TElBuiltInIdentitySymmetricCrypto::CreateByOID(ByteSpan, int32_t Mode) {
  return std::make_unique<TElBuiltInIdentitySymmetricCrypto>(0x700A, Mode);
}
std::unique_ptr<TElBuiltInSymmetricCrypto> TElBuiltInIdentitySymmetricCrypto::CreateByMode(int32_t Mode) {
  return std::make_unique<TElBuiltInIdentitySymmetricCrypto>(0x700A, Mode);
}
bool TElBuiltInIdentitySymmetricCrypto::IsAlgorithmSupported(int32_t AlgID) { return AlgID == 0x700A; }
bool TElBuiltInIdentitySymmetricCrypto::IsAlgorithmSupportedWithMAC(int32_t AlgID, int32_t) { return AlgID == 0x700A; }
bool TElBuiltInIdentitySymmetricCrypto::IsAlgorithmSupportedByOID(ByteSpan AlgOID) {
  return Is(AlgOID, SB_OID_IDENTITY());
}
void TElBuiltInIdentitySymmetricCrypto::GetDefaultKeyAndBlockSize(int32_t, int32_t& K, int32_t& B) { K = B = 0; }
void TElBuiltInIdentitySymmetricCrypto::GetDefaultKeyAndBlockSizeByOID(ByteSpan, int32_t& K, int32_t& B) { K = B = 0; }
void TElBuiltInIdentitySymmetricCrypto::EncryptStream(const uint8_t* In, uint8_t* Out, size_t Count) {
  if (Out != In) memmove(Out, In, Count);
}

// ---- ChaCha20 ---------------------------------------------------------------------

TElBuiltInChaCha20SymmetricCrypto::TElBuiltInChaCha20SymmetricCrypto(int32_t, int32_t Mode)
    : TElBuiltInSymmetricCrypto(Mode, true) {
  FMode = uint8_t(Mode);
  SetSizes(32, 64);
}
TElBuiltInChaCha20SymmetricCrypto::~TElBuiltInChaCha20SymmetricCrypto() { SecureZero(FKeystream, sizeof FKeystream); }
std::unique_ptr<TElBuiltInSymmetricCrypto> TElBuiltInChaCha20SymmetricCrypto::CreateByOID(ByteSpan, int32_t Mode) {
  return std::make_unique<TElBuiltInChaCha20SymmetricCrypto>(0x7024, Mode);
}
std::unique_ptr<TElBuiltInSymmetricCrypto> TElBuiltInChaCha20SymmetricCrypto::CreateByMode(int32_t Mode) {
  return std::make_unique<TElBuiltInChaCha20SymmetricCrypto>(0x7024, Mode);
}
bool TElBuiltInChaCha20SymmetricCrypto::IsAlgorithmSupported(int32_t AlgID) { return AlgID == 0x7024; }
bool TElBuiltInChaCha20SymmetricCrypto::IsAlgorithmSupportedWithMAC(int32_t AlgID, int32_t MACAlgID) {
  return AlgID == 0x7024 && MACAlgID != 0x7316;
}
bool TElBuiltInChaCha20SymmetricCrypto::IsAlgorithmSupportedByOID(ByteSpan AlgOID) { return Is(AlgOID, ChaChaOID()); }
void TElBuiltInChaCha20SymmetricCrypto::GetDefaultKeyAndBlockSize(int32_t, int32_t& K, int32_t& B) {
  K = 32;
  B = 64;
}
void TElBuiltInChaCha20SymmetricCrypto::GetDefaultKeyAndBlockSizeByOID(ByteSpan, int32_t& K, int32_t& B) {
  K = 32;
  B = 64;
}

void TElBuiltInChaCha20SymmetricCrypto::SetKey(TElCustomCryptoKey* Key) {
  if (!Key || Key->GetValue().size() != 32) Raise(cperr::InvalidKeyMaterial, "Invalid key material");
  TElBuiltInSymmetricCrypto::SetKey(Key);
}

bool TElBuiltInChaCha20SymmetricCrypto::IsContextPropSupported(ByteSpan PropID) {
  return Is(PropID, SB_CTXPROP_AEAD_NONCE()) || Is(PropID, SB_CTXPROP_AEAD_TAG_SIZE()) ||
         Is(PropID, SB_CTXPROP_CHACHA20_COUNTER());
}

ByteArray TElBuiltInChaCha20SymmetricCrypto::GetContextProp(ByteSpan PropID, ByteSpan) {
  if (Is(PropID, SB_CTXPROP_AEAD_NONCE())) return FNonce;
  if (Is(PropID, SB_CTXPROP_AEAD_TAG_SIZE())) return GetBufferFromInteger(FTagSize);
  if (Is(PropID, SB_CTXPROP_CHACHA20_COUNTER())) return GetBufferFromInteger(int32_t(FInitialCounter));
  return {};
}

void TElBuiltInChaCha20SymmetricCrypto::SetContextProp(ByteSpan PropID, ByteSpan Value) {
  if (Is(PropID, SB_CTXPROP_AEAD_NONCE())) {
    SetNonce(Value);
  } else if (Is(PropID, SB_CTXPROP_AEAD_TAG_SIZE())) {
    FTagSize = GetIntegerPropFromBuffer(Value, 0);
  } else if (Is(PropID, SB_CTXPROP_CHACHA20_COUNTER())) {
    // Setting the counter places the stream at the start of that block.
    FInitialCounter = uint32_t(GetIntegerPropFromBuffer(Value, 0));
    Restart();
  }
}

void TElBuiltInChaCha20SymmetricCrypto::Restart() {
  FCounter = FInitialCounter;
  FKeystreamPos = 64;
  SecureZero(FKeystream, sizeof FKeystream);
}

void TElBuiltInChaCha20SymmetricCrypto::EncryptStream(const uint8_t* In, uint8_t* Out, size_t Count) {
  const SecureBytes& key = KeyValue();
  if (key.size() != 32) Raise(cperr::InvalidKeyMaterial, "Invalid key material");
  if (FNonce.size() != 12) throw EElBasicCryptoError("Wrong ChaCha20 nonce size");
  size_t pos = 0;
  while (pos < Count && FKeystreamPos < 64) {
    Out[pos] = In[pos] ^ FKeystream[FKeystreamPos++];
    ++pos;
  }
  size_t blocks = (Count - pos) / 64;
  if (blocks) {
    chacha_fast::Xor(key.data(), FNonce.data(), FCounter, In + pos, Out + pos, blocks * 64);
    FCounter += uint32_t(blocks);
    pos += blocks * 64;
  }
  size_t r = Count - pos;
  if (r) {
    memset(FKeystream, 0, 64);
    chacha_fast::Xor(key.data(), FNonce.data(), FCounter, FKeystream, FKeystream, 64);
    ++FCounter;
    for (size_t i = 0; i < r; ++i) Out[pos + i] = In[pos + i] ^ FKeystream[i];
    FKeystreamPos = uint32_t(r);
  }
}

// ---- ChaCha20-Poly1305 ---------------------------------------------------------------------

TElBuiltInAEADChaCha20Poly1305SymmetricCrypto::TElBuiltInAEADChaCha20Poly1305SymmetricCrypto(int32_t, int32_t Mode)
    : TElBuiltInSymmetricCrypto(Mode, true) {
  FMode = uint8_t(Mode);
  SetSizes(32, 16);
}
std::unique_ptr<TElBuiltInSymmetricCrypto> TElBuiltInAEADChaCha20Poly1305SymmetricCrypto::CreateByOID(ByteSpan,
                                                                                                   int32_t Mode) {
  return std::make_unique<TElBuiltInAEADChaCha20Poly1305SymmetricCrypto>(0x7024, Mode);
}
std::unique_ptr<TElBuiltInSymmetricCrypto> TElBuiltInAEADChaCha20Poly1305SymmetricCrypto::CreateByMode(int32_t Mode) {
  return std::make_unique<TElBuiltInAEADChaCha20Poly1305SymmetricCrypto>(0x7024, Mode);
}
bool TElBuiltInAEADChaCha20Poly1305SymmetricCrypto::IsAlgorithmSupported(int32_t AlgID) { return AlgID == 0x7024; }
bool TElBuiltInAEADChaCha20Poly1305SymmetricCrypto::IsAlgorithmSupportedWithMAC(int32_t AlgID, int32_t MACAlgID) {
  return AlgID == 0x7024 && MACAlgID == 0x7316;
}
bool TElBuiltInAEADChaCha20Poly1305SymmetricCrypto::IsAlgorithmSupportedByOID(ByteSpan AlgOID) {
  return Is(AlgOID, ChaChaOID());
}
void TElBuiltInAEADChaCha20Poly1305SymmetricCrypto::GetDefaultKeyAndBlockSize(int32_t, int32_t& K, int32_t& B) {
  K = 32;
  B = 16;
}
void TElBuiltInAEADChaCha20Poly1305SymmetricCrypto::GetDefaultKeyAndBlockSizeByOID(ByteSpan, int32_t& K, int32_t& B) {
  K = 32;
  B = 16;
}

void TElBuiltInAEADChaCha20Poly1305SymmetricCrypto::SetKey(TElCustomCryptoKey* Key) {
  if (!Key || Key->GetValue().size() != 32) Raise(cperr::InvalidKeyMaterial, "Invalid key material");
  TElBuiltInSymmetricCrypto::SetKey(Key);
}

bool TElBuiltInAEADChaCha20Poly1305SymmetricCrypto::IsContextPropSupported(ByteSpan PropID) {
  if (FMode == 7 && (Is(PropID, SB_CTXPROP_AEAD_NONCE()) || Is(PropID, SB_CTXPROP_AEAD_TAG_SIZE()))) return true;
  return Is(PropID, SB_CTXPROP_AEADCHACHA20POLY1305_AAD()) || Is(PropID, SB_CTXPROP_AEADCHACHA20POLY1305_TAG()) ||
         Is(PropID, SB_CTXPROP_AEADCHACHA20POLY1305_MODE());
}

ByteArray TElBuiltInAEADChaCha20Poly1305SymmetricCrypto::GetContextProp(ByteSpan PropID, ByteSpan) {
  if (FMode == 7 && Is(PropID, SB_CTXPROP_AEAD_NONCE())) return FNonce;
  if (FMode == 7 && Is(PropID, SB_CTXPROP_AEAD_TAG_SIZE())) return GetBufferFromInteger(FTagSize);
  if (Is(PropID, SB_CTXPROP_AEADCHACHA20POLY1305_AAD())) return FAssociatedData;
  if (Is(PropID, SB_CTXPROP_AEADCHACHA20POLY1305_TAG())) return ByteArray(FTag.begin(), FTag.end());
  if (Is(PropID, SB_CTXPROP_AEADCHACHA20POLY1305_MODE()))
    return GetBufferFromInteger(FAEADMode == 1 || FAEADMode == 2 ? FAEADMode : 0);
  RaiseProvider(cperr::InvalidCipherMode, "Invalid cipher mode of operation");
}

void TElBuiltInAEADChaCha20Poly1305SymmetricCrypto::SetContextProp(ByteSpan PropID, ByteSpan Value) {
  if (FMode == 7 && Is(PropID, SB_CTXPROP_AEAD_NONCE())) {
    SetNonce(Value);
  } else if (FMode == 7 && Is(PropID, SB_CTXPROP_AEAD_TAG_SIZE())) {
    FTagSize = GetIntegerPropFromBuffer(Value, 0);
  } else if (Is(PropID, SB_CTXPROP_AEADCHACHA20POLY1305_AAD())) {
    FAssociatedData = ToByteArray(Value);
  } else if (Is(PropID, SB_CTXPROP_AEADCHACHA20POLY1305_TAG())) {
    if (FMode != 7) RaiseProvider(cperr::InvalidCipherMode, "Invalid cipher mode of operation");
    // A shorter tag would be compared against bytes nobody set.
    if (Value.size() < 16) RaiseProvider(cperr::InvalidPropertyValue, "Invalid property value");
    memcpy(FTag.data(), Value.data(), 16);
  } else if (Is(PropID, SB_CTXPROP_AEADCHACHA20POLY1305_MODE())) {
    if (FMode != 7) RaiseProvider(cperr::InvalidCipherMode, "Invalid cipher mode of operation");
    int32_t v = GetIntegerPropFromBuffer(Value, 0);
    FAEADMode = uint8_t(v == 1 || v == 2 ? v : 0);
  }
}

void TElBuiltInAEADChaCha20Poly1305SymmetricCrypto::EncryptStream(const uint8_t* In, uint8_t* Out, size_t Count) {
  FMessageDone = true;
  TPoly1305Tag tag;
  chacha_fast::AEADEncrypt(KeyValue(), FNonce, In, Out, Count, FAssociatedData, FAEADMode, tag);
  memcpy(FTag.data(), tag.data(), 16);
}

void TElBuiltInAEADChaCha20Poly1305SymmetricCrypto::DecryptStream(const uint8_t* In, uint8_t* Out, size_t Count) {
  TPoly1305Tag tag;
  memcpy(tag.data(), FTag.data(), 16);
  FMessageDone = true;
  if (!chacha_fast::AEADDecrypt(KeyValue(), FNonce, In, Out, Count, FAssociatedData, FAEADMode, tag))
    Raise(cperr::EngineDecryptionFailed, "Decryption failed");
}

void TElBuiltInAEADChaCha20Poly1305SymmetricCrypto::FinalizeEncryption(void* OutBuffer, int32_t& OutSize) {
  FinalizeMessage(true, OutBuffer, OutSize);
}

void TElBuiltInAEADChaCha20Poly1305SymmetricCrypto::FinalizeDecryption(void* OutBuffer, int32_t& OutSize) {
  FinalizeMessage(false, OutBuffer, OutSize);
}

void TElBuiltInAEADChaCha20Poly1305SymmetricCrypto::FinalizeMessage(bool Encrypting, void* OutBuffer,
                                                                   int32_t& OutSize) {
  bool query = !OutBuffer || OutSize == 0;
  if (!query && !FMessageDone) {
    uint8_t none = 0;
    if (Encrypting) EncryptStream(&none, &none, 0);
    else DecryptStream(&none, &none, 0);
  }
  OutSize = 0;
}

}  // namespace ovik
