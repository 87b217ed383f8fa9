/*
 * Runs a certificate storage on PKCS#11 tokens, from loading the module to closing its sessions.
 * Open reads the stored settings and takes a counted reference on the shared module; OpenSession
 * then adds a session with its own provider clone and, unless an option forbids it, lists its
 * objects. Certificates and keys are tracked in contexts tied to their session, so a session's
 * contexts are dropped before it is closed. Slot events and library notifications arrive through
 * HandleSlotEvent and HandleNotification and end in the two event members. Close stops the
 * monitor, drops sessions and contexts and returns the module, but keeps the settings for another
 * Open.
 */
#pragma once
// A certificate storage whose certificates are the X.509 certificate objects
// of the tokens it holds sessions on. Each certificate is bound to the token
// provider of its session, with its key material pointing at the private and
// public key objects that belong to it, so that signing happens on the token.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "keystores/pkcs11/module.h"
#include "keystores/pkcs11/nss_params.h"
#include "keystores/pkcs11/pkcs11_storage_ctx.h"
#include "keystores/pkcs11/session_info.h"
#include "pki/x509/cert_storage.h"

namespace ovik {

class TElCustomCryptoProvider;
class TElPublicKeyMaterial;
class TElPKCS11Object;
// Incomplete here although FMonitor owns one through a unique_ptr, so the destructor has to be
// defined in the .cpp, where the full type is included.
class TElSlotEventMonitoringThread;

// Both semStandard and semSynchronous run a monitor thread; they differ in the flag handed to its
// constructor, which is true for semSynchronous.
enum TSBPKCS11SlotEventMonitoringMode : uint8_t { semNoMonitoring, semStandard, semSynchronous };
enum TSBPKCS11CertStorageImportOrder : uint8_t {
  csioAuto,
  csioCertificateFirst,
  csioKeyFirst,
  csioPublicKeyFirst
};
// The position of an option is its bit number in TSBPKCS11StorageOptions: pcsoNoLogoutOnClosure is
// 13 and so stands for 0x2000. Inserting an option in the middle would change the meaning of sets
// that callers have saved as numbers, and the 16-bit set has no room for a bit above 15.
enum TSBPKCS11StorageOption : uint8_t {
  pcsoAutoRefreshSlotInfo,
  pcsoCreatePublicKeyObjects,
  pcsoOnDemandMode,
  pcsoUniqueIDs,
  pcsoNoSessionLevelNotifications,
  pcsoWeakenedKeySearchCriteria,
  pcsoNoImplicitSlotInfoUpdates,
  pcsoInitTemplateForFind,
  pcsoUseSystemProcAddresses,
  pcsoAutoDetectStructAlignment,
  pcsoNoUnauthenticatedObjList,
  pcsoDeepPrivateKeyLookup,
  pcsoRelaxedCryptokiAPI,
  pcsoNoLogoutOnClosure
};
using TSBPKCS11StorageOptions = uint16_t;  // bit n for option n
// HandleNotification reports event 0 (CKN_SURRENDER) as nfSurrender and any other event as nfNone.
enum TElPKCS11NotificationFlag : uint8_t { nfNone, nfSurrender };

using TElPKCSNotifyEvent = std::function<void(void* Sender, TElPKCS11SessionInfo* SessionInfo,
                                              TElPKCS11NotificationFlag NotificationFlag,
                                              bool& AbortOperation)>;
using TElPKCSSlotEventEvent = std::function<void(void* Sender, TElPKCS11SlotInfo* Slot)>;

// Owns its contexts, consumer, monitor and NSS settings, but not its sessions or module: a session
// is closed through the module, and the module is handed back to the process-wide list, which may
// be sharing it with other users.
class TElPKCS11CertStorage : public TElCustomCertStorage {
public:
  TElPKCS11CertStorage();
  ~TElPKCS11CertStorage() override;

  void Open();
  void Close();
  bool GetOpened() const noexcept { return FOpened; }
  TElPKCS11SessionInfo* OpenSession(int32_t SlotIndex, bool ReadOnly);
  void CloseSession(int32_t Index);
  // Every session, or only those on Slot.
  void CloseAllSessions(TElPKCS11SlotInfo* Slot);
  void RefreshSession(int32_t Index);
  // The position in the list, which shifts down when an earlier session is closed. A negative
  // index turns into a huge size_t, so at() throws std::out_of_range for it as for one past the
  // end.
  TElPKCS11SessionInfo* GetSession(int32_t Index) const { return FSessions.at(static_cast<size_t>(Index)); }
  int32_t GetSessionCount() const noexcept { return static_cast<int32_t>(FSessions.size()); }
  // Null while the storage is closed. The reference belongs to the storage, so a caller that keeps
  // the pointer must not use it after Close.
  TElPKCS11Module* GetModule() const noexcept { return FModule; }

