/*
 * Declares the crypto provider that does its work in the process itself, and an extended variant
 * of it with a wider set of ciphers. An operation runs in steps: an Init call returns a context,
 * Update calls feed it data, a Final call ends the computation and ReleaseCryptoContext gives the
 * context back. Keys have a similar cycle from CreateKey to ReleaseKey, and the provider holds a
 * list of both kinds of object. Public-key operation objects come from makers registered by
 * algorithm id, so registration has to come before the first context for that id. Switches that
 * tune the provider sit in a separate options object.
 */
#pragma once
// The software crypto provider: symmetric ciphers, digests, MACs and the
// public-key algorithms registered by their units, all computed in memory.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "crypto/provider/crypto_provider.h"
#include "rtl/bytes.h"

namespace ovik {

// Only names here: a source file that destroys a unique_ptr to one of these types, such as a
// factory or operation object returned below, must include the full definition or it won't
// compile.
class TElRandom;
class TElBuiltInSymmetricCryptoFactory;
class TElBuiltInPublicKeyCrypto;
class TElBuiltInCryptoContext;

class TElBuiltInCryptoProviderOptions : public TElCustomCryptoProviderOptions {
public:
  // A virtual call from a constructor stops at this class, so a derived options class has to call
  // its own Init. The field initialisers below have already run when Init starts.
  TElBuiltInCryptoProviderOptions() { Init(); }
  void Init() override;
  // Source arrives as the base type, so the fields declared in this class can be read from it only
  // after a cast.
  void Assign(const TElCustomCryptoProviderOptions& Source) override;

  bool GetUseExternalKeyGeneration() const noexcept { return FUseExternalKeyGeneration; }
  void SetUseExternalKeyGeneration(bool v) noexcept { FUseExternalKeyGeneration = v; }
  bool GetFallBackToBuiltInKeyGeneration() const noexcept { return FFallBackToBuiltInKeyGeneration; }
  void SetFallBackToBuiltInKeyGeneration(bool v) noexcept { FFallBackToBuiltInKeyGeneration = v; }
  bool GetUseRSABlinding() const noexcept { return FUseRSABlinding; }
  void SetUseRSABlinding(bool v) noexcept { FUseRSABlinding = v; }
  bool GetVerifyRSASignatures() const noexcept { return FVerifyRSASignatures; }
  void SetVerifyRSASignatures(bool v) noexcept { FVerifyRSASignatures = v; }
  bool GetPadRSAOutputToModulusSize() const noexcept { return FPadRSAOutputToModulusSize; }
  void SetPadRSAOutputToModulusSize(bool v) noexcept { FPadRSAOutputToModulusSize = v; }
  bool GetDHShortPrivateValue() const noexcept { return FDHShortPrivateValue; }
  void SetDHShortPrivateValue(bool v) noexcept { FDHShortPrivateValue = v; }
  uint8_t GetAccelerationMode() const noexcept { return FAccelerationMode; }
  void SetAccelerationMode(uint8_t v) noexcept { FAccelerationMode = v; }
  bool GetIncludeECCurveInPrivateKey() const noexcept { return FIncludeECCurveInPrivateKey; }
  void SetIncludeECCurveInPrivateKey(bool v) noexcept { FIncludeECCurveInPrivateKey = v; }

private:
  // These are plain fields with no lock of their own, so set the options before other threads
  // start to use the provider.
  bool FUseExternalKeyGeneration = false;
  bool FFallBackToBuiltInKeyGeneration = true;
  bool FUseRSABlinding = true;
  bool FVerifyRSASignatures = true;
  bool FPadRSAOutputToModulusSize = true;
  bool FDHShortPrivateValue = false;
  uint8_t FAccelerationMode = 0;
  bool FIncludeECCurveInPrivateKey = false;
};

// Operation objects of the public-key algorithms, registered by their units
// (RSA, DSA, ECDSA, DH, ECDH, EdDSA). An id without a registration is
// refused when a context is made for it.
using TElBuiltInPublicKeyCryptoMaker = std::function<std::unique_ptr<TElBuiltInPublicKeyCrypto>()>;
// Maker is called for new operation objects and may run long after registration, so whatever it
// captures must stay valid until the id is unregistered.
void RegisterBuiltInPublicKeyCrypto(int32_t Algorithm, TElBuiltInPublicKeyCryptoMaker Maker);
void UnregisterBuiltInPublicKeyCrypto(int32_t Algorithm);
// Each result is handed over as a unique_ptr, so the caller owns the operation object and its
// state.
std::unique_ptr<TElBuiltInPublicKeyCrypto> CreateBuiltInPublicKeyCrypto(int32_t Algorithm);
// Registers the public-key units built so far (once per process).
void RegisterBuiltInPublicKeyBindings();

// Algorithm families: the id with its low byte and sign bit cleared.
constexpr int32_t AlgorithmFamily(int32_t Algorithm) noexcept { return Algorithm & 0x7FFFFF00; }

class TElBuiltInCryptoProvider : public TElVividoriCryptoProvider {
public:
  // Defined out of line because destroying FRandom needs the full TElRandom type, which this
  // header only names.
  ~TElBuiltInCryptoProvider() override;

