/*
 * Holds symmetric key material and builds the cipher engines that use it. A key gets its value by
 * random generation, by import of a checksummed binary blob or by cloning, and export writes the
 * same blob layout that import reads. The factory fills an ordered list of engine classes once, in
 * its constructor, and lookups walk that list and take the first class that accepts the algorithm.
 * MakeKeyedAESEngine joins the two halves: it picks an AES engine, attaches a key and initialises
 * it for one direction.
 */
#include "crypto/engines/sym_key.h"

#include <cstring>

#include "asn1/oid_tables.h"
#include "crypto/cipher/aes.h"
#include "crypto/engines/aes_engine.h"
#include "crypto/engines/chacha_engine.h"
#include "crypto/engines/legacy_engines.h"
#include "crypto/hash/sha2.h"
#include "crypto/provider/builtin_hash.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "crypto/random/random.h"

namespace ovik {

using namespace engine_internal;

namespace {
// Length limits in bytes that ImportPublic applies to a blob: an inclusive key range and one exact
// IV length.
struct KeyRule {
  int32_t Alg, MinKey, MaxKey, IV;  // IV -1: any length
};
KeyRule RuleFor(int32_t alg) {
  static const KeyRule rules[] = {
      {0x7001, 1, 32, -1}, {0x7002, 8, 8, 8},    {0x7003, 24, 24, 8}, {0x7004, 1, 16, 8},
      {0x7005, 16, 16, 16}, {0x7006, 24, 24, 16}, {0x7007, 32, 32, 16}, {0x7010, 4, 56, 8},
      {0x7011, 16, 32, 16}, {0x7012, 16, 32, 16}, {0x7015, 16, 32, 16}, {0x7013, 16, 16, 8},
      {0x7014, 16, 16, 8},  {0x7022, 1, 256, -1},
  };
  for (const KeyRule& r : rules)
    if (r.Alg == alg) return r;
  // An algorithm outside the table is not refused: it gets a key range of 1 to 56 bytes and any IV
  // length.
  return {alg, 1, 56, -1};
}

[[noreturn]] void BadKey() { Raise(cperr::InvalidKeyMaterial, "Invalid key material"); }
}  // namespace

std::unique_ptr<TElBuiltInSymmetricCryptoKey> TElBuiltInSymmetricCryptoKey::CreateForAlgorithm(
    TElCustomCryptoProvider* Provider, int32_t AlgID) {
  auto k = std::make_unique<TElBuiltInSymmetricCryptoKey>(Provider);
  k->FAlgorithm = AlgID;
  return k;
}

// Only the algorithm and, when the parameters parse, the IV are set. The bit count from the
// parameters is dropped and the key value stays empty until it is set, generated or imported.
std::unique_ptr<TElBuiltInSymmetricCryptoKey> TElBuiltInSymmetricCryptoKey::CreateByOID(
    TElCustomCryptoProvider* Provider, ByteSpan AlgOID, ByteSpan AlgParams) {
  auto k = std::make_unique<TElBuiltInSymmetricCryptoKey>(Provider);
  EnsureOIDAlgorithmList();
  k->FAlgorithm = GetAlgorithmByOID(AlgOID);
  int32_t bits = 0;
  ByteArray iv;
  if (ParseSymmetricAlgorithmParams(AlgOID, AlgParams, bits, iv)) k->FIV = iv;
  return k;
}

void TElBuiltInSymmetricCryptoKey::Reset() {
  TElBuiltInCryptoKey::Reset();
  FMode = 0;
  FIV.clear();
  FValue.clear();
}

// Bits must be a whole number of bytes: 128 gives 16 bytes, 100 raises, and 0 leaves an empty key.
// The length is not checked against the algorithm.
void TElBuiltInSymmetricCryptoKey::Generate(int32_t Bits, TElParams, const TSBKeyGenerationCallback&) {
  if (Bits < 0 || Bits % 8 != 0) Raise(cperr::InvalidInputBlockSize, "Invalid input block size");
  SecureBytes v(size_t(Bits / 8));
  if (!v.empty()) ovik::RandomGenerate(v.data(), v.size());
  // Swapping only after the random fill keeps the old key if an exception is thrown earlier; the
  // old bytes leave with the local buffer.
  FValue.swap(v);
}

void TElBuiltInSymmetricCryptoKey::GenerateIV(int32_t Bits) {
  if (Bits < 0 || Bits % 8 != 0) Raise(cperr::InvalidInputBlockSize, "Invalid input block size");
  ByteArray v(size_t(Bits / 8));
  if (!v.empty()) ovik::RandomGenerate(v.data(), v.size());
  FIV.swap(v);
}

// Blob layout, lengths big-endian: algorithm (2), key length (2), key, IV length (2), IV, SHA-256
// (32). The fixed parts add up to 38 bytes. A 16-byte key with a 16-byte IV therefore needs 16 +
// 16 + 38 = 70 bytes; bytes past that are ignored.
void TElBuiltInSymmetricCryptoKey::ImportPublic(const void* Buffer, int32_t Size, TElParams) {
  const auto* p = static_cast<const uint8_t*>(Buffer);
  if (!p || Size < 38) BadKey();
  int32_t a = LoadBE16(p);
  int32_t k = LoadBE16(p + 2);
  // Must come before the IV length is read, since that field sits behind the key at offset 4 + k.
  // For k = 16 it is at offset 20.
  if (Size < k + 38) BadKey();
  KeyRule rule = RuleFor(a);
  // FNoLengthChecks lifts only this key range; the IV rule below still applies.
  if (!FNoLengthChecks && (k < rule.MinKey || k > rule.MaxKey)) BadKey();
  int32_t v = LoadBE16(p + 4 + k);
  // An absent IV (v = 0) passes for every algorithm. The second test bounds the hash input and the
  // digest that follows it.
  if ((rule.IV >= 0 && v != 0 && v != rule.IV) || Size < k + v + 38) BadKey();
  TSHA256Context ctx;
  SHA256Initialize(ctx);
  // The digest covers everything before it, header fields included, so a changed algorithm or
  // length is caught as well as changed key bytes.
  SHA256Update(ctx, p, uint32_t(6 + k + v));
  TMessageDigest256 d = SHA256Finalize(ctx);
  SecureZero(&ctx, sizeof ctx);
  if (!ConstantTimeEqual(d.data(), p + 6 + k + v, 32)) BadKey();
  // Fields are assigned only after all checks pass, so a rejected blob leaves the key as it was.
  FAlgorithm = a;
  FValue.assign(p + 4, p + 4 + k);
  FIV.assign(p + 6 + k, p + 6 + k + v);
}

void TElBuiltInSymmetricCryptoKey::ExportPublic(void* Buffer, int32_t& Size, TElParams) {
  // Both lengths are stored in 16 bits, so anything above 65535 cannot be represented.
  if (FValue.size() > 0xFFFF || FIV.size() > 0xFFFF) BadKey();
  int32_t n = int32_t(FValue.size() + FIV.size() + 38);
  if (Size < n) {
    // Size query: a zero Size, or a null Buffer with Size below the need, returns the required
    // length without writing. A real buffer that is too short raises instead.
    if (Size == 0 || !Buffer) {
      Size = n;
      return;
    }
    Raise(cperr::BufferTooSmall, "Buffer too small");
  }
  auto* out = static_cast<uint8_t*>(Buffer);
  size_t K = FValue.size(), V = FIV.size();
  StoreBE16(out, uint16_t(FAlgorithm));
  StoreBE16(out + 2, uint16_t(K));
  if (K) memcpy(out + 4, FValue.data(), K);
  StoreBE16(out + 4 + K, uint16_t(V));
  if (V) memcpy(out + 6 + K, FIV.data(), V);
  TSHA256Context ctx;
  SHA256Initialize(ctx);
  SHA256Update(ctx, out, uint32_t(6 + K + V));
  TMessageDigest256 d = SHA256Finalize(ctx);
  // The hash context has absorbed key bytes, so it is wiped before leaving.
  SecureZero(&ctx, sizeof ctx);
  memcpy(out + 6 + K + V, d.data(), 32);
  Size = n;
}

// The caller owns the returned key. Value and IV are copied, so later changes to either key do not
// reach the other.
TElCustomCryptoKey* TElBuiltInSymmetricCryptoKey::Clone(TElParams) {
  if (!IsBuiltInCryptoProvider(GetCryptoProvider()))
    RaiseProvider(cperr::UnsupportedCryptoProvider, "Unsupported crypto provider");
  auto k = CreateForAlgorithm(GetCryptoProvider(), FAlgorithm);
  k->FMode = FMode;
  k->FIV = FIV;
  k->FValue = FValue;
  return k.release();
}

ByteArray TElBuiltInSymmetricCryptoKey::GetKeyProp(ByteSpan PropID, ByteSpan Default) {
  if (ToByteArray(PropID) == SB_KEYPROP_NOLENGTHCHECKS()) return GetBufferFromBool(FNoLengthChecks);
  return TElBuiltInCryptoKey::GetKeyProp(PropID, Default);
}

void TElBuiltInSymmetricCryptoKey::SetKeyProp(ByteSpan PropID, ByteSpan Value) {
  // Affects later ImportPublic calls; a value already held is not rechecked.
  if (ToByteArray(PropID) == SB_KEYPROP_NOLENGTHCHECKS()) FNoLengthChecks = GetBoolFromBuffer(Value, false);
  else TElBuiltInCryptoKey::SetKeyProp(PropID, Value);
}

// Algorithm, value and IV must all match; the mode is not compared. Sizes are compared first
// because the constant-time comparison runs over v.size() bytes of both buffers.
bool TElBuiltInSymmetricCryptoKey::Equals(TElCustomCryptoKey* Key, bool, TElParams) {
  if (!Key || Key->GetAlgorithm() != FAlgorithm) return false;
  SecureBytes v = Key->GetValue();
  ByteArray iv = Key->GetIV();
  return v.size() == FValue.size() && ConstantTimeEqual(v.data(), FValue.data(), v.size()) && iv == FIV;
}

// ---- factory ------------------------------------------------------------------

TElKeyedAESEngine MakeKeyedAESEngine(ByteSpan Key, uint8_t Mode, bool Encrypting) {
  TElKeyedAESEngine r;
  // Other key lengths return a result with no Engine, so callers must test it before use.
  if (Key.size() != 16 && Key.size() != 24 && Key.size() != 32) return r;
  TElBuiltInSymmetricCryptoFactory factory;
  // Maps key length to algorithm: 16 bytes give 0x7005, 24 give 0x7006 and 32 give 0x7007.
  r.Engine = factory.CreateInstance(int32_t(0x7005 + (Key.size() - 16) / 8), Mode);
  if (!r.Engine) return r;
  r.Key = std::make_unique<TElBuiltInSymmetricCryptoKey>(nullptr);
  r.Key->SetValue(Key);
  // CBCCryptInPlace takes its chaining value from the caller on each call, so this IV does not
  // enter those calls.
  if (Mode == SYM_MODE_CBC) r.Key->SetIV(ByteArray(16, 0));
  // The engine keeps a plain pointer to its key, which is why the key is returned beside it and
  // must live as long. Key and padding are set before initialisation, which reads the key value.
  r.Engine->SetKey(r.Key.get());
  r.Engine->SetPadding(SYM_PADDING_NONE);
  if (Encrypting) r.Engine->InitializeEncryption();
  else r.Engine->InitializeDecryption();
  return r;
}

TElBuiltInSymmetricCryptoFactory::TElBuiltInSymmetricCryptoFactory(uint8_t AESChoice) : FAESChoice(AESChoice) {
  RegisterDefaultClasses();
}

// FAESChoice 0 picks the AES class by processor, 1 insists on AES-NI and throws without it, 2
// forces the other AES class, and any other value registers neither.
void TElBuiltInSymmetricCryptoFactory::RegisterDefaultClasses() {
  bool aesni = AESNISupported();
  switch (FAESChoice) {
    case 0:
      RegisterClass(aesni ? SymmetricCryptoClassOf<TElBuiltInAESNISymmetricCrypto>()
                          : SymmetricCryptoClassOf<TElBuiltInAESSymmetricCrypto>());
      break;
    case 1:
      if (!aesni) throw ERozozuRazivuzeError("AES-NI is not supported");
      RegisterClass(SymmetricCryptoClassOf<TElBuiltInAESNISymmetricCrypto>());
      break;
    case 2: RegisterClass(SymmetricCryptoClassOf<TElBuiltInAESSymmetricCrypto>()); break;
    default: break;
  }
  // Blowfish, Twofish, CAST-128, SEED, Rabbit, Serpent and GOST 28147-89
  // engines are not built; the remaining order is kept.
  RegisterClass(SymmetricCryptoClassOf<TElBuiltInIdentitySymmetricCrypto>());
  RegisterClass(SymmetricCryptoClassOf<TElBuiltInRC2SymmetricCrypto>());
  RegisterClass(SymmetricCryptoClassOf<TElBuiltInRC4SymmetricCrypto>());
  RegisterClass(SymmetricCryptoClassOf<TElBuiltInDESSymmetricCrypto>());
  RegisterClass(SymmetricCryptoClassOf<TElBuiltIn3DESSymmetricCrypto>());
  RegisterClass(SymmetricCryptoClassOf<TElBuiltInCamelliaSymmetricCrypto>());
  RegisterClass(SymmetricCryptoClassOf<TElBuiltInChaCha20SymmetricCrypto>());
  RegisterClass(SymmetricCryptoClassOf<TElBuiltInAEADChaCha20Poly1305SymmetricCrypto>());
}

std::unique_ptr<TElBuiltInSymmetricCrypto> TElBuiltInSymmetricCryptoFactory::CreateInstance(int32_t AlgID,
                                                                                          int32_t Mode) {
  // Registration order is precedence: the first class that accepts AlgID creates the engine. Null
  // means no class did.
  for (const auto* c : FClasses)
    if (c->IsAlgorithmSupported(AlgID)) return c->Create(AlgID, Mode);
  return nullptr;
}

// MACAlgID only helps select the class; it is not passed on to the new engine.
std::unique_ptr<TElBuiltInSymmetricCrypto> TElBuiltInSymmetricCryptoFactory::CreateInstanceWithMAC(
    int32_t AlgID, int32_t MACAlgID, int32_t Mode) {
  for (const auto* c : FClasses)
    if (c->IsAlgorithmSupportedWithMAC(AlgID, MACAlgID)) return c->Create(AlgID, Mode);
  return nullptr;
}

std::unique_ptr<TElBuiltInSymmetricCrypto> TElBuiltInSymmetricCryptoFactory::CreateInstanceByOID(ByteSpan AlgOID,
                                                                                               int32_t Mode) {
  for (const auto* c : FClasses)
    if (c->IsAlgorithmSupportedByOID(AlgOID)) return c->CreateByOID(AlgOID, Mode);
  return nullptr;
}

bool TElBuiltInSymmetricCryptoFactory::IsAlgorithmSupported(int32_t AlgID) const {
  for (const auto* c : FClasses)
    if (c->IsAlgorithmSupported(AlgID)) return true;
  return false;
}

// On false, KeySize and BlockSize are left as the caller set them.
bool TElBuiltInSymmetricCryptoFactory::GetDefaultKeyAndBlockSize(int32_t AlgID, int32_t& KeySize,
                                                                 int32_t& BlockSize) const {
  for (const auto* c : FClasses)
    if (c->IsAlgorithmSupported(AlgID)) {
      c->GetDefaultKeyAndBlockSize(AlgID, KeySize, BlockSize);
      return true;
    }
  return false;
}

}  // namespace ovik
