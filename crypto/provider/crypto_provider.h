#pragma once
// The crypto provider interface: every digest, MAC, cipher, signature and
// key operation of the system runs through an object of this class.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <typeindex>

#include "crypto/provider/crypto_key.h"
#include "crypto/provider/provider_errors.h"
#include "rtl/bytes.h"

namespace ovik {

class TElCustomCryptoProviderManager;  // owned by the manager unit
class TElStringList;

// Operation codes.
enum : int32_t {
  SB_OPTYPE_NONE = 0, SB_OPTYPE_ENCRYPT = 1, SB_OPTYPE_DECRYPT = 2, SB_OPTYPE_SIGN = 3,
  SB_OPTYPE_SIGN_DETACHED = 4, SB_OPTYPE_VERIFY = 5, SB_OPTYPE_VERIFY_DETACHED = 6, SB_OPTYPE_HASH = 7,
  SB_OPTYPE_KEY_GENERATE = 8, SB_OPTYPE_KEY_DECRYPT = 9, SB_OPTYPE_RANDOM = 10, SB_OPTYPE_KEY_CREATE = 11,
  SB_OPTYPE_KEYSTORAGE_CREATE = 12
};
// Algorithm classes.
enum : int32_t {
  SB_ALGCLASS_NONE = 0, SB_ALGCLASS_BLOCK = 1, SB_ALGCLASS_STREAM = 2, SB_ALGCLASS_PUBLICKEY = 3,
  SB_ALGCLASS_HASH = 4
};
// Provider mode codes (5 is not assigned).
enum : int32_t {
  SB_SYMENC_MODE_DEFAULT = 0, SB_SYMENC_MODE_ECB = 1, SB_SYMENC_MODE_CBC = 2, SB_SYMENC_MODE_CFB = 3,
  SB_SYMENC_MODE_CTR = 4, SB_SYMENC_MODE_CCM = 6, SB_SYMENC_MODE_GCM = 7,
  SB_SYMENC_MODE_AEAD_CHACHA20_POLY1305 = 8
};
// Verification results.
enum : int32_t {
  SB_VR_SUCCESS = 0, SB_VR_INVALID_SIGNATURE = 1, SB_VR_KEY_NOT_FOUND = 2, SB_VR_FAILURE = 3
};

class TElCustomCryptoProviderOptions {
public:
  TElCustomCryptoProviderOptions() { Init(); }
  virtual ~TElCustomCryptoProviderOptions() = default;
  virtual void Init();
  virtual void Assign(const TElCustomCryptoProviderOptions& Source);

  int32_t GetMaxPublicKeySize() const noexcept { return FMaxPublicKeySize; }
  void SetMaxPublicKeySize(int32_t v) noexcept { FMaxPublicKeySize = v; }
  // True when a public key of Bits bits is larger than the provider works with.
  bool PublicKeyTooLong(int32_t Bits) const noexcept { return FMaxPublicKeySize > 0 && Bits > FMaxPublicKeySize; }
  bool GetTrackCreatedObjects() const noexcept { return FTrackCreatedObjects; }
  void SetTrackCreatedObjects(bool v) noexcept { FTrackCreatedObjects = v; }
  bool GetGenerateKeyIDs() const noexcept { return FGenerateKeyIDs; }
  void SetGenerateKeyIDs(bool v) noexcept { FGenerateKeyIDs = v; }

private:
  int32_t FMaxPublicKeySize = 8192;
  bool FTrackCreatedObjects = false;
  bool FGenerateKeyIDs = true;
};

using TSBCryptoObjectEvent = std::function<void(class TElCustomCryptoProvider* Sender, void* Obj)>;
// Called with the key (or data) decrypted so far; answers true to go on.
using TSBProgressFunc = std::function<bool(int64_t Total, int64_t Current, void* Data)>;

// Construction runs in two steps because the options object and Init are
// chosen by the most derived class: make providers with
// TElCustomCryptoProvider::Create<T>(...), which constructs and then runs
// the construction sequence (options, Enabled, ProviderID, Init).
class TElCustomCryptoProvider {
public:
  template <class T, class... A>
  static std::unique_ptr<T> Create(A&&... args) {
    std::unique_ptr<T> p(new T(std::forward<A>(args)...));
    p->Construct(nullptr);
    return p;
  }
  template <class T, class... A>
  static std::unique_ptr<T> CreateWithOptions(const TElCustomCryptoProviderOptions* Options, A&&... args) {
    std::unique_ptr<T> p(new T(std::forward<A>(args)...));
    p->Construct(Options);
    return p;
  }