  // GetBuiltInOptions casts to TElBuiltInCryptoProviderOptions without a check, so an override in
  // a derived class must keep returning that type or one derived from it.
  std::unique_ptr<TElCustomCryptoProviderOptions> CreateOptions() override;
  void Init() override;
  void Deinit() override;
  void SetAsDefault() override;
  // Typed as the base provider; GetBuiltInCryptoProvider gives the concrete type for callers that
  // need members such as GetBuiltInOptions.
  static TElCustomCryptoProvider* Instance();
  // The mutex and unique_ptr members rule out copy construction, so a clone has to be built as a
  // new provider.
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

  // The result is a raw pointer that goes back through ReleaseKey. TElHMACKeyMaterial, for
  // example, calls this with id 0x7308, mode 0 and no parameters, and releases the key in its
  // destructor.
  TElCustomCryptoKey* CreateKey(int32_t Algorithm, int32_t Mode, TElParams Params) override;
  TElCustomCryptoKey* CreateKeyByOID(ByteSpan AlgOID, ByteSpan AlgParams, TElParams Params) override;
  TElCustomCryptoKey* CloneKey(TElCustomCryptoKey* Key, TElParams Params) override;
  // Key is a reference to the caller's pointer, so it must be a variable of exactly this pointer
  // type; a temporary or a pointer to a derived key class won't bind.
  void ReleaseKey(TElCustomCryptoKey*& Key, TElParams Params = nullptr) override;
  void DeleteKey(TElCustomCryptoKey*& Key, TElParams Params = nullptr) override;
  TElCustomCryptoKey* DecryptKey(const void* EncKey, int32_t EncKeySize, ByteSpan KeyAlgOID, ByteSpan KeyAlgParams,
                                 TElCustomCryptoKey* Key, ByteSpan DecAlgOID, ByteSpan DecAlgParams, TElParams Params,
                                 const TSBProgressFunc& Progress = nullptr, void* ProgressData = nullptr) override;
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
  // The signature is passed here and not to VerifyFinal, so it must be at hand before the data is
  // fed.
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
  // Unlike the Encrypt, Decrypt and Sign counterparts, this returns a value: the outcome of the
  // check is in the result, and a caller must look at it even when nothing is thrown.
  int32_t VerifyFinal(TElCustomCryptoContext* Context, void* OutBuffer, int32_t& OutSize,
                      TElParams Params = nullptr) override;

  // Serves digests and MACs alike: TElHashFunction passes a null Key for a plain digest and the
  // HMAC key for a MAC.
  TElCustomCryptoContext* HashInit(int32_t Algorithm, TElCustomCryptoKey* Key, TElParams Params) override;
  TElCustomCryptoContext* HashInitByOID(ByteSpan AlgOID, ByteSpan AlgParams, TElCustomCryptoKey* Key,
                                        TElParams Params) override;
  // Ends the computation but not the context's life: TElHashFunction still releases the context
  // afterwards, in Reset or its destructor.
  ByteArray HashFinal(TElCustomCryptoContext* Context, TElParams Params = nullptr) override;
  // Size is a signed 32-bit count, so a buffer of 2 GiB or more has to come in pieces, as
  // TElHashFunction::UpdateBytes does with steps of 1 GiB.
  void HashUpdate(TElCustomCryptoContext* Context, const void* Buffer, int32_t Size,
                  TElParams Params = nullptr) override;
  void ReleaseCryptoContext(TElCustomCryptoContext*& Context) override;

