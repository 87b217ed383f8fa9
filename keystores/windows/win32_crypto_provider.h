/*
 * Declares a set of boolean options and the provider that is steered by them. One macro list
 * produces the storage, accessors, defaults, copying and lookup by name of the options, so these
 * cannot drift apart. The provider builds its CSP descriptions from the options in Init, checks
 * requests against both, and gives out keys and contexts as raw pointers. These go back through
 * ReleaseKey and ReleaseCryptoContext, or are freed by Deinit if they were tracked. Encryption,
 * decryption, signing, verifying and hashing follow the same course of Init, Update and Final on a
 * context.
 */
#pragma once
// The crypto provider of keys Windows holds: the private keys behind store
// certificates (CryptoAPI or CNG) and keys loaded into CryptoAPI containers.
// One shared instance serves the process, registered with the default
// manager after the built-in provider.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "crypto/provider/crypto_provider.h"
#include "keystores/windows/sysapi/ncrypt.h"
#include "keystores/windows/win32_crypto_context.h"
#include "keystores/windows/win32_crypto_key.h"
#include "keystores/windows/win32_errors.h"
#include "keystores/windows/win32_provider_info.h"

namespace ovik {

// By default public-key work is on while ciphers, hashing and the non-private public-key
// operations are off, which leaves the provider with the private-key side.
class TElWin32CryptoProviderOptions : public TElCustomCryptoProviderOptions {
public:
  // A virtual call made in a constructor stays within this class, so a derived options class has
  // to run its own Init itself.
  TElWin32CryptoProviderOptions() { Init(); }
  void Init() override;
  void Assign(const TElCustomCryptoProviderOptions& Source) override;

// Expands to one option: X(EnableCNGProvider, true) becomes GetEnableCNGProvider,
// SetEnableCNGProvider and a private field FEnableCNGProvider that starts as true. Each expansion
// ends in the private section, so the class must state public again after the list.
#define OVIK_WIN32_OPTION(Name, Default)                 \
public:                                                  \
  bool Get##Name() const noexcept { return F##Name; }    \
  void Set##Name(bool Value) noexcept { F##Name = Value; } \
                                                         \
private:                                                 \
  bool F##Name = Default;
// The single place to add or remove an option. The list stays defined after the class because
// Init, Assign and SetOptionByName expand it again with macros of their own. Renaming an entry
// also changes the text that SetOptionByName accepts.
#define OVIK_WIN32_OPTIONS(X)                                                                              \
  X(UseForPublicKeyOperations, true) X(UseForSymmetricOperations, false) X(UseForHashingOperations, false) \
  X(UseForNonPrivateOperations, false) X(EnableBaseProvider, true) X(EnableStrongProvider, true)           \
  X(EnableEnhancedProvider, true) X(EnableAESProvider, true) X(EnableDSSProvider, true)                    \
  X(EnableBaseDSSDHProvider, true) X(EnableEnhancedDSSDHProvider, true) X(EnableRSASChannelProvider, true) \
  X(EnableRSASignatureProvider, false) X(EnableECDSASigProvider, false) X(EnableECNRASigProvider, false)   \
  X(EnableECDSAFullProvider, false) X(EnableECNRAFullProvider, false) X(EnableDHSChannelProvider, true)    \
  X(EnableGOSTProviders, true) X(EnableCNGProvider, true) X(FIPSProvidersOnly, false)                      \
  X(CacheKeyContexts, false) X(EphemeralPublicKeyContainers, true) X(ForceEnhancedProviderForLongKeys, false) \
  X(AutoEnhancedProviderForLongKeys, true) X(TryOtherKeySpec, true) X(ExportableGeneratedKeys, false)      \
  X(MachineKeySet, false) X(UseCNGForPSSAndOAEP, true) X(TruncateRSASignatures, false)                     \
  X(SetCNGSmartCardPin, false)
  OVIK_WIN32_OPTIONS(OVIK_WIN32_OPTION)
#undef OVIK_WIN32_OPTION
public:
  // The option of that name (for drivers); false when there is none.
  bool SetOptionByName(const std::string& Name, bool Value);
};

// Objects given out by this class belong to it in the sense that they must come back to the same
// instance: ReleaseCryptoContext raises for a context of another provider, and ReleaseKey ignores
// a key it does not own.
class TElWin32CryptoProvider : public TElExternalCryptoProvider {
public:
  ~TElWin32CryptoProvider() override;

