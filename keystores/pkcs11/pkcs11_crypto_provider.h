#pragma once
// The crypto provider through which signing and verifying reach keys held on
// a PKCS#11 token: one loaded module, one session.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "crypto/provider/crypto_provider.h"
#include "keystores/pkcs11/pkcs11_crypto_context.h"
#include "keystores/pkcs11/pkcs11_crypto_key.h"
#include "keystores/pkcs11/pkcs11_errors.h"
#include "rtl/bytes.h"

namespace ovik {

class TElPKCS11Module;
class TElPKCS11SessionInfo;
class TElPKCS11AttributeList;

// Called with the templates a key is about to send to the token.
using TSBPKCS11BeforeCreateObjectEvent =
    std::function<void(void* Sender, TElPKCS11CryptoKey* Key, int32_t Kind, TElPKCS11AttributeList* First,
                       TElPKCS11AttributeList* Second)>;

class TElPKCS11CryptoProvider : public TElExternalCryptoProvider {
public:
  ~TElPKCS11CryptoProvider() override;

  std::unique_ptr<TElCustomCryptoProviderOptions> CreateOptions() override;
  void Init() override {}
  void Deinit() override;
  void SetAsDefault() override;
  // One shared provider, made on first use.
  static TElCustomCryptoProvider* Instance();
  // Options (without the per-operation PIN), path and session handle; a use
  // of its own of the module.
  std::unique_ptr<TElCustomCryptoProvider> Clone() override;

  bool IsAlgorithmSupported(int32_t Algorithm, int32_t Mode) override;
  bool IsAlgorithmSupportedByOID(ByteSpan AlgOID, ByteSpan AlgParams, int32_t Mode) override;
  bool IsOperationSupported(int32_t Operation, int32_t Algorithm, int32_t Mode, TElCustomCryptoKey* Key,
                            TElParams Params) override;
  bool IsOperationSupportedByOID(int32_t Operation, ByteSpan AlgOID, ByteSpan AlgParams, int32_t Mode,
                                 TElCustomCryptoKey* Key, TElParams Params) override;
  ByteArray GetAlgorithmProperty(int32_t Algorithm, int32_t Mode, ByteSpan PropID) override;
  ByteArray GetAlgorithmPropertyByOID(ByteSpan AlgOID, ByteSpan AlgParams, int32_t Mode, ByteSpan PropID) override;
  int32_t GetAlgorithmClass(int32_t Algorithm) override;
  int32_t GetAlgorithmClassByOID(ByteSpan AlgOID, ByteSpan AlgParams) override;
  ByteArray GetProviderProp(ByteSpan PropID, ByteSpan Default = {}) override;
  void SetProviderProp(ByteSpan PropID, ByteSpan Value) override;

  TElCustomCryptoKey* CreateKey(int32_t Algorithm, int32_t Mode, TElParams Params) override;
  TElCustomCryptoKey* CreateKeyByOID(ByteSpan AlgOID, ByteSpan AlgParams, TElParams Params) override;
  TElCustomCryptoKey* CloneKey(TElCustomCryptoKey* Key, TElParams Params) override;
  void ReleaseKey(TElCustomCryptoKey*& Key, TElParams Params = nullptr) override;
  void DeleteKey(TElCustomCryptoKey*& Key, TElParams Params = nullptr) override;
  TElCustomCryptoKey* DecryptKey(const void* EncKey, int32_t EncKeySize, ByteSpan KeyAlgOID, ByteSpan KeyAlgParams,
                                 TElCustomCryptoKey* Key, ByteSpan DecAlgOID, ByteSpan DecAlgParams,
                                 TElParams Params, const TSBProgressFunc& Progress = nullptr,
                                 void* ProgressData = nullptr) override;
  TElCustomCryptoObject* CreateObject(TElParams Params) override;
  TElCustomCryptoObject* CloneObject(TElCustomCryptoObject* Obj, TElParams Params) override;
  void ReleaseObject(TElCustomCryptoObject*& Obj, TElParams Params = nullptr) override;
  void DeleteObject(TElCustomCryptoObject*& Obj, TElParams Params = nullptr) override;
  TElCustomCryptoKeyContainer* CreateKeyContainer(ByteSpan ID, TElParams Params) override;
  TElCustomCryptoKeyContainer* OpenKeyContainer(ByteSpan ID, int32_t AccessMode, int32_t Flags,
                                                TElParams Params) override;
  void ReleaseKeyContainer(TElCustomCryptoKeyContainer*& Container, TElParams Params = nullptr) override;
  void DeleteKeyContainer(TElCustomCryptoKeyContainer*& Container, TElParams Params = nullptr) override;
  bool ListKeyContainers(TElStringList* List, TElParams Params) override;
  bool ListKeyContainers(TElStringList* List, int32_t First, int32_t Count, TElParams Params) override;

