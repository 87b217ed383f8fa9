/*
 * Keeps ordered lists of crypto providers and picks the one that serves a request. Registration
 * appends to a manager's list and fills an empty default; selection asks the default first, then
 * the enabled entries in order, and throws when none fits. The questions go to a snapshot of the
 * list, outside the manager's lock. A separate list of live managers lets a destroyed provider
 * disappear from each of them, and its lock is taken before a manager's own.
 */
#include "crypto/front/provider_manager.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

#include "asn1/oid_tables.h"
#include "crypto/front/builtin_provider.h"
#include "rtl/globals.h"

namespace ovik {

namespace {
// The hooks are atomic because they may be installed by one thread while another builds or uses a
// manager.
std::atomic<TSBManagerProviderHook> gSystemHook{nullptr};
std::atomic<TSBFIPSProviderTest> gFIPSTest{nullptr};
std::atomic<TElBuiltInCryptoProviderManager*> gDefaultManager{nullptr};

[[noreturn]] void Unsupported(int32_t Operation, int32_t Algorithm, int32_t Mode) {
  throw EElCryptoProviderManagerError(cperr::UnsupportedCryptoOperation,
                                      "Unsupported cryptographic operation. Operation: " + std::to_string(Operation) +
                                          ", Algorithm: " + std::to_string(Algorithm) +
                                          ", Mode: " + std::to_string(Mode) + ".");
}
[[noreturn]] void UnsupportedOID(int32_t Operation, ByteSpan OID, ByteSpan Params, int32_t Mode) {
  throw EElCryptoProviderManagerError(cperr::UnsupportedCryptoOperation,
                                      "Unsupported cryptographic operation. Operation: " + std::to_string(Operation) +
                                          ", Algorithm: " + OIDToStr(OID) + ", Params: " + BinaryToHex(Params, true) +
                                          ", Mode: " + std::to_string(Mode) + ".");
}

void DefaultProviderHook(std::type_index ProviderClass) {
  DefaultCryptoProviderManager()->SetDefaultCryptoProviderType(ProviderClass);
}
}  // namespace

namespace {
// Every live manager: a provider may be listed by several, while it records
// only one, so a destroyed provider leaves all of them.
// Never destroyed: the process-wide manager is freed after static objects.
std::mutex& ManagersLock() {
  static auto* m = new std::mutex;
  return *m;
}
std::vector<TElCustomCryptoProviderManager*>& Managers() {
  static auto* v = new std::vector<TElCustomCryptoProviderManager*>;
  return *v;
}
}  // namespace

// The provider records one manager; when that one lets it go, it records
// another live manager that still lists it, so that its destruction is
// still seen. Runs without any manager lock held (lock order: the list of
// managers first, then a manager's own lock).
void RepointProviderManager(TElCustomCryptoProviderManager* Leaving, TElCustomCryptoProvider* Provider) {
  std::lock_guard g(ManagersLock());
  // If the provider already records some other manager, or none, nothing depends on the one that
  // is leaving.
  if (Provider->GetManager() != Leaving) return;
  TElCustomCryptoProviderManager* next = nullptr;
  for (auto* m : Managers()) {
    if (m == Leaving) continue;
    // A manager's destructor needs the lock held here to leave the list, so m cannot be taken
    // apart while its providers are read.
    auto list = m->GetProviders();
    if (std::find(list.begin(), list.end(), Provider) != list.end()) {
      next = m;
      break;
    }
  }
  // A registration with another manager meanwhile has set its own pointer.
  Provider->ReplaceManager(Leaving, next);
}

// The manager argument is not used: each live manager is told, and one that does not list the
// provider finds nothing to remove.
void ManagerUnregisterHook(TElCustomCryptoProviderManager*, TElCustomCryptoProvider* Provider) {
  std::lock_guard g(ManagersLock());
  for (auto* m : Managers()) m->ForgetProvider(Provider);
}

// Each manager's constructor calls this. Storing the same two hooks again changes nothing, while
// the class registration sits behind call_once and so happens a single time, even when several
// threads build managers at once.
void InstallCryptoProviderManagerHooks() {
  SetCryptoProviderUnregisterHook(&ManagerUnregisterHook);
  SetDefaultCryptoProviderHook(&DefaultProviderHook);
  static std::once_flag classes;
  std::call_once(classes, [] {
    RegisterCryptoProviderClass<TElBuiltInCryptoProvider>();
    RegisterCryptoProviderClass<TElBuiltInExtendedCryptoProvider>();
  });
}

void SetSystemCryptoProviderHook(TSBManagerProviderHook Hook) noexcept { gSystemHook.store(Hook); }
void SetFIPSProviderTest(TSBFIPSProviderTest Test) noexcept { gFIPSTest.store(Test); }

TElCustomCryptoProviderManager::TElCustomCryptoProviderManager() {
  InstallCryptoProviderManagerHooks();
  std::lock_guard g(ManagersLock());
  Managers().push_back(this);
}

TElCustomCryptoProviderManager::~TElCustomCryptoProviderManager() {
  Deinit();
  {
    // Leaving the list of managers comes first, so that other threads no longer reach this object
    // through it while its own fields are emptied.
    std::lock_guard g(ManagersLock());
    Managers().erase(std::remove(Managers().begin(), Managers().end(), this), Managers().end());
  }
  std::vector<TElCustomCryptoProvider*> listed;
  {
    TWriteLock g(FLock);
    // The list is moved out under the lock and worked through without it, because
    // RepointProviderManager takes the managers' lock, which must come before FLock.
    listed.swap(FProviders);
    FDefaultProvider = nullptr;
  }
  // Every listed provider is alive: a destroyed one leaves all managers.
  for (auto* p : listed) RepointProviderManager(this, p);
}

bool TElCustomCryptoProviderManager::IsProviderAllowed(TElCustomCryptoProvider*) { return true; }

// Returns the index of the new entry. The same provider may be registered again and then has
// several entries. The provider becomes the default if there is none yet; otherwise the default
// stays as it is.
int32_t TElCustomCryptoProviderManager::RegisterCryptoProvider(TElCustomCryptoProvider* Provider) {
  if (!Provider) throw EElCryptoProviderManagerError(cperr::InvalidProvider, "Invalid cryptographic provider");
  TWriteLock g(FLock);
  Provider->SetManager(this);
  FProviders.push_back(Provider);
  if (!FDefaultProvider) FDefaultProvider = Provider;
  return int32_t(FProviders.size() - 1);
}

void TElCustomCryptoProviderManager::UnregisterCryptoProvider(TElCustomCryptoProvider* Provider) {
  bool lastEntry = false;
  {
    TWriteLock g(FLock);
    // The default is refused even when it is listed twice, so another default has to be chosen
    // first. The exception leaves the list unchanged.
    if (Provider && Provider == FDefaultProvider)
      throw EElCryptoProviderManagerError(cperr::CannotUnregisterDefault,
                                          "Cannot unregister the default cryptographic provider");
    auto it = std::find(FProviders.begin(), FProviders.end(), Provider);
    // A provider that is not listed is ignored without an error. So is null, which
    // RegisterCryptoProvider never lets into the list.
    if (it == FProviders.end()) return;
    FProviders.erase(it);
    // A provider listed twice keeps its manager until its last entry goes.
    lastEntry = std::find(FProviders.begin(), FProviders.end(), Provider) == FProviders.end();
  }
  if (lastEntry) RepointProviderManager(this, Provider);
}

void TElCustomCryptoProviderManager::ForgetProvider(TElCustomCryptoProvider* Provider) {
  TWriteLock g(FLock);
  FProviders.erase(std::remove(FProviders.begin(), FProviders.end(), Provider), FProviders.end());
  // Unlike UnregisterCryptoProvider, this removes all entries of the provider and may take the
  // default with them; the first remaining entry then takes over. With A and B listed and A the
  // default, forgetting A makes B the default, and forgetting B as well leaves null.
  if (FDefaultProvider == Provider) FDefaultProvider = FProviders.empty() ? nullptr : FProviders.front();
}

// Tries three sources in turn: the current default, which stays if it matches even when an earlier
// entry matches too; the first matching entry in the list; and the class's shared instance, which
// is then added to the list.
void TElCustomCryptoProviderManager::SetDefaultCryptoProviderType(std::type_index ProviderClass) {
  // Instances of a registered class are told by the class's own test, which
  // also knows its derived classes; of any other class only exact instances.
  auto entry = FindCryptoProviderClass(ProviderClass);
  auto isOf = [&](TElCustomCryptoProvider* p) {
    if (!p) return false;
    return entry ? entry->IsInstance(p) : std::type_index(typeid(*p)) == ProviderClass;
  };
  {
    TReadLock g(FLock);
    if (isOf(FDefaultProvider)) return;
  }
  {
    TWriteLock g(FLock);
    for (auto* p : FProviders)
      if (isOf(p)) {
        FDefaultProvider = p;
        return;
      }
  }
  // With no registered class there is nothing to create an instance from. The default is still the
  // old one when this throws.
  if (!entry) throw EElCryptoProviderManagerError(cperr::InstantiationFailed, "Failed to instantiate the type");
  // Fetched before the write lock is taken, so whatever Instance() has to do does not run under
  // this manager's lock.
  TElCustomCryptoProvider* shared = entry->Instance();
  TWriteLock g(FLock);
  RegisterCryptoProvider(shared);
  FDefaultProvider = shared;
}

TElCustomCryptoProvider* TElCustomCryptoProviderManager::GetDefaultCryptoProvider() {
  TReadLock g(FLock);
  return FDefaultProvider;
}

std::vector<TElCustomCryptoProvider*> TElCustomCryptoProviderManager::GetProviders() {
  TReadLock g(FLock);
  return FProviders;
}

int32_t TElCustomCryptoProviderManager::GetCount() {
  TReadLock g(FLock);
  return int32_t(FProviders.size());
}

// Providers are asked outside the lock, from a copy of the list: a provider
// may then register or unregister providers of this manager while it answers.
TElCustomCryptoProviderManager::Snapshot::Snapshot(TElCustomCryptoProviderManager& Manager) {
  TReadLock g(Manager.FLock);
  List = Manager.FProviders;
  Default = Manager.FDefaultProvider;
  // The holds are taken while the read lock is still kept. ForgetProvider needs the write lock, so
  // a provider cannot drop out between the copy and its hold. A default that is also listed is
  // held twice, and the destructor releases it twice.
  for (auto* p : List) p->AcquireUse();
  if (Default) Default->AcquireUse();
}

TElCustomCryptoProviderManager::Snapshot::~Snapshot() {
  for (auto* p : List) p->ReleaseUse();
  if (Default) Default->ReleaseUse();
}

TElCustomCryptoProvider* TElCustomCryptoProviderManager::GetSuitableProvider(int32_t Operation, int32_t Algorithm,
                                                                             int32_t Mode, TElCustomCryptoKey* Key,
                                                                             TElParams Params) {
  Snapshot s(*this);
  // The default is asked without a look at GetEnabled, so a disabled default can still be chosen,
  // while the other entries must be enabled. A default that declines is asked again in the loop if
  // it is enabled and listed.
  if (s.Default && s.Default->IsOperationSupported(Operation, Algorithm, Mode, Key, Params)) return s.Default;
  for (auto* p : s.List)
    if (p->GetEnabled() && p->IsOperationSupported(Operation, Algorithm, Mode, Key, Params)) return p;
  // Unsupported does not return, so callers get either a provider or an exception, never null.
  Unsupported(Operation, Algorithm, Mode);
}

TElCustomCryptoProvider* TElCustomCryptoProviderManager::GetSuitableProviderByOID(int32_t Operation, ByteSpan AlgOID,
                                                                                  ByteSpan AlgParams, int32_t Mode,
                                                                                  TElCustomCryptoKey* Key,
                                                                                  TElParams Params) {
  // Same order of choice as GetSuitableProvider, with the algorithm named by its OID and encoded
  // parameters.
  Snapshot s(*this);
  if (s.Default && s.Default->IsOperationSupportedByOID(Operation, AlgOID, AlgParams, Mode, Key, Params))
    return s.Default;
  for (auto* p : s.List)
    if (p->GetEnabled() && p->IsOperationSupportedByOID(Operation, AlgOID, AlgParams, Mode, Key, Params)) return p;
  UnsupportedOID(Operation, AlgOID, AlgParams, Mode);
}

TElCustomCryptoProvider* TElCustomCryptoProviderManager::GetSuitableProviderForAlgorithm(int32_t Algorithm,
                                                                                         int32_t Mode) {
  Snapshot s(*this);
  if (s.Default && s.Default->IsAlgorithmSupported(Algorithm, Mode)) return s.Default;
  for (auto* p : s.List)
    if (p->GetEnabled() && p->IsAlgorithmSupported(Algorithm, Mode)) return p;
  // No operation is involved in this question, so the error message carries 0 in its place.
  Unsupported(0, Algorithm, Mode);
}

TElCustomCryptoProvider* TElCustomCryptoProviderManager::GetSuitableProviderForAlgorithmOID(ByteSpan AlgOID,
                                                                                            ByteSpan AlgParams,
                                                                                            int32_t Mode) {
  Snapshot s(*this);
  if (s.Default && s.Default->IsAlgorithmSupportedByOID(AlgOID, AlgParams, Mode)) return s.Default;
  for (auto* p : s.List)
    if (p->GetEnabled() && p->IsAlgorithmSupportedByOID(AlgOID, AlgParams, Mode)) return p;
  UnsupportedOID(0, AlgOID, AlgParams, Mode);
}

bool TElCustomCryptoProviderManager::IsAlgorithmSupported(int32_t Algorithm, int32_t Mode) {
  Snapshot s(*this);
  // Here the default has no special place and each entry must be enabled. With a disabled default
  // as the only supporter, this returns false although GetSuitableProviderForAlgorithm would
  // return that provider.
  for (auto* p : s.List)
    if (p->GetEnabled() && p->IsAlgorithmSupported(Algorithm, Mode)) return true;
  return false;
}

bool TElCustomCryptoProviderManager::IsAlgorithmSupportedByOID(ByteSpan AlgOID, ByteSpan AlgParams, int32_t Mode) {
  Snapshot s(*this);
  for (auto* p : s.List)
    if (p->GetEnabled() && p->IsAlgorithmSupportedByOID(AlgOID, AlgParams, Mode)) return true;
  return false;
}

ByteArray TElCustomCryptoProviderManager::GetAlgorithmProperty(int32_t Algorithm, int32_t Mode, ByteSpan PropID) {
  Snapshot s(*this);
  // The first enabled supporter gives the answer, even an empty one, and later entries are not
  // consulted. An empty result can thus mean either no supporter or an empty answer from it.
  for (auto* p : s.List)
    if (p->GetEnabled() && p->IsAlgorithmSupported(Algorithm, Mode)) return p->GetAlgorithmProperty(Algorithm, Mode, PropID);
  return {};
}

ByteArray TElCustomCryptoProviderManager::GetAlgorithmPropertyByOID(ByteSpan AlgOID, ByteSpan AlgParams, int32_t Mode,
                                                                    ByteSpan PropID) {
  Snapshot s(*this);
  for (auto* p : s.List)
    if (p->GetEnabled() && p->IsAlgorithmSupportedByOID(AlgOID, AlgParams, Mode))
      return p->GetAlgorithmPropertyByOID(AlgOID, AlgParams, Mode, PropID);
  return {};
}

int32_t TElCustomCryptoProviderManager::GetAlgorithmClass(int32_t Algorithm) {
  Snapshot s(*this);
  // Support is tested with mode 0, since the class is asked for the algorithm alone. Without a
  // supporter the result is 0 and nothing is thrown.
  for (auto* p : s.List)
    if (p->GetEnabled() && p->IsAlgorithmSupported(Algorithm, 0)) return p->GetAlgorithmClass(Algorithm);
  return 0;
}

int32_t TElCustomCryptoProviderManager::GetAlgorithmClassByOID(ByteSpan AlgOID, ByteSpan AlgParams) {
  Snapshot s(*this);
  for (auto* p : s.List)
    if (p->GetEnabled() && p->IsAlgorithmSupportedByOID(AlgOID, AlgParams, 0))
      return p->GetAlgorithmClassByOID(AlgOID, AlgParams);
  return 0;
}

// ---- built-in and FIPS managers ------------------------------------------------------

TElBuiltInCryptoProviderManager::TElBuiltInCryptoProviderManager() { Init(); }

TElBuiltInCryptoProviderManager::~TElBuiltInCryptoProviderManager() = default;

// The constructor calls this; at that point the call reaches this class's version, not one in a
// class derived from it. The built-in provider goes in first and so becomes the default, which
// providers added by the hook do not displace merely by registering.
void TElBuiltInCryptoProviderManager::Init() {
  TElCustomCryptoProviderManager::Init();
  RegisterCryptoProvider(GetBuiltInExtendedCryptoProvider());
  // The hook is loaded once into a local, so the pointer tested is the pointer called. It takes
  // effect only if it was set before Init runs.
  if (auto hook = gSystemHook.load()) hook(this);
}

bool TElFIPSCompliantCryptoProviderManager::IsProviderAllowed(TElCustomCryptoProvider* Provider) {
  auto test = gFIPSTest.load();
  // Without an installed test no provider is allowed, and a null provider is refused before the
  // test sees it.
  return test && Provider && test(Provider);
}

// The factory lambda runs the manager's constructor and with it Init, so the built-in provider is
// already registered when a caller first sees the manager.
TElBuiltInCryptoProviderManager* DefaultCryptoProviderManager() {
  return &GetGlobalObject(gDefaultManager, 100, [] { return new TElBuiltInCryptoProviderManager(); });
}

}  // namespace ovik
