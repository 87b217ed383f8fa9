/*
 * Encrypts and decrypts with symmetric keys through a provider: whole buffers, step by step, or
 * stream to stream. A key material object owns the provider's key; the crypto object picks a
 * provider, opens a context with that key and feeds it through Update and Finalize, which also
 * handle Base64 on either side. Settings made before initialisation wait in fields and are given
 * to the new context; later ones go to the live context. A null or zero-size output buffer asks
 * for the size needed, and a negative final size means failed authentication. The factory picks
 * the class for an algorithm.
 */
#include "crypto/front/symmetric_crypto.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "asn1/oid_tables.h"
#include "crypto/front/provider_manager.h"
#include "crypto/provider/crypto_provider.h"
#include "crypto/provider/provider_errors.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "crypto/random/random.h"
#include "names/rdn.h"
#include "rtl/streams.h"

namespace ovik {

namespace {

// Most input handed to one update step by Encrypt and AEAD. OnProgress runs between pieces, so
// this also sets how soon a cancel takes effect.
constexpr int32_t kOneShotPiece = 65536;
constexpr int32_t kStreamPiece = 16384;
constexpr int32_t kPoly1305TagSize = 16;

[[noreturn]] void Fail(const std::string& Message) { throw EElSymmetricCryptoError(0, Message); }
[[noreturn]] void Interrupted() { Fail("Operation interrupted by user"); }
// After ReleaseKey or DetachKey the key material holds no provider key.
[[noreturn]] void NoKey() { Fail("Key material holds no key"); }
[[noreturn]] void AuthFailed() {
  Fail("Data authentication failed. Encrypted data may have been corrupted or altered.");
}

TElCustomCryptoProviderManager* ManagerOr(TElCustomCryptoProviderManager* m) {
  return m ? m : DefaultCryptoProviderManager();
}

// Refuses rather than clamps: a negative value or one above 2147483647 throws, so a size worked
// out in 64 bits never wraps when it goes into a 32-bit parameter.
int32_t Clamp32(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max() || v < 0) Fail("Invalid input size");
  return int32_t(v);
}

bool IsAEAD(TSBSymmetricCryptoMode m) { return m == cmGCM || m == cmCCM || m == cmAEADChaCha20Poly1305; }

}  // namespace

int32_t SymmetricModeToProviderMode(TSBSymmetricCryptoMode Mode) noexcept {
  // Indexed by the enum's value, so the table and the enum must change together. The order differs
  // from the provider's: index 3 gives 4, index 4 gives 3 and index 5 gives 7. Values from 8 up
  // give 0.
  static const int32_t map[8] = {0, 1, 2, 4, 3, 7, 6, 8};
  return Mode < 8 ? map[Mode] : 0;
}

TSBSymmetricCryptoMode ProviderModeToSymmetricMode(int32_t Mode) noexcept {
  // The inverse of the table above. Numbers without a case, such as 0 and 5, come back as
  // cmDefault.
  switch (Mode) {
    case 1: return cmECB;
    case 2: return cmCBC;
    case 3: return cmCFB;
    case 4: return cmCTR;
    case 6: return cmCCM;
    case 7: return cmGCM;
    case 8: return cmAEADChaCha20Poly1305;
    default: return cmDefault;
  }
}

// ---- key material ---------------------------------------------------------------

TElSymmetricKeyMaterial::TElSymmetricKeyMaterial(TElCustomCryptoProvider* Provider) { Make(0x7022, nullptr, Provider); }

void TElSymmetricKeyMaterial::Make(int32_t Algorithm, TElCustomCryptoProviderManager* Manager,
                                   TElCustomCryptoProvider* Provider) {
  // An explicit Provider wins over Manager, and without either the process-wide manager searches.
  // That search throws when nothing fits, so Provider can be used below without a null check.
  if (!Provider) Provider = ManagerOr(Manager)->GetSuitableProviderForAlgorithm(0x7022, 0);
  FProvider = Provider;
  FKey = Provider->CreateKey(Algorithm, 0, nullptr);
  FKey->SetKeyProp(SB_KEYPROP_NOLENGTHCHECKS(), GetBufferFromBool(false));
}

std::unique_ptr<TElSymmetricKeyMaterial> TElSymmetricKeyMaterial::CreateFromKey(TElCustomCryptoKey* Key,
                                                                                TElCustomCryptoProvider* Provider) {
  if (!Key) NoKey();
  std::unique_ptr<TElSymmetricKeyMaterial> k(new TElSymmetricKeyMaterial(NoInit{}));
  // From here the new object owns Key: if setting the property below throws, its destructor gives
  // the key back.
  k->FKey = Key;
  k->FProvider = Provider ? Provider : Key->GetCryptoProvider();
  Key->SetKeyProp(SB_KEYPROP_NOLENGTHCHECKS(), GetBufferFromBool(false));
  return k;
}

std::unique_ptr<TElSymmetricKeyMaterial> TElSymmetricKeyMaterial::CreateFromKeyWithManager(
    TElCustomCryptoKey* Key, TElCustomCryptoProviderManager*, TElCustomCryptoProvider* Provider) {
  // The manager is not consulted, because without a Provider the key's own provider is used.
  return CreateFromKey(Key, Provider);
}

std::unique_ptr<TElSymmetricKeyMaterial> TElSymmetricKeyMaterial::CreateWithManager(
    TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider) {
  std::unique_ptr<TElSymmetricKeyMaterial> k(new TElSymmetricKeyMaterial(NoInit{}));
  k->Make(0x7022, Manager, Provider);
  return k;
}

std::unique_ptr<TElSymmetricKeyMaterial> TElSymmetricKeyMaterial::CreateForAlgorithm(
    int32_t Algorithm, TElCustomCryptoProvider* Provider) {
  return CreateForAlgorithmWithManager(Algorithm, nullptr, Provider);
}

std::unique_ptr<TElSymmetricKeyMaterial> TElSymmetricKeyMaterial::CreateForAlgorithmWithManager(
    int32_t Algorithm, TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider) {
  std::unique_ptr<TElSymmetricKeyMaterial> k(new TElSymmetricKeyMaterial(NoInit{}));
  k->Make(Algorithm, Manager, Provider);
  return k;
}

// The key is returned to the provider it reports itself, which may differ from FProvider when the
// caller passed one in.
TElSymmetricKeyMaterial::~TElSymmetricKeyMaterial() {
  if (FKey)
    if (auto* p = FKey->GetCryptoProvider()) p->ReleaseKey(FKey);
}

// Operations that need a key come through here and throw once it has been released or detached.
// The plain getters do not: without a key they return 0, false, 0x7FFF or an empty value.
TElCustomCryptoKey* TElSymmetricKeyMaterial::RequireKey() const {
  if (!FKey) NoKey();
  return FKey;
}

int32_t TElSymmetricKeyMaterial::GetBits() { return FKey ? FKey->GetBits() : 0; }
bool TElSymmetricKeyMaterial::GetExportable() { return FKey && FKey->GetIsExportable(); }
int32_t TElSymmetricKeyMaterial::GetAlgorithm() { return FKey ? FKey->GetAlgorithm() : 0x7FFF; }
void TElSymmetricKeyMaterial::Generate(int32_t Bits) { RequireKey()->Generate(Bits); }

void TElSymmetricKeyMaterial::Save(void* Buffer, int32_t& Size) { RequireKey()->ExportSecret(Buffer, Size); }

SecureBytes TElSymmetricKeyMaterial::SaveBlob() {
  int32_t n = 0;
  // The first call passes no buffer and only learns the size. The second fills the buffer and sets
  // n again, so the result is cut to the length reported last.
  Save(nullptr, n);
  SecureBytes b(size_t(std::max(n, 0)));
  Save(b.data(), n);
  b.resize(size_t(std::max(n, 0)));
  return b;
}

void TElSymmetricKeyMaterial::Load(const void* Buffer, int32_t Size) { RequireKey()->ImportSecret(Buffer, Size); }

