/*
 * Defines the abstract interfaces through which callers use a provider's keys, contexts, data
 * objects and containers without knowing the concrete classes. Each object keeps a plain pointer
 * to its provider, which it does not own. Keys, data objects and containers also carry a copy of
 * the provider's ID, so that ownership can be tested by value. Copying is disabled throughout, and
 * a duplicate is made through the virtual Clone methods instead.
 */
#pragma once
// The four kinds of objects a crypto provider hands out: keys, operation
// contexts, data objects and key containers, and the symmetric key blob.
#include <cstdint>
#include <functional>
#include <string>

#include "crypto/provider/provider_errors.h"
#include "names/rdn.h"
#include "rtl/bytes.h"

namespace ovik {

// Forward declarations are enough here, because these classes appear only as pointers and
// references until they are defined.
class TElCustomCryptoProvider;
class TElCustomCryptoKeyContainer;
class TElStream;

using TElParams = const TElRelativeDistinguishedName*;
// Lets a caller stop a long key generation: answers true to go on.
using TSBKeyGenerationCallback = std::function<bool()>;

// Base of symmetric and public-key keys alike. Apart from Equals and Matches, which throw by
// default, a concrete key must implement each of the virtual operations.
class TElCustomCryptoKey {
public:
  explicit TElCustomCryptoKey(TElCustomCryptoProvider* Provider);
  virtual ~TElCustomCryptoKey() = default;
  TElCustomCryptoKey(const TElCustomCryptoKey&) = delete;
  TElCustomCryptoKey& operator=(const TElCustomCryptoKey&) = delete;

  virtual bool GetIsPublic() = 0;
  // One-shot decryption in the built-in public-key base asks this first and refuses a key that
  // answers false; encryption asks GetIsPublic in the same way.
  virtual bool GetIsSecret() = 0;
  virtual bool GetIsExportable() = 0;
  virtual bool GetIsPersistent() = 0;
  virtual bool GetIsValid() = 0;
  // Also the figure that KeyTooLongForItsProvider holds against the provider's key size limit.
  virtual int32_t GetBits() = 0;
  virtual int32_t GetAlgorithm() = 0;
  virtual TElCustomCryptoKeyContainer* GetKeyStorage() = 0;
  virtual int32_t GetMode() = 0;
  virtual void SetMode(int32_t Value) = 0;
  virtual ByteArray GetIV() = 0;
  virtual void SetIV(ByteSpan Value) = 0;
  // Returned by value, so each call hands the caller its own SecureBytes to hold and drop.
  virtual SecureBytes GetValue() = 0;
  virtual void SetValue(ByteSpan Value) = 0;
  virtual std::string GetKeyID() = 0;
  virtual void Reset() = 0;
  // The default callback is an empty function, so test it before the call, as calling an empty one
  // throws. It is also a temporary that ends with the calling expression, so an implementation
  // that keeps it must copy it.
  virtual void Generate(int32_t Bits, TElParams Params = nullptr, const TSBKeyGenerationCallback& Callback = nullptr) = 0;
  virtual void ImportPublic(const void* Buffer, int32_t Size, TElParams Params = nullptr) = 0;
  virtual void ImportSecret(const void* Buffer, int32_t Size, TElParams Params = nullptr) = 0;
  virtual void ExportPublic(void* Buffer, int32_t& Size, TElParams Params = nullptr) = 0;
  virtual void ExportSecret(void* Buffer, int32_t& Size, TElParams Params = nullptr) = 0;
  virtual TElCustomCryptoKey* Clone(TElParams Params = nullptr) = 0;
  virtual TElCustomCryptoKey* ClonePublic(TElParams Params = nullptr) = 0;
  virtual void ClearPublic() = 0;
  virtual void ClearSecret() = 0;
  virtual ByteArray GetKeyProp(ByteSpan PropID, ByteSpan Default) = 0;
  virtual void SetKeyProp(ByteSpan PropID, ByteSpan Value) = 0;
  // Found tells a missing attribute from one whose value happens to be empty or equal to Default.
  virtual ByteArray GetKeyAttribute(const std::string& Name, bool& Found, ByteSpan Default) = 0;
  virtual void SetKeyAttribute(const std::string& Name, ByteSpan Value) = 0;
  virtual void ChangeAlgorithm(int32_t Algorithm) = 0;
  // Default arguments follow the static type of the pointer, not the override that runs, so
  // overrides should repeat the same defaults.
  virtual void PrepareForEncryption(bool MultiUse = false) = 0;
  virtual void PrepareForSigning(bool MultiUse = false) = 0;
  virtual void CancelPreparation() = 0;
  virtual bool GetAsyncOperationFinished() = 0;
  virtual bool Equals(TElCustomCryptoKey* Key, bool PublicOnly, TElParams Params = nullptr);
  virtual bool Matches(TElCustomCryptoKey* Key, TElParams Params = nullptr);
  virtual void Persistentiate() = 0;