  TElCustomCryptoContext* EncryptInit(int32_t Algorithm, int32_t Mode, TElCustomCryptoKey* Key,
                                      TElParams Params) override;
  TElCustomCryptoContext* EncryptInitByOID(ByteSpan AlgOID, ByteSpan AlgParams, int32_t Mode,
                                           TElCustomCryptoKey* Key, TElParams Params) override;
  TElCustomCryptoContext* DecryptInit(int32_t Algorithm, int32_t Mode, TElCustomCryptoKey* Key,
                                      TElParams Params) override;
  TElCustomCryptoContext* DecryptInitByOID(ByteSpan AlgOID, ByteSpan AlgParams, int32_t Mode,
                                           TElCustomCryptoKey* Key, TElParams Params) override;
  TElCustomCryptoContext* SignInit(int32_t Algorithm, TElCustomCryptoKey* Key, bool Detached,
                                   TElParams Params) override;
  TElCustomCryptoContext* SignInitByOID(ByteSpan AlgOID, ByteSpan AlgParams, TElCustomCryptoKey* Key, bool Detached,
                                        TElParams Params) override;
  TElCustomCryptoContext* VerifyInit(int32_t Algorithm, TElCustomCryptoKey* Key, const void* SigBuffer,
                                     int32_t SigSize, TElParams Params) override;
  TElCustomCryptoContext* VerifyInitByOID(ByteSpan AlgOID, ByteSpan AlgParams, TElCustomCryptoKey* Key,
                                          const void* SigBuffer, int32_t SigSize, TElParams Params) override;
  void EncryptUpdate(TElCustomCryptoContext* Context, const void* InBuffer, int32_t InSize, void* OutBuffer,
                     int32_t& OutSize, TElParams Params = nullptr) override;
  void DecryptUpdate(TElCustomCryptoContext* Context, const void* InBuffer, int32_t InSize, void* OutBuffer,
                     int32_t& OutSize, TElParams Params = nullptr) override;
  void SignUpdate(TElCustomCryptoContext* Context, const void* InBuffer, int32_t InSize, void* OutBuffer,
                  int32_t& OutSize, TElParams Params = nullptr) override;
  void VerifyUpdate(TElCustomCryptoContext* Context, const void* InBuffer, int32_t InSize, void* OutBuffer,
                    int32_t& OutSize, TElParams Params = nullptr) override;
  void EncryptFinal(TElCustomCryptoContext* Context, void* OutBuffer, int32_t& OutSize,
                    TElParams Params = nullptr) override;
  void DecryptFinal(TElCustomCryptoContext* Context, void* OutBuffer, int32_t& OutSize,
                    TElParams Params = nullptr) override;
  void SignFinal(TElCustomCryptoContext* Context, void* OutBuffer, int32_t& OutSize,
                 TElParams Params = nullptr) override;
  int32_t VerifyFinal(TElCustomCryptoContext* Context, void* OutBuffer, int32_t& OutSize,
                      TElParams Params = nullptr) override;

  TElCustomCryptoContext* HashInit(int32_t Algorithm, TElCustomCryptoKey* Key, TElParams Params) override;
  TElCustomCryptoContext* HashInitByOID(ByteSpan AlgOID, ByteSpan AlgParams, TElCustomCryptoKey* Key,
                                        TElParams Params) override;
  ByteArray HashFinal(TElCustomCryptoContext* Context, TElParams Params = nullptr) override;
  void HashUpdate(TElCustomCryptoContext* Context, const void* Buffer, int32_t Size,
                  TElParams Params = nullptr) override;
  void ReleaseCryptoContext(TElCustomCryptoContext*& Context) override;

  void RandomInit(const void* Seed, int32_t SeedSize) override { RandomSeed(Seed, SeedSize); }
  void RandomSeed(const void* Buffer, int32_t Size) override;
  void RandomGenerate(void* Buffer, int32_t Size) override;
  int32_t RandomGenerateInt(int32_t MaxValue) override;