  // Unregisters the provider from its manager, so that the manager never
  // holds a pointer to a freed provider. Derived classes with their own
  // state call DetachFromManager first in their destructors.
  virtual ~TElCustomCryptoProvider();
  // Freeing a provider first takes it off its managers and waits for the
  // calls a manager is running on it, before any destructor runs: a thread
  // selecting a provider never reaches a half-destroyed one. A provider must
  // therefore not be freed from inside a manager's call on that provider.
  void operator delete(TElCustomCryptoProvider* Provider, std::destroying_delete_t);
  // The allocation that pairs with it, and the form that frees the memory of
  // a provider whose constructor threw.
  static void* operator new(std::size_t Size);
  static void operator delete(void* Memory) noexcept;
  TElCustomCryptoProvider(const TElCustomCryptoProvider&) = delete;
  TElCustomCryptoProvider& operator=(const TElCustomCryptoProvider&) = delete;

  virtual std::unique_ptr<TElCustomCryptoProviderOptions> CreateOptions();
  virtual void Init() {}
  virtual void Deinit() {}
  virtual void SetAsDefault();
  // The shared instance of a provider class; the base has none.
  static TElCustomCryptoProvider* Instance();
  virtual std::unique_ptr<TElCustomCryptoProvider> Clone();

  virtual bool IsAlgorithmSupported(int32_t Algorithm, int32_t Mode);
  virtual bool IsAlgorithmSupportedByOID(ByteSpan AlgOID, ByteSpan AlgParams, int32_t Mode);
  virtual bool IsOperationSupported(int32_t Operation, int32_t Algorithm, int32_t Mode, TElCustomCryptoKey* Key,
                                    TElParams Params);
  virtual bool IsOperationSupportedByOID(int32_t Operation, ByteSpan AlgOID, ByteSpan AlgParams, int32_t Mode,
                                         TElCustomCryptoKey* Key, TElParams Params);
  virtual ByteArray GetAlgorithmProperty(int32_t Algorithm, int32_t Mode, ByteSpan PropID);
  virtual ByteArray GetAlgorithmPropertyByOID(ByteSpan AlgOID, ByteSpan AlgParams, int32_t Mode, ByteSpan PropID);
  virtual int32_t GetAlgorithmClass(int32_t Algorithm) = 0;
  virtual int32_t GetAlgorithmClassByOID(ByteSpan AlgOID, ByteSpan AlgParams) = 0;
  virtual ByteArray GetProviderProp(ByteSpan PropID, ByteSpan Default = {});
  virtual void SetProviderProp(ByteSpan PropID, ByteSpan Value);

  virtual TElCustomCryptoKey* CreateKey(int32_t Algorithm, int32_t Mode, TElParams Params) = 0;
  virtual TElCustomCryptoKey* CreateKeyByOID(ByteSpan AlgOID, ByteSpan AlgParams, TElParams Params) = 0;
  virtual TElCustomCryptoKey* CloneKey(TElCustomCryptoKey* Key, TElParams Params) = 0;
  virtual void ReleaseKey(TElCustomCryptoKey*& Key, TElParams Params = nullptr) = 0;
  virtual void DeleteKey(TElCustomCryptoKey*& Key, TElParams Params = nullptr) = 0;
  virtual TElCustomCryptoKey* DecryptKey(const void* EncKey, int32_t EncKeySize, ByteSpan KeyAlgOID,
                                         ByteSpan KeyAlgParams, TElCustomCryptoKey* Key, ByteSpan DecAlgOID,
                                         ByteSpan DecAlgParams, TElParams Params,
                                         const TSBProgressFunc& Progress = nullptr, void* ProgressData = nullptr) = 0;
  virtual TElCustomCryptoObject* CreateObject(TElParams Params) = 0;
  virtual TElCustomCryptoObject* CloneObject(TElCustomCryptoObject* Obj, TElParams Params) = 0;
  virtual void ReleaseObject(TElCustomCryptoObject*& Obj, TElParams Params = nullptr) = 0;
  virtual void DeleteObject(TElCustomCryptoObject*& Obj, TElParams Params = nullptr) = 0;
  virtual TElCustomCryptoKeyContainer* CreateKeyContainer(ByteSpan ID, TElParams Params) = 0;
  virtual TElCustomCryptoKeyContainer* OpenKeyContainer(ByteSpan ID, int32_t AccessMode, int32_t Flags,
                                                        TElParams Params) = 0;
  virtual void ReleaseKeyContainer(TElCustomCryptoKeyContainer*& Container, TElParams Params = nullptr) = 0;
  virtual void DeleteKeyContainer(TElCustomCryptoKeyContainer*& Container, TElParams Params = nullptr) = 0;
  virtual bool ListKeyContainers(TElStringList* List, TElParams Params) = 0;
  virtual bool ListKeyContainers(TElStringList* List, int32_t First, int32_t Count, TElParams Params) = 0;

