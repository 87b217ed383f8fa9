#pragma once
// Key-material and crypto-operation bases, and a thread-safe store of key
// materials.
#include <cstdint>
#include <memory>
#include <vector>

#include "crypto/provider/crypto_key.h"
#include "rtl/bytes.h"
#include "rtl/free_notification.h"
#include "rtl/threads.h"

namespace ovik {

class TElCustomCryptoProvider;
class TElStream;

// Common type of the operation classes.
class TElCustomCrypto {
public:
  virtual ~TElCustomCrypto() = default;
};

class TElKeyMaterial {
public:
  TElKeyMaterial() = default;
  // Takes over Key; Provider nil means the key's own provider.
  TElKeyMaterial(TElCustomCryptoKey* Key, TElCustomCryptoProvider* Provider);
  virtual ~TElKeyMaterial() = default;
  TElKeyMaterial(const TElKeyMaterial&) = delete;
  TElKeyMaterial& operator=(const TElKeyMaterial&) = delete;

  virtual bool GetValid() { return false; }
  virtual int32_t GetBits() { return 0; }
  virtual bool GetExportable() { return false; }
  virtual int32_t GetAlgorithm();
  virtual void Generate(int32_t) {}
  virtual void SaveToStream(TElStream&) {}
  virtual void LoadFromStream(TElStream&, int64_t = 0) {}
  virtual void Assign(TElKeyMaterial* Source);
  virtual bool Equals(TElKeyMaterial* Source, bool PublicOnly);
  virtual std::unique_ptr<TElKeyMaterial> Clone();
  virtual void AssignCryptoKey(TElCustomCryptoKey* Key);
  virtual void MakePersistent();
  virtual void ReleaseKey();
  virtual void DetachKey() { FKey = nullptr; }

  ByteArray GetKeyID();
  void SetKeyID(ByteSpan Value);
  TElCustomCryptoKey* GetCryptoKey() const noexcept { return FKey; }
  TElCustomCryptoProvider* GetProvider() const noexcept { return FProvider; }

protected:
  TElCustomCryptoKey* FKey = nullptr;
  TElCustomCryptoProvider* FProvider = nullptr;
};

// Every stored entry is a clone owned by the store. Readers receive shared
// ownership, so a removal by another thread never frees an entry in use.
class TElKeyMaterialStorage : public TElFreeNotifier {
public:
  TElKeyMaterialStorage() = default;
  ~TElKeyMaterialStorage() override;
  TElKeyMaterialStorage(const TElKeyMaterialStorage&) = delete;
  TElKeyMaterialStorage& operator=(const TElKeyMaterialStorage&) = delete;

  void Add(TElKeyMaterial* KeyMaterial);
  void Remove(int32_t Index);
  void Clear();
  void ImportFrom(TElKeyMaterialStorage* Other);
  std::shared_ptr<TElKeyMaterial> GetKeyMaterial(int32_t Index);
  int32_t GetCount();

private:
  TElSharedResource FLock;
  std::vector<std::shared_ptr<TElKeyMaterial>> FItems;
};

}  // namespace ovik
