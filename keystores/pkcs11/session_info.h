#pragma once
// A session on a token: login and PIN changes, on-demand use, and the list
// of the token objects the session sees.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "keystores/pkcs11/token_objects.h"
#include "rtl/bytes.h"
#include "rtl/object.h"
#include "rtl/threads.h"

namespace ovik {

class TElPKCS11Module;
class TElPKCS11SlotInfo;
class TElPKCS11Consumer;
class TElPKCS11AttributeList;
class TElCustomCryptoProvider;

enum TSBPKCS11TokenAccessMode : uint8_t { tamCompatible, tamFull };
enum TSBPKCS11TextEncodingMode : uint8_t { temStandard, temANSI, temSmart };

// The notification callback handed to C_OpenSession.
uint64_t PKCS11Notify(uint64_t hSession, uint64_t event, void* pApplication);

class TElPKCS11SessionInfo : public TObject {
public:
  TElPKCS11SessionInfo();
  // Wipes the stored PIN; frees the objects and the crypto provider.
  ~TElPKCS11SessionInfo() override;
  TElPKCS11SessionInfo(const TElPKCS11SessionInfo&) = delete;
  TElPKCS11SessionInfo& operator=(const TElPKCS11SessionInfo&) = delete;

  void Login(uint8_t userType, const std::string& pin);
  void Logout();
  void InitPIN(const std::string& pin);
  void SetPIN(const std::string& oldPin, const std::string& newPin);
  void BeginUse();
  void EndUse();
  bool GetWorkaround(int32_t index) const;

  TElCustomCryptoProvider* GetCryptoProvider() const noexcept { return FCryptoProvider.get(); }
  void SetCryptoProvider(std::unique_ptr<TElCustomCryptoProvider> p);
  TElPKCS11Consumer* GetConsumer() const noexcept { return FConsumer; }
  TElPKCS11SlotInfo* GetSlot() const noexcept { return FSlot; }
  TElPKCS11Module* GetModule() const noexcept { return FModule; }
  uint64_t GetHandle() const noexcept { return FHandle; }
  bool GetLoggedIn() const noexcept { return FLoggedIn; }
  bool GetOnDemand() const noexcept { return FOnDemand; }
  int32_t GetUseCount() const noexcept { return FUseCount; }
  bool HasStoredPIN() const noexcept { return !FStoredPIN.empty(); }
  TSBPKCS11TokenAccessMode GetTokenAccessMode() const noexcept { return FTokenAccessMode; }
  void SetTokenAccessMode(TSBPKCS11TokenAccessMode m) noexcept { FTokenAccessMode = m; }
  TSBPKCS11TextEncodingMode GetTextEncodingMode() const noexcept { return FTextEncodingMode; }
  void SetTextEncodingMode(TSBPKCS11TextEncodingMode m) noexcept { FTextEncodingMode = m; }
  bool GetDeepPrivateKeyLookup() const noexcept { return FDeepPrivateKeyLookup; }
  void SetDeepPrivateKeyLookup(bool v) noexcept { FDeepPrivateKeyLookup = v; }

  // --- object list ---
  TElPKCS11Object* GetObject(int32_t index) const;
  int32_t GetObjectCount() const noexcept { return static_cast<int32_t>(FObjects.size()); }
  void ClearObjects();
  void RefreshObjects();
  // Lists the objects again, keeping those already listed whose handles the
  // token still names, so that a login reads only what it newly shows.
  void RelistObjects();
  void EnumerateObjects(std::vector<std::unique_ptr<TElPKCS11Object>>& list);
  int32_t AddObjectForHandle(uint64_t handle, std::vector<std::unique_ptr<TElPKCS11Object>>& list);
  int32_t AddObjectByHandle(uint64_t handle);
  TElPKCS11Object* FindObjectByHandle(uint64_t handle) const;
  // The listed object, or a new unlisted one the caller owns (second result).
  TElPKCS11Object* FindOrCreateObjectByHandle(uint64_t handle,
                                              std::unique_ptr<TElPKCS11Object>& created);
  std::unique_ptr<TElPKCS11Object> CreateTokenObject(uint8_t kind, bool token, bool isPrivate,
                                                     bool modifiable,
                                                     const TElPKCS11AttributeList* attributes);
  int32_t AddNewObject(uint8_t kind, bool token, bool isPrivate, bool modifiable,
                       const TElPKCS11AttributeList* attributes);
  void DestroyObject(int32_t index);
  void DestroyObject(TElPKCS11Object* object);
  void DestroyObjectByHandle(uint64_t handle);
  int32_t CopyObject(int32_t index, bool token, bool isPrivate, bool modifiable,
                     TElPKCS11AttributeList* attributes);
  TElPKCS11Object* FindObject(uint8_t kind, ByteSpan subject, ByteSpan id, bool requireSubject,
                              bool requireID) const;
  TElPKCS11Object* FindObjectWeak(uint8_t kind, ByteSpan subject, ByteSpan id, bool weakened) const;
  // A result found only on the token is not listed: the caller owns it
  // (returned in owned) and gives it back with ReleaseObject.
  TElPKCS11Object* LookupObject(uint8_t kind, ByteSpan subject, ByteSpan id,
                                std::unique_ptr<TElPKCS11Object>& owned, bool requireSubject = true,
                                bool requireID = true);
  void RebindObjects();

private:
  friend class TElPKCS11Module;

  void ApplyWorkarounds();
  uint64_t CallOpenSession(uint64_t& handle);
  void CloseLibrarySession();
  uint64_t ReadClass(uint64_t handle);
  std::vector<uint64_t> CollectHandles(const TElPKCS11AttributeList* tmpl, bool* sawPrivateKey);
  std::unique_ptr<TElPKCS11Object> MakeObject(uint64_t handle, uint64_t cls);
  static TElPKCS11Object* FindIn(const std::vector<std::unique_ptr<TElPKCS11Object>>& list,
                                 uint8_t kind, ByteSpan subject, ByteSpan id, bool requireSubject,
                                 bool requireID);

  TElPKCS11Consumer* FConsumer = nullptr;
  TElPKCS11SlotInfo* FSlot = nullptr;
  TElPKCS11Module* FModule = nullptr;
  uint64_t FHandle = 0;
  // One operation at a time on the session (see TElPKCS11Module::CallLockFor).
  std::shared_ptr<std::recursive_mutex> FCallLock = std::make_shared<std::recursive_mutex>();
  std::unique_ptr<TElCustomCryptoProvider> FCryptoProvider;
  std::vector<std::unique_ptr<TElPKCS11Object>> FObjects;
  TElSharedResource FObjectsLock;
  TSBPKCS11TokenAccessMode FTokenAccessMode = tamCompatible;
  std::array<bool, 6> FWorkarounds{};
  bool FOnDemand = false;
  int32_t FUseCount = 0;
  bool FLoggedIn = false;
  SecureBytes FStoredPIN;  // on-demand only: logs in again after re-opening
  uint8_t FUserType = 1;
  uint64_t FOpenFlags = 0;
  bool FNotifications = true;
  TSBPKCS11TextEncodingMode FTextEncodingMode = temStandard;
  bool FDeepPrivateKeyLookup = false;
};

}  // namespace ovik
