/*
 * Binds AES to the provider's generic symmetric engine, once through the portable block functions
 * and once through the AES-NI kernels. A factory fixes the key size and mode, SetKey checks the
 * lengths, and an expand call then fills one of three schedules, which the block and bulk calls
 * read. The second class inherits key handling and expansion from the first and overrides just the
 * data paths. Expansion must come before any data call, and in the direction that call needs,
 * because both directions share the same schedule fields.
 */
#include "crypto/engines/aes_engine.h"

#include <cstring>

#include "asn1/oid_tables.h"
#include "crypto/engines/ghash.h"

namespace ovik {

using namespace engine_internal;

namespace {
// The order matters: index i also gives the algorithm identifier (0x7005 + i) and the key size (16
// + 8 * i). The index is not range-checked, so callers keep it within 0..2.
const ByteArray& OidAes(int i) {
  static const ByteArray o[3] = {StrToOID("2.16.840.1.101.3.4.1.2"), StrToOID("2.16.840.1.101.3.4.1.22"),
                                 StrToOID("2.16.840.1.101.3.4.1.42")};
  return o[i];
}
// Gives -1 for an unknown OID, so callers test the sign before using the result as an index.
int OidIndex(ByteSpan oid) {
  for (int i = 0; i < 3; ++i)
    if (ToByteArray(oid) == OidAes(i)) return i;
  return -1;
}
}  // namespace

TElBuiltInAESSymmetricCrypto::TElBuiltInAESSymmetricCrypto(int32_t AlgID, int32_t Mode)
    : TElBuiltInSymmetricCrypto(Mode, false) {
  if (!IsAlgorithmSupported(AlgID)) RaiseUnsupported(AlgID);
  // The last arm covers 0x7007 alone, which relies on RaiseUnsupported not returning.
  SetSizes(AlgID == 0x7005 ? 16 : AlgID == 0x7006 ? 24 : 32, 16);
}

// Shared by both classes' CreateByOID; T picks the engine. An OID ending in .22 gives i = 1, hence
// 0x7006 and 24-byte keys.
template <class T>
std::unique_ptr<TElBuiltInSymmetricCrypto> TElBuiltInAESSymmetricCrypto::MakeByOID(ByteSpan AlgOID, int32_t Mode) {
  int i = OidIndex(AlgOID);
  if (i < 0) RaiseUnsupportedOID(AlgOID);
  // These OIDs name AES in CBC mode, so a mode of 0 counts as unspecified and any other mode
  // contradicts the OID.
  if (Mode != 0 && Mode != SYM_MODE_CBC) Raise(cperr::InvalidCipherMode, "Invalid cipher mode of operation");
  auto e = std::make_unique<T>(0x7005 + i, SYM_MODE_CBC);
  e->FAlgOID = ToByteArray(AlgOID);
  return e;
}

std::unique_ptr<TElBuiltInSymmetricCrypto> TElBuiltInAESSymmetricCrypto::CreateByOID(ByteSpan AlgOID, int32_t Mode) {
  return MakeByOID<TElBuiltInAESSymmetricCrypto>(AlgOID, Mode);
}
// With no OID to tell the key size, the engine starts out as 0x7005, with 16-byte keys.
std::unique_ptr<TElBuiltInSymmetricCrypto> TElBuiltInAESSymmetricCrypto::CreateByMode(int32_t Mode) {
  return std::make_unique<TElBuiltInAESSymmetricCrypto>(0x7005, Mode);
}
std::unique_ptr<TElBuiltInSymmetricCrypto> TElBuiltInAESNISymmetricCrypto::CreateByOID(ByteSpan AlgOID, int32_t Mode) {
  return MakeByOID<TElBuiltInAESNISymmetricCrypto>(AlgOID, Mode);
}
std::unique_ptr<TElBuiltInSymmetricCrypto> TElBuiltInAESNISymmetricCrypto::CreateByMode(int32_t Mode) {
  return std::make_unique<TElBuiltInAESNISymmetricCrypto>(0x7005, Mode);
}

bool TElBuiltInAESSymmetricCrypto::IsAlgorithmSupported(int32_t AlgID) { return AlgID >= 0x7005 && AlgID <= 0x7007; }
bool TElBuiltInAESSymmetricCrypto::IsAlgorithmSupportedByOID(ByteSpan AlgOID) { return OidIndex(AlgOID) >= 0; }

void TElBuiltInAESSymmetricCrypto::GetDefaultKeyAndBlockSize(int32_t AlgID, int32_t& KeySize, int32_t& BlockSize) {
  if (IsAlgorithmSupported(AlgID)) {
    // For example, 0x7006 gives 16 + 8 * 1 = 24 bytes.
    KeySize = 16 + 8 * (AlgID - 0x7005);
    BlockSize = 16;
  } else {
    KeySize = BlockSize = 0;
  }
}

void TElBuiltInAESSymmetricCrypto::GetDefaultKeyAndBlockSizeByOID(ByteSpan AlgOID, int32_t& KeySize,
                                                                 int32_t& BlockSize) {
  int i = OidIndex(AlgOID);
  if (i >= 0) {
    KeySize = 16 + 8 * i;
    BlockSize = 16;
  } else {
    KeySize = BlockSize = 0;
  }
}

// A null Key counts as length 0 and is refused by the key-length test. A missing IV is accepted
// here, since not every mode uses one; the CBC overrides below check the vector themselves.
void TElBuiltInAESSymmetricCrypto::SetKey(TElCustomCryptoKey* Key) {
  size_t iv = Key ? Key->GetIV().size() : 0;
  size_t k = Key ? Key->GetValue().size() : 0;
  if ((iv != 0 && iv != 16) || (k != 16 && k != 24 && k != 32)) Raise(cperr::InvalidKeyMaterial, "Invalid key material");
  TElBuiltInSymmetricCrypto::SetKey(Key);
}

// Must pick by the same sizes as Rounds(), because the kernels receive a bare pointer and trust
// the round count for how far to read.
const uint32_t* TElBuiltInAESSymmetricCrypto::Schedule() const noexcept {
  return FKeySize == 16 ? FKey128.W : FKeySize == 24 ? FKey192.W : FKey256.W;
}

void TElBuiltInAESSymmetricCrypto::EncryptBlock16(uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3) {
  if (FKeySize == 16) AESEncrypt128(w0, w1, w2, w3, FKey128);
  else if (FKeySize == 24) AESEncrypt192(w0, w1, w2, w3, FKey192);
  else if (FKeySize == 32) AESEncrypt256(w0, w1, w2, w3, FKey256);
}

void TElBuiltInAESSymmetricCrypto::DecryptBlock16(uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3) {
  if (FKeySize == 16) AESDecrypt128(w0, w1, w2, w3, FKey128);
  else if (FKeySize == 24) AESDecrypt192(w0, w1, w2, w3, FKey192);
  else if (FKeySize == 32) AESDecrypt256(w0, w1, w2, w3, FKey256);
}

// Picks the schedule by the length of the key value, whereas the block calls pick it by FKeySize;
// the two must agree, or a schedule that was never filled would be used.
void TElBuiltInAESSymmetricCrypto::ExpandKeyForEncryption() {
  const SecureBytes& k = KeyValue();
  if (k.size() == 16) AESExpandKey128(k.data(), FKey128);
  else if (k.size() == 24) AESExpandKey192(k.data(), FKey192);
  else if (k.size() == 32) AESExpandKey256(k.data(), FKey256);
}

void TElBuiltInAESSymmetricCrypto::ExpandKeyForDecryption() {
  // Inversion works in place on a finished encryption schedule, so this has to run first.
  // Afterwards the object can't encrypt until the key is expanded again.
  ExpandKeyForEncryption();
  const SecureBytes& k = KeyValue();
  if (k.size() == 16) AESInvertKey128(FKey128);
  else if (k.size() == 24) AESInvertKey192(FKey192);
  else if (k.size() == 32) AESInvertKey256(FKey256);
}

// ---- processor-instruction engine ------------------------------------------------

void TElBuiltInAESNISymmetricCrypto::EncryptBlock16(uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3) {
  if (FKeySize == 16) AESNIEncrypt128(w0, w1, w2, w3, FKey128);
  else if (FKeySize == 24) AESNIEncrypt192(w0, w1, w2, w3, FKey192);
  else if (FKeySize == 32) AESNIEncrypt256(w0, w1, w2, w3, FKey256);
}

void TElBuiltInAESNISymmetricCrypto::DecryptBlock16(uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3) {
  if (FKeySize == 16) AESNIDecrypt128(w0, w1, w2, w3, FKey128);
  else if (FKeySize == 24) AESNIDecrypt192(w0, w1, w2, w3, FKey192);
  else if (FKeySize == 32) AESNIDecrypt256(w0, w1, w2, w3, FKey256);
}

void TElBuiltInAESNISymmetricCrypto::EncryptECB(const uint8_t* In, uint8_t* Out, size_t Count) {
  // Count is in bytes; a tail shorter than 16 bytes is left unprocessed.
  AESEncryptBlocks(Schedule(), Rounds(), In, Out, Count / 16);
}

void TElBuiltInAESNISymmetricCrypto::DecryptECB(const uint8_t* In, uint8_t* Out, size_t Count) {
  AESDecryptBlocks(Schedule(), Rounds(), In, Out, Count / 16);
}

void TElBuiltInAESNISymmetricCrypto::EncryptCBC(const uint8_t* In, uint8_t* Out, size_t Count) {
  // The kernel gets no length with the vector, so a short one would be read past its end.
  if (FVector.size() != 16) Raise(cperr::InvalidKeyMaterial, "Invalid key material");
  aesni_engine::CBCEncrypt(Schedule(), Rounds(), FVector.data(), In, Out, Count / 16);
}

bool TElBuiltInAESNISymmetricCrypto::CBCEncryptSHA1InPlace(uint8_t* IV, uint8_t* Data, size_t Runs,
                                                           uint32_t ShaState[5], const uint8_t* ShaData) {
  // False means that nothing was touched, and the caller has to encrypt and hash separately.
  // Chaining runs through the caller's IV, not FVector.
  if (FMode != SYM_MODE_CBC || !aesni_engine::CBCEncryptSHA1Usable()) return false;
  aesni_engine::CBCEncryptSHA1(Schedule(), Rounds(), IV, Data, Runs, ShaState, ShaData);
  return true;
}

bool TElBuiltInAESNISymmetricCrypto::CBCDecryptSHA1InPlace(uint8_t* IV, uint8_t* Data, size_t Units,
                                                           uint32_t ShaState[5], const uint8_t* ShaData, size_t Runs) {
  // Units and Runs are separate counts, as hashing may continue past the last deciphered unit.
  if (FMode != SYM_MODE_CBC || !aesni_engine::CBCEncryptSHA1Usable()) return false;
  aesni_engine::CBCDecryptSHA1(Schedule(), Rounds(), IV, Data, Units, ShaState, ShaData, Runs);
  return true;
}

void TElBuiltInAESNISymmetricCrypto::DecryptCBC(const uint8_t* In, uint8_t* Out, size_t Count) {
  if (FVector.size() != 16) Raise(cperr::InvalidKeyMaterial, "Invalid key material");
  // Up to 32 blocks are deciphered into buf before anything reaches Out, so In and Out may be the
  // same buffer. A Count of 1000 makes 62 blocks, done as 32 and then 30.
  uint8_t prev[16], buf[16 * 32];
  memcpy(prev, FVector.data(), 16);
  size_t blocks = Count / 16;
  while (blocks > 0) {
    size_t n = blocks < 32 ? blocks : 32;
    AESDecryptBlocks(Schedule(), Rounds(), In, buf, n);
    uint8_t last[16];
    // Saved before Out is written: in place, that write replaces the ciphertext block the next
    // batch chains from.
    memcpy(last, In + 16 * (n - 1), 16);
    // Whole 64-bit words: a byte loop here costs more than the cipher.
    for (size_t j = 0; j < n; ++j) {
      // Block 0 chains from the previous batch (or the vector), later ones from the ciphertext
      // still intact in In; block 2 takes In + 16.
      const uint8_t* chain = j == 0 ? prev : In + 16 * (j - 1);
      uint64_t b[2], c[2];
      memcpy(b, buf + 16 * j, 16);
      memcpy(c, chain, 16);
      b[0] ^= c[0];
      b[1] ^= c[1];
      memcpy(buf + 16 * j, b, 16);
    }
    memcpy(Out, buf, 16 * n);
    memcpy(prev, last, 16);
    In += 16 * n;
    Out += 16 * n;
    blocks -= n;
  }
  // Keeps the last ciphertext block, so a following call continues the same chain.
  memcpy(FVector.data(), prev, 16);
  // buf held plaintext.
  SecureZero(buf, sizeof buf);
}

void TElBuiltInAESNISymmetricCrypto::CTRBlocks(uint8_t* Counter, const uint8_t* In, uint8_t* Out, size_t Blocks) {
  // False makes the whole 128-bit counter carry, unlike the GCM path below.
  aesni_engine::CTR(Schedule(), Rounds(), Counter, false, In, Out, Blocks);
}

void TElBuiltInAESNISymmetricCrypto::GCMBlocks(bool Encrypting, const uint8_t* In, uint8_t* Out, size_t Blocks) {
  // With carry-less multiplication, one kernel enciphers and hashes in a single pass. Both paths
  // advance the same counter and hash state.
  if (FGCMClmul) {
    aesni_engine::GCM(Schedule(), Rounds(), FGCMCounter, FGCMAcc, FGCMHPow, Encrypting, In, Out, Blocks);
    return;
  }
  // Portable GHASH: runs of 64 blocks, hashing the ciphertext before
  // deciphering and after enciphering.
  while (Blocks > 0) {
    size_t n = Blocks < 64 ? Blocks : 64;
    // In place, the CTR call overwrites the ciphertext, so hashing it afterwards would take in
    // plaintext and give a wrong tag.
    if (!Encrypting) GHashBlocks(In, n);
    // True limits the increment to the last 32-bit word, as GCM defines it; the other 12 bytes
    // stay fixed.
    aesni_engine::CTR(Schedule(), Rounds(), FGCMCounter, true, In, Out, n);
    if (Encrypting) GHashBlocks(Out, n);
    In += 16 * n;
    Out += 16 * n;
    Blocks -= n;
  }
}

}  // namespace ovik