  // An override of the two-argument form hides this one in the derived class, which then needs a
  // using declaration, as TElBuiltInCryptoKey has.
  ByteArray GetKeyProp(ByteSpan PropID) { return GetKeyProp(PropID, {}); }
  const ByteArray& GetProviderID() const noexcept { return FProviderID; }
  TElCustomCryptoProvider* GetCryptoProvider() const noexcept { return FProvider; }

private:
  // A copy, so the ID can be read without going through the provider pointer.
  ByteArray FProviderID;
  TElCustomCryptoProvider* FProvider;
};

// State of one running operation, made by a provider's init call and passed to its update and
// final calls. It carries no provider ID, unlike the other three kinds.
class TElCustomCryptoContext {
public:
  explicit TElCustomCryptoContext(TElCustomCryptoProvider* Provider) : FProvider(Provider) {}
  virtual ~TElCustomCryptoContext() = default;
  TElCustomCryptoContext(const TElCustomCryptoContext&) = delete;
  TElCustomCryptoContext& operator=(const TElCustomCryptoContext&) = delete;

  virtual int32_t GetAlgorithm() = 0;
  virtual int32_t GetAlgorithmClass() = 0;
  virtual int32_t GetKeySize() = 0;
  virtual void SetKeySize(int32_t Value) = 0;
  virtual int32_t GetBlockSize() = 0;
  virtual void SetBlockSize(int32_t Value) = 0;
  virtual int32_t GetDigestSize() = 0;
  virtual void SetDigestSize(int32_t Value) = 0;
  virtual int32_t GetMode() = 0;
  virtual void SetMode(int32_t Value) = 0;
  virtual int32_t GetPadding() = 0;
  virtual void SetPadding(int32_t Value) = 0;
  virtual ByteArray GetContextProp(ByteSpan PropID, ByteSpan Default) = 0;
  virtual void SetContextProp(ByteSpan PropID, ByteSpan Value) = 0;
  virtual TElCustomCryptoContext* Clone(TElParams Params = nullptr) = 0;
  // The provider's one-shot calls return this as OutSize when the caller passes no output buffer.
  // The input length is 64-bit but the answer must fit in int32_t.
  virtual int32_t EstimateOutputSize(int64_t InSize) = 0;

  ByteArray GetContextProp(ByteSpan PropID) { return GetContextProp(PropID, {}); }
  TElCustomCryptoProvider* GetCryptoProvider() const noexcept { return FProvider; }

private:
  TElCustomCryptoProvider* FProvider;
};

// Base of stored data that is not a key. Properties are addressed by a byte-string ID and
// attributes by a text name.
class TElCustomCryptoObject {
public:
  explicit TElCustomCryptoObject(TElCustomCryptoProvider* Provider);
  virtual ~TElCustomCryptoObject() = default;
  TElCustomCryptoObject(const TElCustomCryptoObject&) = delete;
  TElCustomCryptoObject& operator=(const TElCustomCryptoObject&) = delete;