  // GetWin32Options casts the options without a check, so an override has to return
  // TElWin32CryptoProviderOptions or a class derived from it.
  std::unique_ptr<TElCustomCryptoProviderOptions> CreateOptions() override;
  void Init() override;
  void Deinit() override;
  void SetAsDefault() override;
  // Goes through GetWin32CryptoProvider, so a first call also installs the hooks and registers the
  // provider.
  static TElCustomCryptoProvider* Instance();

  // The answers of the support queries depend on the options and the loaded CSPs, so one kept by a
  // caller may be wrong after an option change or a new Init.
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
  // Sets the caller's pointer to null after the delete. Other copies of that pointer are not
  // touched and dangle.
  void ReleaseKey(TElCustomCryptoKey*& Key, TElParams Params = nullptr) override;
  // Raises and leaves the key as it is; ReleaseKey is the call that frees a key object.
  void DeleteKey(TElCustomCryptoKey*& Key, TElParams Params = nullptr) override;
  TElCustomCryptoKey* DecryptKey(const void* EncKey, int32_t EncKeySize, ByteSpan KeyAlgOID, ByteSpan KeyAlgParams,
                                 TElCustomCryptoKey* Key, ByteSpan DecAlgOID, ByteSpan DecAlgParams,
                                 TElParams Params, const TSBProgressFunc& Progress = nullptr,
                                 void* ProgressData = nullptr) override;
  // Generic objects are inert here: creating or cloning gives null and releasing does nothing. A
  // caller has to test the result, as no exception tells it that the feature is absent.
  TElCustomCryptoObject* CreateObject(TElParams) override { return nullptr; }
  TElCustomCryptoObject* CloneObject(TElCustomCryptoObject*, TElParams) override { return nullptr; }
  void ReleaseObject(TElCustomCryptoObject*&, TElParams = nullptr) override {}
  void DeleteObject(TElCustomCryptoObject*&, TElParams = nullptr) override {}
  TElCustomCryptoKeyContainer* CreateKeyContainer(ByteSpan ID, TElParams Params) override;
  // Opening gives null and listing gives false, while creating, releasing and deleting a container
  // raise UnsupportedFeature. Code that works with containers must be ready for both kinds of
  // answer.
  TElCustomCryptoKeyContainer* OpenKeyContainer(ByteSpan, int32_t, int32_t, TElParams) override { return nullptr; }
  void ReleaseKeyContainer(TElCustomCryptoKeyContainer*& Container, TElParams Params = nullptr) override;
  void DeleteKeyContainer(TElCustomCryptoKeyContainer*& Container, TElParams Params = nullptr) override;
  bool ListKeyContainers(TElStringList*, TElParams) override { return false; }
  bool ListKeyContainers(TElStringList*, int32_t, int32_t, TElParams) override { return false; }

  // The returned context is passed to the Update and Final calls and at last to
  // ReleaseCryptoContext. Final takes the pointer by value and cannot clear it for the caller;
  // ReleaseCryptoContext takes it by reference and sets it to null.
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
  // The signature is handed over here, ahead of the data, as VerifyUpdate and VerifyFinal have no
  // parameter for it.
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
  // The verdict is the return value, so a caller must look at it: a call that comes back without
  // an exception does not by itself mean a good signature.
  int32_t VerifyFinal(TElCustomCryptoContext* Context, void* OutBuffer, int32_t& OutSize,
                      TElParams Params = nullptr) override;
  TElCustomCryptoContext* HashInit(int32_t Algorithm, TElCustomCryptoKey* Key, TElParams Params) override;
  TElCustomCryptoContext* HashInitByOID(ByteSpan AlgOID, ByteSpan AlgParams, TElCustomCryptoKey* Key,
                                        TElParams Params) override;
  // Hands back the digest as an array, so unlike the other Final calls it needs no output buffer
  // or size from the caller.
  ByteArray HashFinal(TElCustomCryptoContext* Context, TElParams Params = nullptr) override;
  void HashUpdate(TElCustomCryptoContext* Context, const void* Buffer, int32_t Size,
                  TElParams Params = nullptr) override;
  void ReleaseCryptoContext(TElCustomCryptoContext*& Context) override;

  // The random calls all raise UnsupportedOperation, so random data has to come from another
  // provider.
  void RandomInit(const void* Seed, int32_t SeedSize) override;
  void RandomSeed(const void* Buffer, int32_t Size) override;
  void RandomGenerate(void* Buffer, int32_t Size) override;
  int32_t RandomGenerateInt(int32_t MaxValue) override;

