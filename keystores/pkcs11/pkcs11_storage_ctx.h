#pragma once
// The records the token certificate storage keeps for the certificate and key
// objects it found, and the storage's consumer: the party the module's slots
// and sessions call back when a slot goes away, a login state changes, an
// on-demand session is opened again or the library sends a notification.
#include <cstdint>
#include <memory>
#include <string>

#include "keystores/pkcs11/slot_info.h"
#include "rtl/bytes.h"

namespace ovik {

class TElKeyMaterial;
class TElPKCS11CertStorage;
class TElPKCS11SessionInfo;
class TElX509Certificate;

// No key type could be read (CKK_RSA is 0, so zero cannot mean "unknown").
constexpr uint32_t kPKCS11UnknownKeyType = 0x7FFF;

class TElPKCS11StgCtx {
public:
  TElPKCS11StgCtx();
  ~TElPKCS11StgCtx();
  TElPKCS11StgCtx(const TElPKCS11StgCtx&) = delete;
  TElPKCS11StgCtx& operator=(const TElPKCS11StgCtx&) = delete;

  // Builds the certificate's six-line storage name and keeps its SHA-1
  // fingerprint; nothing without a certificate.
  void UpdateStorageName();

  TElPKCS11SlotInfo* Slot = nullptr;
  TElPKCS11SessionInfo* Session = nullptr;
  uint64_t ObjectHandle = 0;
  uint64_t PrivateKeyHandle = 0;
  uint64_t PublicKeyHandle = 0;
  // CKA_KEY_TYPE of the private key; kPKCS11UnknownKeyType when none was read.
  uint32_t KeyType = kPKCS11UnknownKeyType;
  std::shared_ptr<TElX509Certificate> Certificate;
  std::unique_ptr<TElKeyMaterial> KeyMaterial;
  std::string Fingerprint;
  bool IsKey = false;
  std::string Label;
  ByteArray ID;
};

// The storage name of a token certificate: "PKCS#11", token serial, SHA-1
// fingerprint, slot ID, module ID and storage ID, each line ended by CR LF.
std::string PKCS11StorageName(const std::string& TokenSerial, ByteSpan Sha1, uint64_t SlotID,
                              ByteSpan ModuleID, ByteSpan StorageID);

class TElPKCS11ConsumerCertStorage : public TElPKCS11Consumer {
public:
  explicit TElPKCS11ConsumerCertStorage(TElPKCS11CertStorage* Storage) : FStorage(Storage) {}

  void SlotRemoved(TElPKCS11SlotInfo* slot) override;
  uint64_t Notify(uint64_t sessionHandle, uint64_t event) override;
  void LoginStateChanged(TElPKCS11SessionInfo* session) override;
  void SessionReopened(TElPKCS11SessionInfo* session) override;
  ByteArray GetID() override;

private:
  TElPKCS11CertStorage* FStorage;
};

}  // namespace ovik