  TElPKCS11Module* GetModule() const noexcept { return FModule; }
  uint64_t GetSessionHandle() const noexcept { return FSessionHandle; }
  const std::string& GetDLLPath() const noexcept { return FDLLPath; }
  TElPKCS11CryptoProviderOptions& GetPKCS11Options() const {
    return static_cast<TElPKCS11CryptoProviderOptions&>(GetOptions());
  }
  // The session with the provider's handle, one use taken / given back.
  TElPKCS11SessionInfo* AcquireSession();
  void ReleaseSession();
  // Module calls go one at a time per session (per module where the module
  // does not lock for itself) when SerializeModuleCalls is on: the lock
  // taken, to be given back with UnlockCalls; null when none was taken.
  std::shared_ptr<std::recursive_mutex> LockCalls();
  static void UnlockCalls(std::shared_ptr<std::recursive_mutex>& Lock);
  void CallTemplateHook(TElPKCS11CryptoKey* Key, int32_t Kind, TElPKCS11AttributeList* First,
                        TElPKCS11AttributeList* Second);
  // True when the key asks for a login on every use and a PIN is set; asked
  // before the operation starts so that the login follows its init at once.
  bool OperationNeedsLogin(uint64_t KeyHandle);
  // The context-specific login with the per-operation PIN, which is wiped
  // from the options once given.
  void AuthenticateOperation();
  // Ends the operation an init call (fnC_SignInit, ...) left active on a
  // session: its final call, given room for any answer, ends it whatever it
  // returns. Failures are ignored; the answer is discarded.
  void CancelOperation(uint64_t SessionHandle, int32_t InitFunction) noexcept;
  // A new CKA_ID: 8 random bytes as 16 upper-case hex digits (UTF-8).
  static ByteArray GenerateObjectID();
  // The parameters an OAEP decryption passes to the provider that decrypts
  // in software, in their order.
  static void SoftwareDecryptParams(TElPKCS11CryptoContext* Context, TElRelativeDistinguishedName& Params);
  // The session the provider's handle names (88104 when none).
  TElPKCS11SessionInfo* FindSession();

  TSBPKCS11BeforeCreateObjectEvent OnBeforeCreateObject;

protected:
  TElPKCS11CryptoProvider() = default;
  friend class TElCustomCryptoProvider;

private:
  void ReloadModule();
  bool TokenHasMechanism(TElPKCS11SessionInfo* Session, uint64_t Mechanism);
  TElPKCS11CryptoKey* OwnKey(TElCustomCryptoKey* Key) const;
  TElPKCS11CryptoContext* OwnContext(TElCustomCryptoContext* Context) const;
  TElPKCS11CryptoKey* NewKey(uint32_t Algorithm);
  void Track(TElPKCS11CryptoContext* Context);
  void ComputeDataToSign(TElPKCS11CryptoContext* Context);
  bool SignPKI(TElPKCS11CryptoContext* Context, uint8_t* Out, int32_t& OutSize);
  bool DecryptPKI(TElPKCS11CryptoContext* Context, const uint8_t* Data, int32_t DataSize, uint8_t* Out,
                  int32_t& OutSize);
  bool DecryptPKIInSoftware(TElPKCS11CryptoContext* Context, const uint8_t* Data, int32_t DataSize, uint8_t* Out,
                            int32_t& OutSize);
  // Lists the context and starts its operation on the token; the context is
  // released when that fails.
  void StartOnToken(TElPKCS11CryptoContext* Context, int32_t Function);

  std::recursive_mutex FListLock;
  std::vector<std::unique_ptr<TElPKCS11CryptoKey>> FKeys;
  std::vector<std::unique_ptr<TElPKCS11CryptoContext>> FContexts;
  std::vector<std::unique_ptr<TElCustomCryptoObject>> FObjects;
  std::vector<std::unique_ptr<TElCustomCryptoKeyContainer>> FContainers;
  std::string FDLLPath;
  TElPKCS11Module* FModule = nullptr;
  uint64_t FSessionHandle = 0;
};

// Holds the provider's call lock for a scope (nothing when the provider is
// null or does not serialise its calls).
class TElPKCS11CallLock {
public:
  explicit TElPKCS11CallLock(TElPKCS11CryptoProvider* Provider)
      : FLock(Provider ? Provider->LockCalls() : nullptr) {}
  ~TElPKCS11CallLock() { TElPKCS11CryptoProvider::UnlockCalls(FLock); }
  TElPKCS11CallLock(const TElPKCS11CallLock&) = delete;
  TElPKCS11CallLock& operator=(const TElPKCS11CallLock&) = delete;

private:
  std::shared_ptr<std::recursive_mutex> FLock;
};

}  // namespace ovik