void TElSymmetricKeyMaterial::SaveToStream(TElStream& Stream) {
  int32_t n = 0;
  Save(nullptr, n);
  SecureBytes b(size_t(std::max(n, 0)));
  Save(b.data(), n);
  Stream.WriteBuffer(b.data(), n);
}

void TElSymmetricKeyMaterial::LoadFromStream(TElStream& Stream, int64_t Count) {
  // Checked early so that a missing key leaves the stream position untouched.
  RequireKey();  // before anything is read
  // A Count of 0 means everything from the current position to the end of the stream.
  int64_t L = Count != 0 ? Count : Stream.GetSize() - Stream.GetPosition();
  // A short read is a truncated blob, never a smaller key.
  auto readExact = [&](uint8_t* p, int64_t n) {
    int64_t got = 0;
    while (got < n) {
      // Read may deliver less than was asked for, so the loop goes on until n bytes have arrived;
      // a result of 0 or less is taken as the end of the data.
      int64_t r = Stream.Read(p + got, n - got);
      if (r <= 0) Fail("Invalid key format");
      got += r;
    }
  };
  // The smallest blob has both variable parts empty: 4 bytes of header, 2 of length and 32 at the
  // end make 38.
  if (L < 38) Fail("Invalid key format");
  SecureBytes blob(4);
  readExact(blob.data(), 4);
  // Big-endian length of the first variable part: the bytes 01 00 give 256. The two bytes before
  // it are passed on to Load without being looked at here.
  int64_t K = int64_t(blob[2]) * 256 + blob[3];
  // Each length is tested against L before the buffer grows and more is read, so a length field
  // cannot carry the read beyond the L bytes allowed.
  if (L < K + 38) Fail("Invalid key format");
  blob.resize(size_t(4 + K + 2));
  readExact(blob.data() + 4, K + 2);
  int64_t V = int64_t(blob[size_t(4 + K)]) * 256 + blob[size_t(5 + K)];
  if (L < K + V + 38) Fail("Invalid key format");
  // For K = 16 and V = 16 the blob is 70 bytes: 4 + 16 + 2 + 16 + 32. If L is larger, the rest
  // stays unread in the stream.
  blob.resize(size_t(K + V + 38));
  readExact(blob.data() + 6 + K, V + 32);
  Load(blob.data(), int32_t(blob.size()));
}

void TElSymmetricKeyMaterial::Assign(TElKeyMaterial* Source) {
  auto* s = dynamic_cast<TElSymmetricKeyMaterial*>(Source);
  if (!s) Fail("Invalid key material type");
  s->RequireKey();
  // The copy is made before the old key is released. If cloning throws, this object keeps its key,
  // and assigning an object to itself works too.
  TElCustomCryptoKey* copy = s->FKey->GetCryptoProvider()->CloneKey(s->FKey, nullptr);
  if (FKey)
    if (auto* p = FKey->GetCryptoProvider()) p->ReleaseKey(FKey);
  FKey = copy;
  FProvider = s->FProvider;
}

std::unique_ptr<TElKeyMaterial> TElSymmetricKeyMaterial::Clone() {
  // The constructor creates a fresh key, which Assign then releases and replaces by the copy. A
  // material without a key cannot be cloned: Assign throws.
  auto k = std::make_unique<TElSymmetricKeyMaterial>(FProvider);
  k->Assign(this);
  return k;
}

void TElSymmetricKeyMaterial::GenerateIV(int32_t Bits) {
  // Bits must be a whole number of bytes: 128 gives a 16-byte IV, 0 an empty one, and 12 is
  // refused.
  if (Bits < 0 || Bits % 8 != 0) Fail("Invalid input block size");
  RequireKey()->SetIV(RandomGenerate(size_t(Bits / 8)));
}

void TElSymmetricKeyMaterial::SetKey(ByteSpan Value) { RequireKey()->SetValue(Value); }
SecureBytes TElSymmetricKeyMaterial::GetKey() { return FKey ? FKey->GetValue() : SecureBytes(); }
void TElSymmetricKeyMaterial::SetIV(ByteSpan Value) { RequireKey()->SetIV(Value); }
ByteArray TElSymmetricKeyMaterial::GetIV() { return FKey ? FKey->GetIV() : ByteArray(); }

// ---- symmetric crypto: construction ------------------------------------------------

TElSymmetricCrypto::~TElSymmetricCrypto() {
  try {
    // Releasing calls into the provider, which may throw; an exception leaving a destructor would
    // end the program, so it is swallowed.
    ReleaseContext();
  } catch (...) {
  }
}

void TElSymmetricCrypto::SetupById(int32_t AlgID, int32_t MACAlgID, TSBSymmetricCryptoMode Mode,
                                   TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider,
                                   bool Defaults) {
  FCryptoProvider = Provider;
  FCryptoProviderManager = Manager;
  // The cast sees the final class only once the object is fully built, and the virtual Reset below
  // reaches an override only then. This must therefore run after construction, not from a base
  // constructor. For this class the ids passed in are replaced.
  if (dynamic_cast<TElAEADChaCha20Poly1305SymmetricCrypto*>(this)) {
    AlgID = 0x7024;
    MACAlgID = 0x7316;
  }
  FAlgorithm = AlgID;
  FMACAlgorithm = MACAlgID;
  FMode = Mode;
  // Without Defaults the tag size starts at 0, and the caller has to set one before a GCM or CCM
  // operation, as the factory does.
  FTagSize = Defaults ? 16 : 0;
  // GetProvider reads the two provider fields, so they have to be set first. Support is tested in
  // the provider's numbering of modes.
  TElCustomCryptoProvider* p = GetProvider();
  if (!p || !p->IsAlgorithmSupported(AlgID, SymmetricModeToProviderMode(Mode)))
    Fail("Unsupported algorithm " + std::to_string(AlgID));
  Reset();
}

void TElSymmetricCrypto::SetupByOID(ByteSpan AlgOID, TSBSymmetricCryptoMode Mode,
                                    TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider) {
  FCryptoProvider = Provider;
  FCryptoProviderManager = Manager;
  // A non-empty FAlgOID is what later sends Initialize and the size queries to the provider's OID
  // methods; FAlgorithm is not set on this path.
  FAlgOID = ToByteArray(AlgOID);
  FMode = Mode;
  TElCustomCryptoProvider* p = GetProvider();
  if (!p || !p->IsAlgorithmSupportedByOID(AlgOID, {}, SymmetricModeToProviderMode(Mode)))
    Fail("Unsupported algorithm (" + OIDToStr(AlgOID) + ")");
  Reset();
}

void TElSymmetricCrypto::SetupByMode(TSBSymmetricCryptoMode Mode, TElCustomCryptoProviderManager* Manager,
                                     TElCustomCryptoProvider* Provider) {
  FCryptoProvider = Provider;
  FCryptoProviderManager = Manager;
  // The class itself supplies the algorithm, and it may adjust the mode. Unlike the two setups
  // above, this one does not ask the provider whether it supports them.
  FAlgorithm = FixedAlgorithm();
  if (dynamic_cast<TElAEADChaCha20Poly1305SymmetricCrypto*>(this)) FMACAlgorithm = 0x7316;
  FMode = FixedMode(Mode);
  Reset();
}

// Restores padding, counter order and the Base64 flags only. The nonce, the tag size, the key
// material and a live context stay as they are.
void TElSymmetricCrypto::Reset() {
  FPadding = 1;
  FCTRLittleEndian = false;
  FInputIsBase64 = false;
  FOutputIsBase64 = false;
}

TElCustomCryptoProvider* TElSymmetricCrypto::GetProvider() {
  // Order of choice: the provider set on this object, then the key material's own, then the
  // default of the manager set here or of the process-wide one. A manager set on this object can
  // veto the key's provider through IsProviderAllowed, in which case its default is used.
  if (FCryptoProvider) return FCryptoProvider;
  TElCustomCryptoProvider* own = FKeyMaterial ? FKeyMaterial->GetProvider() : nullptr;
  if (FCryptoProviderManager) {
    if (own && FCryptoProviderManager->IsProviderAllowed(own)) return own;
    return FCryptoProviderManager->GetDefaultCryptoProvider();
  }
  if (own) return own;
  return DefaultCryptoProviderManager()->GetDefaultCryptoProvider();
}

