#pragma once
// A loaded PKCS#11 module, and the process-wide list that shares one module
// object per library between every user.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "keystores/pkcs11/dyn_struct.h"
#include "keystores/pkcs11/pkcs11_defs.h"
#include "keystores/pkcs11/pkcs11_errors.h"
#include "rtl/bytes.h"
#include "rtl/object.h"
#include "rtl/threads.h"

namespace ovik {

class TElPKCS11SlotInfo;
class TElPKCS11SessionInfo;
class TElPKCS11Consumer;
class TElPKCS11NSSParams;

enum TSBPKCS11ThreadingMode : uint8_t { ptmDefault, ptmTrySingleThreaded, ptmEnforceSingleThreaded };

// The layout of this platform's C compiler: what a module built here uses.
constexpr int32_t kPKCS11DefaultPointerSize = static_cast<int32_t>(sizeof(void*));
constexpr int32_t kPKCS11DefaultLongIntSize = static_cast<int32_t>(sizeof(unsigned long));
constexpr int32_t kPKCS11DefaultAlignment = static_cast<int32_t>(alignof(unsigned long));
constexpr bool kPKCS11DefaultAnsiCPaddingMode = true;

// The mutex callbacks handed to modules in CK_C_INITIALIZE_ARGS.
uint64_t PKCS11CreateMutex(void** ppMutex);
uint64_t PKCS11DestroyMutex(void* pMutex);
uint64_t PKCS11LockMutex(void* pMutex);
uint64_t PKCS11UnlockMutex(void* pMutex);

class TElPKCS11Module : public TObject {
public:
  TElPKCS11Module();
  ~TElPKCS11Module() override;
  TElPKCS11Module(const TElPKCS11Module&) = delete;
  TElPKCS11Module& operator=(const TElPKCS11Module&) = delete;

  TElPKCS11SlotInfo* GetSlot(int32_t index) const;
  int32_t GetSlotCount() const noexcept { return static_cast<int32_t>(FSlots.size()); }
  // The session list is read by signing threads while others open and
  // close sessions: every access takes the list's lock.
  TElPKCS11SessionInfo* GetSession(int32_t index) const;
  int32_t GetSessionCount() const;
  TElPKCS11SessionInfo* FindSession(uint64_t handle) const;

  TElPKCS11SessionInfo* OpenSession(int32_t slotIndex, bool readOnly, TElPKCS11Consumer* consumer,
                                    bool notifications);
  bool CloseSession(TElPKCS11SessionInfo* session);

  void InitializeOnDemand();
  void FinalizeOnDemand();
  void LoadFunctions();
  void ApplyLayout();
  void ClearSlots();

  const std::string& GetLibraryPath() const noexcept { return FLibraryPath; }
  int32_t GetRefCount() const noexcept { return FRefCount; }
  bool GetInitialized() const noexcept { return FInitialized; }
  bool GetOnDemandMode() const noexcept { return FOnDemandMode; }
  bool GetRefreshMechanisms() const noexcept { return FRefreshMechanisms; }
  bool GetNoImplicitSlotInfoUpdates() const noexcept { return FNoImplicitSlotInfoUpdates; }
  int32_t GetPointerSize() const noexcept { return FPointerSize; }
  int32_t GetLongIntSize() const noexcept { return FLongIntSize; }
  int32_t GetAlignment() const noexcept { return FAlignment; }
  bool GetAnsiCPaddingMode() const noexcept { return FAnsiCPaddingMode; }
  const ByteArray& GetModuleID() const noexcept { return FModuleID; }
  // True when C_Initialize took the arguments that let the module lock for
  // itself (CKF_OS_LOCKING_OK or our mutex callbacks).
  bool GetThreadSafe() const noexcept { return FThreadSafe; }
  // The lock that serialises operations on a session: the session's own on a
  // module that locks for itself, else one for the whole module. Shared, so
  // that a session closed meanwhile cannot free a lock still held.
  std::shared_ptr<std::recursive_mutex> CallLockFor(uint64_t sessionHandle) const;
  // The arguments C_Initialize was last given (null: none).
  const TPKCS11InitializeArgs* GetInitializeArgs() const noexcept { return FInitArgsInUse; }

  // The entry point at an index of the function table (null when missing).
  void* GetFunction(int32_t index) const noexcept {
    return index >= 0 && index < p11::kPKCS11FunctionCount ? FFunctions[index] : nullptr;
  }
  // Calls an entry point. CK_ULONG arguments are passed as uint64_t (the
  // callee reads its own width from the register); the CK_RV is cut to the
  // module's width. A missing entry answers CKR_FUNCTION_NOT_SUPPORTED.
  template <class... A>
  uint64_t Call(int32_t index, A... args) const {
    void* f = GetFunction(index);
    if (!f) return p11::CKR_FUNCTION_NOT_SUPPORTED;
    auto fn = reinterpret_cast<uint64_t (*)(A...)>(f);
    return MaskULong(fn(args...), FLongIntSize);
  }