  // --- certificates and keys ---
  int32_t GetCount() override;
  TElCertificateRef GetCertificate(int32_t Index) override;
  void Add(const TElX509Certificate* Certificate, bool CopyPrivateKey = true) override;
  void Remove(int32_t Index) override;
  void AddToSession(int32_t SessionIndex, const TElX509Certificate* Certificate, bool CopyPrivateKey,
                    bool Exportable);
  void AddToSessionEx(int32_t SessionIndex, const TElX509Certificate* Certificate, bool CopyPrivateKey,
                      bool Exportable, ByteSpan ID, ByteSpan Label);
  TElCertificateRef UpdateCertificate(TElPKCS11StgCtx* Context);
  // KeepKnown keeps the contexts of objects whose handles the session still
  // lists (a login or logout); otherwise every context is made anew.
  void RebuildSessionLists(TElPKCS11SessionInfo* Session, bool KeepKnown = false);
  void RebindSessionHandles(TElPKCS11SessionInfo* Session);
  // Session null: every context.
  void RemoveSessionContexts(TElPKCS11SessionInfo* Session);
  // The objects of all sessions, session by session.
  TElPKCS11Object* GetObject(int32_t Index) const;
  int32_t GetObjectCount() const;
  // What the storage knows of certificate Index (its key handles, key type).
  const TElPKCS11StgCtx* GetCertificateContext(int32_t Index) const;
  int32_t GetKeyContextCount() const noexcept { return static_cast<int32_t>(FKeyContexts.size()); }

  // --- notifications and slot events ---
  virtual void DoNotification(TElPKCS11SessionInfo* Session, TElPKCS11NotificationFlag Flag, bool& Abort);
  // Returns true when the handler asks for the operation to be aborted; an unknown session handle
  // or a missing handler gives false.
  bool HandleNotification(uint64_t SessionHandle, uint64_t Event);
  void HandleSlotEvent(TElSlotEventMonitoringThread* Thread, uint64_t SlotID);
  void RestartSlotEventMonitoring(TSBPKCS11SlotEventMonitoringMode Mode);
  void StopSlotEventMonitoring();
  bool GetSlotEventMonitoringActive() const noexcept { return FMonitor != nullptr; }