  void RandomInit(const void* Seed, int32_t SeedSize) override;
  void RandomSeed(const void* Buffer, int32_t Size) override;
  void RandomGenerate(void* Buffer, int32_t Size) override;
  int32_t RandomGenerateInt(int32_t MaxValue) override;

  // A new engine factory; the caller owns it.
  virtual std::unique_ptr<TElBuiltInSymmetricCryptoFactory> GetSymmetricCryptoFactory();
  static ByteArray GenerateObjectID();

  // An unchecked downcast that relies on CreateOptions having made the options object. The
  // reference is mutable even though the method is const, so changes apply to this provider's own
  // options.
  TElBuiltInCryptoProviderOptions& GetBuiltInOptions() const {
    return static_cast<TElBuiltInCryptoProviderOptions&>(GetOptions());
  }
  // Number of keys and contexts the provider keeps (tracked objects).
  size_t GetTrackedKeyCount();
  // FListLock is not mutable, so a const method could not lock it while counting.
  size_t GetTrackedContextCount();

protected:
  // Protected, so only derived classes and the friend below can construct a provider directly;
  // std::make_unique cannot reach it.
  TElBuiltInCryptoProvider();
  friend class TElCustomCryptoProvider;

private:
  // Takes the base pointer that callers hold and gives back the provider's own context type, which
  // the internal helpers work on.
  TElBuiltInCryptoContext* CheckContext(TElCustomCryptoContext* Context);
  TElCustomCryptoContext* Listed(TElBuiltInCryptoContext* Context);
  // Takes ownership, so a context still held by the unique_ptr is freed if starting it throws. The
  // raw pointer returned is the one callers later pass to ReleaseCryptoContext. Detached matches
  // the argument of SignInit, Sig and SigSize those of VerifyInit.
  TElCustomCryptoContext* StartContext(std::unique_ptr<TElBuiltInCryptoContext> Context, int Start, bool Detached,
                                       const void* Sig, int32_t SigSize);
  TElCustomCryptoKey* CreateKeyCommon(int32_t Algorithm, int32_t Mode, ByteSpan AlgOID, ByteSpan AlgParams,
                                      TElParams Params);
  bool PublicKeyUpdate(TElBuiltInCryptoContext* ctx, int Kind, const void* InBuffer, int32_t InSize,
                       void* OutBuffer, int32_t& OutSize);

  // Recursive, so a method holding it may call another that locks it again on the same thread;
  // each lock needs its own unlock.
  std::recursive_mutex FListLock;
  // Separate from FListLock, so work under one need not wait for the other. Code that takes both
  // must do so in one fixed order, or two threads can deadlock.
  std::recursive_mutex FRandomLock;
  // Raw pointers: destroying or clearing the vector does not destroy the keys, so they have to be
  // released one by one. The same holds for FContexts.
  std::vector<TElCustomCryptoKey*> FKeys;
  std::vector<TElCustomCryptoContext*> FContexts;
  std::unique_ptr<TElRandom> FRandom;
};

// The extension the system runs: its engine factory also offers IDEA.
class TElBuiltInExtendedCryptoProvider : public TElBuiltInCryptoProvider {
public:
  void SetAsDefault() override;
  // Static, so it hides the base version instead of overriding it: the class named in the call
  // decides which one runs.
  static TElCustomCryptoProvider* Instance();
  // Without this override, cloning through a base pointer would run the base Clone and the
  // extended engine set could be lost.
  std::unique_ptr<TElCustomCryptoProvider> Clone() override;
  // Virtual dispatch makes base class code that asks for a factory on an extended provider get
  // this one.
  std::unique_ptr<TElBuiltInSymmetricCryptoFactory> GetSymmetricCryptoFactory() override;

protected:
  TElBuiltInExtendedCryptoProvider() = default;
  friend class TElCustomCryptoProvider;
};

// The process-wide shared instances, created on first use.
TElBuiltInCryptoProvider* GetBuiltInCryptoProvider();
// The instance is shared across the process, so callers must not delete it.
TElBuiltInExtendedCryptoProvider* GetBuiltInExtendedCryptoProvider();

}  // namespace ovik
