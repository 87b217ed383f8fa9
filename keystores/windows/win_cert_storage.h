#pragma once
// The Windows certificate stores (system, physical, registry, LDAP or one
// in-memory store) as a certificate storage. Opening lists the stores'
// contexts; a certificate is parsed the first time it is asked for, and its
// key is the Windows provider's key on the certificate's context, so that
// signing reaches the private key the store holds for it.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "keystores/windows/sysapi/cert_store.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/system_store.h"
#include "rtl/string_list.h"

namespace ovik {

class TElCustomCryptoProvider;

enum TSBStorageType : uint8_t { stSystem, stRegistry, stLDAP, stMemory };

enum TSBStorageProviderType : uint8_t {
  ptDefault,
  ptBaseDSSDH,
  ptBaseDSS,
  ptBase,
  ptRSASchannel,
  ptRSASignature,
  ptEnhancedDSSDH,
  ptEnhancedRSAAES,
  ptEnhanced,
  ptBaseSmartCard,
  ptStrong,
  ptCryptoProGOST94,
  ptCryptoProGOST2001
};

// The key container that holds a certificate's private key.
struct TElKeyContainerMatch {
  std::string Container;
  std::string CSPName;
  uint32_t CSPType = 0;
  uint32_t KeySpec = 0;
};

class TElWinCertStorage : public TElCustomCertStorage {
public:
  TElWinCertStorage();
  ~TElWinCertStorage() override;

  // Replacing a list reopens the storage once.
  const std::vector<std::string>& GetSystemStores() const noexcept { return FSystemStores; }
  void SetSystemStores(const std::vector<std::string>& List);
  const std::vector<std::string>& GetPhysicalStores() const noexcept { return FPhysicalStores; }
  void SetPhysicalStores(const std::vector<std::string>& List);
  TSBStorageType GetStorageType() const noexcept { return FStorageType; }
  void SetStorageType(TSBStorageType Value);
  TSBStorageAccessType GetAccessType() const noexcept { return FAccessType; }
  void SetAccessType(TSBStorageAccessType Value);
  TSBStorageProviderType GetProvider() const noexcept { return FProvider; }
  void SetProvider(TSBStorageProviderType Value) noexcept { FProvider = Value; }
  bool GetReadOnly() const noexcept { return FReadOnly; }
  void SetReadOnly(bool Value) noexcept { FReadOnly = Value; }
  TElCustomCryptoProvider* GetCryptoProvider() const noexcept { return FCryptoProvider; }
  void SetCryptoProvider(TElCustomCryptoProvider* Value) noexcept { FCryptoProvider = Value; }
  bool GetAllowDuplicates() const noexcept { return FAllowDuplicates; }
  void SetAllowDuplicates(bool Value) noexcept { FAllowDuplicates = Value; }

  void Open();
  void Close();

  int32_t GetCount() override;
  // Null outside the list, and for a certificate whose bytes do not load.
  TElCertificateRef GetCertificate(int32_t Index) override;
  // To the first SystemStores entry; with none it fails, it never picks a
  // store (a trust store least of all) on its own.
  void Add(const TElX509Certificate* Certificate, bool CopyPrivateKey = true) override;
  void Remove(int32_t Index) override;
  // A read-only storage refuses before it deletes anything.
  void Clear() override;

  void AddToStore(const TElX509Certificate* Certificate, const std::string& StoreName, bool CopyPrivateKey,
                  bool Exportable, bool Protected);
  void AddToStoreWithKeyContainer(const TElX509Certificate* Certificate, bool BindToExistingPrivateKey,
                                  const std::string& StoreName, const std::string& PrivateKeyContainerName);
  void AddToStoreEx(const TElX509Certificate* Certificate, const std::string& StoreName, bool CopyPrivateKey,
                    bool Exportable, bool Protected, bool BindToExistingPrivateKey,
                    const std::string& PrivateKeyContainerName);

  // Parses every certificate; one whose bytes do not load leaves the list.
  void PreloadCertificates();
  TElCustomCryptoProvider* GetEffectiveCryptoProvider() const;

  // The system store names of the location; "ROOT", "CA", "MY", "SPC" when
  // the stores cannot be enumerated.
  static void GetAvailableStores(TStringList& Stores, TSBStorageAccessType AccessType);
  // The selection dialog over the opened stores; the chosen certificates are
  // added to Target (private keys included).
  bool Select(uintptr_t ParentWindow, TElCustomCertStorage* Target);
  bool SelectEx(uintptr_t ParentWindow, const std::string& Title, const std::string& DisplayString,
                uint32_t ColumnFlags, bool MultiSelect, TElCustomCertStorage* Target);
  // A certificate of its own (not cached, no storage name); null when the
  // context is none or its bytes do not load.
  std::unique_ptr<TElX509Certificate> CreateCertificateFromContext(sysapi::PCCERT_CONTEXT Context);

  // Key containers for added certificates.
  void ImportPrivateKey(sysapi::PCCERT_CONTEXT Context, const TElX509Certificate* Certificate, bool Exportable,
                        bool Protected);
  bool FindMatchingKeyContainer(const TElX509Certificate* Certificate, const std::string& ContainerName,
                                TElKeyContainerMatch& Found);
  void BindKeyContainer(sysapi::PCCERT_CONTEXT Context, const TElKeyContainerMatch& Match);
  static bool KeyMatchesPublicKey(sysapi::HCRYPTKEY Key, ByteSpan Modulus, ByteSpan Exponent);
  static std::string GetProviderName(TSBStorageProviderType Provider);
  static uint32_t GetProviderType(TSBStorageProviderType Provider, int32_t Algorithm);

  // What the tests read of the open state.
  int32_t GetStoreCount() const noexcept { return int32_t(FStores.size()); }
  sysapi::HCERTSTORE GetStore(int32_t Index) const { return FStores.at(size_t(Index)); }

private:
  uint32_t OpenFlags() const noexcept;
  uint32_t KeySetFlag() const noexcept;
  sysapi::HCERTSTORE OpenStoreOfKind(const std::string& Name, uint32_t Flags, bool ForAdd);
  void LoadStore(sysapi::HCERTSTORE Store, int32_t Index);
  std::string StorageNameOf(int32_t StoreIndex) const;
  std::unique_ptr<TElX509Certificate> BuildCertificate(sysapi::PCCERT_CONTEXT Context, const std::string& Name);
  void DropEntry(size_t Index);
  bool RunMultiSelect(uintptr_t ParentWindow, const std::u16string* Title, const std::u16string* DisplayString,
                      TElCustomCertStorage* Target);

  std::vector<std::string> FSystemStores, FPhysicalStores;
  TSBStorageType FStorageType = stSystem;
  TSBStorageAccessType FAccessType = atCurrentUser;
  TSBStorageProviderType FProvider = ptDefault;
  bool FReadOnly = false;
  TElCustomCryptoProvider* FCryptoProvider = nullptr;
  bool FAllowDuplicates = true;

  std::vector<TElCertificateRef> FCertificates;
  std::vector<sysapi::PCCERT_CONTEXT> FContexts;
  std::vector<int32_t> FStoreIndexes;
  std::vector<sysapi::HCERTSTORE> FStores;
  bool FOpenedAsPairs = false;
  const bool FSystemStoreFallback = true;
  // Fills an empty slot once when two readers ask for it together.
  std::mutex FFillLock;
};

// "Win32 error XXXXXXXX" (EElCertStorageError, code 0) of the last error.
[[noreturn]] void RaiseStoreWin32Error(uint32_t Error);

}  // namespace ovik