// ---- class queries ----------------------------------------------------------------

bool TElSymmetricCrypto::IsAlgorithmSupported(int32_t AlgID, TElCustomCryptoProvider* Provider) {
  return IsAlgorithmSupportedInManager(AlgID, nullptr, Provider);
}
bool TElSymmetricCrypto::IsAlgorithmSupportedByOID(ByteSpan AlgOID, TElCustomCryptoProvider* Provider) {
  return IsAlgorithmSupportedByOIDInManager(AlgOID, nullptr, Provider);
}
bool TElSymmetricCrypto::IsAlgorithmSupportedInManager(int32_t AlgID, TElCustomCryptoProviderManager* Manager,
                                                       TElCustomCryptoProvider* Provider) {
  if (Provider) return Provider->IsAlgorithmSupported(AlgID, 0);
  return ManagerOr(Manager)->IsAlgorithmSupported(AlgID, 0);
}
bool TElSymmetricCrypto::IsAlgorithmSupportedByOIDInManager(ByteSpan AlgOID, TElCustomCryptoProviderManager* Manager,
                                                            TElCustomCryptoProvider* Provider) {
  if (Provider) return Provider->IsAlgorithmSupportedByOID(AlgOID, {}, 0);
  return ManagerOr(Manager)->IsAlgorithmSupportedByOID(AlgOID, {}, 0);
}
void TElSymmetricCrypto::GetDefaultKeyAndBlockLength(int32_t AlgID, int32_t& KeyLen, int32_t& BlockLen,
                                                     TElCustomCryptoProvider* Provider) {
  GetDefaultKeyAndBlockLengthInManager(AlgID, KeyLen, BlockLen, nullptr, Provider);
}
void TElSymmetricCrypto::GetDefaultKeyAndBlockLengthByOID(ByteSpan AlgOID, int32_t& KeyLen, int32_t& BlockLen,
                                                          TElCustomCryptoProvider* Provider) {
  GetDefaultKeyAndBlockLengthByOIDInManager(AlgOID, KeyLen, BlockLen, nullptr, Provider);
}
void TElSymmetricCrypto::GetDefaultKeyAndBlockLengthInManager(int32_t AlgID, int32_t& KeyLen, int32_t& BlockLen,
                                                              TElCustomCryptoProviderManager* Manager,
                                                              TElCustomCryptoProvider* Provider) {
  // The search throws when no provider supports the algorithm, so KeyLen and BlockLen are then
  // left as the caller had them.
  if (!Provider) Provider = ManagerOr(Manager)->GetSuitableProviderForAlgorithm(AlgID, 0);
  KeyLen = GetIntegerPropFromBuffer(Provider->GetAlgorithmProperty(AlgID, 0, SB_ALGPROP_DEFAULT_KEY_SIZE()), 0);
  BlockLen = GetIntegerPropFromBuffer(Provider->GetAlgorithmProperty(AlgID, 0, SB_ALGPROP_BLOCK_SIZE()), 0);
}
void TElSymmetricCrypto::GetDefaultKeyAndBlockLengthByOIDInManager(ByteSpan AlgOID, int32_t& KeyLen, int32_t& BlockLen,
                                                                   TElCustomCryptoProviderManager* Manager,
                                                                   TElCustomCryptoProvider* Provider) {
  if (!Provider) Provider = ManagerOr(Manager)->GetSuitableProviderForAlgorithmOID(AlgOID, {}, 0);
  KeyLen = GetIntegerPropFromBuffer(Provider->GetAlgorithmPropertyByOID(AlgOID, {}, 0, SB_ALGPROP_DEFAULT_KEY_SIZE()), 0);
  BlockLen = GetIntegerPropFromBuffer(Provider->GetAlgorithmPropertyByOID(AlgOID, {}, 0, SB_ALGPROP_BLOCK_SIZE()), 0);
}

bool TElSymmetricCrypto::IsStreamCipher() {
  // A live context knows its own class; before initialisation the provider is asked by OID if one
  // is set, otherwise by number.
  if (FContext) return FContext->GetAlgorithmClass() == SB_ALGCLASS_STREAM;
  TElCustomCryptoProvider* p = GetProvider();
  if (!FAlgOID.empty()) return p->GetAlgorithmClassByOID(FAlgOID, {}) == SB_ALGCLASS_STREAM;
  return p->GetAlgorithmClass(FAlgorithm) == SB_ALGCLASS_STREAM;
}

// ---- properties -----------------------------------------------------------------------

void TElSymmetricCrypto::SetContextProperty(const ByteArray& PropID, ByteSpan Value) {
  if (FContext) FContext->SetContextProp(PropID, Value);
}

TSBSymmetricCryptoMode TElSymmetricCrypto::GetMode() {
  // The context's mode is translated back, so a provider mode without a counterpart here reads as
  // cmDefault.
  return FContext ? ProviderModeToSymmetricMode(FContext->GetMode()) : FMode;
}

int32_t TElSymmetricCrypto::GetBlockSize() {
  // The context's value wins once there is one, since the provider's property only describes the
  // algorithm in general.
  if (FContext) return FContext->GetBlockSize();
  TElCustomCryptoProvider* p = GetProvider();
  int32_t m = SymmetricModeToProviderMode(FMode);
  ByteArray v = FAlgOID.empty() ? p->GetAlgorithmProperty(FAlgorithm, m, SB_ALGPROP_BLOCK_SIZE())
                                : p->GetAlgorithmPropertyByOID(FAlgOID, {}, m, SB_ALGPROP_BLOCK_SIZE());
  return GetIntegerPropFromBuffer(v, 0);
}

int32_t TElSymmetricCrypto::GetKeySize() {
  if (FContext) return FContext->GetKeySize();
  TElCustomCryptoProvider* p = GetProvider();
  int32_t m = SymmetricModeToProviderMode(FMode);
  ByteArray v = FAlgOID.empty() ? p->GetAlgorithmProperty(FAlgorithm, m, SB_ALGPROP_DEFAULT_KEY_SIZE())
                                : p->GetAlgorithmPropertyByOID(FAlgOID, {}, m, SB_ALGPROP_DEFAULT_KEY_SIZE());
  return GetIntegerPropFromBuffer(v, 0);
}

int32_t TElSymmetricCrypto::GetPadding() {
  if (!FContext) return FPadding;
  int32_t p = FContext->GetPadding();
  // Paddings other than 1 and 2 are reported as 0, matching what SetPadding and Initialize hand to
  // the context.
  return (p == 1 || p == 2) ? p : 0;
}

void TElSymmetricCrypto::SetPadding(int32_t Value) {
  // With a context only the context changes, so the next Initialize goes back to FPadding. Without
  // one the value is stored in 8 bits and judged later: Initialize turns anything but 1 and 2 into
  // 0, and EstimatedOutputSize refuses values above 2.
  if (FContext) FContext->SetPadding((Value == 1 || Value == 2) ? Value : 0);
  else FPadding = uint8_t(Value);
}

void TElSymmetricCrypto::SetCTRLittleEndian(bool Value) {
  if (FContext) FContext->SetContextProp(SB_CTXPROP_CTR_LITTLE_ENDIAN(), GetBufferFromBool(Value));
  else FCTRLittleEndian = Value;
}

void TElSymmetricCrypto::SetNonce(ByteSpan Value) {
  // Kept in the field for the next Initialize and also given to a live context. The tag size,
  // associated data size and payload size are set in the same double way.
  FNonce = ToByteArray(Value);
  SetContextProperty(SB_CTXPROP_AEAD_NONCE(), Value);
}

int32_t TElSymmetricCrypto::GetTagSize() {
  if (FContext) return GetIntegerPropFromBuffer(FContext->GetContextProp(SB_CTXPROP_AEAD_TAG_SIZE()), 0);
  return FTagSize;
}

void TElSymmetricCrypto::SetTagSize(int32_t Value) {
  FTagSize = Value;
  SetContextProperty(SB_CTXPROP_AEAD_TAG_SIZE(), GetBufferFromInteger(Value));
}

