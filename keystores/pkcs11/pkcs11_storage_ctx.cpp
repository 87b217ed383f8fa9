#include "keystores/pkcs11/pkcs11_storage_ctx.h"

#include "crypto/front/key_material.h"
#include "keystores/pkcs11/module.h"
#include "keystores/pkcs11/pkcs11_cert_storage.h"
#include "keystores/pkcs11/session_info.h"
#include "pki/x509/certificate.h"

namespace ovik {

TElPKCS11StgCtx::TElPKCS11StgCtx() = default;
TElPKCS11StgCtx::~TElPKCS11StgCtx() = default;

std::string PKCS11StorageName(const std::string& TokenSerial, ByteSpan Sha1, uint64_t SlotID,
                              ByteSpan ModuleID, ByteSpan StorageID) {
  std::string r = "PKCS#11\r\n";
  r += TokenSerial + "\r\n";
  r += BinaryToHex(Sha1) + "\r\n";
  r += std::to_string(SlotID) + "\r\n";
  r += BinaryToHex(ModuleID) + "\r\n";
  r += BinaryToHex(StorageID) + "\r\n";
  return r;
}

void TElPKCS11StgCtx::UpdateStorageName() {
  if (!Certificate) return;
  ByteArray sha1 = Certificate->GetHashSHA1();
  Fingerprint = BinaryToHex(sha1);
  ByteArray storageID;
  if (Session && Session->GetConsumer()) storageID = Session->GetConsumer()->GetID();
  Certificate->SetStorageName(PKCS11StorageName(Slot ? Slot->GetTokenSerial() : std::string(), sha1,
                                                Slot ? Slot->GetSlotID() : 0,
                                                Slot ? ByteSpan(Slot->GetModule()->GetModuleID()) : ByteSpan(),
                                                storageID));
}

void TElPKCS11ConsumerCertStorage::SlotRemoved(TElPKCS11SlotInfo* slot) { FStorage->CloseAllSessions(slot); }

uint64_t TElPKCS11ConsumerCertStorage::Notify(uint64_t sessionHandle, uint64_t event) {
  return FStorage->HandleNotification(sessionHandle, event) ? 1 : 0;
}

void TElPKCS11ConsumerCertStorage::LoginStateChanged(TElPKCS11SessionInfo* session) {
  // The slot calls every consumer attached to it; sessions of other parties
  // are theirs to list.
  if (session->GetConsumer() != this) return;
  // A session logged out on its way to closing is not listed again.
  if (FStorage->IsClosing(session)) return;
  // Objects seen before keep what was read of them; only what the login
  // shows (or the logout hides) is listed or dropped.
  session->RelistObjects();
  FStorage->RebuildSessionLists(session, true);
  if ((FStorage->GetPKCS11Options() >> pcsoOnDemandMode) & 1u)
    for (int32_t i = 0; i < FStorage->GetCount(); ++i) FStorage->GetCertificate(i);
}

void TElPKCS11ConsumerCertStorage::SessionReopened(TElPKCS11SessionInfo* session) {
  if (session->GetConsumer() != this) return;
  session->RebindObjects();
  FStorage->RebindSessionHandles(session);
  if ((FStorage->GetPKCS11Options() >> pcsoOnDemandMode) & 1u)
    for (int32_t i = 0; i < FStorage->GetCount(); ++i) FStorage->GetCertificate(i);
}

ByteArray TElPKCS11ConsumerCertStorage::GetID() { return FStorage->GetStorageID(); }

}  // namespace ovik