  // Structures with this module's layout.
  template <class T>
  std::unique_ptr<T> MakeStruct() const {
    return std::make_unique<T>(FAlignment, FPointerSize, FLongIntSize, FAnsiCPaddingMode);
  }

private:
  friend class TElPKCS11ModuleList;
  friend class TElPKCS11SessionInfo;

  uint64_t CallInitialize();
  uint64_t CheckInfo(uint64_t rv);
  void SetCallbacks(TPKCS11InitializeArgs& args, bool on);
  std::vector<uint64_t> ReadSlotIDs();
  void RemoveSession(TElPKCS11SessionInfo* s);
  void NoteInitialized();
  // Takes the sessions still open out of the list, for their owner to free.
  std::vector<TElPKCS11SessionInfo*> TakeSessions();

  void* FHandle = nullptr;
  int32_t FRefCount = 0;
  std::string FLibraryPath;
  std::string FKey;  // the resolved path the list compares
  bool FInitialized = false;
  bool FThreadSafe = false;
  mutable std::mutex FSessionsLock;
  std::vector<TElPKCS11SessionInfo*> FSessions;
  std::shared_ptr<std::recursive_mutex> FCallLock = std::make_shared<std::recursive_mutex>();
  std::vector<std::unique_ptr<TElPKCS11SlotInfo>> FSlots;
  bool FRefreshMechanisms = false;
  bool FNoImplicitSlotInfoUpdates = false;
  bool FOnDemandMode = false;
  int32_t FProcAddressMode = 0;
  bool FAutoDetectStructAlignment = false;
  int32_t FPointerSize = kPKCS11DefaultPointerSize;
  int32_t FLongIntSize = kPKCS11DefaultLongIntSize;
  int32_t FAlignment = kPKCS11DefaultAlignment;
  bool FAnsiCPaddingMode = kPKCS11DefaultAnsiCPaddingMode;
  std::unique_ptr<TPKCS11InitializeArgs> FInitArgs;
  std::unique_ptr<TPKCS11InitializeArgsNSS> FInitArgsNSS;
  TPKCS11InitializeArgs* FInitArgsInUse = nullptr;
  ByteArray FNSSParamText;
  std::array<void*, p11::kPKCS11FunctionCount> FFunctions{};
  ByteArray FModuleID;
};

// What AcquireModule is asked for. Zero layout values keep the defaults.
struct TElPKCS11ModuleRequest {
  std::string Path;
  int32_t ProcAddressMode = 0;
  TSBPKCS11ThreadingMode ThreadingMode = ptmDefault;
  bool RefreshMechanisms = false;
  bool KeepSlotSettings = false;
  bool OnDemandMode = false;
  const TElPKCS11NSSParams* NSSParams = nullptr;
  bool NoImplicitSlotInfoUpdates = false;
  int32_t PointerSize = 0;
  int32_t LongIntSize = 0;
  int32_t Alignment = 0;
  bool AnsiCPaddingMode = false;
  bool AutoDetectStructAlignment = false;
};

class TElPKCS11ModuleList : public TObject {
public:
  TElPKCS11ModuleList();
  ~TElPKCS11ModuleList() override;

  // Loads the library (or shares the one already loaded from the same file)
  // and returns it with its reference count raised. The path must name the
  // library file itself; a file or folder that others may write is refused.
  TElPKCS11Module* AcquireModule(const TElPKCS11ModuleRequest& request);
  TElPKCS11Module* AcquireModule(const std::string& path, int32_t procAddressMode,
                                 TSBPKCS11ThreadingMode threadingMode, bool refreshMechanisms,
                                 bool keepSlotSettings, bool onDemandMode,
                                 bool autoDetectStructAlignment);
  TElPKCS11Module* AcquireModule(const std::string& path, int32_t procAddressMode,
                                 TSBPKCS11ThreadingMode threadingMode, bool refreshMechanisms,
                                 bool autoDetectStructAlignment);
  void ReleaseModule(TElPKCS11Module* module);
  void Clear();
  int32_t GetCount();

private:
  TElPKCS11Module* FindLocked(const std::string& key) const;
  void Reacquire(TElPKCS11Module* m, const TElPKCS11ModuleRequest& r);
  TElPKCS11Module* Load(const TElPKCS11ModuleRequest& r, const std::string& key);

  TCriticalSection FLock;
  std::vector<TElPKCS11Module*> FModules;
  // One loading at a time per library file, so that racing first users end
  // with one module object instead of two that finalize each other.
  std::map<std::string, std::shared_ptr<std::mutex>> FLoadGuards;
};

TElPKCS11ModuleList& PKCS11ModuleList();

}  // namespace ovik
