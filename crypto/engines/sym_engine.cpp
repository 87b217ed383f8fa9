/*
 * Carries data through a symmetric cipher in ECB, CBC, CTR and CFB mode, and runs the update and
 * final steps that GCM, CCM and stream ciphers share with them. Initialization loads and expands
 * the key and picks a mode routine, UpdateCommon feeds that routine, and the final step settles
 * padding or tag. Between calls FVector holds the chaining block or counter, FTail the bytes not
 * yet used (in CTR the open keystream block), FHeldBlock the last deciphered block and
 * FKeystreamLeft the unused keystream. In the update step, a null output buffer or a zero size
 * asks for the size needed and consumes no input. Encrypt and Decrypt wrap these steps for whole
 * messages outside GCM and CCM.
 */
#include "crypto/engines/sym_engine.h"

#include <algorithm>
#include <cstring>

#include "asn1/oid_tables.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"

namespace ovik {

using builtin_sym::EElSymmetricCryptoError;

namespace engine_internal {
// Tags are compared through this pointer, so another function with the same signature can be put
// in its place. It must return true only for equal bytes, because the final steps hand out
// plaintext on that answer.
bool (*TagEqual)(const uint8_t* a, const uint8_t* b, size_t n) noexcept = &ConstantTimeEqual;

// The raising helpers never return, and code relies on it: ChooseRoutine and AddPadding end in a
// call to Raise where a value would otherwise be due.
void Raise(int32_t Code, const char* Message) { throw EElSymmetricCryptoError(Code, Message); }
void RaiseProvider(int32_t Code, const char* Message) { throw EElBuiltInCryptoProviderError(Code, Message); }
void RaiseUnsupported(int32_t AlgID) {
  throw EElSymmetricCryptoError(cperr::UnsupportedAlgorithm, "Unsupported algorithm (" + std::to_string(AlgID) + ")");
}
void RaiseUnsupportedOID(ByteSpan AlgOID) {
  throw EElSymmetricCryptoError(cperr::UnsupportedAlgorithm, "Unsupported algorithm (" + OIDToStr(AlgOID) + ")");
}
}  // namespace engine_internal

using namespace engine_internal;

// Numbers without a case here, such as 5, give SYM_MODE_DEFAULT.
uint8_t ProviderModeToEngineMode(int32_t ProviderMode) noexcept {
  switch (ProviderMode) {
    case 1: return SYM_MODE_ECB;
    case 2: return SYM_MODE_CBC;
    case 3: return SYM_MODE_CFB_BLOCK;
    case 4: return SYM_MODE_CTR;
    case 6: return SYM_MODE_CCM;
    case 7: return SYM_MODE_GCM;
    case 8: return SYM_MODE_AEAD_CHACHA20_POLY1305;
    default: return SYM_MODE_DEFAULT;
  }
}

// A mode of 0 means CBC. A block cipher starts with block size 0, and so tag size 0, until
// SetSizes gives the real size and turns the zero tag size into 16; a tag size already set is
// kept.
TElBuiltInSymmetricCrypto::TElBuiltInSymmetricCrypto(int32_t Mode, bool Stream) : FStreamCipher(Stream) {
  if (Stream) {
    FMode = 0;
    FBlockSize = 1;
  } else {
    FMode = uint8_t(Mode == 0 ? SYM_MODE_CBC : Mode);
    FBlockSize = 0;
  }
  FTagSize = FBlockSize;
}

// These arrays hold values derived from the key, so they are wiped before their memory is given
// up.
TElBuiltInSymmetricCrypto::~TElBuiltInSymmetricCrypto() {
  SecureZero(FGCMH, sizeof FGCMH);
  SecureZero(FGCMHPow, sizeof FGCMHPow);
  SecureZero(FGCMAcc, sizeof FGCMAcc);
  SecureZero(FGCMJ0, sizeof FGCMJ0);
  SecureZero(FCCMMac, sizeof FCCMMac);
}

void TElBuiltInSymmetricCrypto::SetSizes(int32_t KeySize, int32_t BlockSize) {
  FKeySize = KeySize;
  FBlockSize = BlockSize;
  if (!FStreamCipher && FTagSize == 0) FTagSize = 16;
}

// Checks the key material and remembers the object, but keeps none of its bytes. LoadKey reads
// them again at each initialization, so what the key object holds at that time is what counts. A
// null Key is treated as an empty value and an empty IV.
void TElBuiltInSymmetricCrypto::SetKey(TElCustomCryptoKey* Key) {
  SecureBytes value = Key ? Key->GetValue() : SecureBytes();
  ByteArray iv = Key ? Key->GetIV() : ByteArray();
  if (FKeySize > 0 && int32_t(value.size()) != FKeySize) Raise(cperr::InvalidKeyMaterial, "Invalid key material");
  if (!FStreamCipher) {
    if (FBlockSize > 0 && !iv.empty() && int32_t(iv.size()) != FBlockSize)
      Raise(cperr::IVNotSet, "Required IV not set in key material");
    if (iv.empty() && (FMode == SYM_MODE_CBC || FMode == SYM_MODE_CTR || FMode == SYM_MODE_CFB_BLOCK || FMode >= 7))
      Raise(cperr::IVNotSet, "Required IV not set in key material");
  }
  FKeyMaterial = Key;
  // If the block size was still 0, the IV's length sets it; otherwise the check above has made the
  // two equal.
  if (!FStreamCipher && !iv.empty()) FBlockSize = int32_t(iv.size());
  if (!value.empty()) FKeySize = int32_t(value.size());
}

// FVector is loaded afresh from the key object, so each initialization starts again from the
// original IV and not from where the last message ended.
void TElBuiltInSymmetricCrypto::LoadKey() {
  if (FKeyMaterial) {
    FKeyValue = FKeyMaterial->GetValue();
    FVector = FKeyMaterial->GetIV();
  } else {
    FKeyValue.clear();
    FVector.clear();
  }
}

// Stream ciphers get no routine because UpdateCommon calls EncryptStream or DecryptStream for
// them. A listed mode whose block size does not fit breaks out of the switch and ends in the error
// at the bottom.
TElBuiltInSymmetricCrypto::TRoutine TElBuiltInSymmetricCrypto::ChooseRoutine(bool Encrypting) const {
  if (FStreamCipher) return nullptr;
  bool b8 = FBlockSize == 8, b16 = FBlockSize == 16;
  switch (FMode) {
    case SYM_MODE_ECB:
      if (b8 || b16) return Encrypting ? &TElBuiltInSymmetricCrypto::EncryptECB : &TElBuiltInSymmetricCrypto::DecryptECB;
      break;
    case SYM_MODE_CBC:
      if (b8 || b16) return Encrypting ? &TElBuiltInSymmetricCrypto::EncryptCBC : &TElBuiltInSymmetricCrypto::DecryptCBC;
      break;
    case SYM_MODE_CTR:
      // The keystream is the same in both directions, so one routine serves both.
      if (b8 || b16) return &TElBuiltInSymmetricCrypto::CryptCTR;
      break;
    case SYM_MODE_CFB_BLOCK:
      if (b8 || b16) return Encrypting ? &TElBuiltInSymmetricCrypto::EncryptCFB : &TElBuiltInSymmetricCrypto::DecryptCFB;
      break;
    case SYM_MODE_CCM:
      // The block size is not tested here, because InitializeCCM refuses anything but 16.
      return Encrypting ? &TElBuiltInSymmetricCrypto::EncryptCCM : &TElBuiltInSymmetricCrypto::DecryptCCM;
    case SYM_MODE_GCM:
      if (b16) return Encrypting ? &TElBuiltInSymmetricCrypto::EncryptGCM : &TElBuiltInSymmetricCrypto::DecryptGCM;
      break;
    case SYM_MODE_AEAD_CHACHA20_POLY1305:
      return nullptr;
    default:
      break;
  }
  Raise(cperr::InvalidCipherMode, "Invalid cipher mode of operation");
}

// The order matters. The key is loaded before it is expanded, and expanded before InitializeGCM or
// InitializeCCM enciphers its first block. FTail is emptied before InitializeCCM, which may leave
// the encoded associated data length in it.
void TElBuiltInSymmetricCrypto::InitializeEncryption() {
  LoadKey();
  FTail.clear();
  // A full block left means that no keystream block has been started.
  if (FMode == SYM_MODE_CTR || FMode == SYM_MODE_CFB_BLOCK) FKeystreamLeft = FBlockSize;
  ExpandKeyForEncryption();
  FEncryptRoutine = ChooseRoutine(true);
  if (!FStreamCipher) {
    if (FMode == SYM_MODE_GCM) InitializeGCM();
    else if (FMode == SYM_MODE_CCM) InitializeCCM();
  }
  FOperation = 1;
}

void TElBuiltInSymmetricCrypto::InitializeDecryption() {
  LoadKey();
  if (FMode == SYM_MODE_CTR || FMode == SYM_MODE_CFB_BLOCK) FKeystreamLeft = FBlockSize;
  FTail.clear();
  FHeldBlock.clear();
  // Only ECB and CBC run the block cipher backwards. CTR, CFB, GCM and CCM decipher with the
  // forward direction, so they need the encryption key schedule here too.
  if (!FStreamCipher && (FMode == SYM_MODE_ECB || FMode == SYM_MODE_CBC)) ExpandKeyForDecryption();
  else ExpandKeyForEncryption();
  FDecryptRoutine = ChooseRoutine(false);
  if (!FStreamCipher) {
    if (FMode == SYM_MODE_GCM) InitializeGCM();
    else if (FMode == SYM_MODE_CCM) InitializeCCM();
  }
  FOperation = 2;
}

// ---- blocks ---------------------------------------------------------------------

void TElBuiltInSymmetricCrypto::EncBlock(uint8_t* b) {
  // Enciphers one block in place, passing it as little-endian words whatever the host's byte
  // order. Any block size other than 16 takes the 8-byte path, so callers must have checked the
  // size first.
  if (FBlockSize == 16) {
    uint32_t w0 = LoadLE32(b), w1 = LoadLE32(b + 4), w2 = LoadLE32(b + 8), w3 = LoadLE32(b + 12);
    EncryptBlock16(w0, w1, w2, w3);
    StoreLE32(b, w0); StoreLE32(b + 4, w1); StoreLE32(b + 8, w2); StoreLE32(b + 12, w3);
  } else {
    uint32_t w0 = LoadLE32(b), w1 = LoadLE32(b + 4);
    EncryptBlock8(w0, w1);
    StoreLE32(b, w0); StoreLE32(b + 4, w1);
  }
}

void TElBuiltInSymmetricCrypto::DecBlock(uint8_t* b) {
  if (FBlockSize == 16) {
    uint32_t w0 = LoadLE32(b), w1 = LoadLE32(b + 4), w2 = LoadLE32(b + 8), w3 = LoadLE32(b + 12);
    DecryptBlock16(w0, w1, w2, w3);
    StoreLE32(b, w0); StoreLE32(b + 4, w1); StoreLE32(b + 8, w2); StoreLE32(b + 12, w3);
  } else {
    uint32_t w0 = LoadLE32(b), w1 = LoadLE32(b + 4);
    DecryptBlock8(w0, w1);
    StoreLE32(b, w0); StoreLE32(b + 4, w1);
  }
}

namespace {
// Works byte by byte from the front, so out may be the same buffer as a or b.
inline void XorBytes(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = a[i] ^ b[i];
}
}  // namespace

void TElBuiltInSymmetricCrypto::EncryptECB(const uint8_t* In, uint8_t* Out, size_t Count) {
  size_t B = size_t(FBlockSize);
  for (size_t i = 0; i + B <= Count; i += B) {
    // The block is moved to its place first and enciphered there, so In and Out may be the same;
    // then no copy is made. Bytes short of a whole block are left alone.
    if (Out + i != In + i) memmove(Out + i, In + i, B);
    EncBlock(Out + i);
  }
}

void TElBuiltInSymmetricCrypto::DecryptECB(const uint8_t* In, uint8_t* Out, size_t Count) {
  size_t B = size_t(FBlockSize);
  for (size_t i = 0; i + B <= Count; i += B) {
    if (Out + i != In + i) memmove(Out + i, In + i, B);
    DecBlock(Out + i);
  }
}

void TElBuiltInSymmetricCrypto::EncryptCBC(const uint8_t* In, uint8_t* Out, size_t Count) {
  size_t B = size_t(FBlockSize);
  // The copy below reads B bytes from FVector, so a missing or wrongly sized IV is refused before
  // it.
  if (FVector.size() != B) Raise(cperr::InvalidKeyMaterial, "Invalid key material");
  uint8_t r[16];
  memcpy(r, FVector.data(), B);
  for (size_t i = 0; i + B <= Count; i += B) {
    XorBytes(r, r, In + i, B);
    EncBlock(r);
    memcpy(Out + i, r, B);
  }
  // The last ciphertext block becomes the next chaining value, so a message split over several
  // calls gives the same result as one call.
  memcpy(FVector.data(), r, B);
}

void TElBuiltInSymmetricCrypto::DecryptCBC(const uint8_t* In, uint8_t* Out, size_t Count) {
  size_t B = size_t(FBlockSize);
  if (FVector.size() != B) Raise(cperr::InvalidKeyMaterial, "Invalid key material");
  uint8_t r[16], c[16], p[16];
  memcpy(r, FVector.data(), B);
  for (size_t i = 0; i + B <= Count; i += B) {
    // The ciphertext block is needed once more as the next chaining value, but writing Out may
    // overwrite it when both buffers are the same, so it is saved first.
    memcpy(c, In + i, B);
    memcpy(p, c, B);
    DecBlock(p);
    XorBytes(Out + i, p, r, B);
    memcpy(r, c, B);
  }
  memcpy(FVector.data(), r, B);
  SecureZero(p, sizeof p);
}

namespace {
// The big-endian form counts from the last byte, so 00 FF at the end becomes 01 00. Both forms
// stop at the first byte or word that does not wrap to zero, and a counter of all ones returns to
// zero.
void IncrementCounter(uint8_t* ctr, size_t B, bool littleEndian) {
  if (!littleEndian) {
    for (size_t i = B; i-- > 0;)
      if (++ctr[i] != 0) break;
  } else {
    // Whole block as a little-endian number, carried in 32-bit words.
    for (size_t w = 0; w < B; w += 4) {
      uint32_t v = LoadLE32(ctr + w) + 1;
      StoreLE32(ctr + w, v);
      if (v != 0) break;
    }
  }
}
}  // namespace

// Takes whole blocks and a big-endian counter only, and leaves Counter at the next unused value.
// CryptCTR handles partial blocks and the little-endian form itself.
void TElBuiltInSymmetricCrypto::CTRBlocks(uint8_t* Counter, const uint8_t* In, uint8_t* Out, size_t Blocks) {
  size_t B = size_t(FBlockSize);
  uint8_t k[16];
  for (size_t j = 0; j < Blocks; ++j) {
    memcpy(k, Counter, B);
    EncBlock(k);
    XorBytes(Out + j * B, In + j * B, k, B);
    IncrementCounter(Counter, B, false);
  }
  SecureZero(k, sizeof k);
}

// FTail keeps the keystream of a partly used block, and FKeystreamLeft, from 1 to B between calls,
// says how much of its end is unused; B means no block is open. With B = 16, a call of 5 bytes
// leaves 11. A next call of 20 takes those 11, opens a new block for the other 9 and leaves 7.
void TElBuiltInSymmetricCrypto::CryptCTR(const uint8_t* In, uint8_t* Out, size_t Count) {
  size_t B = size_t(FBlockSize);
  if (FVector.size() != B) Raise(cperr::InvalidKeyMaterial, "Invalid key material");
  if (FTail.size() != B) FTail.assign(B, 0);
  uint8_t* ctr = FVector.data();
  size_t pos = 0;
  if (FKeystreamLeft < int32_t(B) && Count > 0) {
    size_t off = B - size_t(FKeystreamLeft);
    size_t n = std::min(size_t(FKeystreamLeft), Count);
    XorBytes(Out, In, FTail.data() + off, n);
    pos = n;
    FKeystreamLeft -= int32_t(n);
    // The counter moves on only when its block is used up, so while a block is open FVector still
    // holds the value that made it.
    if (FKeystreamLeft == 0) {
      IncrementCounter(ctr, B, FCTRLittleEndian);
      FKeystreamLeft = int32_t(B);
    }
  }
  size_t blocks = (Count - pos) / B;
  if (blocks) {
    if (!FCTRLittleEndian) {
      CTRBlocks(ctr, In + pos, Out + pos, blocks);
    } else {
      uint8_t k[16];
      for (size_t j = 0; j < blocks; ++j) {
        memcpy(k, ctr, B);
        EncBlock(k);
        XorBytes(Out + pos + j * B, In + pos + j * B, k, B);
        IncrementCounter(ctr, B, true);
      }
      SecureZero(k, sizeof k);
    }
    pos += blocks * B;
  }
  size_t r = Count - pos;
  if (r > 0) {
    // The keystream goes into FTail and not into a local buffer, because the next call may need
    // the rest of it.
    memcpy(FTail.data(), ctr, B);
    EncBlock(FTail.data());
    XorBytes(Out + pos, In + pos, FTail.data(), r);
    FKeystreamLeft = int32_t(B - r);
  }
}

void TElBuiltInSymmetricCrypto::EncryptCFB(const uint8_t* In, uint8_t* Out, size_t Count) {
  size_t B = size_t(FBlockSize);
  if (FVector.size() != B) Raise(cperr::InvalidKeyMaterial, "Invalid key material");
  uint8_t* reg = FVector.data();
  size_t pos = 0;
  if (FKeystreamLeft < int32_t(B) && Count > 0) {
    // reg holds the unused keystream at its front and the ciphertext of
    // this block so far behind it.
    size_t n = std::min(size_t(FKeystreamLeft), Count);
    // The ciphertext is built in a local block because the register needs it again after Out,
    // which may be In, has been written.
    uint8_t c[16];
    XorBytes(c, In, reg, n);
    memcpy(Out, c, n);
    // Used keystream leaves at the front and ciphertext enters at the back. With B = 8, 3 bytes
    // leave 5 of keystream and 3 of ciphertext; after 5 more the register is the full ciphertext
    // block, ready to be enciphered for the next one.
    memmove(reg, reg + n, B - n);
    memcpy(reg + B - n, c, n);
    FKeystreamLeft -= int32_t(n);
    if (FKeystreamLeft == 0) FKeystreamLeft = int32_t(B);
    pos = n;
  }
  for (; pos + B <= Count; pos += B) {
    EncBlock(reg);
    // The register becomes the ciphertext block itself, which is both the output and the input of
    // the next step.
    XorBytes(reg, reg, In + pos, B);
    memcpy(Out + pos, reg, B);
  }
  size_t r = Count - pos;
  if (r > 0) {
    EncBlock(reg);
    uint8_t c[16];
    XorBytes(c, In + pos, reg, r);
    memcpy(Out + pos, c, r);
    memmove(reg, reg + r, B - r);
    memcpy(reg + B - r, c, r);
    FKeystreamLeft = int32_t(B - r);
  }
}

void TElBuiltInSymmetricCrypto::DecryptCFB(const uint8_t* In, uint8_t* Out, size_t Count) {
  size_t B = size_t(FBlockSize);
  if (FVector.size() != B) Raise(cperr::InvalidKeyMaterial, "Invalid key material");
  uint8_t* reg = FVector.data();
  size_t pos = 0;
  uint8_t c[16];
  if (FKeystreamLeft < int32_t(B) && Count > 0) {
    size_t n = std::min(size_t(FKeystreamLeft), Count);
    // Here the input is the ciphertext that feeds the register, so it is saved before Out is
    // written over it.
    memcpy(c, In, n);
    XorBytes(Out, c, reg, n);
    memmove(reg, reg + n, B - n);
    memcpy(reg + B - n, c, n);
    FKeystreamLeft -= int32_t(n);
    if (FKeystreamLeft == 0) FKeystreamLeft = int32_t(B);
    pos = n;
  }
  for (; pos + B <= Count; pos += B) {
    memcpy(c, In + pos, B);
    // CFB enciphers the register in this direction as well; the block cipher is never run
    // backwards.
    EncBlock(reg);
    XorBytes(Out + pos, c, reg, B);
    memcpy(reg, c, B);
  }
  size_t r = Count - pos;
  if (r > 0) {
    memcpy(c, In + pos, r);
    EncBlock(reg);
    XorBytes(Out + pos, c, reg, r);
    memmove(reg, reg + r, B - r);
    memcpy(reg + B - r, c, r);
    FKeystreamLeft = int32_t(B - r);
  }
}

// ---- update steps ------------------------------------------------------------

void TElBuiltInSymmetricCrypto::DecryptPaddedBlocks(const uint8_t* In, int32_t InSize, uint8_t* Out,
                                                    int32_t& Written) {
  // The output runs one block behind: the last deciphered block is held
  // until the final step decides how much of it is padding.
  size_t B = size_t(FBlockSize);
  // The caller must make sure that FTail and the input together hold at least one block, or the
  // fill below would read past In. UpdateCommon stores shorter input without calling this.
  Written = 0;
  auto emitHeld = [&]() {
    if (!FHeldBlock.empty()) {
      memcpy(Out + Written, FHeldBlock.data(), B);
      Written += int32_t(B);
    }
  };
  size_t pos = 0;
  // Completes the block begun by earlier calls. It is deciphered into its own buffer, and the
  // block held until now goes out ahead of it.
  if (!FTail.empty()) {
    size_t need = B - FTail.size();
    FTail.insert(FTail.end(), In, In + need);
    pos = need;
    SecureBytes block(B);
    (this->*FDecryptRoutine)(FTail.data(), block.data(), B);
    emitHeld();
    FHeldBlock.swap(block);
    FTail.clear();
  }
  size_t blocks = (size_t(InSize) - pos) / B;
  if (blocks > 0) {
    emitHeld();
    FHeldBlock.clear();
    // All blocks but the last go straight to Out. With B = 16 and no tail, a first call of 48
    // bytes writes 32 and holds 16; a second call of 48 writes the held 16 and 32 more. The output
    // never exceeds the whole blocks taken in, which is the size UpdateCommon has checked.
    if (blocks > 1) {
      (this->*FDecryptRoutine)(In + pos, Out + Written, (blocks - 1) * B);
      Written += int32_t((blocks - 1) * B);
    }
    SecureBytes block(B);
    (this->*FDecryptRoutine)(In + pos + (blocks - 1) * B, block.data(), B);
    FHeldBlock.swap(block);
    pos += blocks * B;
  }
  FTail.assign(In + pos, In + InSize);
}

void TElBuiltInSymmetricCrypto::UpdateCommon(bool Encrypting, const void* InBuffer, int32_t InSize,
                                             void* OutBuffer, int32_t& OutSize) {
  if (InSize <= 0) {
    OutSize = 0;
    return;
  }
  const auto* in = static_cast<const uint8_t*>(InBuffer);
  auto* out = static_cast<uint8_t*>(OutBuffer);
  int32_t B = FBlockSize;
  int32_t T = int32_t(FTail.size());
  bool aead = FMode == SYM_MODE_GCM || FMode == SYM_MODE_CCM;
  bool whole = FStreamCipher || FMode == SYM_MODE_CTR || FMode == SYM_MODE_CFB_BLOCK;
  int64_t N;
  // N is the room the call needs. Stream-like modes give a byte for each byte; associated data and
  // AEAD deciphering give nothing; the rest give the whole blocks in tail and input. With B = 16,
  // 5 bytes waiting and 30 coming in, N is 32 and 3 bytes remain.
  if (whole) N = InSize;
  else if (aead && (!Encrypting || FAssociatedDataPhase)) N = 0;
  else N = (int64_t(T) + InSize) / B * B;
  // The answer is never 0, since a size of 0 would be read as another query. This holds for
  // associated data too: the buffer must be non-null and the size non-zero, or the input is not
  // taken.
  if (!OutBuffer || OutSize == 0) {
    OutSize = N == 0 ? 1 : int32_t(N);
    return;
  }
  if (OutSize < N) Raise(cperr::BufferTooSmall, "Buffer too small");
  if (FMode == SYM_MODE_GCM && !FStreamCipher && !FAssociatedDataPhase) {
    // The 32-bit block counter would wrap onto the tag's keystream block.
    int64_t limit = kGCMMaxTextBytes + (Encrypting ? 0 : FTagSize);
    // Subtracting on the right keeps the sum from overflowing. When deciphering, the limit is
    // larger by the tag, whose bytes arrive as text.
    if (FGCMTextCount > limit - InSize) RaiseProvider(cperr::InvalidInputBlockSize, "Invalid input block size");
  }
  if (FMode == SYM_MODE_GCM && !FStreamCipher) {
    (FAssociatedDataPhase ? FGCMADCount : FGCMTextCount) += InSize;
  } else if (FMode == SYM_MODE_CCM && !FStreamCipher) {
    (FAssociatedDataPhase ? FCCMADDone : FCCMPayloadDone) += InSize;
  }
  if (FStreamCipher) {
    if (Encrypting) EncryptStream(in, out, size_t(InSize));
    else DecryptStream(in, out, size_t(InSize));
    OutSize = InSize;
    return;
  }
  TRoutine routine = Encrypting ? FEncryptRoutine : FDecryptRoutine;
  // There is no routine before the matching initialization, nor in a mode for which ChooseRoutine
  // returns null.
  if (!routine) Raise(cperr::InvalidCipherMode, "Invalid cipher mode of operation");
  if (whole) {
    (this->*routine)(in, out, size_t(InSize));
    OutSize = InSize;
    return;
  }
  // Nothing is deciphered before the tag is known: text is queued until the final step, associated
  // data until the phase ends. A long message therefore stays in memory whole.
  if (aead && !Encrypting) {
    FTail.insert(FTail.end(), in, in + InSize);
    OutSize = 0;
    return;
  }
  if (!Encrypting && FPadding != SYM_PADDING_NONE) {
    if (T + InSize < B) {
      FTail.insert(FTail.end(), in, in + InSize);
      OutSize = 0;
      return;
    }
    int32_t written = 0;
    DecryptPaddedBlocks(in, InSize, out, written);
    OutSize = written;
    return;
  }
  if (T + InSize < B) {
    FTail.insert(FTail.end(), in, in + InSize);
    OutSize = int32_t(N);
    return;
  }
  size_t pos = 0, written = 0;
  if (T > 0) {
    size_t need = size_t(B - T);
    FTail.insert(FTail.end(), in, in + need);
    pos = need;
    (this->*routine)(FTail.data(), out, size_t(B));
    // Associated data produces no output, so the next write position stays at the start of Out.
    if (!(aead && FAssociatedDataPhase)) written = size_t(B);
    FTail.clear();
  }
  size_t blocks = (size_t(InSize) - pos) / size_t(B);
  if (blocks) {
    (this->*routine)(in + pos, out + written, blocks * size_t(B));
    pos += blocks * size_t(B);
  }
  // Fewer than B bytes are left here; the next call or the final step picks them up.
  FTail.assign(in + pos, in + InSize);
  OutSize = int32_t(N);
}

void TElBuiltInSymmetricCrypto::EncryptUpdate(const void* InBuffer, int32_t InSize, void* OutBuffer,
                                              int32_t& OutSize) {
  UpdateCommon(true, InBuffer, InSize, OutBuffer, OutSize);
}

void TElBuiltInSymmetricCrypto::DecryptUpdate(const void* InBuffer, int32_t InSize, void* OutBuffer,
                                              int32_t& OutSize) {
  UpdateCommon(false, InBuffer, InSize, OutBuffer, OutSize);
}

// ---- padding and final steps ---------------------------------------------------

ByteArray TElBuiltInSymmetricCrypto::AddPadding(ByteSpan Data, int32_t Len) const {
  int32_t B = FBlockSize;
  // Padding always adds at least one byte, so Len must be below B. In PKCS#5 with B = 8, 5 data
  // bytes get 03 03 03, and an empty tail gives a whole block of 08.
  if (Len >= B) Raise(cperr::BufferTooSmall, "Buffer too small");
  ByteArray r(Data.begin(), Data.begin() + Len);
  switch (FPadding) {
    case SYM_PADDING_NONE: return r;
    case SYM_PADDING_PKCS5: r.resize(size_t(B), uint8_t(B - Len)); return r;
    case SYM_PADDING_ANSIX923:
      r.resize(size_t(B), 0);
      r[size_t(B - 1)] = uint8_t(Len);
      return r;
    default: Raise(cperr::InvalidCipherMode, "Unrecognized padding mode");
  }
}

void TElBuiltInSymmetricCrypto::FinalizeEncryption(void* OutBuffer, int32_t& OutSize) {
  auto* out = static_cast<uint8_t*>(OutBuffer);
  if (FStreamCipher) {
    OutSize = 0;
    return;
  }
  switch (FMode) {
    case SYM_MODE_CTR:
    case SYM_MODE_CFB_BLOCK:
      FTail.clear();
      OutSize = 0;
      return;
    case SYM_MODE_GCM: FinalizeGCMEncryption(out, OutSize); return;
    case SYM_MODE_CCM: FinalizeCCMEncryption(out, OutSize); return;
    default: break;
  }
  // Without padding there is nothing to complete a partial block with, so leftover bytes are an
  // error.
  if (FPadding == SYM_PADDING_NONE) {
    if (!FTail.empty()) Raise(cperr::InvalidCipherMode, "Invalid symmetric cipher padding");
    OutSize = 0;
    FOperation = 0;
    return;
  }
  if (FPadding != SYM_PADDING_PKCS5 && FPadding != SYM_PADDING_ANSIX923)
    Raise(cperr::InvalidCipherMode, "Unrecognized padding mode");
  if (!OutBuffer || OutSize == 0) {
    OutSize = FBlockSize;
    return;
  }
  if (OutSize < FBlockSize) Raise(cperr::BufferTooSmall, "Buffer too small");
  // FTail must be empty before the update call, or the padded block would be appended to the same
  // bytes again. With an empty tail the full block passes straight through and exactly one block
  // comes out.
  ByteArray block = AddPadding(FTail, int32_t(FTail.size()));
  FTail.clear();
  int32_t n = OutSize;
  EncryptUpdate(block.data(), int32_t(block.size()), out, n);
  SecureZero(block.data(), block.size());
  OutSize = FBlockSize;
  FOperation = 0;
}

void TElBuiltInSymmetricCrypto::FinalizeDecryption(void* OutBuffer, int32_t& OutSize) {
  auto* out = static_cast<uint8_t*>(OutBuffer);
  if (FStreamCipher) {
    OutSize = 0;
    return;
  }
  switch (FMode) {
    case SYM_MODE_CTR:
    case SYM_MODE_CFB_BLOCK:
      FTail.clear();
      OutSize = 0;
      return;
    case SYM_MODE_GCM: FinalizeGCMDecryption(out, OutSize); return;
    case SYM_MODE_CCM: FinalizeCCMDecryption(out, OutSize); return;
    default: break;
  }
  bool query = !OutBuffer || OutSize == 0;
  // Left-over bytes mean the ciphertext was not a whole number of blocks. A size query only
  // reports them; the real call fails.
  if (!FTail.empty()) {
    if (query) {
      OutSize = int32_t(FTail.size());
      return;
    }
    Raise(cperr::InvalidCipherMode, "Invalid symmetric cipher padding");
  }
  if (FPadding == SYM_PADDING_NONE) {
    OutSize = 0;
    if (!query) FOperation = 0;
    return;
  }
  if (FPadding != SYM_PADDING_PKCS5 && FPadding != SYM_PADDING_ANSIX923)
    Raise(cperr::InvalidCipherMode, "Unrecognized padding mode");
  // A padded message is never empty: the writer always adds a block.
  if (FHeldBlock.empty()) {
    if (query) {
      OutSize = 1;
      return;
    }
    Raise(cperr::InvalidCipherMode, "Invalid symmetric cipher padding");
  }
  // The checks do not branch on the block's bytes, and every bad block
  // gives the same error.
  int32_t B = FBlockSize;
  const uint8_t* blk = FHeldBlock.data();
  // In both schemes the last byte tells where the data ends.
  uint64_t v = blk[size_t(B - 1)];
  uint64_t bad;
  if (FPadding == SYM_PADDING_PKCS5) {
    // 1 to B bytes, each holding the count.
    bad = CTMaskIsZero(v) | CTMaskLess(uint64_t(B), v);
    uint64_t diff = 0;
    // B - 1 - i is the distance from the end of the block. With B = 8 and v = 3 only the distances
    // 0, 1 and 2, bytes 7, 6 and 5, are compared with v, yet the loop visits all bytes for any v.
    for (int32_t i = 0; i < B; ++i) diff |= CTMaskLess(uint64_t(B - 1 - i), v) & (blk[i] ^ v);
    bad |= CTMaskNonZero(diff);
  } else {
    // The count of data bytes, below B; the filler bytes are the writer's
    // choice.
    bad = ~CTMaskLess(v, uint64_t(B));
  }
  if (bad) Raise(cperr::InvalidCipherMode, "Invalid symmetric cipher padding");
  // In PKCS#5 v = B leaves K = 0, the block added to a message that already ended on a block
  // border.
  int32_t K = FPadding == SYM_PADDING_PKCS5 ? B - int32_t(v) : int32_t(v);
  // The padding has been checked by now, so a bad block raises its error on a size query too.
  // FHeldBlock stays in place, so the real call can follow.
  if (query) {
    OutSize = K == 0 ? 1 : K;
    return;
  }
  if (OutSize < K) Raise(cperr::BufferTooSmall, "Buffer too small");
  if (K > 0) memcpy(out, FHeldBlock.data(), size_t(K));
  OutSize = K;
  FHeldBlock.clear();
  FOperation = 0;
}

int32_t TElBuiltInSymmetricCrypto::EstimateOutputSize(int32_t Size, bool Encrypting) const {
  if (FStreamCipher || FMode == SYM_MODE_CTR || FMode == SYM_MODE_CFB_BLOCK) return Size;
  if (FPadding > SYM_PADDING_ANSIX923) Raise(cperr::InvalidCipherMode, "Unrecognized padding mode");
  // Padding always adds bytes, so with B = 16 both 16 and 20 bytes give 32. For deciphering the
  // input size is returned as an upper bound, since the padding is not yet known.
  if (Encrypting && FPadding != SYM_PADDING_NONE && FBlockSize > 0) return Size + FBlockSize - Size % FBlockSize;
  return Size;
}

// Without a handler the operation always goes on; with one, it stops when the handler sets cancel.
bool TElBuiltInSymmetricCrypto::DoProgress(int64_t Total, int64_t Current) {
  if (!OnProgress) return true;
  bool cancel = false;
  OnProgress(this, Total, Current, cancel);
  return !cancel;
}

void TElBuiltInSymmetricCrypto::Encrypt(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize) {
  // The one-shot forms size their output without an AEAD tag, so the AEAD
  // modes go through the update and final steps instead.
  if (!FStreamCipher && (FMode == SYM_MODE_GCM || FMode == SYM_MODE_CCM))
    Raise(cperr::InvalidCipherMode, "Invalid cipher mode of operation");
  if (!FStreamCipher && FBlockSize > 0 && InSize % FBlockSize != 0 && FPadding == SYM_PADDING_NONE &&
      (FMode == SYM_MODE_ECB || FMode == SYM_MODE_CBC))
    Raise(cperr::InvalidCipherMode, "Invalid symmetric cipher padding");
  int32_t N = EstimateOutputSize(InSize, true);
  if (!OutBuffer || OutSize == 0) {
    OutSize = N == 0 ? 1 : N;
    return;
  }
  if (OutSize < N) Raise(cperr::BufferTooSmall, "Buffer too small");
  InitializeEncryption();
  const auto* in = static_cast<const uint8_t*>(InBuffer);
  auto* out = static_cast<uint8_t*>(OutBuffer);
  int32_t done = 0, written = 0;
  while (done < InSize) {
    // The piece size is a multiple of 8 and 16, so with those block sizes only the last piece can
    // leave bytes in FTail.
    int32_t piece = std::min<int32_t>(65536, InSize - done);
    int32_t n = OutSize - written;
    EncryptUpdate(in + done, piece, out + written, n);
    written += n;
    done += piece;
    // An interruption leaves the pieces done so far in OutBuffer, and the final step is not run.
    if (!DoProgress(InSize, done)) Raise(cperr::Interrupted, "Operation interrupted by user");
  }
  int32_t n = OutSize - written;
  FinalizeEncryption(out + written, n);
  OutSize = written + n;
}

void TElBuiltInSymmetricCrypto::Decrypt(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize) {
  if (!FStreamCipher && (FMode == SYM_MODE_GCM || FMode == SYM_MODE_CCM))
    Raise(cperr::InvalidCipherMode, "Invalid cipher mode of operation");
  if (!FStreamCipher && FBlockSize > 0 && InSize % FBlockSize != 0 &&
      (FMode == SYM_MODE_ECB || FMode == SYM_MODE_CBC))
    Raise(cperr::InvalidInputBlockSize, "Invalid input block size");
  int32_t N = EstimateOutputSize(InSize, false);
  if (!OutBuffer || OutSize == 0) {
    OutSize = N == 0 ? 1 : N;
    return;
  }
  if (OutSize < N) Raise(cperr::BufferTooSmall, "Buffer too small");
  InitializeDecryption();
  auto* out = static_cast<uint8_t*>(OutBuffer);
  int32_t n = OutSize;
  if (InSize > 0) DecryptUpdate(InBuffer, InSize, out, n);
  else n = 0;
  // In a padded mode the update step holds back one block, so there is room for it here: 48 bytes
  // with B = 16 give 32 first and leave 16. The size passed on is then not 0 and is not mistaken
  // for a query.
  int32_t fin = OutSize - n;
  FinalizeDecryption(out + n, fin);
  OutSize = n + fin;
}

// ---- context properties ------------------------------------------------------

bool TElBuiltInSymmetricCrypto::IsContextPropSupported(ByteSpan) { return false; }
ByteArray TElBuiltInSymmetricCrypto::GetContextProp(ByteSpan, ByteSpan Default) { return ToByteArray(Default); }
void TElBuiltInSymmetricCrypto::SetContextProp(ByteSpan, ByteSpan) {}

// Properties are matched by their ID bytes. One that does not fit the current mode, or that
// nothing here knows, is ignored without an error unless IsContextPropSupported accepts it.
void TElBuiltInSymmetricCrypto::ApplyContextProperty(ByteSpan PropID, ByteSpan Value) {
  ByteArray id = ToByteArray(PropID);
  bool aead = FMode == SYM_MODE_CCM || FMode == SYM_MODE_GCM;
  if (id == SB_CTXPROP_PADDING_TYPE()) {
    std::string v = StringOf(Value);
    if (v.empty()) FPadding = SYM_PADDING_NONE;
    else if (v == "pkcs#5") FPadding = SYM_PADDING_PKCS5;
    else if (v == "ansix923") FPadding = SYM_PADDING_ANSIX923;
    else RaiseProvider(cperr::InvalidCipherMode, "Unrecognized padding mode");
  } else if (id == SB_CTXPROP_CTR_LITTLE_ENDIAN()) {
    FCTRLittleEndian = GetBoolFromBuffer(Value, false);
  } else if (id == SB_CTXPROP_AEAD_NONCE() && (aead || IsContextPropSupported(PropID))) {
    // InitializeGCM and InitializeCCM read the nonce, the tag size and the CCM sizes, so these
    // must be set before initialization to count for the message.
    if (aead) SetNonce(Value);
    else SetContextProp(PropID, Value);
  } else if (id == SB_CTXPROP_AEAD_TAG_SIZE() && (aead || IsContextPropSupported(PropID))) {
    if (aead) FTagSize = GetIntegerPropFromBuffer(Value, 0);
    else SetContextProp(PropID, Value);
  } else if (id == SB_CTXPROP_AEAD_ASSOCIATED_DATA() && aead) {
    // Setting this to false after the last associated data flushes what is waiting and lets text
    // through, so it comes between the two kinds of update calls.
    SetAssociatedDataPhase(GetBoolFromBuffer(Value, false));
  } else if (id == SB_CTXPROP_CCM_ASSOCIATED_DATA_SIZE() && FMode == SYM_MODE_CCM) {
    // A size may be given as an 8-byte integer or as a plain one; the length of the value decides
    // how it is read.
    FCCMADSize = Value.size() == 8 ? GetInt64PropFromBuffer(Value, 0) : GetIntegerPropFromBuffer(Value, 0);
  } else if (id == SB_CTXPROP_CCM_PAYLOAD_SIZE() && FMode == SYM_MODE_CCM) {
    FCCMPayloadSize = Value.size() == 8 ? GetInt64PropFromBuffer(Value, 0) : GetIntegerPropFromBuffer(Value, 0);
  } else if (IsContextPropSupported(PropID)) {
    SetContextProp(PropID, Value);
  }
}

}  // namespace ovik
