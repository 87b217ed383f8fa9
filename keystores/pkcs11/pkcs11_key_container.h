#pragma once
// The token as the one, nameless key container of its crypto provider: keys
// and other objects reached by handle text, listed with filters, written,
// generated and deleted.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "crypto/provider/crypto_key.h"
#include "rtl/bytes.h"

namespace ovik {

class TElPKCS11CryptoProvider;
class TElPKCS11CryptoKey;
class TElPKCS11CryptoObject;
class TElPKCS11Object;
class TElPKCS11SessionInfo;
class TElStream;

class TElPKCS11CryptoKeyContainer : public TElCustomCryptoKeyContainer {
public:
  explicit TElPKCS11CryptoKeyContainer(TElPKCS11CryptoProvider* Provider);

  bool GetIsPersistent() override { return true; }
  bool GetReadOnly() override { return FReadOnly; }
  int32_t GetAccessMode() override { return 0; }
  std::string GetName() override { return {}; }
  // 2: a token; the built-in container answers 1.
  int32_t GetStorageKind() const noexcept { return 2; }
  void CreateContainer();
  void Open(ByteSpan ID, int32_t AccessMode, int32_t Flags, TElParams Params) override;
  void Close() override;
  void DeleteContainer();
  bool IsAccessModeSupported(int32_t Mode) override { return Mode == 0 || Mode == 2; }
  TElCustomCryptoKey* GetKey(int64_t Handle) override;
  void ReleaseKey(TElCustomCryptoKey*& Key) override;
  int64_t AddKey(TElCustomCryptoKey* Key, TElParams Params) override;
  TElCustomCryptoObject* GetObject(int64_t Handle) override;
  void ReleaseObject(TElCustomCryptoObject*& Obj) override;
  TElCustomCryptoKeyContainer* Clone() override;
  void Lock() override;
  void Unlock() override;

  // Handles travel as 16 hex digits of their 8-byte form.
  TElCustomCryptoKey* AcquireKey(const std::string& HandleText);
  std::string ImportKey(TElCustomCryptoKey* Key, TElParams Params);
  void ImportKeyPair(TElCustomCryptoKey* PublicKey, TElCustomCryptoKey* PrivateKey, std::string& PublicHandle,
                     std::string& PrivateHandle, TElParams Params);
  void DeleteKeyByHandle(const std::string& HandleText);
  void DeleteKey(TElCustomCryptoKey*& Key);
  std::string GenerateKey(int32_t Algorithm, int32_t Bits, TElParams Params);
  void GenerateKeyPair(int32_t Algorithm, int32_t Bits, std::string& PublicHandle, std::string& PrivateHandle,
                       TElParams Params);
  int32_t ListKeys(std::vector<std::string>* List, const std::string& RelatedHandle, TElParams Params);
  int32_t ListKeysRange(std::vector<std::string>* List, const std::string& RelatedHandle, int32_t StartIndex,
                        int32_t Count, TElParams Params);
  void DeleteAllKeys();
  TElCustomCryptoObject* AcquireObject(const std::string& HandleText);
  std::string AddObject(TElCustomCryptoObject* Object, TElParams Params);
  std::string CreateEmptyObject(ByteSpan Type, TElParams Params);
  std::string AddObjectFromBuffer(ByteSpan Type, const void* Data, int32_t Start, int32_t Count, TElParams Params);
  std::string AddObjectFromStream(ByteSpan Type, TElStream& Stream, int64_t Count, TElParams Params);
  void DeleteObjectByHandle(const std::string& HandleText);
  void DeleteObject(TElCustomCryptoObject*& Object);
  int32_t ListObjects(std::vector<std::string>* List, ByteSpan Type, const std::string& RelatedHandle,
                      TElParams Params);
  int32_t ListObjectsRange(std::vector<std::string>* List, ByteSpan Type, const std::string& RelatedHandle,
                           int32_t StartIndex, int32_t Count, TElParams Params);
  void DeleteAllObjects();
  void Refresh() {}
  void Flush() {}
  void MakePersistent(TElParams) {}
  ByteArray GetContainerProp(ByteSpan, ByteSpan Default) { return ByteArray(Default.begin(), Default.end()); }
  void SetContainerProp(ByteSpan, ByteSpan) {}
  ByteArray GetContainerAttribute(const std::string&, bool& Found, ByteSpan Default) {
    Found = false;
    return ByteArray(Default.begin(), Default.end());
  }
  void SetContainerAttribute(const std::string&, ByteSpan) {}

private:
  TElPKCS11CryptoProvider* Provider() const;
  void CheckOpened() const;
  TElPKCS11SessionInfo* WritableSession();
  ByteArray NewID(TElParams Params);
  std::string CreateTokenObject(uint8_t Kind, bool Private, class TElPKCS11AttributeList& Template);
  template <class Filter>
  int32_t List(std::vector<std::string>* List, const std::string& RelatedHandle, int32_t StartIndex, int32_t Count,
               Filter Accept);

  bool FOpened = false;
  bool FReadOnly = false;
  std::recursive_mutex FLock;
  std::vector<TElCustomCryptoKey*> FAcquiredKeys;
  std::vector<TElCustomCryptoObject*> FAcquiredObjects;
};

}  // namespace ovik