  // --- properties ---
  const std::string& GetDLLName() const noexcept { return FDLLName; }
  void SetDLLName(const std::string& Value);
  TElCustomCryptoProvider* GetCryptoProvider() const noexcept { return FCryptoProvider; }
  // The storage keeps the bare pointer and does not free it, so the provider must outlive its use
  // here. Sessions already open hold clones of the earlier provider; a change reaches those opened
  // later.
  void SetCryptoProvider(TElCustomCryptoProvider* Value) noexcept { FCryptoProvider = Value; }
  TElCustomCryptoProvider* GetActiveCryptoProvider() const;
  TSBPKCS11ThreadingMode GetThreadingMode() const noexcept { return FThreadingMode; }
  void SetThreadingMode(TSBPKCS11ThreadingMode Value) noexcept { FThreadingMode = Value; }
  bool GetTrySingleThreadedMode() const noexcept { return FThreadingMode == ptmTrySingleThreaded; }
  // Switching this off gives ptmDefault even when the mode was ptmEnforceSingleThreaded, for which
  // the getter above also answers false.
  void SetTrySingleThreadedMode(bool Value) noexcept { FThreadingMode = Value ? ptmTrySingleThreaded : ptmDefault; }
  bool GetMonitorSlotEvents() const noexcept { return FSlotEventMonitoringMode != semNoMonitoring; }
  void SetMonitorSlotEvents(bool Value);
  TSBPKCS11SlotEventMonitoringMode GetSlotEventMonitoringMode() const noexcept { return FSlotEventMonitoringMode; }
  void SetSlotEventMonitoringMode(TSBPKCS11SlotEventMonitoringMode Value);
  int32_t GetSlotEventMonitoringDelay() const noexcept { return FSlotEventMonitoringDelay; }
  // Read when a monitor thread is created, so a running monitor is not given the new value until
  // monitoring is restarted.
  void SetSlotEventMonitoringDelay(int32_t Value) noexcept { FSlotEventMonitoringDelay = Value; }
  bool GetSynchronizeGUI() const noexcept { return FSynchronizeGUI; }
  void SetSynchronizeGUI(bool Value) noexcept { FSynchronizeGUI = Value; }
  TSBPKCS11StorageOptions GetPKCS11Options() const noexcept { return FPKCS11Options; }
  // Options copied into the module request, such as pcsoUseSystemProcAddresses, are read by Open
  // and need a reopening to change. Others are looked up at the moment of use:
  // pcsoNoLogoutOnClosure counts as it stands when CloseAllSessions runs.
  void SetPKCS11Options(TSBPKCS11StorageOptions Value) noexcept { FPKCS11Options = Value; }
  TSBPKCS11TokenAccessMode GetTokenAccessMode() const noexcept { return FTokenAccessMode; }
  // Handed to each session as it is opened; this setter does not touch sessions that are already
  // open.
  void SetTokenAccessMode(TSBPKCS11TokenAccessMode Value) noexcept { FTokenAccessMode = Value; }
  TSBPKCS11CertStorageImportOrder GetImportOrder() const noexcept { return FImportOrder; }
  void SetImportOrder(TSBPKCS11CertStorageImportOrder Value) noexcept { FImportOrder = Value; }
  TElPKCS11NSSParams* GetNSSParams() const noexcept { return FNSSParams.get(); }
  int32_t GetPlatformPointerSize() const noexcept { return FPlatformPointerSize; }
  // The four layout settings describe the C compiler the module was built with, and Open copies
  // them into its request. They matter when the module's structures differ from this platform's,
  // for example in the width of CK_ULONG.
  void SetPlatformPointerSize(int32_t Value) noexcept { FPlatformPointerSize = Value; }
  int32_t GetPlatformLongIntSize() const noexcept { return FPlatformLongIntSize; }
  void SetPlatformLongIntSize(int32_t Value) noexcept { FPlatformLongIntSize = Value; }
  int32_t GetPlatformAlignment() const noexcept { return FPlatformAlignment; }
  void SetPlatformAlignment(int32_t Value) noexcept { FPlatformAlignment = Value; }
  bool GetPlatformAnsiCPaddingMode() const noexcept { return FPlatformAnsiCPaddingMode; }
  void SetPlatformAnsiCPaddingMode(bool Value) noexcept { FPlatformAnsiCPaddingMode = Value; }
  const ByteArray& GetStorageID() const noexcept { return FStorageID; }
  // True for a session that CloseAllSessions is just logging out. Pass a real session: null equals
  // the idle value of FClosingSession.
  bool IsClosing(const TElPKCS11SessionInfo* Session) const noexcept { return Session == FClosingSession; }

  // May be left empty. A handler sets AbortOperation to true to have the library's operation
  // cancelled; it is false on entry.
  TElPKCSNotifyEvent OnNotification;
  // Slot is null when the reported slot ID is not in the module's slot list, so a handler must
  // check it.
  TElPKCSSlotEventEvent OnSlotEvent;

private:
  // A key object's subject and ID, read once per listing of its session.
  struct KeyEntry {
    uint64_t Handle;
    uint8_t Kind;  // 6 public, 7 private
    ByteArray Subject, ID;
    uint64_t KeyType;  // all ones when not read yet
  };
  // The defaults mean that nothing was found: 0 is the invalid handle in PKCS#11. The key type
  // cannot use 0 for this, since 0 is CKK_RSA, and takes all ones instead.
  struct KeyBinding {
    uint64_t PrivateHandle = 0, PublicHandle = 0;
    uint64_t PrivateKeyType = ~uint64_t(0);
  };

  // With the default set, 42, pcsoUniqueIDs (3) gives 42 >> 3 = 5, whose low bit is 1: on.
  // pcsoOnDemandMode (2) gives 42 >> 2 = 10, low bit 0: off.
  bool Option(TSBPKCS11StorageOption o) const noexcept { return (FPKCS11Options >> o) & 1u; }
  void CheckOpened() const;
  bool OwnsSession(const TElPKCS11SessionInfo* Session) const;
  int32_t SessionIndexOf(const TElPKCS11SessionInfo* Session) const;
  void LoadAllCertificates();
  TElCertificateRef ReloadCertificate(TElPKCS11StgCtx* Context);
  TElCustomCryptoProvider* SessionProvider(TElPKCS11SessionInfo* Session) const;