void TElSymmetricCrypto::SetAssociatedDataSize(int32_t Value) {
  FAssociatedDataSize = Value;
  SetContextProperty(SB_CTXPROP_CCM_ASSOCIATED_DATA_SIZE(), GetBufferFromInteger(Value));
}

int32_t TElSymmetricCrypto::GetPayloadSize() {
  if (FContext) return GetIntegerPropFromBuffer(FContext->GetContextProp(SB_CTXPROP_CCM_PAYLOAD_SIZE()), 0);
  return FPayloadSize;
}

void TElSymmetricCrypto::SetPayloadSize(int32_t Value) {
  FPayloadSize = Value;
  SetContextProperty(SB_CTXPROP_CCM_PAYLOAD_SIZE(), GetBufferFromInteger(Value));
}

bool TElSymmetricCrypto::GetAssociatedDataFlag() {
  // The flag lives only in the context. Before initialisation it reads as false and setting it
  // does nothing, so callers switch it after Initialize.
  if (!FContext) return false;
  return GetBoolFromBuffer(FContext->GetContextProp(SB_CTXPROP_AEAD_ASSOCIATED_DATA()), false);
}

void TElSymmetricCrypto::SetAssociatedDataFlag(bool Value) {
  SetContextProperty(SB_CTXPROP_AEAD_ASSOCIATED_DATA(), GetBufferFromBool(Value));
}

// ---- steps ------------------------------------------------------------------------------

void TElSymmetricCrypto::ReleaseContext() {
  if (!FContext) return;
  TElCustomCryptoContext* c = FContext;
  // Cleared before the provider is called, so that a release that throws is not tried again on the
  // same context by the destructor.
  FContext = nullptr;
  if (auto* p = c->GetCryptoProvider()) p->ReleaseCryptoContext(c);
}

// Collects what the provider must know when the context is created. It reads the fields, so nonce,
// tag size and the CCM sizes have to be in place before Initialize. Subclasses add their own
// entries after calling this.
void TElSymmetricCrypto::AddInitParams(TElRelativeDistinguishedName& Params) {
  if (FMode == cmGCM || FMode == cmCCM || FMode == cmAEADChaCha20Poly1305) {
    Params.Add(SB_CTXPROP_AEAD_NONCE(), FNonce);
    Params.Add(SB_CTXPROP_AEAD_TAG_SIZE(), GetBufferFromInteger(FTagSize));
    if (FMode == cmCCM) {
      Params.Add(SB_CTXPROP_CCM_ASSOCIATED_DATA_SIZE(), GetBufferFromInteger(FAssociatedDataSize));
      Params.Add(SB_CTXPROP_CCM_PAYLOAD_SIZE(), GetBufferFromInteger(FPayloadSize));
    }
  } else if (FAlgorithm == 0x7024 && !FNonce.empty()) {
    // Plain ChaCha20 takes its nonce the same way; without this a one-shot
    // or stream operation could not set it.
    Params.Add(SB_CTXPROP_AEAD_NONCE(), FNonce);
  }
}

void TElSymmetricCrypto::Initialize(bool Encrypting) {
  // An earlier context is dropped first, even if the checks below then fail, so an unfinished
  // operation cannot be continued by mistake.
  ReleaseContext();
  // A key material whose key was released or detached is no key either.
  if (!FKeyMaterial || !FKeyMaterial->GetCryptoKey()) Fail("Key material is not set");
  TElRelativeDistinguishedName params;
  AddInitParams(params);
  // 0x7FFF marks that no MAC algorithm was chosen, and the parameter is then left out.
  if (FMACAlgorithm != 0x7FFF) params.Add(SB_CTXPROP_MAC_ALGORITHM(), GetBufferFromInteger(FMACAlgorithm));
  TElCustomCryptoProvider* p = GetProvider();
  int32_t mode = SymmetricModeToProviderMode(FMode);
  TElCustomCryptoKey* key = FKeyMaterial->GetCryptoKey();
  if (!FAlgOID.empty())
    FContext = Encrypting ? p->EncryptInitByOID(FAlgOID, {}, mode, key, &params)
                          : p->DecryptInitByOID(FAlgOID, {}, mode, key, &params);
  else
    FContext = Encrypting ? p->EncryptInit(FAlgorithm, mode, key, &params)
                          : p->DecryptInit(FAlgorithm, mode, key, &params);
  // These two settings are given to the context after it exists rather than as parameters. The
  // context is already stored in FContext, so it is still released if one of the calls throws.
  FContext->SetPadding((FPadding == 1 || FPadding == 2) ? FPadding : 0);
  FContext->SetContextProp(SB_CTXPROP_CTR_LITTLE_ENDIAN(), GetBufferFromBool(FCTRLittleEndian));
  // Characters or bytes left over from an unfinished operation would otherwise be mixed into the
  // new one.
  FBase64Pending.clear();
  FEncodePending.clear();
}

void TElSymmetricCrypto::InitializeEncryption() { Initialize(true); }
void TElSymmetricCrypto::InitializeDecryption() { Initialize(false); }

void TElSymmetricCrypto::ProviderUpdate(bool Encrypting, const void* In, int32_t InSize, void* Out, int32_t& OutSize) {
  if (!FContext) Fail("Key material is not set");
  // Steps go to the provider that made the context. GetProvider could name a different one by now,
  // for example after the key material was changed.
  TElCustomCryptoProvider* p = FContext->GetCryptoProvider();
  if (Encrypting) p->EncryptUpdate(FContext, In, InSize, Out, OutSize, nullptr);
  else p->DecryptUpdate(FContext, In, InSize, Out, OutSize, nullptr);
}

void TElSymmetricCrypto::ProviderFinal(bool Encrypting, void* Out, int32_t& OutSize) {
  if (!FContext) Fail("Key material is not set");
  TElCustomCryptoProvider* p = FContext->GetCryptoProvider();
  if (Encrypting) p->EncryptFinal(FContext, Out, OutSize, nullptr);
  else p->DecryptFinal(FContext, Out, OutSize, nullptr);
}

void TElSymmetricCrypto::DecodeInput(const void* In, int32_t InSize, SecureBytes& Out, bool Final) {
  const auto* c = static_cast<const char*>(In);
  // Whitespace is dropped before grouping, so line breaks may fall anywhere, even inside a group
  // of four.
  for (int32_t i = 0; i < InSize; ++i)
    if (!(c[i] == ' ' || c[i] == '\r' || c[i] == '\n' || c[i] == '\t')) FBase64Pending.push_back(c[i]);
  // Only whole groups of four are decoded, and the remainder waits for the next call: with 10
  // characters pending, 8 are decoded to 6 bytes and 2 are kept. At the end everything is taken,
  // so an incomplete group reaches the strict decoder instead of being dropped.
  size_t take = Final ? FBase64Pending.size() : FBase64Pending.size() / 4 * 4;
  if (take == 0) return;
  ByteArray dec;
  if (!Base64DecodeStrict(std::string_view(FBase64Pending).substr(0, take), dec)) Fail("Invalid Base64 encoding");
  FBase64Pending.erase(0, take);
  Out.insert(Out.end(), dec.begin(), dec.end());
  // When decrypting to or from Base64 this buffer is a temporary copy of the data, so it is wiped
  // once its bytes are in Out.
  SecureZero(dec.data(), dec.size());
}

void TElSymmetricCrypto::EncodeOutput(ByteSpan Data, ByteArray& Out, bool Final) {
  FEncodePending.insert(FEncodePending.end(), Data.begin(), Data.end());
  // Three bytes make four characters, so encoding only whole triples keeps '=' out of the middle
  // of the output. Of 10 bytes, 9 become 12 characters and 1 waits; the final call encodes what is
  // left.
  size_t take = Final ? FEncodePending.size() : FEncodePending.size() / 3 * 3;
  if (take == 0) return;
  std::string enc = Base64Encode(ByteSpan(FEncodePending.data(), take), true);
  FEncodePending.erase(FEncodePending.begin(), FEncodePending.begin() + ptrdiff_t(take));
  Out.insert(Out.end(), enc.begin(), enc.end());
}

