#pragma once
// A data or certificate object on a token seen through the provider
// framework: it holds the object's handle and reads and writes the token
// for every access.
#include <cstdint>
#include <string>

#include "crypto/provider/crypto_key.h"
#include "rtl/bytes.h"

namespace ovik {

class TElPKCS11CryptoProvider;
class TElPKCS11Module;
class TElPKCS11SessionInfo;

class TElPKCS11CryptoObject : public TElCustomCryptoObject {
public:
  explicit TElPKCS11CryptoObject(TElPKCS11CryptoProvider* Provider);

  bool GetIsValid() override { return true; }
  bool GetIsPersistent() override { return true; }
  // The handle as 16 upper-case hex digits; empty without one.
  std::string GetObjectID() override;
  // The size on the token; -1 when the token cannot tell it.
  int64_t GetSize() override;
  TElCustomCryptoObject* Clone(TElParams Params = nullptr) override;
  // Unbinds from the token object; the token object stays.
  void Reset(TElParams Params = nullptr) override;
  void Clear() override { Reset(); }
  // Copies a session object to a token object and binds to the copy.
  void Persistentiate() override;
  using TElCustomCryptoObject::GetObjectProp;
  ByteArray GetObjectProp(ByteSpan PropID, ByteSpan Default) override;
  void SetObjectProp(ByteSpan PropID, ByteSpan Value) override;
  using TElCustomCryptoObject::GetObjectAttribute;
  ByteArray GetObjectAttribute(const std::string&, bool& Found, ByteSpan Default) override {
    Found = false;
    return ByteArray(Default.begin(), Default.end());
  }
  void SetObjectAttribute(const std::string&, ByteSpan) override {}
  void SaveToStream(TElStream& Stream) override;
  // CKA_VALUE of a data or certificate object; empty for other types.
  ByteArray GetData() override;
  void LoadFromStream(TElStream& Stream) override;
  // Writes CKA_VALUE of a data object (88124 for any other type).
  void SetData(const void* Buffer, int32_t Start, int32_t Count) override;

  TElPKCS11Module* GetModule();
  TElPKCS11SessionInfo* GetSession();
  void SetContainer(TElCustomCryptoKeyContainer* Container) noexcept { FKeyContainer = Container; }
  // Destroys the token object when this object owns it; clears the handle.
  void ReleaseTokenObject();

  uint64_t GetObjectHandle() const noexcept { return FObjectHandle; }
  uint64_t GetSessionHandle() const noexcept { return FSessionHandle; }
  // 0 data, 1 certificate, -1 not set.
  int32_t GetType() const noexcept { return FType; }
  void SetType(int32_t Type) noexcept { FType = Type; }
  void SetSessionHandle(uint64_t Handle) noexcept { FSessionHandle = Handle; }

private:
  TElPKCS11CryptoProvider* Provider() const;

  uint64_t FSessionHandle = 0;
  uint64_t FObjectHandle = 0;
  int32_t FType = -1;
  ByteArray FID;
  bool FOwnsObject = false;
};

}  // namespace ovik