  virtual TElCustomCryptoContext* EncryptInit(int32_t Algorithm, int32_t Mode, TElCustomCryptoKey* Key,
                                              TElParams Params) = 0;
  virtual TElCustomCryptoContext* EncryptInitByOID(ByteSpan AlgOID, ByteSpan AlgParams, int32_t Mode,
                                                   TElCustomCryptoKey* Key, TElParams Params) = 0;
  virtual TElCustomCryptoContext* DecryptInit(int32_t Algorithm, int32_t Mode, TElCustomCryptoKey* Key,
                                              TElParams Params) = 0;
  virtual TElCustomCryptoContext* DecryptInitByOID(ByteSpan AlgOID, ByteSpan AlgParams, int32_t Mode,
                                                   TElCustomCryptoKey* Key, TElParams Params) = 0;
  virtual TElCustomCryptoContext* SignInit(int32_t Algorithm, TElCustomCryptoKey* Key, bool Detached,
                                           TElParams Params) = 0;
  virtual TElCustomCryptoContext* SignInitByOID(ByteSpan AlgOID, ByteSpan AlgParams, TElCustomCryptoKey* Key,
                                                bool Detached, TElParams Params) = 0;
  virtual TElCustomCryptoContext* VerifyInit(int32_t Algorithm, TElCustomCryptoKey* Key, const void* SigBuffer,
                                             int32_t SigSize, TElParams Params) = 0;
  virtual TElCustomCryptoContext* VerifyInitByOID(ByteSpan AlgOID, ByteSpan AlgParams, TElCustomCryptoKey* Key,
                                                  const void* SigBuffer, int32_t SigSize, TElParams Params) = 0;
  virtual void EncryptUpdate(TElCustomCryptoContext* Context, const void* InBuffer, int32_t InSize,
                             void* OutBuffer, int32_t& OutSize, TElParams Params = nullptr) = 0;
  virtual void DecryptUpdate(TElCustomCryptoContext* Context, const void* InBuffer, int32_t InSize,
                             void* OutBuffer, int32_t& OutSize, TElParams Params = nullptr) = 0;
  virtual void SignUpdate(TElCustomCryptoContext* Context, const void* InBuffer, int32_t InSize, void* OutBuffer,
                          int32_t& OutSize, TElParams Params = nullptr) = 0;
  virtual void VerifyUpdate(TElCustomCryptoContext* Context, const void* InBuffer, int32_t InSize,
                            void* OutBuffer, int32_t& OutSize, TElParams Params = nullptr) = 0;
  virtual void EncryptFinal(TElCustomCryptoContext* Context, void* OutBuffer, int32_t& OutSize,
                            TElParams Params = nullptr) = 0;
  virtual void DecryptFinal(TElCustomCryptoContext* Context, void* OutBuffer, int32_t& OutSize,
                            TElParams Params = nullptr) = 0;
  virtual void SignFinal(TElCustomCryptoContext* Context, void* OutBuffer, int32_t& OutSize,
                         TElParams Params = nullptr) = 0;
  virtual int32_t VerifyFinal(TElCustomCryptoContext* Context, void* OutBuffer, int32_t& OutSize,
                              TElParams Params = nullptr) = 0;

