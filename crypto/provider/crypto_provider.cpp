/*
 * Implements what providers share: a registry of provider classes, the options and random ID of
 * each instance, orderly destruction, and one-shot operations. A one-shot call runs the provider's
 * own init, update and final steps and gives the context back through a guard on every exit.
 * Destruction first detaches the provider from its manager, then waits for running manager calls
 * to end, and only then runs the destructor. Operations that need a concrete provider throw or
 * answer false here.
 */
#include "crypto/provider/crypto_provider.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "asn1/oid_tables.h"
#include "crypto/random/random.h"

namespace ovik {

namespace {
// Both hooks are atomic because they may be set on one thread and read on another. While a hook is
// null, the step it serves is skipped.
std::atomic<TSBProviderUnregisterHook> gUnregisterHook{nullptr};
std::atomic<TSBDefaultProviderHook> gDefaultHook{nullptr};

// Gives the context back on every way out of a one-shot operation.
struct ContextGuard {
  // The guard does not own the provider, which must outlive it; the one-shot calls pass this.
  TElCustomCryptoProvider* Provider;
  TElCustomCryptoContext* Context;
  ~ContextGuard() {
    // Runs in a destructor, which is noexcept by default, so an exception leaving
    // ReleaseCryptoContext would end the program.
    if (Context) Provider->ReleaseCryptoContext(Context);
  }
};

// Freeing a provider waits here for its last manager call. Shared by all
// providers and never destroyed: the thread that ends the last call must not
// touch the provider after its count drops.
std::mutex& UseMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::condition_variable& UseDone() {
  static auto* c = new std::condition_variable;
  return *c;
}
// Set in the use count while the provider is being freed.
constexpr uint32_t kFreeing = 0x80000000u;

std::mutex& ClassesLock() {
  static auto* m = new std::mutex;
  return *m;
}
// Allocated once and never freed, so the list can still be used while other static objects are
// being destroyed. Access it only with ClassesLock held.
std::vector<TSBCryptoProviderClass>& Classes() {
  static auto* v = new std::vector<TSBCryptoProviderClass>;
  return *v;
}
}  // namespace

void RegisterCryptoProviderClass(const TSBCryptoProviderClass& Entry) {
  std::lock_guard g(ClassesLock());
  // Keeps one entry for each class: registering a class again overwrites its entry in place.
  for (auto& c : Classes())
    if (c.Class == Entry.Class) {
      c = Entry;
      return;
    }
  Classes().push_back(Entry);
}

std::optional<TSBCryptoProviderClass> FindCryptoProviderClass(std::type_index Class) {
  static std::once_flag bases;
  // The base classes are added at the first lookup. This must come before the lock below, because
  // registration takes the same mutex, which is not recursive.
  std::call_once(bases, [] {
    RegisterCryptoProviderClass<TElCustomCryptoProvider>();
    RegisterCryptoProviderClass<TElVividoriCryptoProvider>();
    RegisterCryptoProviderClass<TElExternalCryptoProvider>();
  });
  std::lock_guard g(ClassesLock());
  // The entry is returned as a copy, since a later registration may overwrite it or move the
  // vector's storage.
  for (const auto& c : Classes())
    if (c.Class == Class) return c;
  return std::nullopt;
}

void SetCryptoProviderUnregisterHook(TSBProviderUnregisterHook Hook) noexcept { gUnregisterHook.store(Hook); }
void SetDefaultCryptoProviderHook(TSBDefaultProviderHook Hook) noexcept { gDefaultHook.store(Hook); }

// The limit is that of the provider the key belongs to, not of the one about to use it. A null
// key, or a key without a provider, is never too long.
bool KeyTooLongForItsProvider(TElCustomCryptoKey* Key) {
  TElCustomCryptoProvider* p = Key ? Key->GetCryptoProvider() : nullptr;
  return p && p->GetOptions().PublicKeyTooLong(Key->GetBits());
}

void TElCustomCryptoProviderOptions::Init() {
  FMaxPublicKeySize = 8192;
  FTrackCreatedObjects = false;
  FGenerateKeyIDs = true;
}

// Construct passes the caller's options through here, so a new option must be added to this list
// as well as to Init, or the caller's setting is lost.
void TElCustomCryptoProviderOptions::Assign(const TElCustomCryptoProviderOptions& Source) {
  FMaxPublicKeySize = Source.FMaxPublicKeySize;
  FTrackCreatedObjects = Source.FTrackCreatedObjects;
  FGenerateKeyIDs = Source.FGenerateKeyIDs;
}

// Starts from default options and overlays the caller's if there are any. Init comes last, so it
// finds the options and the provider ID in place.
void TElCustomCryptoProvider::Construct(const TElCustomCryptoProviderOptions* Options) {
  FOptions = CreateOptions();
  if (Options) FOptions->Assign(*Options);
  FEnabled = true;
  // The ID is drawn anew for each instance, so two providers of the same class do not take each
  // other's keys for their own. Objects copy it when they are constructed, so it has to be set
  // before the provider makes any.
  FProviderID.assign(16, 0);
  ovik::RandomGenerate(FProviderID.data(), FProviderID.size());
  Init();
}

// Serves providers that end without a delete expression, such as local or member objects. After
// operator delete has run, FManager is already null and this call returns at once.
TElCustomCryptoProvider::~TElCustomCryptoProvider() { DetachFromManager(); }

// As a destroying delete this runs before any destructor, while the derived object is still whole,
// so a manager call in progress can finish on a complete provider. Detaching comes before waiting,
// so that the manager can drop the provider before its last calls are waited for.
void TElCustomCryptoProvider::operator delete(TElCustomCryptoProvider* Provider, std::destroying_delete_t) {
  Provider->DetachFromManager();
  Provider->WaitUntilUnused();
  // Finds the start of the most derived object, which is the address that was allocated. It has to
  // be taken before the destructor runs, since dynamic_cast needs a live object.
  void* memory = dynamic_cast<void*>(Provider);
  Provider->~TElCustomCryptoProvider();
  ::operator delete(memory);
}

// Uses the global allocator, to match the global operator delete that frees the memory.
void* TElCustomCryptoProvider::operator new(std::size_t Size) { return ::operator new(Size); }

// Frees raw memory that holds no finished object, as when a constructor throws inside a new
// expression. A delete expression picks the destroying form instead.
void TElCustomCryptoProvider::operator delete(void* Memory) noexcept { ::operator delete(Memory); }

void TElCustomCryptoProvider::ReleaseUse() noexcept {
  // The count and the freeing flag are read in one step: once the count is
  // down, the provider may be gone.
  if (FUses.fetch_sub(1, std::memory_order_acq_rel) == (kFreeing | 1)) {
    // Taking the mutex keeps the wake-up from falling between the waiter's test of the count and
    // its going to sleep. Only the shared statics are touched from here on.
    std::lock_guard g(UseMutex());
    UseDone().notify_all();
  }
}

void TElCustomCryptoProvider::WaitUntilUnused() noexcept {
  // Sets the flag and reads the old count in one step. A result of 0 means no call is running, so
  // the mutex is not needed.
  if (FUses.fetch_or(kFreeing, std::memory_order_acq_rel) == 0) return;
  std::unique_lock l(UseMutex());
  // The flag stays set, so it is masked out before the count is compared with 0. If the last use
  // ended before this line, the test passes at once and there is no sleep.
  UseDone().wait(l, [this] { return (FUses.load(std::memory_order_acquire) & ~kFreeing) == 0; });
}

void TElCustomCryptoProvider::DetachFromManager() noexcept {
  TElCustomCryptoProviderManager* manager = FManager;
  if (!manager) return;
  // The hook is loaded once into a local, so the pointer tested is the pointer called even if
  // another thread replaces it.
  if (auto hook = gUnregisterHook.load()) {
    try {
      hook(manager, this);
    } catch (...) {
      // A destructor must not throw; the manager's refusal (for instance of
      // its default provider) leaves nothing we can do here.
    }
  }
  // Cleared even when the hook threw, so the second call, from the destructor, does not go to the
  // manager again.
  FManager = nullptr;
}

std::unique_ptr<TElCustomCryptoProviderOptions> TElCustomCryptoProvider::CreateOptions() {
  return std::make_unique<TElCustomCryptoProviderOptions>();
}

// typeid on the class name gives this base class even when the call is made on a derived provider.
// A derived provider has to pass its own type to SetAsDefaultClass.
void TElCustomCryptoProvider::SetAsDefault() { SetAsDefaultClass(typeid(TElCustomCryptoProvider)); }

void TElCustomCryptoProvider::SetAsDefaultClass(std::type_index ProviderClass) {
  if (auto hook = gDefaultHook.load()) hook(ProviderClass);
}

TElCustomCryptoProvider* TElCustomCryptoProvider::Instance() {
  throw EElCryptoProviderError(cperr::InstantiationFailed, "Failed to instantiate the type");
}

std::unique_ptr<TElCustomCryptoProvider> TElCustomCryptoProvider::Clone() {
  throw EElCryptoProviderError(cperr::InstantiationFailed, "Failed to instantiate the type");
}

// The support queries answer false rather than throw, so callers can probe any provider. A
// concrete provider has to override them to offer an algorithm.
bool TElCustomCryptoProvider::IsAlgorithmSupported(int32_t, int32_t) { return false; }
bool TElCustomCryptoProvider::IsAlgorithmSupportedByOID(ByteSpan, ByteSpan, int32_t) { return false; }
bool TElCustomCryptoProvider::IsOperationSupported(int32_t, int32_t, int32_t, TElCustomCryptoKey*, TElParams) {
  return false;
}
bool TElCustomCryptoProvider::IsOperationSupportedByOID(int32_t, ByteSpan, ByteSpan, int32_t, TElCustomCryptoKey*,
                                                        TElParams) {
  return false;
}

// Unlike the queries above, this throws instead of returning the caller's default, which is
// ignored, as it is in the OID form and in GetProviderProp.
ByteArray TElCustomCryptoProvider::GetAlgorithmProperty(int32_t Algorithm, int32_t, ByteSpan) {
  throw EElCryptoProviderError(cperr::UnsupportedAlgorithm, "Unsupported algorithm (" + std::to_string(Algorithm) + ")");
}

ByteArray TElCustomCryptoProvider::GetAlgorithmPropertyByOID(ByteSpan AlgOID, ByteSpan, int32_t, ByteSpan) {
  throw EElCryptoProviderError(cperr::UnsupportedAlgorithm, "Unsupported algorithm (" + OIDToStr(AlgOID) + ")");
}

ByteArray TElCustomCryptoProvider::GetProviderProp(ByteSpan PropID, ByteSpan) {
  // Property IDs are byte strings, so the message shows them in hex.
  throw EElCryptoProviderError(cperr::UnsupportedProperty, "Unsupported property (" + BinaryToHex(PropID, true) + ")");
}

void TElCustomCryptoProvider::SetProviderProp(ByteSpan PropID, ByteSpan) {
  throw EElCryptoProviderError(cperr::UnsupportedProperty, "Unsupported property (" + BinaryToHex(PropID, true) + ")");
}

namespace {
// Update then Final into one buffer; OutSize holds the capacity on entry.
template <class Update, class Final>
void RunSteps(Update update, Final final, void* OutBuffer, int32_t& OutSize) {
  // Each step takes the space left and must replace it with the bytes it wrote. With a capacity of
  // 100, an update that writes 32 leaves 68 for the final step; if that writes 16, OutSize ends as
  // 48. OutSize changes only at the end, so a step that throws leaves it alone.
  int32_t written = OutSize;
  update(OutBuffer, written);
  int32_t rest = OutSize - written;
  final(static_cast<uint8_t*>(OutBuffer) + written, rest);
  OutSize = rest + written;
}
}  // namespace

// Expands inside a member function and uses its InBuffer, InSize, OutBuffer, OutSize and Params by
// name. The init step runs even when a null OutBuffer only asks for the size, so its errors show
// up there too. If init throws, no guard exists yet and there is no context to release.
#define OVIK_ONESHOT(InitExpr, UpdateFn, FinalFn)                                                  \
  ContextGuard guard{this, InitExpr};                                                              \
  if (!OutBuffer) {                                                                                \
    OutSize = guard.Context->EstimateOutputSize(InSize);                                           \
    return;                                                                                        \
  }                                                                                                \
  RunSteps([&](void* out, int32_t& n) { UpdateFn(guard.Context, InBuffer, InSize, out, n, Params); }, \
           [&](void* out, int32_t& n) { FinalFn(guard.Context, out, n, Params); }, OutBuffer, OutSize)

void TElCustomCryptoProvider::Encrypt(int32_t Algorithm, int32_t Mode, TElCustomCryptoKey* Key,
                                      const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize,
                                      TElParams Params) {
  OVIK_ONESHOT(EncryptInit(Algorithm, Mode, Key, Params), EncryptUpdate, EncryptFinal);
}

void TElCustomCryptoProvider::EncryptByOID(ByteSpan AlgOID, ByteSpan AlgParams, int32_t Mode,
                                           TElCustomCryptoKey* Key, const void* InBuffer, int32_t InSize,
                                           void* OutBuffer, int32_t& OutSize, TElParams Params) {
  // The OID forms differ from the numeric ones only in the init call; the context it returns then
  // goes through the same update and final steps.
  OVIK_ONESHOT(EncryptInitByOID(AlgOID, AlgParams, Mode, Key, Params), EncryptUpdate, EncryptFinal);
}

void TElCustomCryptoProvider::Decrypt(int32_t Algorithm, int32_t Mode, TElCustomCryptoKey* Key,
                                      const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize,
                                      TElParams Params) {
  OVIK_ONESHOT(DecryptInit(Algorithm, Mode, Key, Params), DecryptUpdate, DecryptFinal);
}

void TElCustomCryptoProvider::DecryptByOID(ByteSpan AlgOID, ByteSpan AlgParams, int32_t Mode,
                                           TElCustomCryptoKey* Key, const void* InBuffer, int32_t InSize,
                                           void* OutBuffer, int32_t& OutSize, TElParams Params) {
  OVIK_ONESHOT(DecryptInitByOID(AlgOID, AlgParams, Mode, Key, Params), DecryptUpdate, DecryptFinal);
}

void TElCustomCryptoProvider::Sign(int32_t Algorithm, TElCustomCryptoKey* Key, bool Detached,
                                   const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize,
                                   TElParams Params) {
  // Detached matters only to init, which records it in the context; the later steps are not told.
  OVIK_ONESHOT(SignInit(Algorithm, Key, Detached, Params), SignUpdate, SignFinal);
}

void TElCustomCryptoProvider::SignByOID(ByteSpan AlgOID, ByteSpan AlgParams, TElCustomCryptoKey* Key,
                                        bool Detached, const void* InBuffer, int32_t InSize, void* OutBuffer,
                                        int32_t& OutSize, TElParams Params) {
  OVIK_ONESHOT(SignInitByOID(AlgOID, AlgParams, Key, Detached, Params), SignUpdate, SignFinal);
}
#undef OVIK_ONESHOT

// Written out instead of using RunSteps because the final step also returns the verdict. A size
// query answers SB_VR_FAILURE, so it cannot be taken for a good signature. OutSize is set whatever
// the verdict, so callers must look at the result before they use the output.
#define OVIK_VERIFY_ONESHOT(InitExpr)                                                              \
  ContextGuard guard{this, InitExpr};                                                              \
  if (!OutBuffer) {                                                                                \
    OutSize = guard.Context->EstimateOutputSize(InSize);                                           \
    return SB_VR_FAILURE;                                                                          \
  }                                                                                                \
  int32_t written = OutSize;                                                                       \
  VerifyUpdate(guard.Context, InBuffer, InSize, OutBuffer, written, Params);                      \
  int32_t rest = OutSize - written;                                                                \
  int32_t result = VerifyFinal(guard.Context, static_cast<uint8_t*>(OutBuffer) + written, rest, Params); \
  OutSize = rest + written;                                                                        \
  return result

int32_t TElCustomCryptoProvider::Verify(int32_t Algorithm, TElCustomCryptoKey* Key, const void* InBuffer,
                                        int32_t InSize, void* OutBuffer, int32_t& OutSize, TElParams Params) {
  // No separate signature is passed to init, because here it is part of InBuffer.
  OVIK_VERIFY_ONESHOT(VerifyInit(Algorithm, Key, nullptr, 0, Params));
}

int32_t TElCustomCryptoProvider::VerifyByOID(ByteSpan AlgOID, ByteSpan AlgParams, TElCustomCryptoKey* Key,
                                             const void* InBuffer, int32_t InSize, void* OutBuffer,
                                             int32_t& OutSize, TElParams Params) {
  OVIK_VERIFY_ONESHOT(VerifyInitByOID(AlgOID, AlgParams, Key, nullptr, 0, Params));
}
#undef OVIK_VERIFY_ONESHOT

// Update and final are each called twice, first with a null buffer for the size and then with a
// real one. The extra byte keeps data() non-null when the size is 0, as an empty vector may return
// null and the call would again look like a size query. Both buffers are thrown away, and only the
// last verdict is returned.
#define OVIK_VERIFY_DETACHED(InitExpr)                                                             \
  ContextGuard guard{this, InitExpr};                                                              \
  int32_t n = 0;                                                                                   \
  VerifyUpdate(guard.Context, InBuffer, InSize, nullptr, n, Params);                              \
  ByteArray work(size_t(n > 0 ? n : 0) + 1);                                                       \
  VerifyUpdate(guard.Context, InBuffer, InSize, work.data(), n, Params);                          \
  n = 0;                                                                                           \
  VerifyFinal(guard.Context, nullptr, n, Params);                                                  \
  ByteArray fin(size_t(n > 0 ? n : 0) + 1);                                                        \
  return VerifyFinal(guard.Context, fin.data(), n, Params)

int32_t TElCustomCryptoProvider::VerifyDetached(int32_t Algorithm, TElCustomCryptoKey* Key, const void* InBuffer,
                                                int32_t InSize, const void* SigBuffer, int32_t SigSize,
                                                TElParams Params) {
  // SigBuffer goes to init, while InBuffer holds just the signed data for the update step.
  OVIK_VERIFY_DETACHED(VerifyInit(Algorithm, Key, SigBuffer, SigSize, Params));
}

int32_t TElCustomCryptoProvider::VerifyDetachedByOID(ByteSpan AlgOID, ByteSpan AlgParams, TElCustomCryptoKey* Key,
                                                     const void* InBuffer, int32_t InSize, const void* SigBuffer,
                                                     int32_t SigSize, TElParams Params) {
  OVIK_VERIFY_DETACHED(VerifyInitByOID(AlgOID, AlgParams, Key, SigBuffer, SigSize, Params));
}
#undef OVIK_VERIFY_DETACHED

ByteArray TElCustomCryptoProvider::Hash(int32_t Algorithm, TElCustomCryptoKey* Key, const void* Buffer,
                                        int32_t Size, TElParams Params) {
  // There is no size query here, as the digest comes back as an array. The return value is built
  // before the guard's destructor releases the context.
  ContextGuard guard{this, HashInit(Algorithm, Key, Params)};
  HashUpdate(guard.Context, Buffer, Size, Params);
  return HashFinal(guard.Context, Params);
}

ByteArray TElCustomCryptoProvider::HashByOID(ByteSpan AlgOID, ByteSpan AlgParams, TElCustomCryptoKey* Key,
                                             const void* Buffer, int32_t Size, TElParams Params) {
  ContextGuard guard{this, HashInitByOID(AlgOID, AlgParams, Key, Params)};
  HashUpdate(guard.Context, Buffer, Size, Params);
  return HashFinal(guard.Context, Params);
}

// Compares the ID bytes, not the provider pointers. A null object is never owned, and neither is
// one made without a provider, because its empty ID differs from the 16 random bytes.
bool TElCustomCryptoProvider::OwnsObject(const TElCustomCryptoKey* Obj) const {
  return Obj && Obj->GetProviderID() == FProviderID;
}
bool TElCustomCryptoProvider::OwnsObject(const TElCustomCryptoObject* Obj) const {
  return Obj && Obj->GetProviderID() == FProviderID;
}
bool TElCustomCryptoProvider::OwnsObject(const TElCustomCryptoKeyContainer* Obj) const {
  return Obj && Obj->GetProviderID() == FProviderID;
}

// The event is optional and skipped when unset. It receives an untyped pointer, so the handler
// cannot tell from it whether the object is a key, a context or something else.
void TElCustomCryptoProvider::DoCreateObject(void* Obj) {
  if (OnCreateObject) OnCreateObject(this, Obj);
}
void TElCustomCryptoProvider::DoDestroyObject(void* Obj) {
  if (OnDestroyObject) OnDestroyObject(this, Obj);
}

}  // namespace ovik
