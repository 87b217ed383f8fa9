// Opening and closing the token certificate storage, its sessions, slot
// event monitoring and library notifications.
#include "keystores/pkcs11/pkcs11_cert_storage.h"

#include "crypto/provider/crypto_provider.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "crypto/random/random.h"
#include "keystores/pkcs11/pkcs11_crypto_provider.h"
#include "keystores/pkcs11/slot_event_thread.h"
#include "keystores/pkcs11/slot_info.h"

namespace ovik {

namespace {
// Carried by the closed-storage error and also by the index errors of CloseSession and
// RefreshSession, which differ from it in their message.
constexpr int32_t kNotOpened = 88104;
}

// The 16 random bytes give every storage object its own ID, even when two of them work on the same
// token.
TElPKCS11CertStorage::TElPKCS11CertStorage()
    : FStorageID(RandomGenerate(16)),
      FConsumer(std::make_unique<TElPKCS11ConsumerCertStorage>(this)),
      FNSSParams(std::make_unique<TElPKCS11NSSParams>()) {}

TElPKCS11CertStorage::~TElPKCS11CertStorage() {
  // The monitor's callback captures this object, so the thread has to be gone before anything else
  // is taken apart.
  StopSlotEventMonitoring();
  try {
    // An exception leaving a destructor would end the process, so it is handled here.
    Close();
  } catch (...) {
    DefaultExceptionHandler();
  }
}

void TElPKCS11CertStorage::CheckOpened() const {
  if (!FOpened) throw EElCertStorageError(kNotOpened, "PKCS#11 storage is not opened");
}

TElCustomCryptoProvider* TElPKCS11CertStorage::GetActiveCryptoProvider() const {
  return FCryptoProvider ? FCryptoProvider : TElPKCS11CryptoProvider::Instance();
}

void TElPKCS11CertStorage::SetDLLName(const std::string& Value) {
  // A new name closes an open storage, since its sessions belong to the old library. It is not
  // opened again; the caller does that.
  if (Value != FDLLName && FOpened) Close();
  FDLLName = Value;
}

void TElPKCS11CertStorage::Open() {
  if (FOpened) return;
  if (FDLLName.empty()) throw EElCertStorageError(0, "No PKCS#11 provider DLL has been specified");
  RandomSeed(nullptr, 0);
  TElPKCS11ModuleRequest r;
  r.Path = FDLLName;
  // The system option wins when both are set: 3 with it, 1 with the relaxed option alone,
  // otherwise 0.
  r.ProcAddressMode = Option(pcsoUseSystemProcAddresses) ? 3 : Option(pcsoRelaxedCryptokiAPI) ? 1 : 0;
  r.ThreadingMode = FThreadingMode;
  r.RefreshMechanisms = Option(pcsoAutoRefreshSlotInfo);
  r.KeepSlotSettings = false;
  r.OnDemandMode = Option(pcsoOnDemandMode);
  r.NSSParams = FNSSParams.get();
  r.NoImplicitSlotInfoUpdates = Option(pcsoNoImplicitSlotInfoUpdates);
  r.PointerSize = FPlatformPointerSize;
  r.LongIntSize = FPlatformLongIntSize;
  r.Alignment = FPlatformAlignment;
  r.AnsiCPaddingMode = FPlatformAnsiCPaddingMode;
  r.AutoDetectStructAlignment = Option(pcsoAutoDetectStructAlignment);
  FModule = PKCS11ModuleList().AcquireModule(r);
  // From here on a module reference is held. FOpened is still false, so Close would do nothing,
  // and a failure has to return the reference here.
  try {
    GetActiveCryptoProvider()->SetProviderProp(SB_PROVPROP_DLL_PATH(), BytesOf(FDLLName));
    RestartSlotEventMonitoring(FSlotEventMonitoringMode);
  } catch (...) {
    PKCS11ModuleList().ReleaseModule(FModule);
    FModule = nullptr;
    throw;
  }
  FOpened = true;
}

void TElPKCS11CertStorage::Close() {
  if (!FOpened) return;
  // The thread was given FModule and must end before the module is released.
  StopSlotEventMonitoring();
  if (!FSessions.empty()) {
    try {
      // Must run while FOpened is still true, because CloseSession checks it. A failure is handled
      // on the spot so that the module reference below is still returned.
      CloseAllSessions(nullptr);
    } catch (...) {
      DefaultExceptionHandler();
    }
  }
  RemoveSessionContexts(nullptr);
  PKCS11ModuleList().ReleaseModule(FModule);
  FModule = nullptr;
  FOpened = false;
}

TElPKCS11SessionInfo* TElPKCS11CertStorage::OpenSession(int32_t SlotIndex, bool ReadOnly) {
  CheckOpened();
  // Counts the sessions of the shared module, so one opened by another user of the same library
  // also blocks this one.
  if (Option(pcsoOnDemandMode) && FModule->GetSessionCount() > 0)
    throw EElCertStorageError(0, "Only one session allowed");
  TElPKCS11SessionInfo* s =
      FModule->OpenSession(SlotIndex, ReadOnly, FConsumer.get(), !Option(pcsoNoSessionLevelNotifications));
  s->SetTokenAccessMode(FTokenAccessMode);
  s->SetDeepPrivateKeyLookup(Option(pcsoDeepPrivateKeyLookup));
  FSessions.push_back(s);
  s->GetSlot()->AddConsumer(FConsumer.get());
  // Each session gets its own clone because the session handle is stored as a provider property;
  // on a shared provider the last session opened would overwrite the others.
  std::unique_ptr<TElCustomCryptoProvider> p = GetActiveCryptoProvider()->Clone();
  p->SetProviderProp(SB_PROVPROP_SESSION_HANDLE(), GetBufferFromInt64(static_cast<int64_t>(s->GetHandle())));
  s->SetCryptoProvider(std::move(p));
  if (!Option(pcsoNoUnauthenticatedObjList)) {
    try {
      // The session was appended above, so it is the last index.
      RefreshSession(GetSessionCount() - 1);
    } catch (...) {
      // An unreadable token still gives an open, empty session.
      DefaultExceptionHandler();
    }
  }
  return s;
}

void TElPKCS11CertStorage::CloseSession(int32_t Index) {
  CheckOpened();
  if (Index < 0 || Index >= GetSessionCount()) throw EElCertStorageError(kNotOpened, "Index out of bounds");
  TWriteLock lock(FLock);
  TElPKCS11SessionInfo* s = FSessions[static_cast<size_t>(Index)];
  // Everything that refers to the session goes first; the module closes it last, as the pointer is
  // not to be used after that.
  s->GetSlot()->RemoveConsumer(FConsumer.get());
  RemoveSessionContexts(s);
  FSessions.erase(FSessions.begin() + Index);
  FModule->CloseSession(s);
}

// Closing a session moves the next one to position i, so i advances just past sessions that stay.
// With A and C on the wanted slot and B on another, A is closed at 0, B is passed at 0 and C is
// closed at 1. CloseSession takes the write lock again on this thread, so the lock must admit its
// holder twice.
void TElPKCS11CertStorage::CloseAllSessions(TElPKCS11SlotInfo* Slot) {
  TWriteLock lock(FLock);
  size_t i = 0;
  while (i < FSessions.size()) {
    TElPKCS11SessionInfo* s = FSessions[i];
    if (Slot && s->GetSlot() != Slot) {
      ++i;
      continue;
    }
    if (!Option(pcsoNoLogoutOnClosure)) {
      // Makes IsClosing true during the logout, and is reset on both paths. A failed logout does
      // not keep the session from being closed.
      FClosingSession = s;
      try {
        if (s->GetLoggedIn()) s->Logout();
      } catch (...) {
        FClosingSession = nullptr;
        DefaultExceptionHandler();
      }
      FClosingSession = nullptr;
    }
    try {
      CloseSession(static_cast<int32_t>(i));
    } catch (...) {
      DefaultExceptionHandler();
    }
    // The list has shrunk; a session that could not even be dropped from it is passed by.
    if (i < FSessions.size() && FSessions[i] == s) ++i;
  }
}

void TElPKCS11CertStorage::RefreshSession(int32_t Index) {
  CheckOpened();
  if (Index < 0 || Index >= GetSessionCount()) throw EElCertStorageError(kNotOpened, "Index out of bounds");
  TElPKCS11SessionInfo* s = FSessions[static_cast<size_t>(Index)];
  s->ClearObjects();
  // Paired with EndUse on the normal and the failing path. Loading the certificates in on-demand
  // mode falls inside the pair as well.
  s->BeginUse();
  try {
    s->RefreshObjects();
    RebuildSessionLists(s);
    if (Option(pcsoOnDemandMode)) LoadAllCertificates();
  } catch (...) {
    s->EndUse();
    throw;
  }
  s->EndUse();
}

void TElPKCS11CertStorage::LoadAllCertificates() {
  // The result is dropped on purpose: the call is made to have the certificate loaded now instead
  // of at first use.
  for (int32_t i = 0; i < GetCount(); ++i) GetCertificate(i);
}

bool TElPKCS11CertStorage::OwnsSession(const TElPKCS11SessionInfo* Session) const {
  return SessionIndexOf(Session) >= 0;
}

int32_t TElPKCS11CertStorage::SessionIndexOf(const TElPKCS11SessionInfo* Session) const {
  for (size_t i = 0; i < FSessions.size(); ++i)
    if (FSessions[i] == Session) return static_cast<int32_t>(i);
  return -1;
}

// ---- slot events and notifications ----------------------------------------------

void TElPKCS11CertStorage::SetMonitorSlotEvents(bool Value) {
  // Compares on and off only, so switching on a storage that is already in semSynchronous leaves
  // that mode alone.
  if (Value == GetMonitorSlotEvents()) return;
  SetSlotEventMonitoringMode(Value ? semStandard : semNoMonitoring);
}

void TElPKCS11CertStorage::SetSlotEventMonitoringMode(TSBPKCS11SlotEventMonitoringMode Value) {
  if (Value == FSlotEventMonitoringMode) return;
  // Done before the mode is stored, so a mode whose monitor failed to start is not recorded. On a
  // closed storage the mode is just kept for Open.
  if (FOpened) RestartSlotEventMonitoring(Value);
  FSlotEventMonitoringMode = Value;
}

void TElPKCS11CertStorage::RestartSlotEventMonitoring(TSBPKCS11SlotEventMonitoringMode Mode) {
  StopSlotEventMonitoring();
  if (Mode == semNoMonitoring) return;
  auto t = std::make_unique<TElSlotEventMonitoringThread>(FModule, FSynchronizeGUI, Mode == semSynchronous,
                                                          FSlotEventMonitoringDelay);
  // Set before Start, so that the thread cannot report an event while the handler is still
  // missing.
  t->OnSlotEvent = [this](TElSlotEventMonitoringThread* sender, uint64_t slotID) {
    HandleSlotEvent(sender, slotID);
  };
  t->Start();
  // Stored after Start has succeeded; if Start throws, FMonitor stays empty and monitoring reads
  // as inactive.
  FMonitor = std::move(t);
}

void TElPKCS11CertStorage::StopSlotEventMonitoring() {
  if (!FMonitor) return;
  FMonitor->Terminate();
  FMonitor->WaitFor();  // on the main thread it serves synchronised deliveries meanwhile
  FMonitor.reset();
}

void TElPKCS11CertStorage::HandleSlotEvent(TElSlotEventMonitoringThread*, uint64_t SlotID) {
  TElPKCS11SlotInfo* slot = nullptr;
  if (FModule)
    for (int32_t i = 0; i < FModule->GetSlotCount() && !slot; ++i)
      if (FModule->GetSlot(i)->GetSlotID() == SlotID) slot = FModule->GetSlot(i);
  // An ID that matches no known slot is still reported, with a null slot.
  if (OnSlotEvent) OnSlotEvent(this, slot);
}

void TElPKCS11CertStorage::DoNotification(TElPKCS11SessionInfo* Session, TElPKCS11NotificationFlag Flag,
                                          bool& Abort) {
  if (OnNotification) OnNotification(this, Session, Flag, Abort);
}

// The library knows the session by its handle alone, so the handle is looked up among this
// storage's own sessions.
bool TElPKCS11CertStorage::HandleNotification(uint64_t SessionHandle, uint64_t Event) {
  TElPKCS11SessionInfo* session = nullptr;
  for (TElPKCS11SessionInfo* s : FSessions)
    if (s->GetHandle() == SessionHandle) {
      session = s;
      break;
    }
  if (!session) return false;
  bool abort = false;
  DoNotification(session, Event == 0 ? nfSurrender : nfNone, abort);
  return abort;
}

}  // namespace ovik