  virtual void Encrypt(int32_t Algorithm, int32_t Mode, TElCustomCryptoKey* Key, const void* InBuffer,
                       int32_t InSize, void* OutBuffer, int32_t& OutSize, TElParams Params = nullptr);
  virtual void EncryptByOID(ByteSpan AlgOID, ByteSpan AlgParams, int32_t Mode, TElCustomCryptoKey* Key,
                            const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize,
                            TElParams Params = nullptr);
  virtual void Decrypt(int32_t Algorithm, int32_t Mode, TElCustomCryptoKey* Key, const void* InBuffer,
                       int32_t InSize, void* OutBuffer, int32_t& OutSize, TElParams Params = nullptr);
  virtual void DecryptByOID(ByteSpan AlgOID, ByteSpan AlgParams, int32_t Mode, TElCustomCryptoKey* Key,
                            const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize,
                            TElParams Params = nullptr);
  virtual void Sign(int32_t Algorithm, TElCustomCryptoKey* Key, bool Detached, const void* InBuffer,
                    int32_t InSize, void* OutBuffer, int32_t& OutSize, TElParams Params = nullptr);
  virtual void SignByOID(ByteSpan AlgOID, ByteSpan AlgParams, TElCustomCryptoKey* Key, bool Detached,
                         const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize,
                         TElParams Params = nullptr);
  virtual int32_t Verify(int32_t Algorithm, TElCustomCryptoKey* Key, const void* InBuffer, int32_t InSize,
                         void* OutBuffer, int32_t& OutSize, TElParams Params = nullptr);
  virtual int32_t VerifyByOID(ByteSpan AlgOID, ByteSpan AlgParams, TElCustomCryptoKey* Key, const void* InBuffer,
                              int32_t InSize, void* OutBuffer, int32_t& OutSize, TElParams Params = nullptr);
  virtual int32_t VerifyDetached(int32_t Algorithm, TElCustomCryptoKey* Key, const void* InBuffer, int32_t InSize,
                                 const void* SigBuffer, int32_t SigSize, TElParams Params = nullptr);
  virtual int32_t VerifyDetachedByOID(ByteSpan AlgOID, ByteSpan AlgParams, TElCustomCryptoKey* Key,
                                      const void* InBuffer, int32_t InSize, const void* SigBuffer, int32_t SigSize,
                                      TElParams Params = nullptr);

  virtual TElCustomCryptoContext* HashInit(int32_t Algorithm, TElCustomCryptoKey* Key, TElParams Params) = 0;
  virtual TElCustomCryptoContext* HashInitByOID(ByteSpan AlgOID, ByteSpan AlgParams, TElCustomCryptoKey* Key,
                                                TElParams Params) = 0;
  virtual ByteArray HashFinal(TElCustomCryptoContext* Context, TElParams Params = nullptr) = 0;
  virtual void HashUpdate(TElCustomCryptoContext* Context, const void* Buffer, int32_t Size,
                          TElParams Params = nullptr) = 0;
  virtual ByteArray Hash(int32_t Algorithm, TElCustomCryptoKey* Key, const void* Buffer, int32_t Size,
                         TElParams Params = nullptr);
  virtual ByteArray HashByOID(ByteSpan AlgOID, ByteSpan AlgParams, TElCustomCryptoKey* Key, const void* Buffer,
                              int32_t Size, TElParams Params = nullptr);
  virtual void ReleaseCryptoContext(TElCustomCryptoContext*& Context) = 0;

  virtual void RandomInit(const void* Seed, int32_t SeedSize) = 0;
  virtual void RandomSeed(const void* Buffer, int32_t Size) = 0;
  virtual void RandomGenerate(void* Buffer, int32_t Size) = 0;
  virtual int32_t RandomGenerateInt(int32_t MaxValue) = 0;

  virtual bool OwnsObject(const TElCustomCryptoKey* Obj) const;
  virtual bool OwnsObject(const TElCustomCryptoObject* Obj) const;
  virtual bool OwnsObject(const TElCustomCryptoKeyContainer* Obj) const;