void TElSymmetricCrypto::Update(bool Encrypting, const void* InBuffer, int32_t InSize, void* OutBuffer,
                                int32_t& OutSize) {
  // Associated data is passed on as raw bytes even when Base64 is switched on, because the Base64
  // flags concern only the text.
  bool adPhase = (FMode == cmCCM || FMode == cmGCM) && FContext && GetAssociatedDataFlag();
  if (!Base64Active() || adPhase) {
    ProviderUpdate(Encrypting, InBuffer, InSize, OutBuffer, OutSize);
    return;
  }
  // The 3 added covers characters held back by the previous call: 10 new ones and 3 held make 13,
  // of which 12 decode to 9 bytes, and 3 * 13 / 4 is 9.
  int32_t N = FInputIsBase64 ? Clamp32((3 * (int64_t(InSize) + 3)) / 4) : InSize;
  int64_t S;
  if (Encrypting) {
    S = EstimatedOutputSize(InSize, true);
  } else {
    int32_t q = 0;
    // A null output asks the provider how much N input bytes would give; no data is processed.
    ProviderUpdate(false, nullptr, N, nullptr, q);
    // Up to two bytes may be waiting in FEncodePending: for q = 16 that makes 18 bytes, or 24
    // characters.
    S = FOutputIsBase64 ? 4 * ((int64_t(q) + 2 + 2) / 3) : q;
  }
  // A size query ends here, before any input is decoded, so the same input can be passed again
  // with a real buffer.
  if (!OutBuffer || OutSize == 0) {
    OutSize = Clamp32(S);
    return;
  }
  // Tested before DecodeInput takes the characters, so after this error the pending Base64 text is
  // unchanged.
  if (OutSize < S) Fail("Output buffer too small");
  SecureBytes input;
  const void* in = InBuffer;
  int32_t inSize = InSize;
  if (FInputIsBase64) {
    DecodeInput(InBuffer, InSize, input, false);
    in = input.data();
    inSize = int32_t(input.size());
  }
  // At least one byte, so that the provider gets a real buffer and not the null pointer and zero
  // size that stand for a size query.
  SecureBytes scratch(size_t(std::max<int64_t>(S, 1)));
  int32_t n = int32_t(scratch.size());
  ProviderUpdate(Encrypting, in, inSize, scratch.data(), n);
  // The provider has set n to the bytes it really produced, which may be fewer than estimated or
  // none.
  scratch.resize(size_t(n));
  if (FOutputIsBase64) {
    ByteArray enc;
    EncodeOutput(scratch, enc, false);
    if (int64_t(enc.size()) > OutSize) Fail("Output buffer too small");
    if (!enc.empty()) memcpy(OutBuffer, enc.data(), enc.size());
    OutSize = int32_t(enc.size());
  } else {
    if (n > 0) memcpy(OutBuffer, scratch.data(), size_t(n));
    OutSize = n;
  }
}

void TElSymmetricCrypto::EncryptUpdate(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize) {
  Update(true, InBuffer, InSize, OutBuffer, OutSize);
}
void TElSymmetricCrypto::DecryptUpdate(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize) {
  Update(false, InBuffer, InSize, OutBuffer, OutSize);
}

void TElSymmetricCrypto::Finalize(bool Encrypting, void* OutBuffer, int32_t& OutSize) {
  if (!Base64Active()) {
    ProviderFinal(Encrypting, OutBuffer, OutSize);
    return;
  }
  if (!OutBuffer || OutSize == 0) {
    int32_t a = 0, b = 0;
    // An upper estimate of the bytes still hidden in undecoded characters. With 5 pending it gives
    // 6.
    int32_t pendingDecoded = int32_t(FBase64Pending.size() * 3 / 4 + 3);
    ProviderUpdate(Encrypting, nullptr, pendingDecoded, nullptr, a);
    ProviderFinal(Encrypting, nullptr, b);
    int64_t T = int64_t(std::max(a, 0)) + std::max(b, 0);
    // Counts the bytes still waiting to be encoded and adds a spare group: T = 16 with 2 waiting
    // gives 4 * 6 + 4 = 28.
    if (FOutputIsBase64) T = 4 * ((T + int64_t(FEncodePending.size()) + 2) / 3) + 4;
    OutSize = Clamp32(T);
    return;
  }
  SecureBytes rest;
  // Decodes the last characters. They must go through an update step before the final step closes
  // the context.
  if (FInputIsBase64) DecodeInput(nullptr, 0, rest, true);
  // The 64 extra bytes keep room for the final step after the update has used its share, so n2
  // starts above zero.
  SecureBytes scratch(size_t(std::max(OutSize, 1)) + rest.size() + 64);
  int32_t n1 = int32_t(scratch.size());
  if (!rest.empty()) ProviderUpdate(Encrypting, rest.data(), int32_t(rest.size()), scratch.data(), n1);
  else n1 = 0;
  int32_t n2 = int32_t(scratch.size()) - n1;
  ProviderFinal(Encrypting, scratch.data() + n1, n2);
  // The provider reports a failed tag check by a negative size. It is handed on as -1, nothing is
  // copied to OutBuffer, and the caller raises the error.
  if (n2 < 0) {
    OutSize = -1;
    return;
  }
  scratch.resize(size_t(n1 + n2));
  WriteLastOutput(scratch, OutBuffer, OutSize);
}

void TElSymmetricCrypto::WriteLastOutput(ByteSpan Data, void* OutBuffer, int32_t& OutSize) {
  if (FOutputIsBase64) {
    ByteArray enc;
    // The final flag empties FEncodePending as well, so bytes held back by earlier updates come
    // out in front of the padding characters.
    EncodeOutput(Data, enc, true);
    if (int64_t(enc.size()) > OutSize) Fail("Output buffer too small");
    if (!enc.empty()) memcpy(OutBuffer, enc.data(), enc.size());
    OutSize = int32_t(enc.size());
  } else {
    if (int64_t(Data.size()) > OutSize) Fail("Output buffer too small");
    if (!Data.empty()) memcpy(OutBuffer, Data.data(), Data.size());
    OutSize = int32_t(Data.size());
  }
}

void TElSymmetricCrypto::FinalizeEncryption(void* OutBuffer, int32_t& OutSize) { Finalize(true, OutBuffer, OutSize); }
void TElSymmetricCrypto::FinalizeDecryption(void* OutBuffer, int32_t& OutSize) { Finalize(false, OutBuffer, OutSize); }

int32_t TElSymmetricCrypto::EstimatedOutputSize(int32_t InSize, bool Encrypt) {
  // Same allowance as in Update for characters carried over. The whole estimate is done in 64 bits
  // and brought back to 32 by Clamp32, which throws if it does not fit.
  int64_t N = FInputIsBase64 ? (3 * (int64_t(InSize) + 3)) / 4 : InSize;
  int64_t E;
  if (FMode == cmGCM || FMode == cmCCM) {
    // Encryption adds the tag; decryption gives less than its input.
    E = Encrypt ? N + std::max(FTagSize, 0) : N;
  } else if (FMode == cmCTR || FMode == cmCFB || IsStreamCipher()) {
    E = N;
  } else {
    int64_t B;
    if (FContext) {
      B = FContext->GetBlockSize();
    } else {
      TElCustomCryptoProvider* p = GetProvider();
      ByteArray v = FAlgOID.empty() ? p->GetAlgorithmProperty(FAlgorithm, 0, SB_ALGPROP_BLOCK_SIZE())
                                    : p->GetAlgorithmPropertyByOID(FAlgOID, {}, 0, SB_ALGPROP_BLOCK_SIZE());
      B = GetIntegerPropFromBuffer(v, 0);
    }
    // A context has already reduced its padding to 0, 1 or 2, so the test below concerns a value
    // stored before initialisation.
    uint8_t pad = FContext ? uint8_t(GetPadding()) : FPadding;
    if (pad > 2) Fail("Internal exception");
    // A provider without a block size cannot be sized: refuse instead of
    // dividing by zero.
    if (B <= 0) Fail("Invalid block size reported by the crypto provider");
    // Padding adds at least one byte, so full blocks grow by a whole block: with B = 16, 20 bytes
    // give 32 and 16 bytes also give 32. When decrypting, N is an upper bound because padding is
    // only taken away.
    E = (Encrypt && pad != 0) ? N + B - (N % B) : N;
  }
  // Each started group of three bytes costs four characters: 32 bytes give 44.
  if (FOutputIsBase64) E = 4 * ((E + 2) / 3);
  return Clamp32(E);
}