  int32_t AddCertificateContext(TElPKCS11SessionInfo* Session, TElPKCS11Object* Object);
  int32_t AddKeyContext(TElPKCS11SessionInfo* Session, TElPKCS11Object* Object);
  ByteArray GetObjectID(uint64_t SessionHandle, uint64_t ObjectHandle) const;
  const std::vector<KeyEntry>& KeyEntries(TElPKCS11SessionInfo* Session);
  KeyBinding FindKeys(TElPKCS11SessionInfo* Session, ByteSpan Subject, ByteSpan ID, ByteSpan PublicKeyInfo);
  uint32_t ReadKeyType(TElPKCS11SessionInfo* Session, uint64_t Handle) const;
  void BindKeys(TElPKCS11StgCtx* Context, TElPublicKeyMaterial* Key, const KeyBinding& Keys);
  static void BindHandles(TElPublicKeyMaterial* Key, uint64_t SessionHandle, uint64_t KeyHandle,
                          uint64_t PublicKeyHandle);
  TSBPKCS11CertStorageImportOrder ResolveImportOrder(TElPKCS11SessionInfo* Session) const;
  ByteArray MakeCertificateID(const TElX509Certificate* Certificate);
  int32_t CreateSessionObject(int32_t SessionIndex, uint8_t Kind, bool Token, bool Private, bool Modifiable,
                              const class TElPKCS11AttributeList* Template);
  void ImportKey(int32_t SessionIndex, const TElX509Certificate* Certificate, bool Private, ByteSpan Label,
                 ByteSpan ID, bool Exportable, bool PublicKeyFirst);

  // Set by Open and cleared by Close, with one reference held in between. Open sets it before
  // FOpened, because the monitor it starts needs the module.
  TElPKCS11Module* FModule = nullptr;
  bool FOpened = false;
  // Borrowed from FModule, in the order of opening. Public session indexes are positions in this
  // list.
  std::vector<TElPKCS11SessionInfo*> FSessions;
  std::vector<std::unique_ptr<TElPKCS11StgCtx>> FCertContexts;
  std::vector<std::unique_ptr<TElPKCS11StgCtx>> FKeyContexts;
  // Keyed by the address of the session. A later session may get the same address, so an entry
  // must not outlive its session.
  std::map<const TElPKCS11SessionInfo*, std::vector<KeyEntry>> FKeyEntries;
  // Guards the context lists and the lazy loading of certificates, which
  // happens under readers' read locks and so cannot take the write lock.
  std::recursive_mutex FContextsLock;
  // The session CloseAllSessions logs out: its lists are about to go.
  TElPKCS11SessionInfo* FClosingSession = nullptr;
  ByteArray FStorageID;
  // Sessions and slots are given its bare pointer, so it has to live until they are closed; the
  // destructor calls Close before the members are destroyed.
  std::unique_ptr<TElPKCS11ConsumerCertStorage> FConsumer;
  std::unique_ptr<TElSlotEventMonitoringThread> FMonitor;
  std::unique_ptr<TElPKCS11NSSParams> FNSSParams;

  std::string FDLLName;
  // Null selects the shared TElPKCS11CryptoProvider instance; see GetActiveCryptoProvider.
  TElCustomCryptoProvider* FCryptoProvider = nullptr;
  TSBPKCS11ThreadingMode FThreadingMode = ptmTrySingleThreaded;
  TSBPKCS11SlotEventMonitoringMode FSlotEventMonitoringMode = semNoMonitoring;
  int32_t FSlotEventMonitoringDelay = 1000;
  bool FSynchronizeGUI = true;
  // Bits 1, 3 and 5, that is 2 + 8 + 32 = 42.
  TSBPKCS11StorageOptions FPKCS11Options = (1u << pcsoCreatePublicKeyObjects) | (1u << pcsoUniqueIDs) |
                                           (1u << pcsoWeakenedKeySearchCriteria);
  TSBPKCS11TokenAccessMode FTokenAccessMode = tamCompatible;
  TSBPKCS11CertStorageImportOrder FImportOrder = csioAuto;
  // This platform's C layout: what a module built here uses.
  int32_t FPlatformPointerSize = kPKCS11DefaultPointerSize;
  int32_t FPlatformLongIntSize = kPKCS11DefaultLongIntSize;
  int32_t FPlatformAlignment = kPKCS11DefaultAlignment;
  bool FPlatformAnsiCPaddingMode = kPKCS11DefaultAnsiCPaddingMode;
};

}  // namespace ovik
