/*
 * Loads PKCS#11 libraries, keeps one counted module object per resolved path, and tears each down
 * when its last use is given back. An acquire resolves and checks the path, then either adds a use
 * to a listed module or opens the library, fills the function table, negotiates locking arguments
 * with C_Initialize and reads the slots. Modules in on-demand mode are finalized after these steps
 * and initialized again when needed. The list lock guards the module list and use counts, a lock
 * per path serializes loading, and each module guards its own sessions. Release runs in a fixed
 * order: slots, C_Finalize, module object, dlclose. An exit handler empties the lists still alive
 * when the process ends.
 */
#include "keystores/pkcs11/module.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "crypto/random/random.h"
#include "keystores/pkcs11/nss_params.h"
#include "keystores/pkcs11/session_info.h"
#include "keystores/pkcs11/slot_info.h"
#include "rtl/globals.h"

namespace ovik {

using namespace p11;

// --- mutex callbacks ---------------------------------------------------------

namespace {
struct TPKCS11Mutex {
  // Locked mirrors the state of M, because unlocking a std::mutex that is not held is undefined,
  // while the PKCS#11 callback has to answer with an error code.
  std::mutex M;
  std::atomic<bool> Locked{false};
};
// A module asking for more slots or mechanisms than this is broken.
constexpr uint64_t kMaxListCount = 1u << 16;
}  // namespace

// Allocation uses the nothrow form so that a failure goes back to the module as a result code and
// no exception crosses its C frames. The module owns the object until it calls PKCS11DestroyMutex.
uint64_t PKCS11CreateMutex(void** ppMutex) {
  if (!ppMutex) return CKR_ARGUMENTS_BAD;
  *ppMutex = new (std::nothrow) TPKCS11Mutex();
  return *ppMutex ? CKR_OK : CKR_HOST_MEMORY;
}

uint64_t PKCS11DestroyMutex(void* pMutex) {
  if (!pMutex) return CKR_MUTEX_BAD;
  delete static_cast<TPKCS11Mutex*>(pMutex);
  return CKR_OK;
}

uint64_t PKCS11LockMutex(void* pMutex) {
  if (!pMutex) return CKR_MUTEX_BAD;
  auto* m = static_cast<TPKCS11Mutex*>(pMutex);
  m->M.lock();
  // Set only once the mutex is held, so a thread still waiting in lock() never marks it as locked.
  m->Locked.store(true);
  return CKR_OK;
}

uint64_t PKCS11UnlockMutex(void* pMutex) {
  if (!pMutex) return CKR_MUTEX_BAD;
  auto* m = static_cast<TPKCS11Mutex*>(pMutex);
  // The exchange lets one unlock through per lock; a repeated one gets CKR_MUTEX_NOT_LOCKED. The
  // flag is cleared before M is released, since clearing it afterwards could wipe the mark of the
  // next thread to take the lock.
  if (!m->Locked.exchange(false)) return CKR_MUTEX_NOT_LOCKED;
  m->M.unlock();
  return CKR_OK;
}

// --- module ------------------------------------------------------------------

TElPKCS11Module::TElPKCS11Module() : FModuleID(16) {
  RandomGenerate(FModuleID.data(), FModuleID.size());
  FInitArgs = MakeStruct<TPKCS11InitializeArgs>();
  FInitArgsNSS = MakeStruct<TPKCS11InitializeArgsNSS>();
}

TElPKCS11Module::~TElPKCS11Module() {
  // Sessions left open die with their module; the module's finalization
  // closed them on the token already.
  for (TElPKCS11SessionInfo* s : TakeSessions()) delete s;
  // Slots hold a pointer to this module, so they are destroyed here while its other members still
  // exist.
  FSlots.clear();
}

TElPKCS11SlotInfo* TElPKCS11Module::GetSlot(int32_t index) const {
  if (index < 0 || index >= GetSlotCount()) throw EListError("List index out of bounds");
  return FSlots[static_cast<size_t>(index)].get();
}

int32_t TElPKCS11Module::GetSessionCount() const {
  std::lock_guard<std::mutex> g(FSessionsLock);
  return static_cast<int32_t>(FSessions.size());
}

TElPKCS11SessionInfo* TElPKCS11Module::GetSession(int32_t index) const {
  std::lock_guard<std::mutex> g(FSessionsLock);
  if (index < 0 || static_cast<size_t>(index) >= FSessions.size()) throw EListError("List index out of bounds");
  return FSessions[static_cast<size_t>(index)];
}

// The lock covers the search only. The returned pointer stays valid just as long as nobody deletes
// the session, which the caller has to ensure.
TElPKCS11SessionInfo* TElPKCS11Module::FindSession(uint64_t handle) const {
  std::lock_guard<std::mutex> g(FSessionsLock);
  for (auto* s : FSessions)
    if (s->GetHandle() == handle) return s;
  return nullptr;
}

// Picks the mutex that serializes a call: one for the whole module when it is not thread-safe,
// otherwise the session's own, so that different sessions can run in parallel. An unknown handle
// falls back to the module's lock. The shared pointer keeps the mutex alive even if the session is
// deleted while a caller still holds it.
std::shared_ptr<std::recursive_mutex> TElPKCS11Module::CallLockFor(uint64_t sessionHandle) const {
  if (!FThreadSafe) return FCallLock;
  std::lock_guard<std::mutex> g(FSessionsLock);
  for (auto* s : FSessions)
    if (s->GetHandle() == sessionHandle) return s->FCallLock;
  return FCallLock;
}

// Empties the list in one step under the lock and passes the sessions to the caller, who deletes
// them without holding FSessionsLock.
std::vector<TElPKCS11SessionInfo*> TElPKCS11Module::TakeSessions() {
  std::lock_guard<std::mutex> g(FSessionsLock);
  return std::exchange(FSessions, {});
}

// Both argument forms follow the layout, because the choice between them is made only after the
// functions are loaded.
void TElPKCS11Module::ApplyLayout() {
  FInitArgs->SetLayout(FAlignment, FPointerSize, FLongIntSize, FAnsiCPaddingMode);
  FInitArgsNSS->SetLayout(FAlignment, FPointerSize, FLongIntSize, FAnsiCPaddingMode);
}

void TElPKCS11Module::ClearSlots() { FSlots.clear(); }

// Sets or clears the four callbacks together. With them cleared and CKF_OS_LOCKING_OK still set,
// the module is asked to use the system's own locking.
void TElPKCS11Module::SetCallbacks(TPKCS11InitializeArgs& a, bool on) {
  a.CreateMutex = on ? reinterpret_cast<uint64_t>(&PKCS11CreateMutex) : 0;
  a.DestroyMutex = on ? reinterpret_cast<uint64_t>(&PKCS11DestroyMutex) : 0;
  a.LockMutex = on ? reinterpret_cast<uint64_t>(&PKCS11LockMutex) : 0;
  a.UnlockMutex = on ? reinterpret_cast<uint64_t>(&PKCS11UnlockMutex) : 0;
}

uint64_t TElPKCS11Module::CallInitialize() {
  // GetData builds the image anew, so changes to flags or callbacks between two attempts reach the
  // module. A null FInitArgsInUse passes a null argument, which asks for no locking at all.
  void* args = FInitArgsInUse ? FInitArgsInUse->GetData() : nullptr;
  return Call(fnC_Initialize, args);
}

void TElPKCS11Module::NoteInitialized() {
  FInitialized = true;
  // Initialized by someone else, the module's locking is unknown.
  FThreadSafe = FInitArgsInUse && (FInitArgsInUse->flags & CKF_OS_LOCKING_OK || FInitArgsInUse->CreateMutex);
}

// Turns the result of C_Initialize into the final verdict, where CKR_OK means usable. FInitialized
// is set before the version check, so a caller that gets an error from here still knows to call
// C_Finalize.
uint64_t TElPKCS11Module::CheckInfo(uint64_t rv) {
  if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) return rv;
  NoteInitialized();
  if (rv == CKR_CRYPTOKI_ALREADY_INITIALIZED) FThreadSafe = false;
  // Function loading mode 1 accepts missing functions, so C_GetInfo may be null; the non-zero
  // result makes the callers treat the module as failed.
  if (!GetFunction(fnC_GetInfo)) return 0xFFFFFFFFu;
  auto info = MakeStruct<TPKCS11Info>();
  rv = Call(fnC_GetInfo, info->GetData());
  if (rv == CKR_OK) {
    info->ReadBack();
    if (info->cryptokiVersion.major < 2) rv = CKR_FUNCTION_NOT_SUPPORTED;
  }
  return rv;
}

