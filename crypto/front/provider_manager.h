#pragma once
// Provider managers: an ordered list of crypto providers with a default
// one, and the selection every crypto caller asks before it starts.
#include <cstdint>
#include <memory>
#include <typeindex>
#include <vector>

#include "crypto/provider/crypto_provider.h"
#include "rtl/bytes.h"
#include "rtl/threads.h"

namespace ovik {

class TElCustomCryptoProviderManager {
public:
  TElCustomCryptoProviderManager();
  // Providers are not owned; each listed provider is told it is unlisted.
  virtual ~TElCustomCryptoProviderManager();
  TElCustomCryptoProviderManager(const TElCustomCryptoProviderManager&) = delete;
  TElCustomCryptoProviderManager& operator=(const TElCustomCryptoProviderManager&) = delete;

  virtual void Init() {}
  virtual void Deinit() {}
  virtual bool IsProviderAllowed(TElCustomCryptoProvider* Provider);

  int32_t RegisterCryptoProvider(TElCustomCryptoProvider* Provider);
  void UnregisterCryptoProvider(TElCustomCryptoProvider* Provider);
  void SetDefaultCryptoProviderType(std::type_index ProviderClass);
  TElCustomCryptoProvider* GetDefaultCryptoProvider();

  TElCustomCryptoProvider* GetSuitableProvider(int32_t Operation, int32_t Algorithm, int32_t Mode,
                                               TElCustomCryptoKey* Key, TElParams Params);
  TElCustomCryptoProvider* GetSuitableProviderByOID(int32_t Operation, ByteSpan AlgOID, ByteSpan AlgParams,
                                                    int32_t Mode, TElCustomCryptoKey* Key, TElParams Params);
  TElCustomCryptoProvider* GetSuitableProviderForAlgorithm(int32_t Algorithm, int32_t Mode);
  TElCustomCryptoProvider* GetSuitableProviderForAlgorithmOID(ByteSpan AlgOID, ByteSpan AlgParams, int32_t Mode);
  bool IsAlgorithmSupported(int32_t Algorithm, int32_t Mode);
  bool IsAlgorithmSupportedByOID(ByteSpan AlgOID, ByteSpan AlgParams, int32_t Mode);
  ByteArray GetAlgorithmProperty(int32_t Algorithm, int32_t Mode, ByteSpan PropID);
  ByteArray GetAlgorithmPropertyByOID(ByteSpan AlgOID, ByteSpan AlgParams, int32_t Mode, ByteSpan PropID);
  int32_t GetAlgorithmClass(int32_t Algorithm);
  int32_t GetAlgorithmClassByOID(ByteSpan AlgOID, ByteSpan AlgParams);

  // A copy of the list, taken under the read lock.
  std::vector<TElCustomCryptoProvider*> GetProviders();
  int32_t GetCount();

protected:
  // Removal on a provider's destruction: the default provider goes too.
  void ForgetProvider(TElCustomCryptoProvider* Provider);
  friend void ManagerUnregisterHook(TElCustomCryptoProviderManager*, TElCustomCryptoProvider*);

private:
  // The providers one call asks, taken under the read lock and asked after
  // it is released; each is held until the call is over, so that its owner
  // cannot free it while it answers.
  class Snapshot {
  public:
    explicit Snapshot(TElCustomCryptoProviderManager& Manager);
    ~Snapshot();
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
    TElCustomCryptoProvider* Default = nullptr;
    std::vector<TElCustomCryptoProvider*> List;
  };

  TElSharedResource FLock;
  std::vector<TElCustomCryptoProvider*> FProviders;
  TElCustomCryptoProvider* FDefaultProvider = nullptr;
};

// Registers the process-wide providers that live outside this library
// (the key-store layer's system provider); run by the built-in manager's
// Init after the built-in provider.
using TSBManagerProviderHook = void (*)(TElCustomCryptoProviderManager* Manager);
void SetSystemCryptoProviderHook(TSBManagerProviderHook Hook) noexcept;

class TElBuiltInCryptoProviderManager : public TElCustomCryptoProviderManager {
public:
  TElBuiltInCryptoProviderManager();
  ~TElBuiltInCryptoProviderManager() override;
  void Init() override;
  bool IsProviderAllowed(TElCustomCryptoProvider*) override { return true; }
};

// A manager that allows only the FIPS-mode system provider; the key-store
// layer supplies the test. Nothing in the system creates one.
using TSBFIPSProviderTest = bool (*)(TElCustomCryptoProvider* Provider);
void SetFIPSProviderTest(TSBFIPSProviderTest Test) noexcept;

class TElFIPSCompliantCryptoProviderManager : public TElCustomCryptoProviderManager {
public:
  TElFIPSCompliantCryptoProviderManager() { Init(); }
  bool IsProviderAllowed(TElCustomCryptoProvider* Provider) override;
};

// The process-wide manager.
TElBuiltInCryptoProviderManager* DefaultCryptoProviderManager();
// Installs the hooks through which providers reach the managers.
void InstallCryptoProviderManagerHooks();

}  // namespace ovik
