/*
 * Ties a provider's key to a key-material object and keeps a lockable list of such objects. The
 * base class leaves copying and comparing to its subclasses by throwing, so a stored object needs
 * a working Clone. The list's methods each take the lock for a short time, and the longer ones are
 * built from those, so other threads may change the list between their steps.
 */
#include "crypto/front/key_material.h"

#include "crypto/provider/crypto_provider.h"
#include "crypto/provider/provider_props.h"

namespace ovik {

namespace {
[[noreturn]] void NotImplemented() { throw ERozozuRazivuzeError(0, "Not implemented"); }
}  // namespace

TElKeyMaterial::TElKeyMaterial(TElCustomCryptoKey* Key, TElCustomCryptoProvider* Provider)
    : FKey(Key), FProvider(Provider ? Provider : (Key ? Key->GetCryptoProvider() : nullptr)) {}

int32_t TElKeyMaterial::GetAlgorithm() { return FKey ? FKey->GetAlgorithm() : 0x7FFF; }
void TElKeyMaterial::Assign(TElKeyMaterial*) { NotImplemented(); }
bool TElKeyMaterial::Equals(TElKeyMaterial*, bool) { NotImplemented(); }
std::unique_ptr<TElKeyMaterial> TElKeyMaterial::Clone() { NotImplemented(); }
void TElKeyMaterial::AssignCryptoKey(TElCustomCryptoKey*) { NotImplemented(); }

void TElKeyMaterial::MakePersistent() {
  if (FKey) FKey->Persistentiate();
}

void TElKeyMaterial::ReleaseKey() {
  if (!FKey) return;
  // The key goes back through the provider it reports itself, not through FProvider, which the
  // constructor may have been given separately.
  if (auto* p = FKey->GetCryptoProvider()) p->ReleaseKey(FKey);
  FKey = nullptr;
}

ByteArray TElKeyMaterial::GetKeyID() {
  if (!FKey) return {};
  ByteArray v = FKey->GetKeyProp(SB_KEYPROP_UID());
  // The later properties are fallbacks, read only while the result is still empty. SetKeyID writes
  // all three, so whichever one is found first agrees.
  if (v.empty()) v = FKey->GetKeyProp(SB_KEYPROP_PKCS11_ID());
  if (v.empty()) v = FKey->GetKeyProp(SB_KEYPROP_WIN32_CONTAINERNAME());
  return v;
}

void TElKeyMaterial::SetKeyID(ByteSpan Value) {
  if (!FKey) return;
  FKey->SetKeyProp(SB_KEYPROP_PKCS11_ID(), Value);
  FKey->SetKeyProp(SB_KEYPROP_WIN32_CONTAINERNAME(), Value);
  FKey->SetKeyProp(SB_KEYPROP_UID(), Value);
}

// ---- storage --------------------------------------------------------------------

TElKeyMaterialStorage::~TElKeyMaterialStorage() {
  TWriteLock g(FLock);
  FItems.clear();
}

void TElKeyMaterialStorage::Add(TElKeyMaterial* KeyMaterial) {
  if (!KeyMaterial) return;
  // The clone is made outside the lock: it may call into providers.
  std::shared_ptr<TElKeyMaterial> copy(KeyMaterial->Clone());
  TWriteLock g(FLock);
  FItems.push_back(std::move(copy));
}

void TElKeyMaterialStorage::Remove(int32_t Index) {
  std::shared_ptr<TElKeyMaterial> removed;
  {
    TWriteLock g(FLock);
    if (Index < 0) throw ERozozuRazivuzeError(0, "List index out of bounds (" + std::to_string(Index) + ")");
    // An index past the end is ignored, while a negative one throws. Clear depends on this:
    // another thread may shorten the list after GetCount.
    if (size_t(Index) >= FItems.size()) return;
    removed = std::move(FItems[size_t(Index)]);
    FItems.erase(FItems.begin() + Index);
  }
  // Freed here unless a reader still holds it.
}

void TElKeyMaterialStorage::Clear() {
  for (;;) {
    // The count is read again on each pass, so entries added meanwhile are removed too.
    int32_t n = GetCount();
    if (n <= 0) return;
    Remove(n - 1);
  }
}

void TElKeyMaterialStorage::ImportFrom(TElKeyMaterialStorage* Other) {
  if (!Other || Other == this) return;
  // The count is taken once; if Other shrinks during the copy, GetKeyMaterial returns null for the
  // lost indexes and they are skipped.
  int32_t n = Other->GetCount();
  for (int32_t i = 0; i < n; ++i)
    if (auto km = Other->GetKeyMaterial(i)) Add(km.get());
}

std::shared_ptr<TElKeyMaterial> TElKeyMaterialStorage::GetKeyMaterial(int32_t Index) {
  TReadLock g(FLock);
  if (Index < 0 || size_t(Index) >= FItems.size()) return nullptr;
  return FItems[size_t(Index)];
}

int32_t TElKeyMaterialStorage::GetCount() {
  TReadLock g(FLock);
  return int32_t(FItems.size());
}

}  // namespace ovik
