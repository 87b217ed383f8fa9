/*
 * Runs the IDEA block cipher as a built-in engine and adds that engine to the extended factory's
 * list. A 16-byte key grows into 52 subkeys of 16 bits, kept as they are for encryption or
 * inverted and reversed for decryption. The block function is the same both ways, so the subkeys
 * alone decide the direction. SetKey checks key and IV lengths before the base class takes the
 * key, and one of the two expansion methods must fill the subkeys before Block runs.
 */
#include "crypto/front/idea_engine.h"

#include <cstring>
#include <string>

#include "asn1/oid_tables.h"
#include "rtl/bytes.h"

namespace ovik {

bool gIDEAEnabled = true;

namespace {

// Multiplication modulo 65537 with 0 standing for 65536.
inline uint16_t Mul(uint32_t a, uint32_t b) {
  if (a == 0) a = 65536;
  if (b == 0) b = 65536;
  // 65536 * 65536 is 2^32, one more than 32 bits can hold, so the product is formed in 64 bits:
  // Mul(0, 0) is 2^32 % 65537 = 1.
  uint32_t r = uint32_t((uint64_t(a) * b) % 65537);
  return uint16_t(r == 65536 ? 0 : r);
}

uint16_t MulInv(uint16_t x) {
  if (x <= 1) return x;  // 0 (65536 = -1) and 1 are their own inverses
  uint64_t r = 1, b = x, e = 65535;  // x^(p-2) mod p
  while (e) {
    if (e & 1) r = r * b % 65537;
    b = b * b % 65537;
    e >>= 1;
  }
  return uint16_t(r);
}

[[noreturn]] void Fail(const std::string& m) { throw builtin_sym::EElSymmetricCryptoError(0, m); }

}  // namespace

void IDEAExpandKey(const uint8_t Key[16], uint16_t SubKeys[52]) {
  uint64_t hi = LoadBE64(Key), lo = LoadBE64(Key + 8);
  int n = 0;
  while (n < 52) {
    for (int i = 0; i < 8 && n < 52; ++i, ++n) {
      uint64_t half = i < 4 ? hi : lo;
      SubKeys[n] = uint16_t(half >> (48 - 16 * (i & 3)));
    }
    // Rotates the 128-bit key left by 25 bits after each group of eight subkeys. Both new halves
    // need both old ones, so neither is overwritten before the two are computed.
    uint64_t nh = (hi << 25) | (lo >> 39), nl = (lo << 25) | (hi >> 39);
    hi = nh;
    lo = nl;
  }
}

// Reads Enc forwards and fills Dec from its end. Multiplied subkeys are inverted modulo 65537,
// added ones negated modulo 65536, and the pair used inside a round keeps its values and order.
void IDEAInvertKey(const uint16_t Enc[52], uint16_t Dec[52]) {
  const uint16_t* ek = Enc;
  uint16_t* p = Dec + 52;
  uint16_t t1 = MulInv(*ek++), t2 = uint16_t(-*ek++), t3 = uint16_t(-*ek++);
  *--p = MulInv(*ek++);
  *--p = t3;
  *--p = t2;
  *--p = t1;
  for (int i = 0; i < 7; ++i) {
    t1 = *ek++;
    *--p = *ek++;
    *--p = t1;
    // The inner rounds exchange the two middle words, so the two negated subkeys trade places
    // here: Dec[43] is -Enc[8] and Dec[44] is -Enc[7]. The first and last groups stay unexchanged.
    t1 = MulInv(*ek++);
    t2 = uint16_t(-*ek++);
    t3 = uint16_t(-*ek++);
    *--p = MulInv(*ek++);
    *--p = t2;
    *--p = t3;
    *--p = t1;
  }
  t1 = *ek++;
  *--p = *ek++;
  *--p = t1;
  t1 = MulInv(*ek++);
  t2 = uint16_t(-*ek++);
  t3 = uint16_t(-*ek++);
  *--p = MulInv(*ek++);
  *--p = t3;
  *--p = t2;
  *--p = t1;
}

// In and Out may be the same buffer, as in Block, because the whole input is loaded before
// anything is stored.
void IDEACrypt(const uint16_t SubKeys[52], const uint8_t In[8], uint8_t Out[8]) {
  uint16_t x1 = LoadBE16(In), x2 = LoadBE16(In + 2), x3 = LoadBE16(In + 4), x4 = LoadBE16(In + 6);
  const uint16_t* k = SubKeys;
  for (int r = 0; r < 8; ++r) {
    x1 = Mul(x1, *k++);
    x2 = uint16_t(x2 + *k++);
    x3 = uint16_t(x3 + *k++);
    x4 = Mul(x4, *k++);
    uint16_t s3 = x3;
    x3 = Mul(uint16_t(x3 ^ x1), *k++);
    uint16_t s2 = x2;
    x2 = Mul(uint16_t(uint16_t(x2 ^ x4) + x3), *k++);
    x3 = uint16_t(x3 + x2);
    x1 ^= x2;
    x4 ^= x3;
    x2 ^= s3;
    x3 ^= s2;
  }
  // Each round leaves the middle words exchanged; taking x3 for y2 and x2 for y3 undoes that after
  // the eighth. Here k points at subkey 48.
  uint16_t y1 = Mul(x1, k[0]), y2 = uint16_t(x3 + k[1]), y3 = uint16_t(x2 + k[2]), y4 = Mul(x4, k[3]);
  StoreBE16(Out, y1);
  StoreBE16(Out + 2, y2);
  StoreBE16(Out + 4, y3);
  StoreBE16(Out + 6, y4);
}

TElBuiltInIDEASymmetricCrypto::TElBuiltInIDEASymmetricCrypto(int32_t AlgID, int32_t Mode)
    : TElBuiltInSymmetricCrypto(Mode, false) {
  if (AlgID != 0x7014) Fail("Unsupported algorithm (" + std::to_string(AlgID) + ")");
  SetSizes(16, 8);
}

TElBuiltInIDEASymmetricCrypto::~TElBuiltInIDEASymmetricCrypto() { SecureZero(FSubKeys, sizeof FSubKeys); }

std::unique_ptr<TElBuiltInSymmetricCrypto> TElBuiltInIDEASymmetricCrypto::CreateByOID(ByteSpan AlgOID, int32_t) {
  Fail("Unsupported algorithm (" + OIDToStr(AlgOID) + ")");
}
std::unique_ptr<TElBuiltInSymmetricCrypto> TElBuiltInIDEASymmetricCrypto::CreateByMode(int32_t Mode) {
  return std::make_unique<TElBuiltInIDEASymmetricCrypto>(0x7014, Mode);
}
bool TElBuiltInIDEASymmetricCrypto::IsAlgorithmSupported(int32_t AlgID) { return AlgID == 0x7014; }
bool TElBuiltInIDEASymmetricCrypto::IsAlgorithmSupportedWithMAC(int32_t AlgID, int32_t) { return AlgID == 0x7014; }
bool TElBuiltInIDEASymmetricCrypto::IsAlgorithmSupportedByOID(ByteSpan) { return false; }
void TElBuiltInIDEASymmetricCrypto::GetDefaultKeyAndBlockSize(int32_t, int32_t& K, int32_t& B) {
  K = 16;
  B = 8;
}
void TElBuiltInIDEASymmetricCrypto::GetDefaultKeyAndBlockSizeByOID(ByteSpan, int32_t& K, int32_t& B) {
  K = 16;
  B = 8;
}

void TElBuiltInIDEASymmetricCrypto::SetKey(TElCustomCryptoKey* Key) {
  ByteArray iv = Key ? Key->GetIV() : ByteArray();
  // An IV may be absent, but one that is present must be 8 bytes. A null Key gives an empty iv and
  // is refused by the next check.
  if (!iv.empty() && iv.size() != 8) Fail("Invalid key material");
  if (!Key || Key->GetValue().size() != 16) Fail("Invalid key material");
  TElBuiltInSymmetricCrypto::SetKey(Key);
}

void TElBuiltInIDEASymmetricCrypto::ExpandKeyForEncryption() { IDEAExpandKey(KeyValue().data(), FSubKeys); }

void TElBuiltInIDEASymmetricCrypto::ExpandKeyForDecryption() {
  uint16_t enc[52];
  IDEAExpandKey(KeyValue().data(), enc);
  IDEAInvertKey(enc, FSubKeys);
  // The first eight of these subkeys are the key itself, so the stack copy is wiped.
  SecureZero(enc, sizeof enc);
}

void TElBuiltInIDEASymmetricCrypto::Block(uint32_t& w0, uint32_t& w1) const {
  uint8_t b[8];
  // The words are laid out little-endian, while IDEACrypt reads big-endian pairs: w0 = 0x04030201
  // gives the bytes 01 02 03 04 and x1 = 0x0102.
  StoreLE32(b, w0);
  StoreLE32(b + 4, w1);
  IDEACrypt(FSubKeys, b, b);
  w0 = LoadLE32(b);
  w1 = LoadLE32(b + 4);
}

TElBuiltInExtendedSymmetricCryptoFactory::TElBuiltInExtendedSymmetricCryptoFactory(uint8_t AESChoice)
    : TElBuiltInSymmetricCryptoFactory(AESChoice) {
  // The base constructor registered the base classes only (no virtual call
  // reaches this class while the base is being built).
  if (gIDEAEnabled) RegisterClass(SymmetricCryptoClassOf<TElBuiltInIDEASymmetricCrypto>());
}

void TElBuiltInExtendedSymmetricCryptoFactory::RegisterDefaultClasses() {
  TElBuiltInSymmetricCryptoFactory::RegisterDefaultClasses();
  if (gIDEAEnabled) RegisterClass(SymmetricCryptoClassOf<TElBuiltInIDEASymmetricCrypto>());
}

}  // namespace ovik
