/*
 * Answers which algorithms and operations Windows cryptography can take over, and creates, tracks
 * and frees the keys and contexts that carry the work. Init turns the Enable options into a list
 * of CSP descriptions, and the support queries walk that list once the Use options have let the
 * algorithm's group through. Property and class questions about an algorithm that fails this test
 * go on to the manager. Keys and contexts are handed out as raw pointers and, with tracking on,
 * also noted in two lists under one mutex, which Deinit empties. The last part builds the shared
 * instance: hooks go in first, then the provider is made, then it is registered.
 */
#include "keystores/windows/win32_crypto_provider.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "asn1/oid_tables.h"
#include "crypto/front/builtin_provider.h"
#include "crypto/front/provider_manager.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "keystores/windows/sysapi/csp.h"

namespace ovik {

using namespace sysapi;

namespace {

// Stands for HMAC over whichever hash: a CSP is asked for this one number, and the hash itself is
// looked up separately in IsAlgorithmSupported.
constexpr int32_t kGenericHMAC = 0x7308;
constexpr int32_t kGenericSymmetric = 0x7022;

// Equal sizes are required first, which keeps memcmp inside both buffers. Two empty IDs are equal
// without calling memcmp, since an empty span may hold a null pointer and memcmp must not get one
// even for zero bytes.
bool SameID(ByteSpan a, const ByteArray& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// Whether the options let the provider take an algorithm of this group at all.
bool GroupEnabled(const TElWin32CryptoProviderOptions& o, int32_t Algorithm) {
  // With the default options ciphers, hashes and MACs are refused here, before a single CSP is
  // consulted, because UseForSymmetricOperations and UseForHashingOperations start as false. A
  // number in none of these groups passes and is left to the CSP search.
  if (IsSymmetricKeyAlgorithm(Algorithm)) return o.GetUseForSymmetricOperations();
  if (IsHashAlgorithm(Algorithm) || IsMACAlgorithm(Algorithm)) return o.GetUseForHashingOperations();
  if (IsPublicKeyAlgorithm(Algorithm)) return o.GetUseForPublicKeyOperations();
  return true;
}

}  // namespace

// ---- options ----

void TElWin32CryptoProviderOptions::Init() {
  TElCustomCryptoProviderOptions::Init();
#define OVIK_WIN32_OPTION_INIT(Name, Default) F##Name = Default;
  // Each listed flag returns to its default, so calling Init on options already in use drops what
  // the setters, Assign or SetOptionByName changed.
  OVIK_WIN32_OPTIONS(OVIK_WIN32_OPTION_INIT)
#undef OVIK_WIN32_OPTION_INIT
}

void TElWin32CryptoProviderOptions::Assign(const TElCustomCryptoProviderOptions& Source) {
  TElCustomCryptoProviderOptions::Assign(Source);
  const auto* s = dynamic_cast<const TElWin32CryptoProviderOptions*>(&Source);
  // Options of another provider type have none of these flags, so only the base part is copied and
  // the Win32 flags keep their present values.
  if (s == nullptr) return;
#define OVIK_WIN32_OPTION_COPY(Name, Default) F##Name = s->F##Name;
  OVIK_WIN32_OPTIONS(OVIK_WIN32_OPTION_COPY)
#undef OVIK_WIN32_OPTION_COPY
}

// The name must match the spelling in the option list, case included: EnableCNGProvider sets
// FEnableCNGProvider and returns true, while enablecngprovider changes nothing and returns false.
// Base class options such as TrackCreatedObjects are not in that list, so they cannot be set this
// way.
bool TElWin32CryptoProviderOptions::SetOptionByName(const std::string& Name, bool Value) {
#define OVIK_WIN32_OPTION_NAMED(Opt, Default) \
  if (Name == #Opt) {                         \
    F##Opt = Value;                           \
    return true;                              \
  }
  OVIK_WIN32_OPTIONS(OVIK_WIN32_OPTION_NAMED)
#undef OVIK_WIN32_OPTION_NAMED
  return false;
}

// ---- life ----

TElWin32CryptoProvider::~TElWin32CryptoProvider() {
  // Detaching comes first, so that the manager lets go of the provider before its keys, contexts
  // and CSP list are torn down. Deinit has to be called from this destructor, because a base
  // destructor could no longer reach the override.
  DetachFromManager();
  Deinit();
}

std::unique_ptr<TElCustomCryptoProviderOptions> TElWin32CryptoProvider::CreateOptions() {
  return std::make_unique<TElWin32CryptoProviderOptions>();
}

const TElWin32CryptoProviderOptions& TElWin32CryptoProvider::GetWin32Options() const {
  return static_cast<const TElWin32CryptoProviderOptions&>(GetOptions());
}
TElWin32CryptoProviderOptions& TElWin32CryptoProvider::GetWin32Options() {
  return static_cast<TElWin32CryptoProviderOptions&>(GetOptions());
}

// May run again on a live provider, as the CSP list is emptied before it is rebuilt.
void TElWin32CryptoProvider::Init() {
  FWindowHandle = 0;
  LoadProviderInfos();
}

// Deletes whatever is still tracked, so pointers that callers hold to such keys and contexts
// dangle afterwards. Untracked objects are not in the lists and stay with their callers. A second
// call finds the lists empty and does nothing.
void TElWin32CryptoProvider::Deinit() {
  ClearKeys();
  ClearContexts();
  ClearProviderInfos();
}

void TElWin32CryptoProvider::SetAsDefault() { SetAsDefaultClass(typeid(TElWin32CryptoProvider)); }

TElCustomCryptoProvider* TElWin32CryptoProvider::Instance() { return GetWin32CryptoProvider(); }

bool TElWin32CryptoProvider::AddProviderInfo(DWORD ProviderType, const std::string& ProviderName,
                                             bool FIPSCompliant) {
  auto info = std::make_unique<TElWin32ProviderInfo>();
  // When Init fails the unique_ptr frees the description on return and the list stays as it was.
  if (!info->Init(ProviderType, ProviderName, true, FIPSCompliant)) return false;
  FProviderInfos.push_back(std::move(info));
  return true;
}

bool TElWin32CryptoProvider::AddCNGProviderInfo() {
  auto info = std::make_unique<TElWin32ProviderInfo>();
  if (!info->InitCNG(true, false)) return false;
  FProviderInfos.push_back(std::move(info));
  return true;
}

// The Enable flags are read at this point, so changing one later neither adds nor drops a CSP
// until this runs again. FIPSProvidersOnly and the flags for groups of work are read at each query
// instead and act at once.
void TElWin32CryptoProvider::LoadProviderInfos() {
  ClearProviderInfos();
  const TElWin32CryptoProviderOptions& o = GetWin32Options();
  struct TRow {
    bool On;
    DWORD Type;
    const char* Name;
    bool FIPS;
  };
  // List order is search order: when the Base and Enhanced CSPs both list a cipher,
  // GetAlgorithmProperty returns the default key size of the Base one. The last column marks the
  // CSPs that remain in play under FIPSProvidersOnly.
  const TRow rows[] = {
      {o.GetEnableBaseProvider(), PROV_RSA_FULL, "Microsoft Base Cryptographic Provider v1.0", false},
      {o.GetEnableStrongProvider(), PROV_RSA_FULL, "Microsoft Strong Cryptographic Provider", false},
      {o.GetEnableEnhancedProvider(), PROV_RSA_FULL, "Microsoft Enhanced Cryptographic Provider v1.0", true},
      {o.GetEnableAESProvider(), PROV_RSA_AES, "Microsoft Enhanced RSA and AES Cryptographic Provider", true},
      {o.GetEnableDSSProvider(), PROV_DSS, "Microsoft Base DSS Cryptographic Provider", false},
      {o.GetEnableBaseDSSDHProvider(), PROV_DSS_DH, "Microsoft Base DSS and Diffie-Hellman Cryptographic Provider",
       false},
      {o.GetEnableEnhancedDSSDHProvider(), PROV_DSS_DH,
       "Microsoft Enhanced DSS and Diffie-Hellman Cryptographic Provider", true},
      {o.GetEnableRSASChannelProvider(), PROV_RSA_SCHANNEL, "Microsoft RSA SChannel Cryptographic Provider", false},
      {o.GetEnableRSASignatureProvider(), PROV_RSA_SIG, "Microsoft RSA Signature Cryptographic Provider", false},
      {o.GetEnableECDSASigProvider(), 14, "", false},
      {o.GetEnableECNRASigProvider(), 15, "", false},
      {o.GetEnableECDSAFullProvider(), 16, "", false},
      {o.GetEnableECNRAFullProvider(), 17, "", false},
      {o.GetEnableDHSChannelProvider(), PROV_DH_SCHANNEL, "Microsoft DH SChannel Cryptographic Provider", false},
      {o.GetEnableGOSTProviders(), 71, "Crypto-Pro GOST R 34.10-94 Cryptographic Service Provider", false},
      {o.GetEnableGOSTProviders(), 75, "Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider", false},
  };
  for (const TRow& r : rows) {
    if (!r.On) continue;
    // A CSP that cannot be set up is passed over without an error. The AES one gets a second try
    // under another name, because Windows XP lists it with the (Prototype) suffix.
    if (!AddProviderInfo(r.Type, r.Name, r.FIPS) && r.Type == PROV_RSA_AES)
      AddProviderInfo(r.Type, "Microsoft Enhanced RSA and AES Cryptographic Provider (Prototype)", r.FIPS);
  }
  // CNG goes in last, so an algorithm that a CSP also offers is described by the CSP's entry.
  if (o.GetEnableCNGProvider()) AddCNGProviderInfo();
}

void TElWin32CryptoProvider::ClearProviderInfos() { FProviderInfos.clear(); }

void TElWin32CryptoProvider::ClearKeys() {
  // The list is swapped out under the lock and the keys are deleted after the lock is released.
  // FLock is not recursive, so a key whose destruction led back to ReleaseKey or GetKeyCount would
  // otherwise hang.
  std::vector<TElWin32CryptoKey*> keys;
  {
    std::lock_guard g(FLock);
    keys.swap(FKeyList);
  }
  for (TElWin32CryptoKey* k : keys) delete k;
}

void TElWin32CryptoProvider::ClearContexts() {
  std::vector<TElWin32CryptoContext*> contexts;
  {
    std::lock_guard g(FLock);
    contexts.swap(FContextList);
  }
  for (TElWin32CryptoContext* c : contexts) delete c;
}

int32_t TElWin32CryptoProvider::GetKeyCount() {
  std::lock_guard g(FLock);
  return int32_t(FKeyList.size());
}

int32_t TElWin32CryptoProvider::GetContextCount() {
  std::lock_guard g(FLock);
  return int32_t(FContextList.size());
}

// Gives the questions this provider passes on somewhere to go even while it is attached to no
// manager.
TElCustomCryptoProviderManager* TElWin32CryptoProvider::GetManagerOrDefault() const {
  TElCustomCryptoProviderManager* m = GetManager();
  return m != nullptr ? m : DefaultCryptoProviderManager();
}

// ---- support queries ----

bool TElWin32CryptoProvider::IsAlgorithmSupported(int32_t Algorithm, int32_t Mode) {
  const TElWin32CryptoProviderOptions& o = GetWin32Options();
  // A signature algorithm is judged by its key algorithm, so a number for RSA with some hash is
  // looked up as RSA.
  Algorithm = GetPKAlgorithmBySigAlgorithm(Algorithm);
  if (Algorithm == 0x7FFF || !GroupEnabled(o, Algorithm)) return false;
  const bool fips = o.GetFIPSProvidersOnly();
  // Both flags must be taken before Algorithm is overwritten below, where a MAC number gives way
  // to its hash. HMAC over SHA-256, for example, is then searched as SHA-256 and only isMAC still
  // tells that HMAC is needed too.
  const bool isMAC = IsMACAlgorithm(Algorithm);
  const bool genericMAC = Algorithm == kGenericHMAC;
  if (isMAC) Algorithm = GetHashAlgorithmByMACAlgorithm(Algorithm);
  // Ciphers are taken for modes 0, 1 and 2 only, so -1 or 3 ends here. For other algorithms Mode
  // plays no part in the answer.
  if (IsSymmetricKeyAlgorithm(Algorithm) && (Mode < 0 || Mode > 2)) return false;
  for (const auto& info : FProviderInfos) {
    if (fips && !info->GetFIPSCompliant()) continue;
    if (genericMAC) {
      if (info->IsAlgorithmSupported(kGenericHMAC, 0, 0, fips)) return true;
      continue;
    }
    for (int32_t i = 0; i < info->GetAlgorithmCount(); ++i) {
      const TElWin32AlgorithmInfo* a = info->GetAlgorithm(i);
      // A MAC needs both the hash entry and HMAC support from the same CSP; a hash in one and HMAC
      // in another do not add up. With FIPS on, the entry must be marked compliant as well as its
      // CSP.
      if (a->FAlgorithm == Algorithm && (!isMAC || info->IsAlgorithmSupported(kGenericHMAC, 0, 0, fips)) &&
          (!fips || a->FFIPSCompliant))
        return true;
      if (Algorithm == kGenericSymmetric && IsSymmetricKeyAlgorithm(a->FAlgorithm)) return true;
    }
  }
  return false;
}

bool TElWin32CryptoProvider::IsAlgorithmSupportedByOID(ByteSpan AlgOID, ByteSpan, int32_t Mode) {
  return IsAlgorithmSupported(GetAlgorithmByOID(AlgOID, true), Mode);
}

bool TElWin32CryptoProvider::IsOperationSupported(int32_t Operation, int32_t Algorithm, int32_t Mode,
                                                  TElCustomCryptoKey* Key, TElParams) {
  const TElWin32CryptoProviderOptions& o = GetWin32Options();
  if (!GroupEnabled(o, Algorithm)) return false;
  // Public-key operations with these numbers are refused unless UseForNonPrivateOperations is on,
  // which it is not by default. The test precedes the search, so no CSP can override it.
  if (IsPublicKeyAlgorithm(Algorithm) && (Operation == 1 || Operation == 5 || Operation == 6) &&
      !o.GetUseForNonPrivateOperations())
    return false;
  const bool fips = o.GetFIPSProvidersOnly();
  bool match = false;
  for (const auto& info : FProviderInfos) {
    if (fips && !info->GetFIPSCompliant()) continue;
    // Key creation is answered at the first CSP that fits, without the key check at the end, and
    // the CSP is asked with operation 0 in place of the creation number.
    if (Operation == SB_OPTYPE_KEY_CREATE) {
      if (info->IsAlgorithmSupported(Algorithm, Mode, 0, fips)) return true;
    } else if (info->IsAlgorithmSupported(Algorithm, Mode, Operation, fips)) {
      match = true;
      break;
    }
  }
  if (!match) return false;
  // A null key passes, so a caller can ask before it has one. A key object of another provider is
  // refused, except for a MAC algorithm.
  return Key == nullptr || dynamic_cast<TElWin32CryptoKey*>(Key) != nullptr || IsMACAlgorithm(Algorithm);
}

bool TElWin32CryptoProvider::IsOperationSupportedByOID(int32_t Operation, ByteSpan AlgOID, ByteSpan, int32_t,
                                                       TElCustomCryptoKey* Key, TElParams Params) {
  return IsOperationSupported(Operation, GetAlgorithmByOID(AlgOID, true), 0, Key, Params);
}

ByteArray TElWin32CryptoProvider::GetAlgorithmProperty(int32_t Algorithm, int32_t Mode, ByteSpan PropID) {
  // The support test includes the group options, so by default even a cipher's block size comes
  // from the manager although a loaded CSP may know it.
  if (!IsAlgorithmSupported(Algorithm, Mode)) return GetManagerOrDefault()->GetAlgorithmProperty(Algorithm, Mode, PropID);
  const bool keySize = SameID(PropID, SB_ALGPROP_DEFAULT_KEY_SIZE()), block = SameID(PropID, SB_ALGPROP_BLOCK_SIZE()),
             digest = SameID(PropID, SB_ALGPROP_DIGEST_SIZE());
  // An ID other than these three gives an empty array, not an error, and is not passed on to the
  // manager.
  if (!keySize && !block && !digest) return {};
  for (const auto& info : FProviderInfos)
    if (const TElWin32AlgorithmInfo* a = info->FindAlgorithm(Algorithm, Mode, 0, false, 0))
      return GetBufferFromInteger(int32_t(keySize ? a->FDefaultKeySize : block ? a->FBlockSize : a->FBits));
  return {};
}

ByteArray TElWin32CryptoProvider::GetAlgorithmPropertyByOID(ByteSpan AlgOID, ByteSpan AlgParams, int32_t Mode,
                                                            ByteSpan PropID) {
  if (!IsAlgorithmSupportedByOID(AlgOID, AlgParams, Mode))
    return GetManagerOrDefault()->GetAlgorithmPropertyByOID(AlgOID, AlgParams, Mode, PropID);
  const bool keySize = SameID(PropID, SB_ALGPROP_DEFAULT_KEY_SIZE()), block = SameID(PropID, SB_ALGPROP_BLOCK_SIZE());
  if (!keySize && !block) return {};
  const int32_t algorithm = GetAlgorithmByOID(AlgOID, false);
  for (const auto& info : FProviderInfos)
    if (const TElWin32AlgorithmInfo* a = info->FindAlgorithm(algorithm, Mode, 0, false, 0))
      return GetBufferFromInteger(int32_t(keySize ? a->FDefaultKeySize : a->FBlockSize));
  return {};
}

// The class follows from the algorithm itself (a cipher is no public-key
// algorithm because this provider supports it), as every provider answers.
int32_t TElWin32CryptoProvider::GetAlgorithmClass(int32_t Algorithm) {
  if (!IsAlgorithmSupported(Algorithm, 0)) return GetManagerOrDefault()->GetAlgorithmClass(Algorithm);
  // The tests further down run only for a number the built-in provider has no class for. There a
  // signature algorithm is reduced to its key algorithm first, so it counts as public-key.
  const int32_t c = TElBuiltInCryptoProvider::Instance()->GetAlgorithmClass(Algorithm);
  if (c != SB_ALGCLASS_NONE) return c;
  const int32_t pk = GetPKAlgorithmBySigAlgorithm(Algorithm);
  if (IsPublicKeyAlgorithm(pk)) return SB_ALGCLASS_PUBLICKEY;
  if (IsHashAlgorithm(Algorithm) || IsMACAlgorithm(Algorithm)) return SB_ALGCLASS_HASH;
  if (IsSymmetricKeyAlgorithm(Algorithm)) return Algorithm == 0x7001 ? SB_ALGCLASS_STREAM : SB_ALGCLASS_BLOCK;
  return SB_ALGCLASS_NONE;
}

int32_t TElWin32CryptoProvider::GetAlgorithmClassByOID(ByteSpan AlgOID, ByteSpan AlgParams) {
  if (!IsAlgorithmSupportedByOID(AlgOID, AlgParams, 0))
    return GetManagerOrDefault()->GetAlgorithmClassByOID(AlgOID, AlgParams);
  return GetAlgorithmClass(GetAlgorithmByOID(AlgOID, true));
}

ByteArray TElWin32CryptoProvider::GetProviderProp(ByteSpan PropID, ByteSpan Default) {
  // The low 32 bits are enough, since Windows keeps window handles within 32 significant bits even
  // in 64-bit processes.
  if (SameID(PropID, SB_PROVPROP_WINDOW_HANDLE())) return GetBufferFromInteger(int32_t(uint32_t(FWindowHandle)));
  return TElCustomCryptoProvider::GetProviderProp(PropID, Default);
}

void TElWin32CryptoProvider::SetProviderProp(ByteSpan PropID, ByteSpan Value) {
  if (!SameID(PropID, SB_PROVPROP_WINDOW_HANDLE())) {
    TElCustomCryptoProvider::SetProviderProp(PropID, Value);
    return;
  }
  const int64_t handle = int64_t(GetIntegerPropFromBuffer(Value));
  // With a zero provider handle the window is set for the process as a whole and serves as the
  // parent of prompts from CSPs opened later. The call reads a window handle at the given address,
  // so on 32-bit Windows it takes the low four bytes, which come first in memory.
  if (!CryptSetProvParam(0, PP_CLIENT_HWND, reinterpret_cast<const uint8_t*>(&handle), 0))
    RaiseWin32Error(GetLastError());
  // Stored after Windows accepted it, so a failed call leaves GetProviderProp reporting the
  // previous handle.
  FWindowHandle = handle;
}

// ---- keys ----

TElWin32CryptoKey* TElWin32CryptoProvider::Track(TElWin32CryptoKey* Key) {
  // With tracking off the provider keeps no pointer, and the key leaks unless the caller gives it
  // to ReleaseKey. The search keeps a key from being listed twice, which would make ClearKeys
  // delete it twice.
  if (GetOptions().GetTrackCreatedObjects()) {
    std::lock_guard g(FLock);
    if (std::find(FKeyList.begin(), FKeyList.end(), Key) == FKeyList.end()) FKeyList.push_back(Key);
  }
  return Key;
}

TElCustomCryptoKey* TElWin32CryptoProvider::CreateKey(int32_t Algorithm, int32_t Mode, TElParams) {
  if (!IsAlgorithmSupported(Algorithm, Mode))
    RaiseWin32(cperr::UnsupportedAlgorithm, "Unsupported algorithm (" + std::to_string(Algorithm) + ")");
  // The unique_ptr frees the key if SetAlgorithmInternal throws; ownership is given up once the
  // key is ready.
  auto key = std::make_unique<TElWin32CryptoKey>(this);
  key->SetAlgorithmInternal(Algorithm);
  return Track(key.release());
}

TElCustomCryptoKey* TElWin32CryptoProvider::CreateKeyByOID(ByteSpan AlgOID, ByteSpan AlgParams, TElParams Params) {
  if (!IsAlgorithmSupportedByOID(AlgOID, AlgParams, 0))
    RaiseWin32(cperr::UnsupportedAlgorithm, "Unsupported algorithm (" + OIDToStr(AlgOID) + ")");
  return CreateKeyForAlgorithmOID(AlgOID, Params);
}

TElWin32CryptoKey* TElWin32CryptoProvider::CreateKeyForAlgorithmOID(ByteSpan AlgOID, TElParams) {
  auto key = std::make_unique<TElWin32CryptoKey>(this);
  key->SetAlgorithmInternal(GetAlgorithmByOID(AlgOID, false));
  return Track(key.release());
}

TElCustomCryptoKey* TElWin32CryptoProvider::CloneKey(TElCustomCryptoKey* Key, TElParams Params) {
  if (Key == nullptr || !OwnsObject(Key)) RaiseWin32(cperr::InvalidKeyMaterial, "Invalid key material");
  auto* clone = dynamic_cast<TElWin32CryptoKey*>(Key->Clone(Params));
  return Track(clone);
}

void TElWin32CryptoProvider::ReleaseKey(TElCustomCryptoKey*& Key, TElParams) {
  // A null or foreign key is ignored, and the caller's pointer stays as it was.
  if (Key == nullptr || !OwnsObject(Key)) return;
  {
    std::lock_guard g(FLock);
    // Runs whatever TrackCreatedObjects says now, since the option may have been on when the key
    // was made; a key that is not listed changes nothing. Taking the entry out before the delete
    // keeps Deinit from freeing the key again.
    FKeyList.erase(std::remove(FKeyList.begin(), FKeyList.end(), Key), FKeyList.end());
  }
  delete Key;
  Key = nullptr;
}

void TElWin32CryptoProvider::DeleteKey(TElCustomCryptoKey*&, TElParams) {
  RaiseWin32(cperr::UnsupportedFeature, "Feature not available");
}

TElCustomCryptoKeyContainer* TElWin32CryptoProvider::CreateKeyContainer(ByteSpan, TElParams) {
  RaiseWin32(cperr::UnsupportedFeature, "Feature not available");
}
void TElWin32CryptoProvider::ReleaseKeyContainer(TElCustomCryptoKeyContainer*&, TElParams) {
  RaiseWin32(cperr::UnsupportedFeature, "Feature not available");
}
void TElWin32CryptoProvider::DeleteKeyContainer(TElCustomCryptoKeyContainer*&, TElParams) {
  RaiseWin32(cperr::UnsupportedFeature, "Feature not available");
}

void TElWin32CryptoProvider::RandomInit(const void*, int32_t) {
  RaiseWin32(cperr::UnsupportedOperation, "Unsupported operation");
}
void TElWin32CryptoProvider::RandomSeed(const void*, int32_t) {
  RaiseWin32(cperr::UnsupportedOperation, "Unsupported operation");
}
void TElWin32CryptoProvider::RandomGenerate(void*, int32_t) {
  RaiseWin32(cperr::UnsupportedOperation, "Unsupported operation");
}
int32_t TElWin32CryptoProvider::RandomGenerateInt(int32_t) {
  RaiseWin32(cperr::UnsupportedOperation, "Unsupported operation");
}

// ---- contexts ----

void TElWin32CryptoProvider::AddContext(TElWin32CryptoContext* Context) {
  if (!GetOptions().GetTrackCreatedObjects()) return;
  std::lock_guard g(FLock);
  // There is no duplicate search as in Track, so a context must be added once only: ClearContexts
  // deletes once per entry.
  FContextList.push_back(Context);
}

void TElWin32CryptoProvider::ReleaseCryptoContext(TElCustomCryptoContext*& Context) {
  auto* c = dynamic_cast<TElWin32CryptoContext*>(Context);
  // Stricter than ReleaseKey: null, a context of another class and one made by another provider
  // instance all raise. The cast yields null for the first two.
  if (c == nullptr || c->GetCryptoProvider() != this) RaiseWin32(cperr::InvalidContext, "Invalid context");
  {
    std::lock_guard g(FLock);
    FContextList.erase(std::remove(FContextList.begin(), FContextList.end(), c), FContextList.end());
  }
  delete c;
  Context = nullptr;
}

// What this provider does not run raises.
void TElWin32CryptoProvider::NotBuiltHere(const char* Operation) const {
  RaiseWin32(cperr::UnsupportedOperation, std::string("Unsupported operation (") + Operation + ")");
}

// ---- the process-wide instance ----

namespace {

std::atomic<TElWin32CryptoProvider*> gWin32Provider{nullptr};
// The mutex is allocated and never freed, so it still works while static objects are being
// destroyed at exit.
std::mutex& RegistrationLock() {
  static auto* m = new std::mutex;
  return *m;
}

TElWin32CryptoProvider* EnsureInstance() {
  static std::once_flag once;
  // One thread builds the provider while the others wait for it. Nothing reached from Create may
  // call EnsureInstance, because entering the same once_flag from inside deadlocks.
  std::call_once(once, [] {
    // Lives until the process ends, as the managers that list it do.
    gWin32Provider.store(TElCustomCryptoProvider::Create<TElWin32CryptoProvider>().release());
  });
  return gWin32Provider.load();
}

void RegisterOnce(TElCustomCryptoProviderManager* Manager, TElWin32CryptoProvider* Provider) {
  std::lock_guard g(RegistrationLock());
  // Search and registration share the lock, so two threads cannot both find the provider missing
  // and list it twice. The lock is not recursive, so RegisterCryptoProvider must not lead back
  // here.
  const auto list = Manager->GetProviders();
  if (std::find(list.begin(), list.end(), Provider) == list.end()) Manager->RegisterCryptoProvider(Provider);
}

void SystemProviderHook(TElCustomCryptoProviderManager* Manager) { RegisterOnce(Manager, EnsureInstance()); }

// The FIPS manager allows only a Windows provider that keeps to FIPS CSPs.
bool FIPSProviderTest(TElCustomCryptoProvider* Provider) {
  // FIPSProvidersOnly is off by default, so the shared provider fails this test until the option
  // is set. A null pointer fails it too.
  auto* p = dynamic_cast<TElWin32CryptoProvider*>(Provider);
  return p != nullptr && p->GetWin32Options().GetFIPSProvidersOnly();
}

// Spares later calls the lock and the list search. It is never set back to false, so
// GetWin32CryptoProvider does not put back a provider that was taken off the default manager
// later.
std::atomic<bool> gRegistered{false};

}  // namespace

// May be called repeatedly: the hooks are set each time, while the class is registered once per
// process.
void InstallWin32CryptoProviderHooks() {
  SetSystemCryptoProviderHook(&SystemProviderHook);
  SetFIPSProviderTest(&FIPSProviderTest);
  static std::once_flag classes;
  std::call_once(classes, [] { RegisterCryptoProviderClass<TElWin32CryptoProvider>(); });
}

TElWin32CryptoProvider* GetWin32CryptoProvider() {
  // The hooks come first, so that a default manager created later in this call can already find
  // the system provider through them.
  InstallWin32CryptoProviderHooks();
  TElWin32CryptoProvider* p = EnsureInstance();
  if (!gRegistered.load(std::memory_order_acquire)) {
    // A manager made before the hook was installed has not listed it yet.
    TElCustomCryptoProviderManager* m = DefaultCryptoProviderManager();
    // The hook may have listed the provider a moment ago, or two threads may both arrive with the
    // flag still false; the search in RegisterOnce covers both. The flag is set afterwards, so a
    // thread that reads true can count on a finished registration.
    RegisterOnce(m, p);
    gRegistered.store(true, std::memory_order_release);
  }
  return p;
}

}  // namespace ovik