// Asks twice: first with a null list for the count, then with a buffer of that size. The zero
// first argument includes slots without a token. If the first call reports 3 and the second 2, two
// IDs are returned.
std::vector<uint64_t> TElPKCS11Module::ReadSlotIDs() {
  TPKCS11ULongVar count(FLongIntSize);
  CheckPKCS11Result(fnC_GetSlotList, Call(fnC_GetSlotList, uint8_t(0), nullptr, count.Ptr()));
  std::vector<uint64_t> ids;
  if (count.Get() == 0) return ids;
  // Tested before the buffer is allocated: 65536 slots still pass, 65537 raise CKR_GENERAL_ERROR.
  if (count.Get() > kMaxListCount) CheckPKCS11Result(fnC_GetSlotList, CKR_GENERAL_ERROR);
  TPKCS11ULongArray list(FLongIntSize, count.Get());
  CheckPKCS11Result(fnC_GetSlotList,
                    Call(fnC_GetSlotList, uint8_t(0), list.Data(), count.Ptr()));
  // The module reports how many it wrote; never read past what we gave it.
  size_t n = std::min<uint64_t>(count.Get(), list.GetCount());
  for (size_t i = 0; i < n; ++i) ids.push_back(list.Get(i));
  return ids;
}

// Fills FFunctions from the library's exports, its function list or both. Modes 0 and 1 use both,
// 2 only the list, 3 only the exports; only mode 1 tolerates gaps. On failure the library is
// closed and FHandle cleared before the exception leaves, so the caller must not close it again.
void TElPKCS11Module::LoadFunctions() {
  static const auto ReadPtr = [](const uint8_t* p, int32_t width) -> uint64_t {
    if (width != 4 && width != 8) return 0;
    uint64_t v = 0;
    // Assembles the address least significant byte first, which also copes with an unaligned p.
    // Bytes 10 20 00 00 (hex) at width 4 give 0x2010.
    for (int32_t i = 0; i < width; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
  };
  using GetFunctionListFn = uint64_t (*)(void**);
  auto getList = reinterpret_cast<GetFunctionListFn>(dlsym(FHandle, "C_GetFunctionList"));

  if (FAutoDetectStructAlignment && getList) {
    void* raw = nullptr;
    // The function is called as returning 64 bits; where CK_ULONG has 4 bytes, the upper half of
    // the register is meaningless and would make a success look like an error.
    uint64_t rv = MaskULong(getList(&raw), FLongIntSize);
    if (rv != CKR_OK || !raw) {
      dlclose(FHandle);
      FHandle = nullptr;
      throw EElPKCS11ModuleError(6, SPKCS11MissingFunctions, 0);
    }
    const uint8_t* b = static_cast<const uint8_t*>(raw);
    auto allZero = [b](int from, int to) {
      for (int i = from; i <= to; ++i)
        if (b[i]) return false;
      return true;
    };
    // The list starts with two version bytes followed by function pointers, so the first non-zero
    // byte after the version shows the padding. Bytes 2, 40 and a non-zero third mean packed; 2,
    // 40, 0, 0 and a non-zero fifth mean alignment 4; 2, 40, six zeros and then a pointer mean 8.
    // Patterns that fit none of these count as packed.
    if (b[0] && b[1] && b[2])
      FAlignment = 1;
    else if (b[0] && b[1] && !b[2] && !b[3] && b[4])
      FAlignment = 4;
    else if (!(b[0] && b[1] && allZero(2, 7)))
      FAlignment = 1;
    else if (b[8] || b[9] || b[10])
      FAlignment = 8;
    else
      FAlignment = 1;
    // A packed list read with C padding would be read past its end.
    if (FAlignment == 1) FAnsiCPaddingMode = false;
  }
  ApplyLayout();

  std::array<void*, kPKCS11FunctionCount> exported{};
  if (FProcAddressMode == 0 || FProcAddressMode == 1 || FProcAddressMode == 3)
    for (int32_t i = 0; i < kPKCS11FunctionCount; ++i)
      exported[i] = dlsym(FHandle, PKCS11FunctionName(i).c_str());

  std::array<void*, kPKCS11FunctionCount> listed{};
  if ((FProcAddressMode == 0 || FProcAddressMode == 1 || FProcAddressMode == 2) && getList) {
    auto fl = MakeStruct<TPKCS11FunctionList>();
    void* raw = nullptr;
    uint64_t rv = MaskULong(getList(&raw), FLongIntSize);
    if (rv == CKR_OK && raw) {
      fl->LoadFrom(raw);
      void* listInit = reinterpret_cast<void*>(fl->functions[fnC_Initialize]);
      void* expInit = exported[fnC_Initialize];
      // Cross-checks the guessed layout when both sources supply C_Initialize. A version such as
      // 3.0 has a zero second byte and is taken as packed above even if padding follows; finding
      // the exported address at byte 2 or at byte FPointerSize settles it. With no match, the
      // layout stays as it was.
      if (FAutoDetectStructAlignment && FProcAddressMode <= 1 && listInit && expInit &&
          listInit != expInit) {
        const uint8_t* b = static_cast<const uint8_t*>(raw);
        uint64_t want = reinterpret_cast<uint64_t>(expInit);
        bool matched = false;
        if (ReadPtr(b + 2, FPointerSize) == want) {
          FAlignment = 1;
          FAnsiCPaddingMode = false;
          matched = true;
        } else if (ReadPtr(b + FPointerSize, FPointerSize) == want) {
          FAlignment = FPointerSize;
          FAnsiCPaddingMode = true;
          matched = true;
        }
        // The list was decoded with the earlier layout, so it is switched over and read again from
        // the module's address before its entries are used.
        if (matched) {
          ApplyLayout();
          fl->SetAlignment(FAlignment, FAnsiCPaddingMode);
          fl->LoadFrom(raw);
        }
      }
      for (int32_t i = 0; i < kPKCS11FunctionCount; ++i)
        listed[i] = reinterpret_cast<void*>(fl->functions[i]);
    }
  }

  for (int32_t i = 0; i < kPKCS11FunctionCount; ++i) {
    // An export wins over the list entry for the same function.
    FFunctions[i] = exported[i] ? exported[i] : listed[i];
    // In mode 1 a missing function stays null, which is why optional calls in this code test
    // GetFunction first.
    if (!FFunctions[i] && FProcAddressMode != 1) {
      FFunctions.fill(nullptr);
      dlclose(FHandle);
      FHandle = nullptr;
      throw EElPKCS11ModuleError(6, SPKCS11MissingFunctions);
    }
  }
}

void TElPKCS11Module::InitializeOnDemand() {
  // An earlier run may have cleared the callbacks or flags, so the full locking request is
  // restored. Once a run has ended with null arguments, FInitArgsInUse stays null and later runs
  // pass null straight away.
  if (FInitArgsInUse) {
    SetCallbacks(*FInitArgsInUse, true);
    FInitArgsInUse->pReserved = 0;
    FInitArgsInUse->flags = CKF_OS_LOCKING_OK;
  }
  uint64_t rv = CallInitialize();
  auto bad = [](uint64_t r) { return r == CKR_CANT_LOCK || r == CKR_ARGUMENTS_BAD; };
  // Each refusal drops one demand: first the callbacks, then the OS locking flag, finally the
  // argument structure itself. A result other than the two in bad ends the retries.
  if (bad(rv) && FInitArgsInUse) {
    SetCallbacks(*FInitArgsInUse, false);
    rv = CallInitialize();
    if (bad(rv)) {
      FInitArgsInUse->pReserved = 0;
      FInitArgsInUse->flags = 0;
      rv = CallInitialize();
      if (bad(rv)) {
        FInitArgsInUse = nullptr;
        rv = CallInitialize();
      }
    }
  }
  rv = CheckInfo(rv);
  if (rv != CKR_OK) {
    // Does nothing when C_Initialize itself failed, and finalizes when only the check after it
    // did.
    FinalizeOnDemand();
    throw EElPKCS11ModuleError(static_cast<int32_t>(rv), SPKCS11FatalError);
  }
  std::vector<uint64_t> ids = ReadSlotIDs();
  if (ids.empty()) return;
  // Slot objects are kept between runs and matched by position, so pointers to them stay valid
  // while their IDs change. Objects for slots 3 and 5 become 7 and 9 if the module now reports
  // those, but a different count cannot be matched and raises.
  if (!FSlots.empty() && FSlots.size() != ids.size())
    throw EElPKCS11Error(0, "Number of available slots changed");
  if (FSlots.empty())
    for (uint64_t id : ids) FSlots.push_back(std::make_unique<TElPKCS11SlotInfo>(this, id, true));
  for (size_t i = 0; i < ids.size(); ++i) {
    FSlots[i]->SetSlotID(ids[i]);
    FSlots[i]->SetRefreshMechanisms(true);
    if (!FNoImplicitSlotInfoUpdates) FSlots[i]->Refresh();
  }
}

void TElPKCS11Module::FinalizeOnDemand() {
  // Makes repeated calls harmless, since C_Finalize runs only for a module marked as initialized.
  if (!FInitialized) return;
  if (GetFunction(fnC_Finalize)) Call(fnC_Finalize, nullptr);
  FInitialized = false;
}

void TElPKCS11Module::RemoveSession(TElPKCS11SessionInfo* s) {
  // Only unlists the session; deleting it is left to others. A session that is not listed changes
  // nothing.
  std::lock_guard<std::mutex> g(FSessionsLock);
  FSessions.erase(std::remove(FSessions.begin(), FSessions.end(), s), FSessions.end());
}

// --- module list -------------------------------------------------------------

namespace {

// Lists alive in the process. A module's own clean-up at exit (its static
// destructors and those of its libraries, registered as it loads and
// initializes) must find it finalized, so every load registers an exit
// handler, which runs before them, that releases what the lists still hold.
// Leaked, so it outlives every list.
struct LiveLists {
  // Guards the other members. It is not recursive, so it must not be held while a list releases
  // its modules, because that path ends in NoteModuleUnloaded.
  std::mutex Lock;
  // Not owned: each list adds itself when constructed and removes itself when destroyed.
  std::vector<TElPKCS11ModuleList*> Lists;
  // Modules loaded now, in every list; handlers registered and not yet run.
  int32_t Loaded = 0;
  bool Pending = false;
  // Set once by the first exit handler to run and never reset; the remaining handlers then return
  // at once.
  bool Exiting = false;
};
LiveLists& Live() {
  static LiveLists* l = new LiveLists();
  return *l;
}

}  // namespace

// The registrations are made under a tag of their own, so that they can be
// dropped with __cxa_finalize once no module is loaded: the entries then are
// the last of the exit list and the next load reuses them, where plain
// atexit would grow the list by one entry at every load/release cycle.
extern "C" int __cxa_atexit(void (*func)(void*), void* arg, void* dso);
extern "C" void __cxa_finalize(void* dso);

namespace {

// Only the address matters, as the key that ties the registrations together.
char gExitTag;
// __cxa_finalize runs the handlers it drops. This flag makes them return at once on the dropping
// thread, which holds Live().Lock and would otherwise block on it or release modules too early.
thread_local bool gDropping = false;

void ReleaseModulesAtExit(void*) {
  if (gDropping) return;
  std::vector<TElPKCS11ModuleList*> lists;
  {
    std::lock_guard<std::mutex> g(Live().Lock);
    if (Live().Exiting) return;
    Live().Exiting = true;
    // The lists are copied so that Clear runs without the lock.
    lists = Live().Lists;
  }
  for (TElPKCS11ModuleList* l : lists) l->Clear();
}

void NoteModuleLoaded() {
  std::lock_guard<std::mutex> g(Live().Lock);
  ++Live().Loaded;
  __cxa_atexit(&ReleaseModulesAtExit, nullptr, &gExitTag);
  Live().Pending = true;
}

void NoteModuleUnloaded() {
  std::lock_guard<std::mutex> g(Live().Lock);
  // With two modules loaded, the first release leaves a count of 1 and returns; the second reaches
  // 0 and drops both registrations together. During exit the registrations are left alone, as the
  // handlers are already running.
  if (--Live().Loaded > 0 || !Live().Pending || Live().Exiting) return;
  gDropping = true;
  __cxa_finalize(&gExitTag);
  gDropping = false;
  Live().Pending = false;
}

}  // namespace

TElPKCS11ModuleList::TElPKCS11ModuleList() {
  std::lock_guard<std::mutex> g(Live().Lock);
  Live().Lists.push_back(this);
}

TElPKCS11ModuleList::~TElPKCS11ModuleList() {
  {
    // Unlisted first, so that an exit handler starting later does not pick up a list being
    // destroyed. The lock is given up before Clear, which needs it again for each module.
    std::lock_guard<std::mutex> g(Live().Lock);
    auto& l = Live().Lists;
    l.erase(std::remove(l.begin(), l.end(), this), l.end());
  }
  Clear();
}

// The caller holds FLock. Keys are resolved paths, so two symbolic links to one library find the
// same module.
TElPKCS11Module* TElPKCS11ModuleList::FindLocked(const std::string& key) const {
  for (auto* m : FModules)
    if (m->FKey == key) return m;
  return nullptr;
}

// Adds a use to a loaded module, with FLock held by the caller. Of the request, only the slot
// settings count here; threading, layout and loading mode stay as the first load set them. The
// count rises last, so an exception leaves it unchanged.
void TElPKCS11ModuleList::Reacquire(TElPKCS11Module* m, const TElPKCS11ModuleRequest& r) {
  if (m->FOnDemandMode) m->InitializeOnDemand();
  try {
    for (auto& slot : m->FSlots) {
      if (!r.KeepSlotSettings) slot->SetRefreshMechanisms(r.RefreshMechanisms);
      // In on-demand mode InitializeOnDemand has already refreshed the slots, so they are not
      // queried twice.
      if (!m->FNoImplicitSlotInfoUpdates && !m->FOnDemandMode) slot->Refresh();
    }
  } catch (...) {
    if (m->FOnDemandMode) m->FinalizeOnDemand();
    throw;
  }
  if (m->FOnDemandMode) m->FinalizeOnDemand();
  ++m->FRefCount;
}

namespace {

// The file a module path names, resolved; refused when someone other than
// its owner could replace the code: the file, or any folder on its way from
// the root, writable by group or others (a sticky folder excepted).
std::string ResolveModulePath(const std::string& path) {
  char buf[PATH_MAX];
  if (path.empty() || !realpath(path.c_str(), buf))
    throw EElPKCS11ModuleError(errno ? errno : ENOENT, SPKCS11ModuleNotLoaded);
  std::string resolved(buf);
  struct stat st {};
  if (stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    throw EElPKCS11ModuleError(ENOENT, SPKCS11ModuleNotLoaded);
  // Mode 0755 passes, while 0775 is refused with EACCES.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) throw EElPKCS11ModuleError(EACCES, SPKCS11ModuleRefused);
  // For /usr/lib/x.so this checks /usr/lib, /usr and /. The end test comes after the permission
  // test, so the root folder is checked too.
  for (std::filesystem::path dir = std::filesystem::path(resolved).parent_path();;
       dir = dir.parent_path()) {
    struct stat ds {};
    if (stat(dir.c_str(), &ds) != 0) throw EElPKCS11ModuleError(EACCES, SPKCS11ModuleRefused);
    if ((ds.st_mode & (S_IWGRP | S_IWOTH)) && !(ds.st_mode & S_ISVTX))
      throw EElPKCS11ModuleError(EACCES, SPKCS11ModuleRefused);
    if (dir == dir.root_path() || dir.parent_path() == dir) break;
  }
  return resolved;
}

}  // namespace

TElPKCS11Module* TElPKCS11ModuleList::AcquireModule(const TElPKCS11ModuleRequest& r) {
  const std::string key = ResolveModulePath(r.Path);
  std::shared_ptr<std::mutex> guard;
  {
    std::lock_guard<TCriticalSection> g(FLock);
    if (auto* m = FindLocked(key)) {
      Reacquire(m, r);
      return m;
    }
    // One mutex per path, held through a shared pointer so it can be locked after FLock is
    // released. FLock is not kept during a load, so other paths can be acquired while one module
    // initializes.
    auto& slot = FLoadGuards[key];
    if (!slot) slot = std::make_shared<std::mutex>();
    guard = slot;
  }
  std::lock_guard<std::mutex> loading(*guard);
  {
    std::lock_guard<TCriticalSection> g(FLock);
    // A thread that waited for the guard usually finds the module here, loaded by the thread
    // before it. Without this second look the library would be listed twice.
    if (auto* m = FindLocked(key)) {
      Reacquire(m, r);
      return m;
    }
  }
  return Load(r, key);
}

TElPKCS11Module* TElPKCS11ModuleList::AcquireModule(const std::string& path,
                                                    int32_t procAddressMode,
                                                    TSBPKCS11ThreadingMode threadingMode,
                                                    bool refreshMechanisms, bool keepSlotSettings,
                                                    bool onDemandMode,
                                                    bool autoDetectStructAlignment) {
  TElPKCS11ModuleRequest r;
  r.Path = path;
  r.ProcAddressMode = procAddressMode;
  r.ThreadingMode = threadingMode;
  r.RefreshMechanisms = refreshMechanisms;
  r.KeepSlotSettings = keepSlotSettings;
  r.OnDemandMode = onDemandMode;
  r.AutoDetectStructAlignment = autoDetectStructAlignment;
  return AcquireModule(r);
}

TElPKCS11Module* TElPKCS11ModuleList::AcquireModule(const std::string& path,
                                                    int32_t procAddressMode,
                                                    TSBPKCS11ThreadingMode threadingMode,
                                                    bool refreshMechanisms,
                                                    bool autoDetectStructAlignment) {
  // The two false values are keepSlotSettings and onDemandMode.
  return AcquireModule(path, procAddressMode, threadingMode, refreshMechanisms, false, false,
                       autoDetectStructAlignment);
}

// Expects the path's load guard to be held and FLock to be free, as it takes FLock itself. The new
// module is listed only after its slots have been read, and starts with one use.
TElPKCS11Module* TElPKCS11ModuleList::Load(const TElPKCS11ModuleRequest& r,
                                           const std::string& key) {
  const bool useNSS = r.NSSParams && r.NSSParams->Enabled;
  // Built before loading: a refused value must not leave a loaded library.
  ByteArray nssText = useNSS ? r.NSSParams->GetParamText() : ByteArray();

  // RTLD_NOW makes unresolved symbols fail here and not in a later call; RTLD_LOCAL keeps the
  // module's symbols from serving other libraries.
  void* handle = dlopen(key.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) throw EElPKCS11ModuleError(ENOENT, SPKCS11ModuleNotLoaded);

  auto m = std::make_unique<TElPKCS11Module>();
  m->FProcAddressMode = r.ProcAddressMode;
  m->FAutoDetectStructAlignment = r.AutoDetectStructAlignment;
  m->FRefreshMechanisms = r.RefreshMechanisms;
  m->FNoImplicitSlotInfoUpdates = r.NoImplicitSlotInfoUpdates;
  m->FOnDemandMode = r.OnDemandMode;
  m->FHandle = handle;
  // Zero keeps the module's own default. AnsiCPaddingMode counts only together with an explicit
  // Alignment, and automatic detection may still replace both.
  if (r.PointerSize) m->FPointerSize = r.PointerSize;
  if (r.LongIntSize) m->FLongIntSize = r.LongIntSize;
  if (r.Alignment) {
    m->FAlignment = r.Alignment;
    m->FAnsiCPaddingMode = r.AnsiCPaddingMode;
  }
  m->LoadFunctions();  // unloads and raises on failure

  TPKCS11InitializeArgs* args = m->FInitArgs.get();
  if (useNSS) {
    // The argument structure carries only the address of this text, so the module object keeps the
    // bytes for later initializations as well.
    m->FNSSParamText = std::move(nssText);
    m->FInitArgsNSS->LibraryParameters = reinterpret_cast<uint64_t>(m->FNSSParamText.data());
    args = m->FInitArgsNSS.get();
  }
  m->SetCallbacks(*args, true);
  args->pReserved = 0;
  args->flags = CKF_OS_LOCKING_OK;
  m->FInitArgsInUse = args;

  auto bad = [](uint64_t rv) { return rv == CKR_CANT_LOCK || rv == CKR_ARGUMENTS_BAD; };
  uint64_t rv;
  // Enforced single threading sends null arguments only. The other modes begin with callbacks and
  // retry without them; ptmTrySingleThreaded alone goes on to clear the flags and then to pass
  // null, four calls at most.
  if (r.ThreadingMode == ptmEnforceSingleThreaded) {
    m->FInitArgsInUse = nullptr;
    rv = m->CallInitialize();
  } else {
    rv = m->CallInitialize();
    if (bad(rv)) {
      m->SetCallbacks(*args, false);
      rv = m->CallInitialize();
      if (bad(rv) && r.ThreadingMode == ptmTrySingleThreaded) {
        args->flags = 0;
        rv = m->CallInitialize();
        if (bad(rv)) {
          m->FInitArgsInUse = nullptr;
          rv = m->CallInitialize();
        }
      }
    }
  }
  rv = m->CheckInfo(rv);
  auto unload = [&m]() {
    // Slots go while the module is still initialized, and dlclose comes last because C_Finalize is
    // code inside the library.
    m->FSlots.clear();
    if (m->FInitialized && m->GetFunction(p11::fnC_Finalize)) m->Call(p11::fnC_Finalize, nullptr);
    m->FInitialized = false;
    dlclose(m->FHandle);
    m->FHandle = nullptr;
  };
  if (rv != CKR_OK) {
    unload();
    throw EElPKCS11ModuleError(static_cast<int32_t>(rv), SPKCS11FatalError);
  }
  try {
    for (uint64_t id : m->ReadSlotIDs()) {
      m->FSlots.push_back(std::make_unique<TElPKCS11SlotInfo>(m.get(), id, m->FRefreshMechanisms));
      if (!m->FNoImplicitSlotInfoUpdates) m->FSlots.back()->Refresh();
    }
  } catch (...) {
    unload();
    throw;
  }
  m->FLibraryPath = r.Path;
  m->FKey = key;
  m->FRefCount = 1;
  // Must follow C_Initialize: exit handlers run newest first, so this one then precedes those the
  // module registered while loading and initializing.
  NoteModuleLoaded();
  TElPKCS11Module* result = m.get();
  {
    std::lock_guard<TCriticalSection> g(FLock);
    FModules.push_back(m.release());
  }
  // The slots have been read, so the module is finalized until InitializeOnDemand brings it back.
  if (result->FOnDemandMode) result->FinalizeOnDemand();
  return result;
}

void TElPKCS11ModuleList::ReleaseModule(TElPKCS11Module* module) {
  if (!module) return;
  {
    std::lock_guard<TCriticalSection> g(FLock);
    // Compares addresses without touching the object, so a null, unlisted or already released
    // module is ignored.
    auto it = std::find(FModules.begin(), FModules.end(), module);
    if (it == FModules.end()) return;
    if (--module->FRefCount > 0) return;
    // Out of the list before it is torn down: a use given back meanwhile (a
    // session that closes with its slot lets its provider go, which at exit
    // holds a use the list has already dropped) finds the module gone,
    // instead of tearing it down a second time from inside the first.
    FModules.erase(it);
    if (module->FInitialized) {
      // Closing a slot can close sessions, which needs a module that is not yet finalized.
      module->ClearSlots();
      if (module->GetFunction(fnC_Finalize)) module->Call(fnC_Finalize, nullptr);
      module->FInitialized = false;
    }
  }
  // Out of the lock: the sessions left open free their providers, which
  // give back their own uses of modules.
  void* handle = module->FHandle;
  delete module;
  if (handle) dlclose(handle);
  NoteModuleUnloaded();
}

// Gives back one use per round, so a module with three uses takes three rounds. If another thread
// releases it between the lookup and the call, ReleaseModule finds nothing and the loop goes on.
void TElPKCS11ModuleList::Clear() {
  for (;;) {
    TElPKCS11Module* m;
    {
      std::lock_guard<TCriticalSection> g(FLock);
      if (FModules.empty()) return;
      m = FModules.front();
    }
    ReleaseModule(m);
  }
}

int32_t TElPKCS11ModuleList::GetCount() {
  std::lock_guard<TCriticalSection> g(FLock);
  return static_cast<int32_t>(FModules.size());
}

// One list serves the whole process, so separate users of the same library share its module and
// use count.
TElPKCS11ModuleList& PKCS11ModuleList() {
  static std::atomic<TElPKCS11ModuleList*> slot{nullptr};
  return GetGlobalObject(slot, 100, [] { return new TElPKCS11ModuleList(); });
}

}  // namespace ovik