  virtual bool GetIsValid() = 0;
  virtual bool GetIsPersistent() = 0;
  virtual std::string GetObjectID() = 0;
  virtual int64_t GetSize() = 0;
  virtual TElCustomCryptoObject* Clone(TElParams Params = nullptr) = 0;
  virtual void Reset(TElParams Params = nullptr) = 0;
  virtual void Clear() = 0;
  virtual void Persistentiate() = 0;
  // Forwards to the two-argument form with an empty default, so a derived class normally
  // implements only that one. Its override hides this name for calls made through the derived
  // type.
  virtual ByteArray GetObjectProp(ByteSpan PropID) { return GetObjectProp(PropID, {}); }
  virtual ByteArray GetObjectProp(ByteSpan PropID, ByteSpan Default) = 0;
  virtual void SetObjectProp(ByteSpan PropID, ByteSpan Value) = 0;
  virtual ByteArray GetObjectAttribute(const std::string& Name, bool& Found) {
    return GetObjectAttribute(Name, Found, {});
  }
  virtual ByteArray GetObjectAttribute(const std::string& Name, bool& Found, ByteSpan Default) = 0;
  virtual void SetObjectAttribute(const std::string& Name, ByteSpan Value) = 0;
  virtual void SaveToStream(TElStream& Stream) = 0;
  virtual ByteArray GetData() = 0;
  virtual void LoadFromStream(TElStream& Stream) = 0;
  virtual void SetData(const void* Buffer, int32_t Start, int32_t Count) = 0;

  // One of ot-x509, ot-data, ot-unk, or empty.
  ByteArray GetObjectType();
  const ByteArray& GetProviderID() const noexcept { return FProviderID; }
  TElCustomCryptoProvider* GetCryptoProvider() const noexcept { return FProvider; }
  TElCustomCryptoKeyContainer* GetKeyContainer() const noexcept { return FKeyContainer; }

protected:
  // Null unless a derived class sets it, which means the object belongs to no container.
  TElCustomCryptoKeyContainer* FKeyContainer = nullptr;

private:
  ByteArray FProviderID;
  TElCustomCryptoProvider* FProvider;
};

// Key containers are filled only by token and store providers; the
// operations below are those the system names.
class TElCustomCryptoKeyContainer {
public:
  explicit TElCustomCryptoKeyContainer(TElCustomCryptoProvider* Provider);
  virtual ~TElCustomCryptoKeyContainer() = default;
  TElCustomCryptoKeyContainer(const TElCustomCryptoKeyContainer&) = delete;
  TElCustomCryptoKeyContainer& operator=(const TElCustomCryptoKeyContainer&) = delete;

  virtual bool GetIsPersistent() = 0;
  virtual bool GetReadOnly() = 0;
  virtual int32_t GetAccessMode() = 0;
  virtual std::string GetName() = 0;
  virtual void Open(ByteSpan ID, int32_t AccessMode, int32_t Flags, TElParams Params) = 0;
  virtual void Close() = 0;
  virtual bool IsAccessModeSupported(int32_t Mode) = 0;
  virtual TElCustomCryptoKey* GetKey(int64_t Handle) = 0;
  // The pointer is taken by reference, which lets an implementation clear the caller's copy once
  // the key is given back. ReleaseObject has the same form.
  virtual void ReleaseKey(TElCustomCryptoKey*& Key) = 0;
  virtual int64_t AddKey(TElCustomCryptoKey* Key, TElParams Params) = 0;
  virtual TElCustomCryptoObject* GetObject(int64_t Handle) = 0;
  virtual void ReleaseObject(TElCustomCryptoObject*& Obj) = 0;
  virtual TElCustomCryptoKeyContainer* Clone() = 0;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;

  const ByteArray& GetProviderID() const noexcept { return FProviderID; }
  TElCustomCryptoProvider* GetCryptoProvider() const noexcept { return FProvider; }

private:
  TElCustomCryptoProvider* FProvider;
  ByteArray FProviderID;
};

// Symmetric key blob: algorithm (2), K (2), key, V (2), IV, SHA-256 of all
// before it; big-endian. OutSize 0 asks for the size.
void EncodeSymmetricKeyBlob(int32_t Algorithm, ByteSpan KeyBytes, ByteSpan IVBytes, void* OutBuffer,
                            int32_t& OutSize);
// Throws on a malformed blob. The key goes into a SecureBytes buffer, while the IV goes into an
// ordinary byte array.
void DecodeSymmetricKeyBlob(const void* Buffer, int32_t Size, int32_t& Algorithm, SecureBytes& KeyBytes,
                            ByteArray& IVBytes);

}  // namespace ovik