  const TElWin32CryptoProviderOptions& GetWin32Options() const;
  // Gives access to the live options. On the shared provider a change is seen by the whole
  // process, and a changed Enable flag needs a new Init before it alters the CSP list.
  TElWin32CryptoProviderOptions& GetWin32Options();
  int32_t GetProviderInfoCount() const noexcept { return int32_t(FProviderInfos.size()); }
  // The index is checked by at(): with three entries, 3 throws std::out_of_range, and so does -1,
  // which turns into a huge size_t. The pointer stays the provider's and dies when Init or Deinit
  // clears the list.
  const TElWin32ProviderInfo* GetProviderInfo(int32_t Index) const { return FProviderInfos.at(size_t(Index)).get(); }
  // The provider's manager, or the default one when it has none.
  TElCustomCryptoProviderManager* GetManagerOrDefault() const;
  // A key of this provider for the OID, without the support test.
  TElWin32CryptoKey* CreateKeyForAlgorithmOID(ByteSpan AlgOID, TElParams Params);
  // Counts tracked keys only, so it stays 0 when TrackCreatedObjects was off from the start,
  // however many keys are in use. With other threads at work the number may be outdated on return.
  int32_t GetKeyCount();
  int32_t GetContextCount();
  // Keeps a context this provider made (when the options say so).
  void AddContext(TElWin32CryptoContext* Context);

