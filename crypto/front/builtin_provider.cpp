/*
 * Implements a crypto provider that answers what it supports, makes and owns keys and operation
 * contexts, and passes the data of each operation to the engine object inside its context. An Init
 * call checks the algorithm, builds a context and starts it; Update calls feed data and a Final
 * call yields the result, after which the caller gives the context back through
 * ReleaseCryptoContext. Public-key engines come from a process-wide table of makers guarded by its
 * own lock, while symmetric engines come from a factory that the extended provider replaces. Each
 * provider keeps its tracked keys and contexts under FListLock and its random generator under
 * FRandomLock.
 */
#include "crypto/front/builtin_provider.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <shared_mutex>

#include "asn1/oid_tables.h"
#include "crypto/engines/sym_engine.h"
#include "crypto/engines/sym_key.h"
#include "crypto/front/builtin_context.h"
#include "crypto/front/idea_engine.h"
#include "crypto/provider/builtin_hash.h"
#include "crypto/provider/builtin_key.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "crypto/random/random.h"
#include "rtl/globals.h"

namespace ovik {

namespace {

// Allocated on first use and not freed, so code running while static objects are being destroyed
// still finds a live lock. Readers share it and the two registration functions take it
// exclusively.
std::shared_mutex& PKLock() {
  static auto* m = new std::shared_mutex;
  return *m;
}
// Every access must hold PKLock, since registration can change the map while another thread looks
// up a maker. Like the lock, the map is not destroyed at exit.
std::map<int32_t, TElBuiltInPublicKeyCryptoMaker>& PKMakers() {
  static auto* m = new std::map<int32_t, TElBuiltInPublicKeyCryptoMaker>;
  return *m;
}

// Being noreturn, it can end a function that returns a value without a dummy return after it. It
// throws the built-in provider's own error class, whereas the two helpers below throw
// EElCryptoProviderError, so handlers can tell them apart.
[[noreturn]] void RaiseBuiltIn(int32_t Code, const std::string& Message) {
  throw EElBuiltInCryptoProviderError(Code, Message);
}
// The number is printed in decimal: 0x7022 appears in the message as 28706.
[[noreturn]] void RaiseUnsupportedId(int32_t Algorithm) {
  throw EElCryptoProviderError(cperr::UnsupportedAlgorithm, "Unsupported algorithm (" + std::to_string(Algorithm) + ")");
}
[[noreturn]] void RaiseUnsupportedProviderOID(ByteSpan OID) {
  throw EElCryptoProviderError(cperr::UnsupportedAlgorithm, "Unsupported algorithm (" + OIDToStr(OID) + ")");
}

// Installed by Init as the test for built-in providers. dynamic_cast accepts derived classes as
// well and turns a null pointer into null, so null gives false.
bool IsBuiltInTest(const TElCustomCryptoProvider* p) {
  return dynamic_cast<const TElBuiltInCryptoProvider*>(p) != nullptr;
}

// A fixed list, separate from the table of makers: registering a maker for another number does not
// make IsAlgorithmSupported accept it. 0x7408 is absent, so it is refused although its neighbours
// pass.
bool IsSupportedPublicKey(int32_t a) {
  switch (a) {
    case 0x7401: case 0x7402: case 0x7403: case 0x7404: case 0x7405: case 0x7406: case 0x7407: case 0x7409:
    case 0x740A: case 0x740B:
      return true;
    default:
      return false;
  }
}

// The shared instances, null until the Get functions at the end first ask for them.
std::atomic<TElBuiltInCryptoProvider*> gBuiltIn{nullptr};
std::atomic<TElBuiltInExtendedCryptoProvider*> gBuiltInExtended{nullptr};

}  // namespace

// A second registration for the same number replaces the first maker. Engines already made are not
// touched.
void RegisterBuiltInPublicKeyCrypto(int32_t Algorithm, TElBuiltInPublicKeyCryptoMaker Maker) {
  std::unique_lock g(PKLock());
  PKMakers()[Algorithm] = std::move(Maker);
}

// Removing a number that was not registered does nothing. A maker copied out by a concurrent
// create call still runs to its end.
void UnregisterBuiltInPublicKeyCrypto(int32_t Algorithm) {
  std::unique_lock g(PKLock());
  PKMakers().erase(Algorithm);
}

// Returns null for a number without a maker, so the caller has to test the result.
std::unique_ptr<TElBuiltInPublicKeyCrypto> CreateBuiltInPublicKeyCrypto(int32_t Algorithm) {
  TElBuiltInPublicKeyCryptoMaker maker;
  {
    // The maker is copied under the shared lock and called after the lock is dropped. A maker that
    // itself registers or creates an engine would otherwise block on a lock its own thread holds.
    std::shared_lock g(PKLock());
    auto it = PKMakers().find(Algorithm);
    if (it == PKMakers().end()) return nullptr;
    maker = it->second;
  }
  return maker();
}

// ---- options --------------------------------------------------------------------

void TElBuiltInCryptoProviderOptions::Init() {
  // The inherited defaults come first, so the values below win wherever both set the same thing.
  TElCustomCryptoProviderOptions::Init();
  FUseExternalKeyGeneration = false;
  FFallBackToBuiltInKeyGeneration = true;
  FUseRSABlinding = true;
  FVerifyRSASignatures = true;
  FPadRSAOutputToModulusSize = true;
  FDHShortPrivateValue = false;
  FAccelerationMode = 0;
  FIncludeECCurveInPrivateKey = false;
}

// When Source is a plain base options object, the inherited settings are copied and the fields of
// this class keep their values. A field added to the class must be added here too, or it is
// silently left out of the copy.
void TElBuiltInCryptoProviderOptions::Assign(const TElCustomCryptoProviderOptions& Source) {
  TElCustomCryptoProviderOptions::Assign(Source);
  if (auto* s = dynamic_cast<const TElBuiltInCryptoProviderOptions*>(&Source)) {
    FUseExternalKeyGeneration = s->FUseExternalKeyGeneration;
    FFallBackToBuiltInKeyGeneration = s->FFallBackToBuiltInKeyGeneration;
    FUseRSABlinding = s->FUseRSABlinding;
    FVerifyRSASignatures = s->FVerifyRSASignatures;
    FPadRSAOutputToModulusSize = s->FPadRSAOutputToModulusSize;
    FDHShortPrivateValue = s->FDHShortPrivateValue;
    FAccelerationMode = s->FAccelerationMode;
    FIncludeECCurveInPrivateKey = s->FIncludeECCurveInPrivateKey;
  }
}

// ---- life -----------------------------------------------------------------------

TElBuiltInCryptoProvider::TElBuiltInCryptoProvider() = default;

// The clean-up has to happen here, because the lists and the generator are members of this class
// and are gone by the time the base destructor runs.
TElBuiltInCryptoProvider::~TElBuiltInCryptoProvider() {
  DetachFromManager();
  Deinit();
}

std::unique_ptr<TElCustomCryptoProviderOptions> TElBuiltInCryptoProvider::CreateOptions() {
  return std::make_unique<TElBuiltInCryptoProviderOptions>();
}

// Must run before the random methods are used: RandomSeed, RandomGenerate and RandomGenerateInt
// dereference FRandom without a test. The bindings are registered here so that public-key engines
// can be made by number.
void TElBuiltInCryptoProvider::Init() {
  SetBuiltInProviderTest(&IsBuiltInTest);
  RegisterBuiltInPublicKeyBindings();
  FRandom = std::make_unique<TElRandom>();
}

// Deletes the objects still tracked, so pointers that callers hold to them become invalid. Objects
// made with tracking switched off are not in the lists and stay the caller's to release. A second
// call finds empty lists and a null generator and does nothing.
void TElBuiltInCryptoProvider::Deinit() {
  std::vector<TElCustomCryptoKey*> keys;
  std::vector<TElCustomCryptoContext*> contexts;
  {
    // Swapping the lists out under the lock lets the deletions run without it, so a destroy
    // notification that asks for the tracked counts does not deadlock.
    std::lock_guard g(FListLock);
    keys.swap(FKeys);
    contexts.swap(FContexts);
  }
  for (auto* k : keys) {
    DoDestroyObject(k);
    delete k;
  }
  for (auto* c : contexts) {
    DoDestroyObject(c);
    delete c;
  }
  std::lock_guard g(FRandomLock);
  FRandom.reset();
}

void TElBuiltInCryptoProvider::SetAsDefault() { SetAsDefaultClass(typeid(TElBuiltInCryptoProvider)); }

TElCustomCryptoProvider* TElBuiltInCryptoProvider::Instance() { return GetBuiltInCryptoProvider(); }

// Carries over the options alone; the keys, contexts and random state of this provider stay with
// it.
std::unique_ptr<TElCustomCryptoProvider> TElBuiltInCryptoProvider::Clone() {
  return TElCustomCryptoProvider::CreateWithOptions<TElBuiltInCryptoProvider>(&GetOptions());
}

size_t TElBuiltInCryptoProvider::GetTrackedKeyCount() {
  std::lock_guard g(FListLock);
  return FKeys.size();
}

size_t TElBuiltInCryptoProvider::GetTrackedContextCount() {
  std::lock_guard g(FListLock);
  return FContexts.size();
}

// A new factory is built on each call from the current options, so a changed acceleration mode
// takes effect at the next request.
std::unique_ptr<TElBuiltInSymmetricCryptoFactory> TElBuiltInCryptoProvider::GetSymmetricCryptoFactory() {
  return std::make_unique<TElBuiltInSymmetricCryptoFactory>(GetBuiltInOptions().GetAccelerationMode());
}

ByteArray TElBuiltInCryptoProvider::GenerateObjectID() {
  // The qualified name is needed: inside the class the two-argument member RandomGenerate hides
  // the free function. Eight random bytes become sixteen hex characters.
  ByteArray r = ovik::RandomGenerate(8);
  std::string hex = BinaryToHex(r, true);
  return ByteArray(hex.begin(), hex.end());
}

// ---- queries --------------------------------------------------------------------

bool TElBuiltInCryptoProvider::IsAlgorithmSupported(int32_t Algorithm, int32_t) {
  // The family picks who answers. 0x7022 and 0x7308 are accepted here directly, without asking the
  // symmetric factory or the hash class. The mode does not affect the answer.
  switch (AlgorithmFamily(Algorithm)) {
    case 0x7000:
      if (Algorithm == 0x7022) return true;
      return GetSymmetricCryptoFactory()->IsAlgorithmSupported(Algorithm);
    case 0x7100:
      return TElBuiltInHashFunction::IsAlgorithmSupported(Algorithm);
    case 0x7300:
      if (Algorithm == 0x7308) return true;
      return TElBuiltInHashFunction::IsAlgorithmSupported(Algorithm);
    case 0x7400:
      return IsSupportedPublicKey(Algorithm);
    default:
      return false;
  }
}

// GetAlgorithmByOID marks an unknown identifier with 0x7FFF, which is turned into a plain false
// here. The algorithm parameters are not looked at.
bool TElBuiltInCryptoProvider::IsAlgorithmSupportedByOID(ByteSpan AlgOID, ByteSpan, int32_t Mode) {
  int32_t id = GetAlgorithmByOID(AlgOID, true);
  if (id == 0x7FFF) return false;
  return IsAlgorithmSupported(id, Mode);
}

// The order of the tests matters: operations 0 and 10 are accepted and 3, 5 and 12 refused before
// the algorithm is examined. What remains needs a supported algorithm, and the operations listed
// in the switch also need a suitable key.
bool TElBuiltInCryptoProvider::IsOperationSupported(int32_t Operation, int32_t Algorithm, int32_t Mode,
                                                    TElCustomCryptoKey* Key, TElParams) {
  if (Operation == 0 || Operation == 10) return true;
  if (Operation == 12) return false;
  if (Operation == 3 || Operation == 5) return false;
  if (!IsAlgorithmSupported(Algorithm, Mode)) return false;
  // Operations outside this list need no key and are settled by the algorithm alone: operation 7
  // with a supported algorithm returns true here even when Key is null.
  switch (Operation) {
    case 1: case 2: case 4: case 6: case 8: case 9: break;
    default: return true;
  }
  if (!Key) return false;
  // These three need the secret part of the key in a form that can be read out. DecryptKey asks
  // for operation 9, so it fails at this point with a public or non-exportable key.
  if ((Operation == 2 || Operation == 4 || Operation == 9) && !(Key->GetIsSecret() && Key->GetIsExportable()))
    return false;
  // The two algorithms count as supported and yet are refused for operations 1 and 2. With a valid
  // key, operation 1 is false for 0x7402 and true for 0x7401.
  if ((Operation == 1 || Operation == 2) && (Algorithm == 0x7402 || Algorithm == 0x7406)) return false;
  return true;
}

bool TElBuiltInCryptoProvider::IsOperationSupportedByOID(int32_t Operation, ByteSpan AlgOID, ByteSpan, int32_t Mode,
                                                         TElCustomCryptoKey* Key, TElParams Params) {
  return IsOperationSupported(Operation, GetAlgorithmByOID(AlgOID, true), Mode, Key, Params);
}

// The families treat an unknown property differently: hashes and MACs raise an error, symmetric
// algorithms return an empty array. Public-key algorithms have no properties here and end in the
// unsupported-algorithm error.
ByteArray TElBuiltInCryptoProvider::GetAlgorithmProperty(int32_t Algorithm, int32_t, ByteSpan PropID) {
  int32_t family = AlgorithmFamily(Algorithm);
  if (family == 0x7100 || family == 0x7300) {
    if (ToByteArray(PropID) != SB_ALGPROP_DIGEST_SIZE())
      throw EElCryptoProviderError(cperr::UnknownAlgorithmProperty,
                                   "Unknown algorithm property (" + BinaryToHex(PropID, true) + ")");
    // The digest size is given in bits, so a 32-byte digest is reported as 256.
    return GetBufferFromInteger(TElBuiltInHashFunction::GetDigestSizeBits(Algorithm));
  }
  if (family == 0x7000) {
    auto factory = GetSymmetricCryptoFactory();
    int32_t keySize = 0, blockSize = 0;
    factory->GetDefaultKeyAndBlockSize(Algorithm, keySize, blockSize);
    ByteArray id = ToByteArray(PropID);
    if (id == SB_ALGPROP_DEFAULT_KEY_SIZE()) return GetBufferFromInteger(keySize);
    if (id == SB_ALGPROP_BLOCK_SIZE()) return GetBufferFromInteger(blockSize);
    return {};
  }
  RaiseUnsupportedId(Algorithm);
}

ByteArray TElBuiltInCryptoProvider::GetAlgorithmPropertyByOID(ByteSpan AlgOID, ByteSpan, int32_t Mode,
                                                              ByteSpan PropID) {
  int32_t id = GetAlgorithmByOID(AlgOID, true);
  if (id == 0x7FFF) RaiseUnsupportedProviderOID(AlgOID);
  return GetAlgorithmProperty(id, Mode, PropID);
}

// Classifies by family without asking whether the algorithm is supported, so a class other than
// none is no promise that an operation can start. In the symmetric family two numbers are stream
// ciphers and everything else counts as block.
int32_t TElBuiltInCryptoProvider::GetAlgorithmClass(int32_t Algorithm) {
  switch (AlgorithmFamily(Algorithm)) {
    case 0x7000: return (Algorithm == 0x7001 || Algorithm == 0x700A) ? SB_ALGCLASS_STREAM : SB_ALGCLASS_BLOCK;
    case 0x7400: return SB_ALGCLASS_PUBLICKEY;
    case 0x7100:
    case 0x7300: return SB_ALGCLASS_HASH;
    default: return SB_ALGCLASS_NONE;
  }
}

int32_t TElBuiltInCryptoProvider::GetAlgorithmClassByOID(ByteSpan AlgOID, ByteSpan) {
  int32_t id = GetAlgorithmByOID(AlgOID, true);
  return id == 0x7FFF ? 0 : GetAlgorithmClass(id);
}

// ---- keys -----------------------------------------------------------------------

TElCustomCryptoKey* TElBuiltInCryptoProvider::CreateKeyCommon(int32_t Algorithm, int32_t Mode, ByteSpan AlgOID,
                                                              ByteSpan AlgParams, TElParams Params) {
  // 0x7FFF is how CreateKeyByOID says that the algorithm has to be found from the OID. CreateKey
  // passes its own number with an empty OID.
  if (Algorithm == 0x7FFF) Algorithm = GetAlgorithmByOID(AlgOID, false);
  std::unique_ptr<TElCustomCryptoKey> key;
  // This maker is asked first and returns null for algorithms it does not handle, which then fall
  // to the symmetric and MAC branches by family. A returned key is owned by the unique_ptr at
  // once, so an exception below frees it.
  if (TElBuiltInCryptoKey* pk = CreateKeyForAlgorithm(this, Algorithm, Mode)) {
    key.reset(pk);
  } else if (AlgorithmFamily(Algorithm) == 0x7000) {
    // Creation by OID is preferred because it is the path that takes AlgParams. A number without a
    // known OID leaves this empty and the key is made from the number alone.
    ByteArray oid = AlgOID.empty() ? GetOIDByAlgorithm(Algorithm) : ToByteArray(AlgOID);
    if (!oid.empty())
      key = TElBuiltInSymmetricCryptoKey::CreateByOID(this, oid, AlgParams);
    else
      key = TElBuiltInSymmetricCryptoKey::CreateForAlgorithm(this, Algorithm);
  } else if (AlgorithmFamily(Algorithm) == 0x7300) {
    key = std::make_unique<TElBuiltInMACKey>(this);
  } else {
    RaiseBuiltIn(cperr::UnsupportedAlgorithm, "Unsupported algorithm (" + std::to_string(Algorithm) + ")");
  }
  // The mode is set before the caller's properties are applied, so a property that depends on the
  // mode, or changes it, takes effect last.
  key->SetMode(Mode);
  if (Params)
    for (int32_t i = 0; i < Params->GetCount(); ++i) key->SetKeyProp(Params->GetOID(i), Params->GetValue(i));
  TElCustomCryptoKey* k = key.release();
  // With tracking on, Deinit deletes the key if the caller has not. With it off, ReleaseKey is the
  // way to free it. The list lock is dropped before DoCreateObject, which may call back into the
  // provider.
  if (GetOptions().GetTrackCreatedObjects()) {
    std::lock_guard g(FListLock);
    FKeys.push_back(k);
  }
  DoCreateObject(k);
  return k;
}

TElCustomCryptoKey* TElBuiltInCryptoProvider::CreateKey(int32_t Algorithm, int32_t Mode, TElParams Params) {
  return CreateKeyCommon(Algorithm, Mode, {}, {}, Params);
}

TElCustomCryptoKey* TElBuiltInCryptoProvider::CreateKeyByOID(ByteSpan AlgOID, ByteSpan AlgParams, TElParams Params) {
  return CreateKeyCommon(0x7FFF, 0, AlgOID, AlgParams, Params);
}

// Null and keys of another provider raise an error here, while ReleaseKey ignores them.
TElCustomCryptoKey* TElBuiltInCryptoProvider::CloneKey(TElCustomCryptoKey* Key, TElParams Params) {
  if (!Key || !OwnsObject(Key)) RaiseBuiltIn(cperr::InvalidKeyMaterial, "Invalid key material");
  TElCustomCryptoKey* k = Key->Clone(Params);
  if (GetOptions().GetTrackCreatedObjects()) {
    std::lock_guard g(FListLock);
    // Listing the clone only when it is absent guards against the key's own Clone having listed it
    // already. A key listed twice would be deleted twice in Deinit.
    if (std::find(FKeys.begin(), FKeys.end(), k) == FKeys.end()) FKeys.push_back(k);
  }
  DoCreateObject(k);
  return k;
}

// Does nothing for null or for a key of another provider, and leaves the caller's pointer as it
// was. On success that pointer is set to null.
void TElBuiltInCryptoProvider::ReleaseKey(TElCustomCryptoKey*& Key, TElParams) {
  if (!Key || !OwnsObject(Key)) return;
  // The notification comes first, while the object is still alive. The key must also leave the
  // list before the delete, or Deinit would delete it again. For an untracked key the removal
  // finds nothing.
  DoDestroyObject(Key);
  {
    std::lock_guard g(FListLock);
    FKeys.erase(std::remove(FKeys.begin(), FKeys.end(), Key), FKeys.end());
  }
  delete Key;
  Key = nullptr;
}

// There is no stored copy of a key to remove, so deleting is the same as releasing.
void TElBuiltInCryptoProvider::DeleteKey(TElCustomCryptoKey*& Key, TElParams Params) { ReleaseKey(Key, Params); }

// Decrypts the wrapped bytes, makes an empty key of the wanted algorithm and loads the plaintext
// into it. The same Params go to the check, both decryptions and the new key. The progress
// callback is not called.
TElCustomCryptoKey* TElBuiltInCryptoProvider::DecryptKey(const void* EncKey, int32_t EncKeySize, ByteSpan KeyAlgOID,
                                                         ByteSpan KeyAlgParams, TElCustomCryptoKey* Key,
                                                         ByteSpan DecAlgOID, ByteSpan DecAlgParams, TElParams Params,
                                                         const TSBProgressFunc&, void*) {
  if (!IsOperationSupportedByOID(9, DecAlgOID, DecAlgParams, 0, Key, Params))
    RaiseBuiltIn(cperr::DecryptionFailed, "Decryption failed");
  // The first call passes a null buffer to learn the size and the second fills the buffer. The
  // second size is the true length: if 256 is announced and 32 bytes come out, plain is cut to 32
  // before it becomes the key value. max keeps a negative size from turning into a huge
  // allocation.
  int32_t size = 0;
  DecryptByOID(DecAlgOID, DecAlgParams, 0, Key, EncKey, EncKeySize, nullptr, size, Params);
  SecureBytes plain(size_t(std::max(size, 0)));
  DecryptByOID(DecAlgOID, DecAlgParams, 0, Key, EncKey, EncKeySize, plain.data(), size, Params);
  plain.resize(size_t(std::max(size, 0)));
  TElCustomCryptoKey* k = CreateKeyByOID(KeyAlgOID, KeyAlgParams, Params);
  // The new key may already be tracked and has a raw pointer, so a failing SetValue has to release
  // it through the provider before the error goes on.
  try {
    k->SetValue(plain);
  } catch (...) {
    ReleaseKey(k);
    throw;
  }
  return k;
}

// The built-in key-container store (containers, data objects) is not part
// of this system: the operations refuse cleanly.
TElCustomCryptoObject* TElBuiltInCryptoProvider::CreateObject(TElParams) {
  RaiseBuiltIn(cperr::UnsupportedFeature, "Unsupported feature");
}
TElCustomCryptoObject* TElBuiltInCryptoProvider::CloneObject(TElCustomCryptoObject*, TElParams) {
  RaiseBuiltIn(cperr::InvalidKeyMaterial, "Invalid key material");
}
// The release and delete calls for objects and containers do nothing and leave the caller's
// pointer unchanged. No object can come from CreateObject, so there is nothing of this provider's
// to free.
void TElBuiltInCryptoProvider::ReleaseObject(TElCustomCryptoObject*&, TElParams) {}
void TElBuiltInCryptoProvider::DeleteObject(TElCustomCryptoObject*&, TElParams) {}
TElCustomCryptoKeyContainer* TElBuiltInCryptoProvider::CreateKeyContainer(ByteSpan, TElParams) {
  RaiseBuiltIn(cperr::UnsupportedFeature, "Unsupported feature");
}
TElCustomCryptoKeyContainer* TElBuiltInCryptoProvider::OpenKeyContainer(ByteSpan, int32_t AccessMode, int32_t,
                                                                        TElParams) {
  // Both paths refuse, but with different codes: a mode other than 0 or 1 gives 88115, a valid
  // mode gives the unsupported-feature code.
  if (AccessMode != 0 && AccessMode != 1)
    RaiseBuiltIn(115 + 88000, "Unsupported key container access mode");
  RaiseBuiltIn(cperr::UnsupportedFeature, "Unsupported feature");
}
void TElBuiltInCryptoProvider::ReleaseKeyContainer(TElCustomCryptoKeyContainer*&, TElParams) {}
void TElBuiltInCryptoProvider::DeleteKeyContainer(TElCustomCryptoKeyContainer*&, TElParams) {}
bool TElBuiltInCryptoProvider::ListKeyContainers(TElStringList*, TElParams) { return false; }
bool TElBuiltInCryptoProvider::ListKeyContainers(TElStringList*, int32_t, int32_t, TElParams) { return false; }

// ---- contexts -------------------------------------------------------------------

TElCustomCryptoContext* TElBuiltInCryptoProvider::Listed(TElBuiltInCryptoContext* Context) {
  if (GetOptions().GetTrackCreatedObjects()) {
    std::lock_guard g(FListLock);
    FContexts.push_back(Context);
  }
  DoCreateObject(Context);
  return Context;
}

// Start: 1 encrypt, 2 decrypt, 3 sign, 4 verify.
TElCustomCryptoContext* TElBuiltInCryptoProvider::StartContext(std::unique_ptr<TElBuiltInCryptoContext> ctx, int Start,
                                                               bool Detached, const void* Sig, int32_t SigSize) {
  // The context's kind decides what may start: hash contexts are refused for all four operations
  // and symmetric ones for signing and verifying. On an error the unique_ptr destroys the context
  // before it was listed or announced.
  uint8_t kind = ctx->GetKind();
  switch (Start) {
    case 1:
    case 2:
      if (kind == TElBuiltInCryptoContext::kSymmetric) {
        if (Start == 1) ctx->GetSymmetricCrypto()->InitializeEncryption();
        else ctx->GetSymmetricCrypto()->InitializeDecryption();
      } else if (kind == TElBuiltInCryptoContext::kPublicKey) {
        // Public-key encryption and decryption do no work until Final, so starting means emptying
        // the buffer that Update fills.
        ctx->Input().clear();
      } else {
        RaiseBuiltIn(cperr::InvalidAlgorithm, "Invalid algorithm");
      }
      ctx->SetState(Start == 1 ? TElBuiltInCryptoContext::stEncrypt : TElBuiltInCryptoContext::stDecrypt);
      break;
    case 3:
      if (kind != TElBuiltInCryptoContext::kPublicKey) RaiseBuiltIn(cperr::InvalidAlgorithm, "Invalid algorithm");
      ctx->GetPublicKeyCrypto()->SignInit(Detached);
      ctx->SetState(Detached ? TElBuiltInCryptoContext::stSignDetached : TElBuiltInCryptoContext::stSign);
      break;
    default:
      if (kind != TElBuiltInCryptoContext::kPublicKey) RaiseBuiltIn(cperr::InvalidAlgorithm, "Invalid algorithm");
      // The signature size, not the Detached argument, selects the form. A size of 256 passes
      // false with the signature and sets stVerifyDetached; a size of 0 passes true, meaning the
      // signature arrives with the data, and sets stVerify.
      ctx->GetPublicKeyCrypto()->VerifyInit(SigSize == 0, Sig, SigSize);
      ctx->SetState(SigSize != 0 ? TElBuiltInCryptoContext::stVerifyDetached : TElBuiltInCryptoContext::stVerify);
      break;
  }
  // Ownership leaves the unique_ptr once the engine has started, so from here the caller or the
  // tracking list has to free the context.
  return Listed(ctx.release());
}

// Checks before a context is built, so an unsupported algorithm is reported without creating any
// engine. It expands to a bare if that evaluates alg twice: pass it a plain variable and do not
// follow it with else.
#define OVIK_CHECK_SUPPORTED(alg, mode) \
  if (!IsAlgorithmSupported(alg, mode)) RaiseUnsupportedId(alg)
#define OVIK_CHECK_SUPPORTED_OID(oid, params, mode) \
  if (!IsAlgorithmSupportedByOID(oid, params, mode)) RaiseUnsupportedProviderOID(oid)

TElCustomCryptoContext* TElBuiltInCryptoProvider::EncryptInit(int32_t Algorithm, int32_t Mode, TElCustomCryptoKey* Key,
                                                              TElParams Params) {
  OVIK_CHECK_SUPPORTED(Algorithm, Mode);
  return StartContext(std::make_unique<TElBuiltInCryptoContext>(Algorithm, Mode, Key, this, Params), 1, false,
                      nullptr, 0);
}
// The OID forms build the context through CreateByOID instead of from the number, because
// AlgParams reach the context that way.
TElCustomCryptoContext* TElBuiltInCryptoProvider::EncryptInitByOID(ByteSpan AlgOID, ByteSpan AlgParams, int32_t Mode,
                                                                   TElCustomCryptoKey* Key, TElParams Params) {
  OVIK_CHECK_SUPPORTED_OID(AlgOID, AlgParams, Mode);
  return StartContext(TElBuiltInCryptoContext::CreateByOID(AlgOID, AlgParams, Mode, Key, this, Params), 1, false,
                      nullptr, 0);
}
TElCustomCryptoContext* TElBuiltInCryptoProvider::DecryptInit(int32_t Algorithm, int32_t Mode, TElCustomCryptoKey* Key,
                                                              TElParams Params) {
  OVIK_CHECK_SUPPORTED(Algorithm, Mode);
  return StartContext(std::make_unique<TElBuiltInCryptoContext>(Algorithm, Mode, Key, this, Params), 2, false,
                      nullptr, 0);
}
TElCustomCryptoContext* TElBuiltInCryptoProvider::DecryptInitByOID(ByteSpan AlgOID, ByteSpan AlgParams, int32_t Mode,
                                                                   TElCustomCryptoKey* Key, TElParams Params) {
  OVIK_CHECK_SUPPORTED_OID(AlgOID, AlgParams, Mode);
  return StartContext(TElBuiltInCryptoContext::CreateByOID(AlgOID, AlgParams, Mode, Key, this, Params), 2, false,
                      nullptr, 0);
}
// Signing has no mode, so 0 goes to both the check and the context. Detached reaches the engine
// through StartContext.
TElCustomCryptoContext* TElBuiltInCryptoProvider::SignInit(int32_t Algorithm, TElCustomCryptoKey* Key, bool Detached,
                                                           TElParams Params) {
  OVIK_CHECK_SUPPORTED(Algorithm, 0);
  return StartContext(std::make_unique<TElBuiltInCryptoContext>(Algorithm, 0, Key, this, Params), 3, Detached,
                      nullptr, 0);
}
TElCustomCryptoContext* TElBuiltInCryptoProvider::SignInitByOID(ByteSpan AlgOID, ByteSpan AlgParams,
                                                                TElCustomCryptoKey* Key, bool Detached,
                                                                TElParams Params) {
  OVIK_CHECK_SUPPORTED_OID(AlgOID, AlgParams, 0);
  return StartContext(TElBuiltInCryptoContext::CreateByOID(AlgOID, AlgParams, 0, Key, this, Params), 3, Detached,
                      nullptr, 0);
}
// SigSize decides between a detached signature and one carried in the data; see StartContext.
TElCustomCryptoContext* TElBuiltInCryptoProvider::VerifyInit(int32_t Algorithm, TElCustomCryptoKey* Key,
                                                             const void* SigBuffer, int32_t SigSize,
                                                             TElParams Params) {
  OVIK_CHECK_SUPPORTED(Algorithm, 0);
  return StartContext(std::make_unique<TElBuiltInCryptoContext>(Algorithm, 0, Key, this, Params), 4, false,
                      SigBuffer, SigSize);
}
TElCustomCryptoContext* TElBuiltInCryptoProvider::VerifyInitByOID(ByteSpan AlgOID, ByteSpan AlgParams,
                                                                  TElCustomCryptoKey* Key, const void* SigBuffer,
                                                                  int32_t SigSize, TElParams Params) {
  OVIK_CHECK_SUPPORTED_OID(AlgOID, AlgParams, 0);
  return StartContext(TElBuiltInCryptoContext::CreateByOID(AlgOID, AlgParams, 0, Key, this, Params), 4, false,
                      SigBuffer, SigSize);
}

// dynamic_cast gives null for a null pointer too, so a missing context and one of another class
// end in the same error. The test covers the type; the owning provider is compared in
// ReleaseCryptoContext.
TElBuiltInCryptoContext* TElBuiltInCryptoProvider::CheckContext(TElCustomCryptoContext* Context) {
  auto* c = dynamic_cast<TElBuiltInCryptoContext*>(Context);
  if (!c) RaiseBuiltIn(cperr::InvalidContext, "Invalid context");
  return c;
}

// Public-key Update steps: with a buffer the data is taken, without one the
// caller is told to come back with a buffer.
bool TElBuiltInCryptoProvider::PublicKeyUpdate(TElBuiltInCryptoContext* ctx, int Kind, const void* InBuffer,
                                               int32_t InSize, void* OutBuffer, int32_t& OutSize) {
  if (ctx->GetKind() != TElBuiltInCryptoContext::kPublicKey) RaiseBuiltIn(cperr::InvalidContext, "Invalid context");
  // Without a buffer no data is taken, so the caller must send the same data again. Passing 20
  // bytes and null sets OutSize to 1 and stores nothing; repeating the call with a one-byte buffer
  // consumes the 20 bytes and sets OutSize to 0.
  if (!OutBuffer) {
    OutSize = 1;
    return false;
  }
  if (InSize < 0) RaiseBuiltIn(cperr::InvalidInputBlockSize, "Invalid input block size");
  const auto* in = static_cast<const uint8_t*>(InBuffer);
  switch (Kind) {
    case 0:
      // Encryption and decryption share this buffer, as the engine needs the whole input at once
      // in Final. The size test keeps a null InBuffer with size 0 away from the pointer
      // arithmetic.
      if (InSize > 0) ctx->Input().insert(ctx->Input().end(), in, in + InSize);
      break;
    case 1: ctx->GetPublicKeyCrypto()->SignUpdate(InBuffer, InSize); break;
    default: ctx->GetPublicKeyCrypto()->VerifyUpdate(InBuffer, InSize); break;
  }
  OutSize = 0;
  return true;
}

// A symmetric engine may write output here, while a public-key context just gathers input. A hash
// context falls into the second branch and is refused there.
void TElBuiltInCryptoProvider::EncryptUpdate(TElCustomCryptoContext* Context, const void* InBuffer, int32_t InSize,
                                             void* OutBuffer, int32_t& OutSize, TElParams) {
  auto* c = CheckContext(Context);
  if (c->GetKind() == TElBuiltInCryptoContext::kSymmetric)
    c->GetSymmetricCrypto()->EncryptUpdate(InBuffer, InSize, OutBuffer, OutSize);
  else
    PublicKeyUpdate(c, 0, InBuffer, InSize, OutBuffer, OutSize);
}

void TElBuiltInCryptoProvider::DecryptUpdate(TElCustomCryptoContext* Context, const void* InBuffer, int32_t InSize,
                                             void* OutBuffer, int32_t& OutSize, TElParams) {
  auto* c = CheckContext(Context);
  if (c->GetKind() == TElBuiltInCryptoContext::kSymmetric)
    c->GetSymmetricCrypto()->DecryptUpdate(InBuffer, InSize, OutBuffer, OutSize);
  else
    PublicKeyUpdate(c, 0, InBuffer, InSize, OutBuffer, OutSize);
}

// Symmetric and hash contexts are refused inside PublicKeyUpdate, so no test of the kind is needed
// here or in VerifyUpdate.
void TElBuiltInCryptoProvider::SignUpdate(TElCustomCryptoContext* Context, const void* InBuffer, int32_t InSize,
                                          void* OutBuffer, int32_t& OutSize, TElParams) {
  PublicKeyUpdate(CheckContext(Context), 1, InBuffer, InSize, OutBuffer, OutSize);
}

void TElBuiltInCryptoProvider::VerifyUpdate(TElCustomCryptoContext* Context, const void* InBuffer, int32_t InSize,
                                            void* OutBuffer, int32_t& OutSize, TElParams) {
  PublicKeyUpdate(CheckContext(Context), 2, InBuffer, InSize, OutBuffer, OutSize);
}

namespace {
// One body for both directions, chosen at compile time. The gathered input is not cleared, so a
// size query followed by the real call works on the same data.
template <bool Encrypting>
void PublicKeyCryptFinal(TElBuiltInCryptoContext* c, void* OutBuffer, int32_t& OutSize) {
  auto* pk = c->GetPublicKeyCrypto();
  const SecureBytes& in = c->Input();
  // The engine is first called without a buffer to learn the needed size, even when the caller has
  // supplied one. With a need of 256, a null buffer reports 256, a 128-byte buffer raises an error
  // and a 256-byte one is filled.
  int32_t need = 0;
  if (Encrypting) pk->Encrypt(in.data(), int32_t(in.size()), nullptr, need);
  else pk->Decrypt(in.data(), int32_t(in.size()), nullptr, need);
  if (!OutBuffer) {
    // An empty result is reported as 1, so that the caller allocates something and returns with a
    // non-null buffer; a null one would be taken for another size query.
    OutSize = need == 0 ? 1 : need;
    return;
  }
  if (OutSize < need) throw EElBuiltInCryptoProviderError(cperr::BufferTooSmall, "Buffer too small");
  if (Encrypting) pk->Encrypt(in.data(), int32_t(in.size()), OutBuffer, OutSize);
  else pk->Decrypt(in.data(), int32_t(in.size()), OutBuffer, OutSize);
}
}  // namespace

// A symmetric engine handles the size query and the last block itself; the two-step protocol above
// applies to public-key contexts.
void TElBuiltInCryptoProvider::EncryptFinal(TElCustomCryptoContext* Context, void* OutBuffer, int32_t& OutSize,
                                            TElParams) {
  auto* c = CheckContext(Context);
  if (c->GetKind() == TElBuiltInCryptoContext::kSymmetric)
    c->GetSymmetricCrypto()->FinalizeEncryption(OutBuffer, OutSize);
  else if (c->GetKind() == TElBuiltInCryptoContext::kPublicKey)
    PublicKeyCryptFinal<true>(c, OutBuffer, OutSize);
  else
    RaiseBuiltIn(cperr::InvalidContext, "Invalid context");
}

void TElBuiltInCryptoProvider::DecryptFinal(TElCustomCryptoContext* Context, void* OutBuffer, int32_t& OutSize,
                                            TElParams) {
  auto* c = CheckContext(Context);
  if (c->GetKind() == TElBuiltInCryptoContext::kSymmetric)
    c->GetSymmetricCrypto()->FinalizeDecryption(OutBuffer, OutSize);
  else if (c->GetKind() == TElBuiltInCryptoContext::kPublicKey)
    PublicKeyCryptFinal<false>(c, OutBuffer, OutSize);
  else
    RaiseBuiltIn(cperr::InvalidContext, "Invalid context");
}

void TElBuiltInCryptoProvider::SignFinal(TElCustomCryptoContext* Context, void* OutBuffer, int32_t& OutSize,
                                         TElParams) {
  auto* c = CheckContext(Context);
  if (c->GetKind() != TElBuiltInCryptoContext::kPublicKey) RaiseBuiltIn(cperr::InvalidContext, "Invalid context");
  int32_t need = 0;
  // This query runs on every call, including the one that produces the signature, so the engine's
  // SignFinal must leave the operation open when it gets a null buffer.
  c->GetPublicKeyCrypto()->SignFinal(nullptr, need);
  if (!OutBuffer) {
    OutSize = need == 0 ? 1 : need;
    return;
  }
  if (OutSize < need) RaiseBuiltIn(cperr::BufferTooSmall, "Buffer too small");
  c->GetPublicKeyCrypto()->SignFinal(OutBuffer, OutSize);
}

int32_t TElBuiltInCryptoProvider::VerifyFinal(TElCustomCryptoContext* Context, void* OutBuffer, int32_t& OutSize,
                                              TElParams) {
  auto* c = CheckContext(Context);
  if (c->GetKind() != TElBuiltInCryptoContext::kPublicKey) RaiseBuiltIn(cperr::InvalidContext, "Invalid context");
  // The failure returned here is no verdict: the engine has not been asked yet. The caller has to
  // call again with a non-null buffer to get the real result, although nothing is written to it.
  if (!OutBuffer) {
    OutSize = 1;
    return SB_VR_FAILURE;
  }
  int32_t r = c->GetPublicKeyCrypto()->VerifyFinal();
  OutSize = 0;
  return r;
}

TElCustomCryptoContext* TElBuiltInCryptoProvider::HashInit(int32_t Algorithm, TElCustomCryptoKey* Key,
                                                           TElParams Params) {
  OVIK_CHECK_SUPPORTED(Algorithm, 0);
  int32_t family = AlgorithmFamily(Algorithm);
  // Support alone is not enough, since it covers ciphers and public-key algorithms as well: 0x7401
  // passes the check above and is refused here. The context goes straight to Listed, because
  // StartContext does not accept hash contexts.
  if (family != 0x7100 && family != 0x7300)
    RaiseBuiltIn(cperr::UnsupportedAlgorithm, "Unsupported hash algorithm (" + std::to_string(Algorithm) + ")");
  return Listed(std::make_unique<TElBuiltInCryptoContext>(Algorithm, 0, Key, this, Params).release());
}

TElCustomCryptoContext* TElBuiltInCryptoProvider::HashInitByOID(ByteSpan AlgOID, ByteSpan AlgParams,
                                                                TElCustomCryptoKey* Key, TElParams Params) {
  OVIK_CHECK_SUPPORTED_OID(AlgOID, AlgParams, 0);
  int32_t id = GetAlgorithmByOID(AlgOID, true);
  int32_t family = AlgorithmFamily(id);
  if (family != 0x7100 && family != 0x7300)
    RaiseBuiltIn(cperr::UnsupportedAlgorithm, "Unsupported hash algorithm (" + std::to_string(id) + ")");
  return Listed(TElBuiltInCryptoContext::CreateByOID(AlgOID, AlgParams, 0, Key, this, Params).release());
}

void TElBuiltInCryptoProvider::HashUpdate(TElCustomCryptoContext* Context, const void* Buffer, int32_t Size,
                                          TElParams) {
  auto* c = CheckContext(Context);
  if (c->GetKind() != TElBuiltInCryptoContext::kHash) RaiseBuiltIn(cperr::InvalidContext, "Invalid context");
  // An empty update is allowed even with a null buffer; a null buffer with a positive size is not.
  if (Size < 0 || (Size > 0 && !Buffer)) RaiseBuiltIn(cperr::InvalidInputBlockSize, "Invalid input block size");
  c->GetHashFunction()->Update(Buffer, Size);
}

// The digest is returned as an array, so unlike the other Final calls there is no size query: each
// call finishes the hash.
ByteArray TElBuiltInCryptoProvider::HashFinal(TElCustomCryptoContext* Context, TElParams) {
  auto* c = CheckContext(Context);
  if (c->GetKind() != TElBuiltInCryptoContext::kHash) RaiseBuiltIn(cperr::InvalidContext, "Invalid context");
  return c->GetHashFunction()->Finish();
}

// Null is ignored, but a context of another class or provider raises an error, where ReleaseKey
// would return quietly. The caller's pointer is cleared on success.
void TElBuiltInCryptoProvider::ReleaseCryptoContext(TElCustomCryptoContext*& Context) {
  if (!Context) return;
  auto* c = dynamic_cast<TElBuiltInCryptoContext*>(Context);
  if (!c || c->GetCryptoProvider() != this) RaiseBuiltIn(cperr::InvalidContext, "Invalid context");
  {
    // The context leaves the list before it is deleted, so a later Deinit does not delete it
    // again.
    std::lock_guard g(FListLock);
    FContexts.erase(std::remove(FContexts.begin(), FContexts.end(), Context), FContexts.end());
  }
  DoDestroyObject(Context);
  delete c;
  Context = nullptr;
}

// ---- random ---------------------------------------------------------------------

void TElBuiltInCryptoProvider::RandomInit(const void* Seed, int32_t SeedSize) {
  // The lock is held until the new generator is fully seeded, so no other thread can draw from it
  // half way. The old generator and its state are dropped.
  std::lock_guard g(FRandomLock);
  FRandom = std::make_unique<TElRandom>();
  if (Seed && SeedSize > 0) FRandom->SeedFromBuffer(Seed, size_t(SeedSize));
  // The caller's seed is optional; clock readings are added four times and the system reseed
  // follows in any case.
  for (int i = 0; i < 4; ++i) {
    uint8_t pair[12];
    uint32_t ticks = uint32_t(std::chrono::steady_clock::now().time_since_epoch().count());
    double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The two values are packed into 4 + 8 = 12 bytes. A struct could hold padding, whose bytes
    // would be indeterminate.
    memcpy(pair, &ticks, 4);
    memcpy(pair + 4, &now, 8);
    FRandom->SeedFromBuffer(pair, sizeof pair);
  }
  FRandom->SystemReseed();
}

// An empty seed is ignored. Otherwise the bytes are added to the existing generator, whereas
// RandomInit replaces it.
void TElBuiltInCryptoProvider::RandomSeed(const void* Buffer, int32_t Size) {
  if (!Buffer || Size <= 0) return;
  std::lock_guard g(FRandomLock);
  FRandom->SeedFromBuffer(Buffer, size_t(Size));
}

void TElBuiltInCryptoProvider::RandomGenerate(void* Buffer, int32_t Size) {
  // With a null buffer or a size that is not positive nothing is drawn, and the buffer keeps its
  // old contents.
  if (!Buffer || Size <= 0) return;
  std::lock_guard g(FRandomLock);
  FRandom->Generate(Buffer, size_t(Size));
}

int32_t TElBuiltInCryptoProvider::RandomGenerateInt(int32_t MaxValue) {
  int32_t v = 0;
  {
    std::lock_guard g(FRandomLock);
    FRandom->Generate(&v, sizeof v);
  }
  // 0 means no limit, so the raw 32-bit value is returned instead of dividing by zero. -1 is
  // handled apart because a remainder by -1 is always 0, yet computing it for the smallest int32_t
  // overflows.
  if (MaxValue != 0 && MaxValue != -1) v %= MaxValue;
  else if (MaxValue == -1) v = 0;
  return v;
}

// ---- extended provider and shared instances ---------------------------------------

void TElBuiltInExtendedCryptoProvider::SetAsDefault() {
  SetAsDefaultClass(typeid(TElBuiltInExtendedCryptoProvider));
}

TElCustomCryptoProvider* TElBuiltInExtendedCryptoProvider::Instance() { return GetBuiltInExtendedCryptoProvider(); }

// Needs its own version: the inherited one would create a TElBuiltInCryptoProvider and lose the
// extended factory.
std::unique_ptr<TElCustomCryptoProvider> TElBuiltInExtendedCryptoProvider::Clone() {
  return TElCustomCryptoProvider::CreateWithOptions<TElBuiltInExtendedCryptoProvider>(&GetOptions());
}

// Uses the same acceleration option as the base provider but hands out the extended factory.
std::unique_ptr<TElBuiltInSymmetricCryptoFactory> TElBuiltInExtendedCryptoProvider::GetSymmetricCryptoFactory() {
  return std::make_unique<TElBuiltInExtendedSymmetricCryptoFactory>(GetBuiltInOptions().GetAccelerationMode());
}

// The instance is made on the first request and shared by later callers, who must not delete it.
// release gives the new provider over to the global slot.
TElBuiltInCryptoProvider* GetBuiltInCryptoProvider() {
  return &GetGlobalObject(gBuiltIn, 110, [] {
    return TElCustomCryptoProvider::Create<TElBuiltInCryptoProvider>().release();
  });
}

TElBuiltInExtendedCryptoProvider* GetBuiltInExtendedCryptoProvider() {
  return &GetGlobalObject(gBuiltInExtended, 110, [] {
    return TElCustomCryptoProvider::Create<TElBuiltInExtendedCryptoProvider>().release();
  });
}

}  // namespace ovik
