/*
 * Computes digests and MACs through one class that switches on a numeric algorithm id, and
 * supplies the MAC key object and CRC helpers it uses. The constructor calls Start, which takes
 * the key, sets up the context and, for HMAC, feeds the inner pad. Update hands data to
 * FeedUnderlying; Finish collects it from FinishUnderlying and runs the outer HMAC pass.
 * OutputBytes, InitUnderlying, FeedUnderlying and FinishUnderlying must agree on what an id means,
 * so a new algorithm has to be considered in all four. The key object is borrowed and must outlive
 * the hash object, since Finish and Clone can still use it.
 */
#include "crypto/provider/builtin_hash.h"

#include <atomic>
#include <cstring>

#include "asn1/oid_tables.h"
#include "crypto/cipher/chacha20.h"
#include "crypto/cipher/cipher_errors.h"
#include "crypto/hash/crc.h"
#include "crypto/hash/gost94.h"
#include "crypto/hash/umac.h"
#include "crypto/provider/crypto_provider.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "crypto/random/random.h"
#include "rtl/streams.h"

namespace ovik {

namespace {
// Null until a test is installed; IsBuiltInCryptoProvider then falls back to its own class check.
std::atomic<TSBBuiltInProviderTest> gBuiltInTest{nullptr};

// The message shows the id in decimal, so 0x7100 reads as 28928.
[[noreturn]] void UnsupportedId(int32_t id) {
  throw EElHashFunctionUnsupportedError(cperr::UnsupportedAlgorithm, "Unsupported algorithm (" + std::to_string(id) + ")");
}

// Output length in bytes; 0 for an unsupported id (the pass-through id is
// handled by the callers).
int32_t OutputBytes(int32_t id) {
  // A non-zero entry is what makes an id supported, and the BLAKE2 and UMAC set-up take their
  // output length from here. Id 0x710B is MD5 followed by SHA-1, hence 16 + 20 = 36.
  switch (id) {
    case 0x7101: case 0x7109: case 0x7301: case 0x7307: return 20;
    case 0x7102: case 0x7103: case 0x7306: return 16;
    case 0x7104: case 0x710C: case 0x7112: case 0x711B: case 0x711D: case 0x7303: case 0x7318: return 32;
    case 0x7105: case 0x7110: case 0x7304: case 0x7319: return 48;
    case 0x7106: case 0x710D: case 0x7111: case 0x711C: case 0x711E: case 0x7305: case 0x731A: return 64;
    case 0x7107: case 0x710F: case 0x7302: case 0x7317: return 28;
    case 0x710A: case 0x711F: return 4;
    case 0x710B: return 36;
    case 0x7113: return 16; case 0x7114: return 20; case 0x7115: return 28; case 0x7116: return 32;
    case 0x7117: return 20; case 0x7118: return 32; case 0x7119: return 48; case 0x711A: return 64;
    case 0x7310: return 4; case 0x7311: return 8; case 0x7312: return 12; case 0x7313: return 16;
    case 0x7314: return 8;
    case 0x7316: return 16;
    case 0x731B: return 16; case 0x731C: return 20; case 0x731D: return 28; case 0x731E: return 32;
    case 0x731F: return 20; case 0x7320: return 32; case 0x7321: return 48; case 0x7322: return 64;
    default: return 0;
  }
}

// Covers the plain SHA-2 ids and the HMAC ids built on them, so both follow the same fast or
// portable choice.
bool IsSHA2Id(int32_t id) { return (id >= 0x7104 && id <= 0x7107) || (id >= 0x7302 && id <= 0x7305); }
bool IsHMACId(int32_t id) { return (id >= 0x7301 && id <= 0x7307) || (id >= 0x7317 && id <= 0x731A); }
bool IsKeyedBlake(int32_t id) { return id >= 0x731B && id <= 0x7322; }
bool IsUMAC(int32_t id) { return id >= 0x7310 && id <= 0x7313; }
// Ids for which Start demands a MAC key and copies its value. UMAC is absent because Start checks
// its key in a separate step.
bool IsMACFlagged(int32_t id) { return IsHMACId(id) || IsKeyedBlake(id) || id == 0x7314 || id == 0x7316; }

// Digest id under an HMAC id, 0 when there is none to shorten a key with.
int32_t UnderlyingDigest(int32_t id) {
  switch (id) {
    case 0x7301: return 0x7101; case 0x7302: return 0x7107; case 0x7303: return 0x7104;
    case 0x7304: return 0x7105; case 0x7305: return 0x7106; case 0x7306: return 0x7102;
    case 0x7307: return 0x7109; case 0x7317: return 0x710F; case 0x7318: return 0x7112;
    case 0x7319: return 0x7110; case 0x731A: return 0x7111;
    default: return 0;
  }
}

// The size handed to SHA3Initialize, which is not always the output length: SHAKE id 0x711D gives
// 16 here, yet produces 32 bytes by default. A non-zero result also serves as the SHA-3 family
// test in the init, feed and finish switches.
int32_t SHA3SizeOf(int32_t id) {
  switch (id) {
    case 0x710F: case 0x7317: return 28;
    case 0x7112: case 0x7318: return 32;
    case 0x7110: case 0x7319: return 48;
    case 0x7111: case 0x731A: return 64;
    case 0x711B: case 0x711D: return 16;
    case 0x711C: case 0x711E: return 32;
    default: return 0;
  }
}
}  // namespace

void SetBuiltInProviderTest(TSBBuiltInProviderTest Test) noexcept { gBuiltInTest.store(Test); }

bool IsBuiltInCryptoProvider(const TElCustomCryptoProvider* Provider) {
  if (!Provider) return false;
  // An installed test decides alone. The casts below are only the fallback, and they turn down
  // external providers even when these also pass as the software class.
  if (auto t = gBuiltInTest.load()) return t(Provider);
  return dynamic_cast<const TElVividoriCryptoProvider*>(Provider) != nullptr &&
         dynamic_cast<const TElExternalCryptoProvider*>(Provider) == nullptr;
}

// ---- MAC key ----------------------------------------------------------------

void TElBuiltInMACKey::Reset() {
  TElBuiltInCryptoKey::Reset();
  FValue.clear();
}

void TElBuiltInMACKey::Generate(int32_t Bits, TElParams, const TSBKeyGenerationCallback&) {
  // Bits are rounded up to whole bytes, so 12 bits give 2 bytes; zero or a negative count leaves
  // an empty key. The new value is built aside and swapped in, so a failing generator leaves the
  // old key in place.
  SecureBytes v(size_t(Bits > 0 ? (Bits + 7) / 8 : 0));
  if (!v.empty()) ovik::RandomGenerate(v.data(), v.size());
  FValue.swap(v);
}

void TElBuiltInMACKey::ImportSecret(const void* Buffer, int32_t Size, TElParams) {
  const auto* p = static_cast<const uint8_t*>(Buffer);
  // A null buffer or a size of zero or less empties the key and raises no error.
  if (Size > 0 && p) FValue.assign(p, p + Size);
  else FValue.clear();
}

void TElBuiltInMACKey::ExportSecret(void* Buffer, int32_t& Size, TElParams) {
  // A null buffer or a zero Size is a size query: Size receives the needed length and nothing is
  // copied. Otherwise Size is the capacity on entry and the number of bytes written on return.
  if (!Buffer || Size == 0) {
    Size = int32_t(FValue.size());
    return;
  }
  if (size_t(Size) < FValue.size())
    throw EElBuiltInCryptoProviderError(cperr::BufferTooSmall, "Buffer too small");
  if (!FValue.empty()) memcpy(Buffer, FValue.data(), FValue.size());
  Size = int32_t(FValue.size());
}

TElCustomCryptoKey* TElBuiltInMACKey::Clone(TElParams) {
  // The copy is created under the same provider, so a key that belongs to any other kind of
  // provider is refused. The caller receives a raw pointer and owns the new key.
  if (!IsBuiltInCryptoProvider(GetCryptoProvider()))
    throw EElBuiltInCryptoProviderError(cperr::UnsupportedCryptoProvider, "Unsupported crypto provider");
  auto* k = new TElBuiltInMACKey(GetCryptoProvider());
  k->FValue = FValue;
  k->FIV = FIV;
  return k;
}

bool TElBuiltInMACKey::Equals(TElCustomCryptoKey* Key, bool, TElParams) {
  if (!Key || Key->GetAlgorithm() != GetAlgorithm()) return false;
  // Lengths are compared first because the constant-time comparison takes a single length for both
  // buffers. The IV counts too: equal secrets with different IVs are different keys.
  SecureBytes v = Key->GetValue();
  ByteArray iv = Key->GetIV();
  return v.size() == FValue.size() && ConstantTimeEqual(v.data(), FValue.data(), v.size()) && iv == FIV;
}

// ---- CRC ---------------------------------------------------------------------

bool TElBuiltInCRCFunction::IsAccelerationAvailable() noexcept {
  // The function is noexcept, so an exception leaving the probe would end the program. A failed
  // probe counts as no acceleration.
  try {
    return SSE42Supported();
  } catch (...) {
    return false;
  }
}

uint32_t TElBuiltInCRCFunction::UpdateCRC32(const void* Data, int32_t Count, uint32_t CRC) noexcept {
  return CRC32Update(Data, Count, CRC);
}

uint32_t TElBuiltInCRCFunction::UpdateCRC32C(const void* Data, int32_t Count, uint32_t CRC) noexcept {
  // Goes straight to the fast form without testing the processor, so the caller must have checked
  // IsAccelerationAvailable, as FeedUnderlying does through FCRCFast.
  if (!Data || Count <= 0) return CRC;
  return CRC32CUpdateFast(Data, Count, CRC);
}

// ---- hash function -------------------------------------------------------------

bool TElBuiltInHashFunction::IsAlgorithmSupported(int32_t Algorithm) noexcept {
  return Algorithm == 0x71FE || OutputBytes(Algorithm) > 0;
}

int32_t TElBuiltInHashFunction::GetDigestSizeBits(int32_t Algorithm) {
  // A fixed figure for the pass-through id; Finish returns whatever was fed, so the real length
  // can differ.
  if (Algorithm == 0x71FE) return 81920;
  int32_t n = OutputBytes(Algorithm);
  if (n == 0) UnsupportedId(Algorithm);
  return n * 8;
}

int32_t TElBuiltInHashFunction::GetDigestSizeBitsByOID(ByteSpan OID) {
  int32_t id = GetHashAlgorithmByOID(OID);
  // Tested here first so that the error names the OID; GetDigestSizeBits would report only the
  // numeric id.
  if (!IsAlgorithmSupported(id))
    throw EElHashFunctionUnsupportedError(cperr::UnsupportedAlgorithm, "Unsupported algorithm (" + OIDToStr(OID) + ")");
  return GetDigestSizeBits(id);
}

TElBuiltInHashFunction::TElBuiltInHashFunction(int32_t Algorithm, uint8_t Mode, TElParams, TElCustomCryptoKey* Key)
    : FAlgorithm(Algorithm), FKey(Key), FMode(Mode) {
  // Rejecting unknown ids here lets the later switches go without an error branch for them.
  if (!IsAlgorithmSupported(Algorithm)) UnsupportedId(Algorithm);
  Start();
}

std::unique_ptr<TElBuiltInHashFunction> TElBuiltInHashFunction::CreateByOID(ByteSpan OID, uint8_t Mode,
                                                                            TElParams Params,
                                                                            TElCustomCryptoKey* Key) {
  return std::make_unique<TElBuiltInHashFunction>(GetHashAlgorithmByOID(OID), Mode, Params, Key);
}

TElBuiltInHashFunction::~TElBuiltInHashFunction() {
  // In an HMAC run these contexts hold state derived from the key, so they are wiped before the
  // memory is released.
  SecureZero(&FSHA1, sizeof FSHA1);
  SecureZero(&FSHA256, sizeof FSHA256);
  SecureZero(&FSHA512, sizeof FSHA512);
  SecureZero(&FMD5, sizeof FMD5);
  SecureZero(&FBlake2S, sizeof FBlake2S);
  SecureZero(&FBlake2B, sizeof FBlake2B);
  SecureZero(&FRIPEMD160, sizeof FRIPEMD160);
  // For HMAC-SHA3 the state after the inner pad is as good as the key.
  SecureZero(FSHA3.A, sizeof FSHA3.A);
  // Buffer is a container, so its contents are wiped through its data pointer; zeroing the whole
  // SHA-3 context would overwrite the container's own bookkeeping.
  if (!FSHA3.Buffer.empty()) SecureZero(FSHA3.Buffer.data(), FSHA3.Buffer.size());
}

// Mode 2 wins over the processor test, and mode 1 turns a missing vector form into an exception.
// The result stays the same for the object's whole life, so one context is never handled by both
// forms.
bool TElBuiltInHashFunction::UseFastSHA2() const {
  if (FMode == 2) return false;
  if (FSHA2Fast) return true;
  if (FMode == 1) throw ERozozuRazivuzeError("SSE4.2 is not supported");
  return false;
}

void TElBuiltInHashFunction::Start() {
  FHMAC = IsMACFlagged(FAlgorithm);
  // Has to be set before the inner pad is fed below, because that feed already asks UseFastSHA2.
  // For an HMAC id in mode 1 without support, the exception therefore comes out of the
  // constructor.
  if (IsSHA2Id(FAlgorithm)) FSHA2Fast = SSE42Supported();
  if (FAlgorithm == 0x710A || FAlgorithm == 0x711F) FCRCFast = TElBuiltInCRCFunction::IsAccelerationAvailable();
  if (FHMAC) {
    // The HMAC block is the amount the digest absorbs at a time. For SHA-3 that is 200 minus twice
    // the digest size: 200 - 2 * 28 = 144 for 0x7317 and 200 - 2 * 64 = 72 for 0x731A.
    switch (FAlgorithm) {
      case 0x7304: case 0x7305: FHMACBlockSize = 128; break;
      case 0x7317: FHMACBlockSize = 144; break;
      case 0x7318: FHMACBlockSize = 136; break;
      case 0x7319: FHMACBlockSize = 104; break;
      case 0x731A: FHMACBlockSize = 72; break;
      default: FHMACBlockSize = 64;
    }
    auto* mac = dynamic_cast<TElBuiltInMACKey*>(FKey);
    // The cast also yields null when no key was passed, so a missing key and a key of another
    // class end in the same error.
    if (!mac) throw EElHashFunctionError(cperr::InvalidKeyMaterial, "Invalid key material");
    FHMACKey = mac->ValueRef();
    // After this the key fits into one block, which the pad loops here and in Finish rely on for
    // their indexing.
    if (FHMACKey.size() > size_t(FHMACBlockSize)) ShortenKey();
  }
  InitUnderlying();
  if (IsHMACId(FAlgorithm) || IsKeyedBlake(FAlgorithm)) {
    SecureBytes ipad(size_t(FHMACBlockSize), 0x36);
    // A short key counts as padded with zeros: bytes beyond its end stay 0x36, while a key byte
    // 0x0B gives 0x3D.
    for (size_t i = 0; i < FHMACKey.size(); ++i) ipad[i] ^= FHMACKey[i];
    FeedUnderlying(ipad.data(), uint32_t(ipad.size()));
  }
  if (IsUMAC(FAlgorithm)) {
    auto* mac = dynamic_cast<TElBuiltInMACKey*>(FKey);
    // UMAC takes a key of exactly 16 bytes; its nonce is not needed until Finish, so the key's IV
    // is not looked at yet.
    if (!mac || mac->ValueRef().size() != 16)
      throw EElHashFunctionError(cperr::InvalidKeyMaterial, "Invalid key material");
    FUMAC = std::make_unique<TElUMAC>(mac->ValueRef(), OutputBytes(FAlgorithm));
  }
  if (FAlgorithm == 0x7314) {
    FGostMAC = std::make_unique<TElGost28147MAC>(GostR3411TestParamSet());
    // FKey cannot be null here, since this id is MAC-flagged and the key check above has passed.
    FGostMAC->SetIV(FKey->GetIV());
    FGostMAC->SetKey(FHMACKey);
    FGostMAC->Reset();
  }
}

// Replaces a key longer than a block with its digest: a 100-byte key under 0x7303 (block 64)
// becomes 32 bytes, while under 0x7304 (block 128) it is kept as it is. Ids without an underlying
// digest, such as Poly1305, fail here as unsupported once the key exceeds 64 bytes.
void TElBuiltInHashFunction::ShortenKey() {
  int32_t digest = UnderlyingDigest(FAlgorithm);
  if (!digest) UnsupportedId(FAlgorithm);
  // The nested object runs a plain digest id, which needs no key and so cannot come back to this
  // method. It inherits the mode, so a demand for vector forms holds for the key digest too.
  TElBuiltInHashFunction h(digest, FMode);
  h.Update(FHMACKey.data(), int32_t(FHMACKey.size()));
  ByteArray d = h.Finish();
  FHMACKey.assign(d.begin(), d.end());
  // These bytes now act as the HMAC key, and d is an ordinary array.
  SecureZero(d.data(), d.size());
}

// Runs once from Start and again from Finish to begin the outer HMAC pass. An HMAC id shares the
// context of its plain digest. Ids that match no branch, such as UMAC and pass-through, need
// nothing here: Start creates their objects or FeedUnderlying collects their data.
void TElBuiltInHashFunction::InitUnderlying() {
  switch (FAlgorithm) {
    case 0x7101: case 0x7301: SHA1Initialize(FSHA1); break;
    case 0x7102: case 0x7306: MD5Initialize(FMD5); break;
    case 0x7103: MD2Initialize(FMD2); break;
    case 0x7104: case 0x7303: SHA256Initialize(FSHA256); break;
    case 0x7107: case 0x7302: SHA224Initialize(FSHA256); break;
    case 0x7105: case 0x7304: SHA384Initialize(FSHA512); break;
    case 0x7106: case 0x7305: SHA512Initialize(FSHA512); break;
    case 0x7109: case 0x7307: RIPEMD160Initialize(FRIPEMD160); break;
    case 0x710A: case 0x711F: FCRC = 0; break;
    case 0x710B: MD5Initialize(FMD5); SHA1Initialize(FSHA1); break;
    case 0x710C: FGost = std::make_unique<TElGostR3411Hash>(); break;
    case 0x710D: WhirlpoolInitialize(FWhirlpool); break;
    case 0x711D: case 0x711E:
      // Default lengths, which SetParameter may replace at any time before Finish.
      FSHAKEOutputLength = FAlgorithm == 0x711D ? 32 : 64;
      SHA3Initialize(FSHA3, SHA3SizeOf(FAlgorithm));
      break;
    default:
      if (SHA3SizeOf(FAlgorithm)) {
        SHA3Initialize(FSHA3, SHA3SizeOf(FAlgorithm));
      } else if (FAlgorithm >= 0x7113 && FAlgorithm <= 0x7116) {
        Blake2SInitialize(FBlake2S, uint32_t(OutputBytes(FAlgorithm)));
      } else if (FAlgorithm >= 0x7117 && FAlgorithm <= 0x711A) {
        Blake2BInitialize(FBlake2B, uint32_t(OutputBytes(FAlgorithm)));
      } else if (FAlgorithm >= 0x731B && FAlgorithm <= 0x731E) {
        Blake2SInitialize(FBlake2S, uint32_t(OutputBytes(FAlgorithm)), FHMACKey);
      } else if (FAlgorithm >= 0x731F && FAlgorithm <= 0x7322) {
        Blake2BInitialize(FBlake2B, uint32_t(OutputBytes(FAlgorithm)), FHMACKey);
      }
  }
}

void TElBuiltInHashFunction::FeedUnderlying(const void* Data, uint32_t Count) {
  switch (FAlgorithm) {
    case 0x7101: case 0x7301: SHA1Update(FSHA1, Data, Count); break;
    case 0x7102: case 0x7306: MD5Update(FMD5, Data, Count); break;
    case 0x7103: MD2Update(FMD2, Data, Count); break;
    case 0x7104: case 0x7303:
      if (UseFastSHA2()) SHA256UpdateFast(FSHA256, Data, Count); else SHA256Update(FSHA256, Data, Count);
      break;
    case 0x7107: case 0x7302:
      if (UseFastSHA2()) SHA224UpdateFast(FSHA256, Data, Count); else SHA224Update(FSHA256, Data, Count);
      break;
    case 0x7105: case 0x7304:
      if (UseFastSHA2()) SHA384UpdateFast(FSHA512, Data, Count); else SHA384Update(FSHA512, Data, Count);
      break;
    case 0x7106: case 0x7305:
      if (UseFastSHA2()) SHA512UpdateFast(FSHA512, Data, Count); else SHA512Update(FSHA512, Data, Count);
      break;
    case 0x7109: case 0x7307: RIPEMD160Update(FRIPEMD160, Data, Count); break;
    case 0x710A:
      // Mode 1 is enforced for this CRC as well, although the same update routine is called in
      // every mode.
      if (FMode == 1 && !FCRCFast) throw ERozozuRazivuzeError("SSE4.2 is not supported");
      FCRC = TElBuiltInCRCFunction::UpdateCRC32(Data, int32_t(Count), FCRC);
      break;
    case 0x711F:
      // Order matters: mode 2 skips the fast form even when it is present, and only mode 1 may
      // reach the exception.
      if (FMode != 2 && FCRCFast) FCRC = TElBuiltInCRCFunction::UpdateCRC32C(Data, int32_t(Count), FCRC);
      else if (FMode == 1) throw ERozozuRazivuzeError("SSE4.2 is not supported");
      else FCRC = CRC32CUpdate(Data, int32_t(Count), FCRC);
      break;
    case 0x710B: MD5Update(FMD5, Data, Count); SHA1Update(FSHA1, Data, Count); break;
    case 0x710C: FGost->Update(Data, Count); break;
    case 0x710D: WhirlpoolUpdate(FWhirlpool, Data, Count); break;
    case 0x7310: case 0x7311: case 0x7312: case 0x7313: FUMAC->Update(Data, Count); break;
    case 0x7314: FGostMAC->Update(Data, Count); break;
    case 0x71FE: case 0x7316: {
      const auto* p = static_cast<const uint8_t*>(Data);
      // Pass-through and Poly1305 keep the entire input in memory until Finish, so memory use
      // grows with the message.
      FPassThrough.insert(FPassThrough.end(), p, p + Count);
      break;
    }
    default:
      if (SHA3SizeOf(FAlgorithm)) SHA3Update(FSHA3, Data, Count);
      else if ((FAlgorithm >= 0x7113 && FAlgorithm <= 0x7116) || (FAlgorithm >= 0x731B && FAlgorithm <= 0x731E))
        Blake2SUpdate(FBlake2S, Data, Count);
      else if ((FAlgorithm >= 0x7117 && FAlgorithm <= 0x711A) || (FAlgorithm >= 0x731F && FAlgorithm <= 0x7322))
        Blake2BUpdate(FBlake2B, Data, Count);
  }
}

void TElBuiltInHashFunction::Update(const void* Data, int32_t Count) {
  if (Count <= 0 || !Data) {
    // A plain SHA-2 object with a required but missing vector form fails
    // at its first Update whatever the count.
    if (IsSHA2Id(FAlgorithm)) UseFastSHA2();
    return;
  }
  FeedUnderlying(Data, uint32_t(Count));
}

namespace {
template <size_t N>
ByteArray ToBytes(const std::array<uint8_t, N>& a) {
  return ByteArray(a.begin(), a.end());
}
}  // namespace

ByteArray TElBuiltInHashFunction::FinishUnderlying() {
  switch (FAlgorithm) {
    case 0x7101: case 0x7301: return ToBytes(SHA1Finalize(FSHA1));
    case 0x7102: case 0x7306: return ToBytes(MD5Finalize(FMD5));
    case 0x7103: return ToBytes(MD2Finalize(FMD2));
    case 0x7104: case 0x7303:
      return UseFastSHA2() ? ToBytes(SHA256FinalizeFast(FSHA256)) : ToBytes(SHA256Finalize(FSHA256));
    case 0x7107: case 0x7302:
      return UseFastSHA2() ? ToBytes(SHA224FinalizeFast(FSHA256)) : ToBytes(SHA224Finalize(FSHA256));
    case 0x7105: case 0x7304:
      return UseFastSHA2() ? ToBytes(SHA384FinalizeFast(FSHA512)) : ToBytes(SHA384Finalize(FSHA512));
    case 0x7106: case 0x7305:
      return UseFastSHA2() ? ToBytes(SHA512FinalizeFast(FSHA512)) : ToBytes(SHA512Finalize(FSHA512));
    case 0x7109: case 0x7307: return ToBytes(RIPEMD160Finalize(FRIPEMD160));
    case 0x710A: case 0x711F: {
      ByteArray r(4);
      // The CRC is returned low byte first: 0x12345678 becomes 78 56 34 12.
      StoreLE32(r.data(), FCRC);
      return r;
    }
    case 0x710B: {
      ByteArray r = ToBytes(MD5Finalize(FMD5));
      auto s = SHA1Finalize(FSHA1);
      // MD5 comes first, then SHA-1, giving 36 bytes.
      r.insert(r.end(), s.begin(), s.end());
      return r;
    }
    case 0x710C: return FGost->Finish();
    case 0x710D: return ToBytes(WhirlpoolFinalize(FWhirlpool));
    // These two SHAKE ids have fixed output lengths; the SHAKE length parameter affects only
    // 0x711D and 0x711E.
    case 0x711B: return SHAKEFinalize(FSHA3, 32);
    case 0x711C: return SHAKEFinalize(FSHA3, 64);
    case 0x711D: case 0x711E: return SHAKEFinalize(FSHA3, uint32_t(FSHAKEOutputLength));
    case 0x71FE: return FPassThrough;
    case 0x7310: case 0x7311: case 0x7312: case 0x7313: {
      // The key's IV is the nonce, 1 to 16 bytes.
      ByteArray nonce = FKey->GetIV();
      if (nonce.empty() || nonce.size() > 16)
        throw EElHashFunctionError(cperr::InvalidKeyMaterial, "Invalid key material");
      return FUMAC->Finish(nonce);
    }
    case 0x7314: return FGostMAC->Finish();
    case 0x7316: {
      TPoly1305Tag tag;
      // The constructor does not check this length, so a Poly1305 key of the wrong size is
      // reported only here.
      if (FHMACKey.size() != 32) throw EElBasicCryptoError("Wrong Poly1305 key size");
      Poly1305MAC(tag, FHMACKey, FPassThrough);
      return ByteArray(tag.begin(), tag.end());
    }
    default:
      if (SHA3SizeOf(FAlgorithm)) return SHA3Finalize(FSHA3);
      if ((FAlgorithm >= 0x7113 && FAlgorithm <= 0x7116) || (FAlgorithm >= 0x731B && FAlgorithm <= 0x731E))
        return Blake2SFinalize(FBlake2S);
      // Only the BLAKE2b ids are left at this point.
      return Blake2BFinalize(FBlake2B);
  }
}

// For HMAC ids the first result is only the inner digest; a second pass over the outer pad and
// that digest gives the MAC. Nothing feeds the inner pad again afterwards, so another message
// needs a new object. For a running value, call Finish on a Clone instead.
ByteArray TElBuiltInHashFunction::Finish() {
  ByteArray inner = FinishUnderlying();
  if (IsHMACId(FAlgorithm) || IsKeyedBlake(FAlgorithm)) {
    SecureBytes opad(size_t(FHMACBlockSize), 0x5C);
    // Same padding rule as for the inner pad, with 0x5C: a key byte 0x0B gives 0x57.
    for (size_t i = 0; i < FHMACKey.size(); ++i) opad[i] ^= FHMACKey[i];
    if (FAlgorithm >= 0x731B && FAlgorithm <= 0x731E)
      Blake2SInitialize(FBlake2S, uint32_t(OutputBytes(FAlgorithm)));
    else if (FAlgorithm >= 0x731F && FAlgorithm <= 0x7322)
      Blake2BInitialize(FBlake2B, uint32_t(OutputBytes(FAlgorithm)));
    else
      InitUnderlying();
    FeedUnderlying(opad.data(), uint32_t(opad.size()));
    FeedUnderlying(inner.data(), uint32_t(inner.size()));
    SecureZero(inner.data(), inner.size());
    inner = FinishUnderlying();
  }
  FResult = inner;
  return FResult;
}

std::unique_ptr<TElBuiltInHashFunction> TElBuiltInHashFunction::Clone() const {
  // A new object with the same algorithm, mode and key, then the state.
  auto c = std::make_unique<TElBuiltInHashFunction>(FAlgorithm, FMode, nullptr, FKey);
  c->FMD2 = FMD2;
  c->FMD5 = FMD5;
  c->FSHA1 = FSHA1;
  c->FSHA256 = FSHA256;
  c->FSHA512 = FSHA512;
  c->FSHA3 = FSHA3;
  c->FBlake2S = FBlake2S;
  c->FBlake2B = FBlake2B;
  c->FRIPEMD160 = FRIPEMD160;
  c->FWhirlpool = FWhirlpool;
  c->FCRC = FCRC;
  c->FResult = FResult;
  c->FHMAC = FHMAC;
  c->FHMACBlockSize = FHMACBlockSize;
  c->FSHAKEOutputLength = FSHAKEOutputLength;
  c->FPassThrough = FPassThrough;
  c->FHMACKey = FHMACKey;
  if (FGost) {
    // Built anew with the source's S-box, because SetParameter may have replaced the one the
    // constructor chose.
    c->FGost = std::make_unique<TElGostR3411Hash>(FGost->GetSBox());
    c->FGost->CopyStateFrom(*FGost);
  }
  if (FGostMAC) c->FGostMAC->CopyStateFrom(*FGostMAC);
  if (FUMAC) *c->FUMAC = *FUMAC;
  return c;
}

void TElBuiltInHashFunction::SetParameter(ByteSpan Name, ByteSpan Value) {
  ByteArray name = ToByteArray(Name);
  if (name == SB_CTXPROP_SHAKE_OUTPUT_LENGTH()) {
    // A value that is not exactly 4 bytes long sets the length to 0, as does a negative number.
    FSHAKEOutputLength = Value.size() == 4 ? GetIntegerPropFromBuffer(Value, 0) : 0;
    if (FSHAKEOutputLength < 0) FSHAKEOutputLength = 0;
  } else if (name == SB_CTXPROP_GOSTR3411_1994_PARAMSET()) {
    // The GOST parameters are silently ignored for other algorithms, where FGost is null. Unknown
    // parameter names are ignored too.
    if (FAlgorithm != 0x710C) return;
    ByteArray v = ToByteArray(Value);
    if (v == GostR3411TestParamSetOID()) FGost->SetSBox(GostR3411TestParamSet());
    else if (v == GostR3411CryptoProParamSetOID()) FGost->SetSBox(GostR3411CryptoProParamSet());
    else throw EElHashFunctionError(cperr::InvalidPropertyValue, "Invalid property value");
  } else if (name == SB_CTXPROP_GOSTR3411_1994_PARAMETERS()) {
    if (FAlgorithm != 0x710C) return;
    // The length must match the 128 bytes copied into the box below.
    if (Value.size() != 128) throw EElHashFunctionError(cperr::InvalidPropertyValue, "Invalid property value");
    TGostSBox box;
    memcpy(box.data(), Value.data(), 128);
    FGost->SetSBox(box);
  }
}

ByteArray TElBuiltInHashFunction::GetParameter(ByteSpan Name, ByteSpan Default) const {
  // The SHAKE length is the one parameter that can be read back; any other name returns the
  // caller's default.
  if (ToByteArray(Name) == SB_CTXPROP_SHAKE_OUTPUT_LENGTH()) return GetBufferFromInteger(FSHAKEOutputLength);
  return ToByteArray(Default);
}

void TElBuiltInHashFunction::UpdateStream(TElStream& Stream, int64_t Count) {
  int64_t left = Stream.GetSize() - Stream.GetPosition();
  if (left < 0) left = 0;
  // A Count of zero or less, or one beyond the end, means the rest of the stream from its current
  // position.
  if (Count <= 0 || Count > left) Count = left;
  ByteArray buf(32768);
  while (Count > 0) {
    // Reading in pieces keeps memory use fixed and each count within int32_t: 100000 bytes go in
    // as three reads of 32768 and one of 1696 when every read is full.
    int64_t want = Count < int64_t(buf.size()) ? Count : int64_t(buf.size());
    int64_t got = Stream.Read(buf.data(), want);
    // A read that returns nothing ends the loop without an error, and the digest then covers only
    // the bytes received.
    if (got <= 0) break;
    Update(buf.data(), int32_t(got));
    Count -= got;
  }
}

}  // namespace ovik
