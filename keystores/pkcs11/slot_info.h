#pragma once
// A slot of a module and what it and its token say about themselves, and the
// parties attached to a slot.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "keystores/pkcs11/dyn_struct.h"
#include "rtl/bytes.h"
#include "rtl/object.h"

namespace ovik {

class TElPKCS11Module;
class TElPKCS11SessionInfo;
class TElPKCS11SlotInfo;

// A party attached to a slot (the token certificate storage).
class TElPKCS11Consumer : public TObject {
public:
  // The slot is being destroyed: the consumer must detach itself.
  virtual void SlotRemoved(TElPKCS11SlotInfo* slot) = 0;
  // A session notification from the module: 0 continue, 1 cancel.
  virtual uint64_t Notify(uint64_t sessionHandle, uint64_t event) = 0;
  virtual void LoginStateChanged(TElPKCS11SessionInfo* session) = 0;
  virtual void SessionReopened(TElPKCS11SessionInfo* session) = 0;
  virtual ByteArray GetID() = 0;
};

// Fixed-length blank-padded field to text: trailing blanks and zeros dropped.
std::string PaddedFieldToText(ByteSpan field);

class TElPKCS11SlotInfo : public TObject {
public:
  TElPKCS11SlotInfo(TElPKCS11Module* module, uint64_t slotID, bool refreshMechanisms);
  ~TElPKCS11SlotInfo() override;
  TElPKCS11SlotInfo(const TElPKCS11SlotInfo&) = delete;
  TElPKCS11SlotInfo& operator=(const TElPKCS11SlotInfo&) = delete;

  void AddConsumer(TElPKCS11Consumer* c);
  void RemoveConsumer(TElPKCS11Consumer* c);
  int32_t GetConsumerCount() const noexcept { return static_cast<int32_t>(FConsumers.size()); }
  TElPKCS11Consumer* GetConsumer(int32_t i) const { return FConsumers.at(static_cast<size_t>(i)); }

  // What the slot tells is read by one thread while another refreshes it
  // (a module shared by several users): values go out as copies, under the
  // slot's lock.
  void Refresh();
  void RefreshTokenPresence();
  void LoadMechanisms();

  uint64_t GetMechanism(int32_t index) const;
  int32_t GetMechanismCount() const;
  bool HasMechanism(uint64_t type) const;
  // Valid until the mechanism list is read again.
  const TPKCS11MechanismInfo& GetMechanismInfo(int32_t index) const;

  uint64_t GetSlotID() const noexcept { return FSlotID; }
  void SetSlotID(uint64_t id) noexcept { FSlotID = id; }
  TElPKCS11Module* GetModule() const noexcept { return FModule; }
  std::string GetVendorID() const;
  std::string GetDescription() const;
  bool GetTokenPresent() const noexcept { return FTokenPresent; }
  int32_t GetLoginCount() const noexcept { return FLoginCount; }
  void SetLoginCount(int32_t v) noexcept { FLoginCount = v; }
  std::string GetTokenLabel() const;
  std::string GetTokenVendorID() const;
  std::string GetTokenModel() const;
  std::string GetTokenSerial() const;
  uint64_t GetTokenFlags() const noexcept { return FTokenFlags; }
  bool GetRefreshMechanisms() const noexcept { return FRefreshMechanisms; }
  void SetRefreshMechanisms(bool v) noexcept { FRefreshMechanisms = v; }
  bool GetReadOnly() const noexcept { return FReadOnly; }
  void SetReadOnly(bool v) noexcept { FReadOnly = v; }

  bool GetLoggedIn() const noexcept { return FLoginCount > 0; }
  bool GetPinNeeded() const noexcept;
  bool GetLoginRequired() const noexcept;

  // Token flags read now (not cached): the PIN counters change with every try.
  uint64_t ReadTokenFlags();

private:
  std::string Text(const std::string& field) const;
  void SetMechanisms(std::vector<uint64_t> types, std::vector<std::unique_ptr<TPKCS11MechanismInfo>> infos);

  TElPKCS11Module* FModule;
  std::atomic<uint64_t> FSlotID;
  std::vector<TElPKCS11Consumer*> FConsumers;
  mutable std::mutex FLock;  // the texts and the mechanism list
  std::string FVendorID, FDescription;
  std::atomic<bool> FTokenPresent{false};
  std::atomic<int32_t> FLoginCount{0};
  std::string FTokenLabel, FTokenVendorID, FTokenModel, FTokenSerial;
  std::atomic<uint64_t> FTokenFlags{0};
  std::vector<uint64_t> FMechanisms;
  std::vector<std::unique_ptr<TPKCS11MechanismInfo>> FMechanismInfo;
  std::atomic<bool> FRefreshMechanisms;
  std::atomic<bool> FReadOnly{false};
};

}  // namespace ovik