bool TElSymmetricCrypto::DoProgress(int64_t Total, int64_t Current) {
  if (!OnProgress) return true;
  // Starts as false, so a handler that does not touch it lets the operation go on.
  bool cancel = false;
  OnProgress(this, Total, Current, cancel);
  return !cancel;
}

void TElSymmetricCrypto::RefuseWholeMessageAEAD() const {
  // ChaCha20-Poly1305 takes a message, its associated data and its tag in
  // one step; pieces of one input would each reuse the nonce.
  if (FMode == cmAEADChaCha20Poly1305) Fail("Invalid cipher mode of operation");
}

int64_t TElSymmetricCrypto::DecodedInputSize(const void* InBuffer, int32_t InSize) const {
  if (!FInputIsBase64) return InSize;
  // Counted as DecodeInput will decode it: whitespace skipped, up to two
  // '=' at the end.
  const auto* c = static_cast<const char*>(InBuffer);
  int64_t chars = 0, pad = 0;
  for (int32_t i = 0; i < InSize; ++i) {
    if (c[i] == ' ' || c[i] == '\r' || c[i] == '\n' || c[i] == '\t') continue;
    ++chars;
    // Counts only an unbroken run of '=' at the end, since another character sets it back to 0.
    pad = c[i] == '=' ? pad + 1 : 0;
  }
  // For "QUJD RA==" there are 8 characters and pad is 2, so the result is 8 / 4 * 3 - 2 = 4, the
  // length of "ABCD".
  return std::max<int64_t>(0, chars / 4 * 3 - std::min<int64_t>(pad, 2));
}

void TElSymmetricCrypto::InitializeForPayload(bool Encrypting, int64_t InputBytes) {
  if (FMode == cmCCM) {
    // CCM needs its sizes before it starts.
    SetAssociatedDataSize(0);
    // When decrypting, the input ends with the tag, which is not payload: 116 bytes with a 16-byte
    // tag announce 100. The sizes go into fields that Initialize reads through AddInitParams, so
    // they come before it.
    SetPayloadSize(Clamp32(Encrypting ? InputBytes : std::max<int64_t>(0, InputBytes - FTagSize)));
  }
  Initialize(Encrypting);
  // GCM and CCM start with associated data; all input here is text.
  if (FMode == cmGCM || FMode == cmCCM) SetAssociatedDataFlag(false);
}

void TElSymmetricCrypto::Encrypt(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize) {
  // A null InBuffer is accepted only together with size 0.
  if (InSize < 0 || (InSize > 0 && !InBuffer)) Fail("Invalid input size");
  RefuseWholeMessageAEAD();
  int32_t E = EstimatedOutputSize(InSize, true);
  if (OutSize == 0 || !OutBuffer) {
    OutSize = E;
    return;
  }
  if (OutSize < E) Fail("Output buffer too small");
  InitializeForPayload(true, DecodedInputSize(InBuffer, InSize));
  const auto* in = static_cast<const uint8_t*>(InBuffer);
  auto* out = static_cast<uint8_t*>(OutBuffer);
  int32_t done = 0, written = 0;
  while (done < InSize) {
    int32_t piece = std::min(kOneShotPiece, InSize - done);
    // n carries the remaining room into the update and the number of bytes written out of it.
    int32_t n = OutSize - written;
    EncryptUpdate(in + done, piece, out + written, n);
    written += n;
    done += piece;
    // A cancel throws between pieces, so the output already written stays in the caller's buffer.
    if (!DoProgress(InSize, done)) Interrupted();
  }
  int32_t n = OutSize - written;
  FinalizeEncryption(out + written, n);
  OutSize = written + n;
}

void TElSymmetricCrypto::Decrypt(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize) {
  if (InSize < 0 || (InSize > 0 && !InBuffer)) Fail("Invalid input size");
  RefuseWholeMessageAEAD();
  int32_t E = EstimatedOutputSize(InSize, false);
  if (OutSize == 0 || !OutBuffer) {
    OutSize = E;
    return;
  }
  if (OutSize < E) Fail("Output buffer too small");
  InitializeForPayload(false, DecodedInputSize(InBuffer, InSize));
  int32_t n = OutSize;
  // The whole input goes through one update, so unlike Encrypt this reports no progress.
  DecryptUpdate(InBuffer, InSize, OutBuffer, n);
  int32_t m = OutSize - n;
  FinalizeDecryption(static_cast<uint8_t*>(OutBuffer) + n, m);
  // A failed tag check is never reported as success.
  if (m < 0) {
    // The update may already have written plaintext that has now proved false. OutSize still holds
    // the caller's full capacity here, so the entire buffer is wiped.
    SecureZero(OutBuffer, size_t(OutSize));
    AuthFailed();
  }
  OutSize = n + m;
}

ByteArray TElSymmetricCrypto::Encrypt(ByteSpan In) {
  // First a size query, then the real run, after which the array is cut to the bytes produced.
  int32_t n = 0;
  Encrypt(In.data(), Clamp32(int64_t(In.size())), nullptr, n);
  ByteArray out(size_t(std::max(n, 1)));
  Encrypt(In.data(), int32_t(In.size()), out.data(), n);
  out.resize(size_t(n));
  return out;
}

SecureBytes TElSymmetricCrypto::Decrypt(ByteSpan In) {
  int32_t n = 0;
  Decrypt(In.data(), Clamp32(int64_t(In.size())), nullptr, n);
  SecureBytes out(size_t(std::max(n, 1)));
  // Set to at least 1, because a size of 0 would turn the second call into another query and the
  // decryption would not run.
  n = int32_t(out.size());
  Decrypt(In.data(), int32_t(In.size()), out.data(), n);
  out.resize(size_t(n));
  return out;
}