  // Signing workers. SignPKI reports a failure as false with the context's
  // LastError/LastErrorText; the outputs are in the system's byte order.
  bool SignPKI(TElWin32CryptoContext* Context, ByteSpan Hash, void* OutBuffer, int32_t& OutSize);
  // KeySpec picks one of the two key pairs a CryptoAPI container can hold, AT_KEYEXCHANGE or
  // AT_SIGNATURE.
  bool SignCAPIHash(TElWin32CryptoContext* Context, sysapi::HCRYPTHASH Hash, sysapi::DWORD KeySpec, void* OutBuffer,
                    int32_t& OutSize);
  bool SignPKIByExport(TElWin32CryptoContext* Context, ByteSpan Hash, void* OutBuffer, int32_t& OutSize);
  // The digest and its algorithm of a DER DigestInfo; other data is kept as
  // it is (false) and HashAlgorithm left alone.
  static bool ExtractDigestInfo(ByteArray& Digest, ByteSpan Data, int32_t& HashAlgorithm);
  // Decryption workers: with too small an OutSize they set the size needed
  // and return false.
  bool DecryptPKI(TElWin32CryptoContext* Context, ByteSpan Input, void* OutBuffer, int32_t& OutSize);
  bool DecryptPKIByExport(TElWin32CryptoContext* Context, ByteSpan Input, void* OutBuffer, int32_t& OutSize);
  // The OAEP digest name and the key's label (LabelBuffer holds it with a
  // zero after it while Info is used).
  static void FillOAEPPaddingInfo(TElWin32CryptoContext* Context, sysapi::BCRYPT_OAEP_PADDING_INFO& Info,
                                  ByteArray& LabelBuffer);
  // 0 valid, 1 bad signature, 2 invalid key handle, 3 not verified.
  int32_t VerifyPKI(TElWin32CryptoContext* Context, ByteSpan Hash, ByteSpan Signature);

protected:
  // Protected, so outside code cannot make a provider with new or on the stack; the Create factory
  // of the base class reaches the constructor through the friend line.
  TElWin32CryptoProvider() = default;
  friend class TElCustomCryptoProvider;

private:
  void LoadProviderInfos();
  // False means the CSP could not be set up and the list is unchanged. LoadProviderInfos relies on
  // this to decide whether the AES CSP needs its second name.
  bool AddProviderInfo(sysapi::DWORD ProviderType, const std::string& ProviderName, bool FIPSCompliant);
  bool AddCNGProviderInfo();
  void ClearProviderInfos();
  void ClearKeys();
  void ClearContexts();
  // Returns the pointer it was given, so a creation method can register the key and return it in
  // one expression.
  TElWin32CryptoKey* Track(TElWin32CryptoKey* Key);
  TElCustomCryptoContext* PublicKeyInit(int32_t Operation, int32_t Algorithm, int32_t Mode, TElCustomCryptoKey* Key,
                                        TElParams Params, const char* Name);
  void CollectInput(TElCustomCryptoContext* Context, const void* InBuffer, int32_t InSize, void* OutBuffer,
                    int32_t& OutSize, const char* Name);
  // Ciphers inside a CSP.
  TElCustomCryptoContext* SymmetricInit(int32_t Operation, int32_t Algorithm, int32_t Mode, TElWin32CryptoKey* Key,
                                        TElParams Params);
  void SymmetricEncryptUpdate(TElWin32CryptoContext* Context, const void* InBuffer, int32_t InSize, void* OutBuffer,
                              int32_t& OutSize);
  void SymmetricDecryptUpdate(TElWin32CryptoContext* Context, const void* InBuffer, int32_t InSize, void* OutBuffer,
                              int32_t& OutSize);
  void SymmetricEncryptFinal(TElWin32CryptoContext* Context, void* OutBuffer, int32_t& OutSize);
  void SymmetricDecryptFinal(TElWin32CryptoContext* Context, void* OutBuffer, int32_t& OutSize);
  // The noreturn mark lets a method with a return value end on this call. It also binds the body
  // to throw, because returning from it would be undefined behaviour.
  [[noreturn]] void NotBuiltHere(const char* Operation) const;
  void ComputeDigest(TElWin32CryptoContext* Context);
  // Run returns nothing, so a caller gets its result out through variables the function has
  // captured.
  void WithExportedKey(TElWin32CryptoKey* Key, int32_t Operation, TElParams Params, ByteSpan KeyProp,
                       ByteSpan KeyPropValue,
                       const std::function<void(TElCustomCryptoProvider*, TElCustomCryptoKey*)>& Run);
  bool DecryptCNG(TElWin32CryptoContext* Context, sysapi::NCRYPT_KEY_HANDLE CNGKey, ByteSpan Input, void* OutBuffer,
                  int32_t& OutSize);
  bool DecryptCAPI(uintptr_t Handle, sysapi::DWORD KeySpec, sysapi::HCRYPTKEY KeyHandle, ByteSpan Input,
                   void* OutBuffer, int32_t& OutSize);
  bool DecryptThroughKSP(TElWin32CryptoContext* Context, TElWin32CryptoKey* Key, ByteSpan Input, void* OutBuffer,
                         int32_t& OutSize);
  // CNG names a digest by a wide string such as SHA256, where CryptoAPI uses an ALG_ID number,
  // hence the different parameters here and in SignCAPI.
  bool SignCNG(TElWin32CryptoContext* Context, TElWin32CryptoKey* Key, sysapi::NCRYPT_KEY_HANDLE CNGKey,
               const char16_t* DigestName, ByteSpan Digest, void* OutBuffer, int32_t& OutSize);
  // CryptoAPI produces RSA signatures with the lowest byte first and CNG with the highest byte
  // first, so bytes from the two systems cannot be treated alike.
  bool SignCAPI(TElWin32CryptoContext* Context, uintptr_t Handle, sysapi::HCRYPTPROV AES, sysapi::ALG_ID Algorithm,
                bool SHA2, sysapi::DWORD KeySpec, sysapi::DWORD OtherKeySpec, ByteSpan Digest, void* OutBuffer,
                int32_t& OutSize);
  // The kind of handle has to travel with it: a CryptoAPI context is closed by CryptReleaseContext
  // and a CNG key by NCryptFreeObject, and neither accepts the other's handle.
  void ReleaseSigningHandles(TElWin32CryptoKey* Key, uintptr_t Handle, sysapi::HCRYPTPROV AES,
                             sysapi::NCRYPT_KEY_HANDLE CNGKey, bool IsCNG, bool Release, bool OwnAES,
                             sysapi::DWORD KeySpec);

  // Kept only with TrackCreatedObjects; freed by Deinit when still there.
  std::vector<TElWin32CryptoKey*> FKeyList;
  // Holds plain pointers, so a listed context should be freed through ReleaseCryptoContext, which
  // takes the entry out before the delete.
  std::vector<TElWin32CryptoContext*> FContextList;
  // Guards the two lists above. It is not recursive, so code that holds it must not call Track,
  // AddContext, the count methods or the release methods.
  std::mutex FLock;
  // The window handle last accepted by SetProviderProp, or 0 after Init.
  int64_t FWindowHandle = 0;
  // Filled by Init and walked by the queries without a lock, so Init and Deinit must not run while
  // another thread uses the provider. Holding the entries by unique_ptr keeps their addresses
  // fixed while the list grows.
  std::vector<std::unique_ptr<TElWin32ProviderInfo>> FProviderInfos;
};

// The process-wide provider, made once from any thread; registered with the
// default manager (after the built-in provider) and answering the FIPS
// manager's test.
TElWin32CryptoProvider* GetWin32CryptoProvider();
// Installs the system-provider hook and the FIPS test of the crypto layer.
void InstallWin32CryptoProviderHooks();

}  // namespace ovik