  void DoCreateObject(void* Obj);
  void DoDestroyObject(void* Obj);
  static void SetAsDefaultClass(std::type_index ProviderClass);

  // Manager and Enabled change while other threads select providers.
  TElCustomCryptoProviderManager* GetManager() const noexcept { return FManager.load(std::memory_order_acquire); }
  // Set by the manager's register and unregister operations only.
  void SetManager(TElCustomCryptoProviderManager* Manager) noexcept {
    FManager.store(Manager, std::memory_order_release);
  }
  // Manager := Replacement only while it is still Expected.
  bool ReplaceManager(TElCustomCryptoProviderManager* Expected, TElCustomCryptoProviderManager* Replacement) noexcept {
    return FManager.compare_exchange_strong(Expected, Replacement, std::memory_order_acq_rel);
  }
  const ByteArray& GetProviderID() const noexcept { return FProviderID; }
  TElCustomCryptoProviderOptions& GetOptions() const noexcept { return *FOptions; }
  bool GetEnabled() const noexcept { return FEnabled.load(std::memory_order_relaxed); }
  void SetEnabled(bool v) noexcept { FEnabled.store(v, std::memory_order_relaxed); }

  TSBCryptoObjectEvent OnCreateObject;
  TSBCryptoObjectEvent OnDestroyObject;

protected:
  TElCustomCryptoProvider() = default;
  void DetachFromManager() noexcept;

private:
  friend class TElCustomCryptoProviderManager;
  void Construct(const TElCustomCryptoProviderOptions* Options);
  // A manager counts the calls it runs on the provider; taken under the
  // manager's lock, so a provider no manager lists gains no new ones.
  void AcquireUse() noexcept { FUses.fetch_add(1, std::memory_order_relaxed); }
  void ReleaseUse() noexcept;
  void WaitUntilUnused() noexcept;

  std::atomic<TElCustomCryptoProviderManager*> FManager{nullptr};
  ByteArray FProviderID;
  std::unique_ptr<TElCustomCryptoProviderOptions> FOptions;
  std::atomic<bool> FEnabled{false};
  std::atomic<uint32_t> FUses{0};
};

// True when the key is larger than its own provider works with (false for
// a key without a provider).
bool KeyTooLongForItsProvider(TElCustomCryptoKey* Key);

// Software providers (the built-in one derives from it).
class TElVividoriCryptoProvider : public TElCustomCryptoProvider {
protected:
  TElVividoriCryptoProvider() = default;
};

// Providers backed by an outside key store (Windows, PKCS#11).
class TElExternalCryptoProvider : public TElVividoriCryptoProvider {
protected:
  TElExternalCryptoProvider() = default;
};

// The provider classes a manager can make its default by class: how to tell
// an instance of the class (or of a class derived from it), and the class's
// shared instance. Each provider class registers itself at start-up; the
// built-in classes are registered when the first manager is made.
struct TSBCryptoProviderClass {
  std::type_index Class;
  bool (*IsInstance)(const TElCustomCryptoProvider* Provider);
  TElCustomCryptoProvider* (*Instance)();
};
void RegisterCryptoProviderClass(const TSBCryptoProviderClass& Entry);
template <class T>
void RegisterCryptoProviderClass() {
  RegisterCryptoProviderClass(TSBCryptoProviderClass{
      typeid(T), [](const TElCustomCryptoProvider* p) { return dynamic_cast<const T*>(p) != nullptr; },
      &T::Instance});
}
// The entry of a registered class; none for a class nobody registered.
std::optional<TSBCryptoProviderClass> FindCryptoProviderClass(std::type_index Class);

// Hooks filled by the manager unit at start-up: removing a provider from its
// manager, and making a provider class the default one of the process-wide
// manager. Calls go downward only, so the provider reaches the manager this way.
using TSBProviderUnregisterHook = void (*)(TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider);
using TSBDefaultProviderHook = void (*)(std::type_index ProviderClass);
void SetCryptoProviderUnregisterHook(TSBProviderUnregisterHook Hook) noexcept;
void SetDefaultCryptoProviderHook(TSBDefaultProviderHook Hook) noexcept;

}  // namespace ovik