void TElSymmetricCrypto::AEAD(bool Encrypting, const void* AssociatedData, int32_t ADSize, const void* InBuffer,
                              int32_t InSize, void* OutBuffer, int32_t& OutSize) {
  bool chacha = FMode == cmAEADChaCha20Poly1305;
  // ChaCha20-Poly1305 is accepted here for decryption only; GCM and CCM work in both directions.
  bool ok = FMode == cmGCM || FMode == cmCCM || (!Encrypting && chacha);
  if (!ok) Fail("Invalid cipher mode of operation");
  if (ADSize < 0 || InSize < 0 || (ADSize > 0 && !AssociatedData) || (InSize > 0 && !InBuffer))
    Fail("Invalid input size");
  // The Poly1305 tag is always 16 bytes, whatever the tag size says.
  int32_t tagSize = chacha ? kPoly1305TagSize : FTagSize;
  int64_t in = InSize;
  if (FInputIsBase64) in = Encrypting ? (3 * int64_t(InSize) + 9) / 4 : 3 * int64_t(InSize) / 4;
  // With a 16-byte tag, 100 bytes encrypt to 116 and 116 decrypt to 100. Input shorter than the
  // tag gives 0 instead of a negative size.
  int64_t need = Encrypting ? in + tagSize : std::max<int64_t>(0, in - tagSize);
  if (FOutputIsBase64) need = Encrypting ? 4 * ((need + 2) / 3) : 4 * (need / 3);
  if (OutSize == 0 || !OutBuffer) {
    OutSize = Clamp32(need);
    return;
  }
  if (OutSize < need) Fail("Output buffer too small");
  if (chacha) {
    DecryptChaChaPoly1305(AssociatedData, ADSize, InBuffer, InSize, OutBuffer, OutSize);
    return;
  }
  // CCM must know both lengths when its context is created, so they are set ahead of Initialize.
  if (FMode == cmCCM) {
    if (Encrypting) {
      SetAssociatedDataSize(ADSize);
      SetPayloadSize(InSize);
    } else if (!Base64Active()) {
      SetAssociatedDataSize(ADSize);
      SetPayloadSize(InSize - FTagSize);
    } else if (FPayloadSize < 0) {
      SetPayloadSize(Clamp32(need));
    }
  }
  Initialize(Encrypting);
  // Progress counts associated data and input together: 100 and 200 bytes report up to 300.
  int64_t total = int64_t(InSize) + ADSize;
  const auto* ad = static_cast<const uint8_t*>(AssociatedData);
  for (int32_t done = 0; done < ADSize;) {
    int32_t piece = std::min(kOneShotPiece, ADSize - done);
    // Associated data is only authenticated and yields no output to keep; the single byte gives
    // the provider a real buffer, so the call does not look like a size query.
    uint8_t scratch[1];
    int32_t one = 1;
    ProviderUpdate(Encrypting, ad + done, piece, scratch, one);
    done += piece;
    if (!DoProgress(total, done)) Interrupted();
  }
  // A GCM or CCM context starts out expecting associated data. This switch is needed even when
  // ADSize is 0, since otherwise the text would be taken as associated data.
  SetAssociatedDataFlag(false);
  const auto* src = static_cast<const uint8_t*>(InBuffer);
  auto* out = static_cast<uint8_t*>(OutBuffer);
  int32_t written = 0;
  for (int32_t done = 0; done < InSize;) {
    int32_t piece = std::min(kOneShotPiece, InSize - done);
    int32_t n = OutSize - written;
    Update(Encrypting, src + done, piece, out + written, n);
    written += n;
    done += piece;
    if (!DoProgress(total, int64_t(ADSize) + done)) Interrupted();
  }
  int32_t n = OutSize - written;
  Finalize(Encrypting, out + written, n);
  // The pieces written so far are plaintext whose tag did not match, so the caller's whole buffer
  // is wiped before the error is raised.
  if (!Encrypting && n < 0) {
    SecureZero(OutBuffer, size_t(OutSize));
    AuthFailed();
  }
  OutSize = written + n;
}

void TElSymmetricCrypto::DecryptChaChaPoly1305(const void* AssociatedData, int32_t ADSize, const void* InBuffer,
                                               int32_t InSize, void* OutBuffer, int32_t& OutSize) {
  // The engine takes the associated data and the expected tag as context
  // properties and the ciphertext in one update step, which checks the tag
  // before it writes anything.
  Initialize(false);
  SecureBytes decoded;
  const auto* in = static_cast<const uint8_t*>(InBuffer);
  int64_t inSize = InSize;
  if (FInputIsBase64) {
    // Decoded in one go with the final flag, because the tag sits at the end and has to be split
    // off before the update step.
    DecodeInput(InBuffer, InSize, decoded, true);
    in = decoded.data();
    inSize = int64_t(decoded.size());
  }
  // Too short to hold a tag, so it is reported like a wrong tag.
  if (inSize < kPoly1305TagSize) AuthFailed();
  // The last 16 bytes are the tag: an input of 48 bytes is 32 of ciphertext and 16 of tag.
  int32_t ctSize = int32_t(inSize - kPoly1305TagSize);
  const int64_t total = int64_t(InSize) + ADSize;
  SetContextProperty(SB_CTXPROP_AEADCHACHA20POLY1305_AAD(),
                     ByteSpan(static_cast<const uint8_t*>(AssociatedData), size_t(ADSize)));
  // Associated data, tag and layout have to reach the context before ProviderUpdate, which
  // performs the check.
  SetContextProperty(SB_CTXPROP_AEADCHACHA20POLY1305_TAG(), ByteSpan(in + ctSize, size_t(kPoly1305TagSize)));
  if (uint8_t layout = OneShotAEADMode(); layout == 1 || layout == 2)
    SetContextProperty(SB_CTXPROP_AEADCHACHA20POLY1305_MODE(), GetBufferFromInteger(layout));
  if (ADSize > 0 && !DoProgress(total, ADSize)) Interrupted();
  // One byte more than the ciphertext, so the update step has a non-zero size for empty ciphertext
  // and the final step still has one byte of room.
  SecureBytes plain(size_t(ctSize) + 1);
  int32_t n = int32_t(plain.size());
  int32_t fin = 1;
  try {
    // An empty ciphertext makes the update step do nothing; the final step
    // checks the tag then.
    ProviderUpdate(false, in, ctSize, plain.data(), n);
    ProviderFinal(false, plain.data() + n, fin);
  } catch (const ERozozuRazivuzeError& e) {
    // This error code is turned into the same message as the other tag failures; other errors pass
    // through unchanged.
    if (e.GetCode() == cperr::EngineDecryptionFailed) AuthFailed();
    throw;
  }
  if (fin < 0) AuthFailed();
  plain.resize(size_t(n + fin));
  // The last chance to cancel comes before WriteLastOutput, so after a cancel or a failed check
  // OutBuffer is untouched.
  if (InSize > 0 && !DoProgress(total, total)) Interrupted();
  WriteLastOutput(plain, OutBuffer, OutSize);
}

void TElSymmetricCrypto::EncryptAEAD(const void* AssociatedData, int32_t ADSize, const void* InBuffer, int32_t InSize,
                                     void* OutBuffer, int32_t& OutSize) {
  AEAD(true, AssociatedData, ADSize, InBuffer, InSize, OutBuffer, OutSize);
}

void TElSymmetricCrypto::DecryptAEAD(const void* AssociatedData, int32_t ADSize, const void* InBuffer, int32_t InSize,
                                     void* OutBuffer, int32_t& OutSize) {
  AEAD(false, AssociatedData, ADSize, InBuffer, InSize, OutBuffer, OutSize);
}

void TElSymmetricCrypto::StreamOp(bool Encrypting, TElStream& Source, TElStream& Dest, int64_t Count) {
  RefuseWholeMessageAEAD();
  int64_t A = std::max<int64_t>(0, Source.GetSize() - Source.GetPosition());
  // Count limits how much is read, but never beyond what the stream still holds; 0 means all of
  // it.
  if (Count != 0) A = std::min(Count, A);
  if (A < 0) A = 0;
  const int64_t total = A;
  // Base64 output is longer than its input, so the capacity then comes from the estimate for a
  // full piece.
  int32_t outCap = Base64Active() ? EstimatedOutputSize(kStreamPiece, Encrypting) : kStreamPiece;
  // Stream ciphers and block modes give at most one block more than the
  // input per step; keep room for that.
  outCap += 64;
  SecureBytes inBuf(kStreamPiece);
  SecureBytes outBuf(static_cast<size_t>(outCap));
  // Decrypted AEAD output is held back until the tag has been checked.
  bool holdBack = !Encrypting && IsAEAD(FMode);
  SecureBytes held;
  auto emit = [&](const uint8_t* p, int32_t n) {
    if (n <= 0) return;
    if (holdBack) held.insert(held.end(), p, p + n);
    else Dest.WriteBuffer(p, n);
  };
  // CCM takes its payload size from total, which is why the remaining length is worked out before
  // the first read.
  InitializeForPayload(Encrypting, total);
  if (!DoProgress(total, 0)) Interrupted();
  int64_t processed = 0;
  while (A > 0) {
    int64_t want = std::min<int64_t>(kStreamPiece, A);
    int64_t R = Source.Read(inBuf.data(), want);
    // The length was taken from the stream's own size, so running dry earlier is an error and not
    // a normal end. A short read is fine, as only R bytes are counted.
    if (R <= 0) Fail("Unexpected end of stream");
    int32_t n = outCap;
    Update(Encrypting, inBuf.data(), int32_t(R), outBuf.data(), n);
    emit(outBuf.data(), n);
    processed += R;
    A -= R;
    if (!DoProgress(total, processed)) Interrupted();
  }
  // An AEAD decryption may release everything it held back at the end.
  int32_t need = 0;
  // Asks for the size first and enlarges the buffer if needed, since the last step can give more
  // than one piece's worth.
  Finalize(Encrypting, nullptr, need);
  if (need > outCap) {
    outCap = need;
    outBuf.resize(size_t(outCap));
  }
  int32_t n = outCap;
  Finalize(Encrypting, outBuf.data(), n);
  // Thrown before the held-back plaintext is written, so for an AEAD mode Dest has received
  // nothing.
  if (n < 0) AuthFailed();
  emit(outBuf.data(), n);
  if (holdBack && !held.empty()) Dest.WriteBuffer(held.data(), int64_t(held.size()));
  if (!DoProgress(total, total)) Interrupted();
}

void TElSymmetricCrypto::EncryptStream(TElStream& Source, TElStream& Dest) { StreamOp(true, Source, Dest, 0); }
void TElSymmetricCrypto::DecryptStream(TElStream& Source, TElStream& Dest, int64_t Count) {
  // A negative Count reads nothing and only opens the context, after which the caller can go on
  // with DecryptUpdate and FinalizeDecryption.
  if (Count < 0) {
    Initialize(false);
    return;
  }
  StreamOp(false, Source, Dest, Count);
}

// ---- subclasses ---------------------------------------------------------------------

void TElRC4SymmetricCrypto::Reset() {
  TElSymmetricCrypto::Reset();
  // The setup methods call Reset on the finished object, so each setup also returns this count to
  // 0.
  FSkipKeystreamBytes = 0;
}

void TElRC4SymmetricCrypto::AddInitParams(TElRelativeDistinguishedName& Params) {
  TElSymmetricCrypto::AddInitParams(Params);
  // With a count of 0 the parameter is left out, and the context starts like that of the base
  // class.
  if (FSkipKeystreamBytes > 0)
    Params.Add(SB_CTXPROP_SKIP_KEYSTREAM_BYTES(), GetBufferFromInteger(FSkipKeystreamBytes));
}

TElAEADChaCha20Poly1305SymmetricCrypto::~TElAEADChaCha20Poly1305SymmetricCrypto() {
  FAssociatedData.clear();
  // The tag array is wiped in place; the base destructor runs afterwards and releases the context.
  SecureZero(FTag, sizeof FTag);
}

void TElAEADChaCha20Poly1305SymmetricCrypto::Reset() {
  TElSymmetricCrypto::Reset();
  FAssociatedData.clear();
}

void TElAEADChaCha20Poly1305SymmetricCrypto::SetAssociatedData(ByteSpan Value) {
  FAssociatedData = ToByteArray(Value);
  SetContextProperty(SB_CTXPROP_AEADCHACHA20POLY1305_AAD(), Value);
}

void TElAEADChaCha20Poly1305SymmetricCrypto::SetTag(const uint8_t Tag[16]) {
  memcpy(FTag, Tag, 16);
  SetContextProperty(SB_CTXPROP_AEADCHACHA20POLY1305_TAG(), ByteSpan(FTag, 16));
}

void TElAEADChaCha20Poly1305SymmetricCrypto::GetTag(uint8_t Tag[16]) {
  if (FContext) {
    ByteArray t = FContext->GetContextProp(SB_CTXPROP_AEADCHACHA20POLY1305_TAG());
    // A tag shorter than 16 bytes is filled up with zeros, so 12 bytes leave the last four as 0; a
    // longer one is cut at 16. Tag must always have room for 16.
    memset(Tag, 0, 16);
    memcpy(Tag, t.data(), std::min<size_t>(16, t.size()));
  } else {
    memcpy(Tag, FTag, 16);
  }
}

void TElAEADChaCha20Poly1305SymmetricCrypto::SetAEADMode(uint8_t Value) {
  FAEADMode = Value;
  // The field keeps the value as given, while the context sees 0 for anything other than 1 and 2.
  SetContextProperty(SB_CTXPROP_AEADCHACHA20POLY1305_MODE(), GetBufferFromInteger((Value == 1 || Value == 2) ? Value : 0));
}

// ---- factory ---------------------------------------------------------------------------

std::unique_ptr<TElSymmetricCrypto> TElSymmetricCryptoFactory::CreateInstanceWithMAC(int32_t AlgID, int32_t MACAlgID,
                                                                                     TSBSymmetricCryptoMode Mode) {
  int32_t pm = SymmetricModeToProviderMode(Mode);
  TElCustomCryptoProvider* p = CryptoProvider;
  TElCustomCryptoProviderManager* m = nullptr;
  if (!p) {
    m = ManagerOr(CryptoProviderManager);
    p = m->GetSuitableProviderForAlgorithm(AlgID, pm);
  }
  // A manager search that finds nothing has already thrown, so the null result is for a
  // CryptoProvider set on the factory that lacks the algorithm. Callers have to expect both
  // outcomes.
  if (!p->IsAlgorithmSupported(AlgID, pm)) return nullptr;
  // The combined class is chosen only when both ids match. With 0x7024 alone, as from
  // CreateInstance, the general class at the end is used.
  if (AlgID == 0x7024 && MACAlgID == 0x7316)
    return TElSymmetricCrypto::CreateByModeWithManager<TElAEADChaCha20Poly1305SymmetricCrypto>(Mode, m, p);
  if (AlgID == 0x7001) return TElSymmetricCrypto::CreateWithManager<TElRC4SymmetricCrypto>(AlgID, Mode, m, p);
  auto c = TElSymmetricCrypto::CreateWithManager<TElSymmetricCrypto>(AlgID, Mode, m, p);
  // The with-manager constructors leave the tag size at 0; a GCM or CCM
  // object made here must never start without a tag.
  c->SetTagSize(16);
  return c;
}

std::unique_ptr<TElSymmetricCrypto> TElSymmetricCryptoFactory::CreateInstance(int32_t AlgID,
                                                                              TSBSymmetricCryptoMode Mode) {
  // 0x7FFF stands for no MAC, the same value that Initialize leaves out of the parameters.
  return CreateInstanceWithMAC(AlgID, 0x7FFF, Mode);
}

std::unique_ptr<TElSymmetricCrypto> TElSymmetricCryptoFactory::CreateInstanceByOID(ByteSpan AlgOID,
                                                                                   TSBSymmetricCryptoMode Mode) {
  int32_t pm = SymmetricModeToProviderMode(Mode);
  TElCustomCryptoProvider* p = CryptoProvider;
  if (!p) p = ManagerOr(CryptoProviderManager)->GetSuitableProviderForAlgorithmOID(AlgOID, {}, pm);
  // As in CreateInstanceWithMAC, null is for a provider set on the factory, while a failed search
  // throws.
  if (!p->IsAlgorithmSupportedByOID(AlgOID, {}, pm)) return nullptr;
  // Compared in encoded form, so RC4 named by its OID gets the subclass with the keystream-skip
  // setting.
  if (ToByteArray(AlgOID) == StrToOID("1.2.840.113549.3.4"))
    return TElSymmetricCrypto::CreateByOID<TElRC4SymmetricCrypto>(AlgOID, Mode, CryptoProvider);
  auto c = TElSymmetricCrypto::CreateByOID<TElSymmetricCrypto>(AlgOID, Mode, CryptoProvider);
  c->SetTagSize(16);
  return c;
}

bool TElSymmetricCryptoFactory::GetDefaultKeyAndBlockLength(int32_t AlgID, int32_t& KeyLen, int32_t& BlockLen) {
  TElCustomCryptoProvider* p = CryptoProvider;
  if (!p) p = ManagerOr(CryptoProviderManager)->GetSuitableProviderForAlgorithm(AlgID, 0);
  KeyLen = GetIntegerPropFromBuffer(p->GetAlgorithmProperty(AlgID, 0, SB_ALGPROP_DEFAULT_KEY_SIZE()), 0);
  BlockLen = GetIntegerPropFromBuffer(p->GetAlgorithmProperty(AlgID, 0, SB_ALGPROP_BLOCK_SIZE()), 0);
  // The result is true whenever the method returns; an algorithm that no provider supports shows
  // up as an exception from the manager's search.
  return true;
}

}  // namespace ovik
