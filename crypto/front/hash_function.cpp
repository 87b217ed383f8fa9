/*
 * Computes digests and HMACs by driving a provider's hash context from creation to release. A
 * factory or constructor settles on a provider, either the caller's or one looked up through a
 * manager, and opens a context with HashInit. The update methods check their input and pass it on
 * to HashUpdate, and Finish collects the result. Reset swaps the context for a new one with the
 * same algorithm and the current key. Key material is borrowed by pointer, so it must outlive the
 * hash objects that use it.
 */
#include "crypto/front/hash_function.h"

#include "crypto/front/provider_manager.h"
#include "crypto/provider/crypto_provider.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "rtl/streams.h"

namespace ovik {

namespace {
// A null manager stands for the process default, so callers may leave it out.
TElCustomCryptoProviderManager* ManagerOr(TElCustomCryptoProviderManager* m) {
  return m ? m : DefaultCryptoProviderManager();
}
}  // namespace

// ---- HMAC key material ------------------------------------------------------------

TElHMACKeyMaterial::TElHMACKeyMaterial(TElCustomCryptoProvider* Provider) { Make(nullptr, Provider); }

std::unique_ptr<TElHMACKeyMaterial> TElHMACKeyMaterial::CreateInManager(TElCustomCryptoProviderManager* Manager,
                                                                        TElCustomCryptoProvider* Provider) {
  // The NoInit constructor leaves the fields null. The public one would already create a key,
  // which the Make call below would then overwrite without releasing it.
  std::unique_ptr<TElHMACKeyMaterial> k(new TElHMACKeyMaterial(NoInit{}));
  k->Make(ManagerOr(Manager), Provider);
  // With a provider given, no lookup took place, so GetManager reports the manager just as it was
  // passed, null included, and not the default that Make stored.
  if (Provider) k->FManager = Manager;
  return k;
}

void TElHMACKeyMaterial::Make(TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider) {
  // The lookup runs only without a provider, and asks for one that can create keys of the generic
  // HMAC id.
  if (!Provider) Provider = ManagerOr(Manager)->GetSuitableProvider(SB_OPTYPE_KEY_CREATE, 0x7308, 0, nullptr, nullptr);
  FManager = Manager;
  FHMACProvider = Provider;
  // If this throws, FHMACKey is still null, and the destructor, where it runs, has nothing to
  // release.
  FHMACKey = Provider->CreateKey(0x7308, 0, nullptr);
}

TElHMACKeyMaterial::~TElHMACKeyMaterial() {
  // Released through the provider the key itself names, which need not be looked up again.
  if (FHMACKey)
    if (auto* p = FHMACKey->GetCryptoProvider()) p->ReleaseKey(FHMACKey);
}

// Sets the value on the existing key object. No hash object is restarted here; call its Reset or
// SetKey to open a new context with the key.
void TElHMACKeyMaterial::SetKey(ByteSpan Value) { FHMACKey->SetValue(Value); }

// ---- hash function ------------------------------------------------------------------

TElHashFunction::TElHashFunction(int32_t Algorithm, TElCustomCryptoProvider* Provider) {
  if (!Provider)
    Provider = DefaultCryptoProviderManager()->GetSuitableProvider(SB_OPTYPE_HASH, Algorithm, 0, nullptr, nullptr);
  FProvider = Provider;
  // FManager stays null on this path, even when the default manager picked the provider.
  FContext = Provider->HashInit(Algorithm, nullptr, nullptr);
}

std::unique_ptr<TElHashFunction> TElHashFunction::CreateByOID(ByteSpan AlgOID, TElCustomCryptoProvider* Provider) {
  return CreateByOIDInManager(AlgOID, nullptr, nullptr, Provider);
}

// KeyMaterial must not be null. Its own provider is used, so the key and the context belong to the
// same provider and no lookup is needed.
std::unique_ptr<TElHashFunction> TElHashFunction::CreateHMAC(int32_t Algorithm, TElHMACKeyMaterial* KeyMaterial) {
  std::unique_ptr<TElHashFunction> h(new TElHashFunction());
  h->FProvider = KeyMaterial->GetProvider();
  h->FKeyMaterial = KeyMaterial;
  h->FContext = h->FProvider->HashInit(Algorithm, KeyMaterial->GetKey(), nullptr);
  return h;
}

std::unique_ptr<TElHashFunction> TElHashFunction::CreateEmpty(TElCustomCryptoProviderManager* Manager,
                                                              TElCustomCryptoProvider* Provider) {
  std::unique_ptr<TElHashFunction> h(new TElHashFunction());
  // No HashInit here: until a context is set, as Clone does, Update and Finish throw and Reset
  // does nothing.
  h->FProvider = Provider ? Provider : ManagerOr(Manager)->GetDefaultCryptoProvider();
  return h;
}

std::unique_ptr<TElHashFunction> TElHashFunction::CreateInManager(int32_t Algorithm, TElParams Params,
                                                                  TElCustomCryptoProviderManager* Manager,
                                                                  TElCustomCryptoProvider* Provider) {
  std::unique_ptr<TElHashFunction> h(new TElHashFunction());
  if (Provider) {
    h->FManager = Manager;
  } else {
    h->FManager = ManagerOr(Manager);
    Provider = h->FManager->GetSuitableProvider(SB_OPTYPE_HASH, Algorithm, 0, nullptr, nullptr);
  }
  h->FProvider = Provider;
  h->FContext = Provider->HashInit(Algorithm, nullptr, Params);
  return h;
}

std::unique_ptr<TElHashFunction> TElHashFunction::CreateByOIDInManager(ByteSpan AlgOID, TElParams Params,
                                                                       TElCustomCryptoProviderManager* Manager,
                                                                       TElCustomCryptoProvider* Provider) {
  std::unique_ptr<TElHashFunction> h(new TElHashFunction());
  if (Provider) {
    h->FManager = Manager;
  } else {
    h->FManager = ManagerOr(Manager);
    // Only the OID is known, so the algorithm parameters go in empty, both here and in
    // HashInitByOID below.
    Provider = h->FManager->GetSuitableProviderByOID(SB_OPTYPE_HASH, AlgOID, {}, 0, nullptr, nullptr);
  }
  h->FProvider = Provider;
  h->FContext = Provider->HashInitByOID(AlgOID, {}, nullptr, Params);
  return h;
}

std::unique_ptr<TElHashFunction> TElHashFunction::CreateHMACInManager(int32_t Algorithm,
                                                                      TElHMACKeyMaterial* KeyMaterial,
                                                                      TElCustomCryptoProviderManager* Manager,
                                                                      TElCustomCryptoProvider* Provider) {
  std::unique_ptr<TElHashFunction> h(new TElHashFunction());
  // Null key material is accepted here, unlike in CreateHMAC, and leads to HashInit with a null
  // key.
  TElCustomCryptoKey* key = KeyMaterial ? KeyMaterial->GetKey() : nullptr;
  if (Provider) {
    h->FManager = Manager;
  } else {
    h->FManager = ManagerOr(Manager);
    // The key takes part in the lookup, so the manager can weigh it when it picks a provider. A
    // provider passed by the caller skips this step.
    Provider = h->FManager->GetSuitableProvider(SB_OPTYPE_HASH, Algorithm, 0, key, nullptr);
  }
  h->FProvider = Provider;
  h->FKeyMaterial = KeyMaterial;
  h->FContext = Provider->HashInit(Algorithm, key, nullptr);
  return h;
}

TElHashFunction::~TElHashFunction() {
  if (FContext)
    if (auto* p = FContext->GetCryptoProvider()) {
      // A destructor is noexcept by default, so an exception leaving it would end the process; a
      // failed release is dropped instead.
      try {
        p->ReleaseCryptoContext(FContext);
      } catch (...) {
      }
    }
}

ByteArray TElHashFunction::Hash(int32_t Algorithm, const void* Buffer, int32_t Size) {
  // The temporary object releases its context on return and also when Update or Finish throws.
  TElHashFunction h(Algorithm, nullptr);
  h.Update(Buffer, Size);
  return h.Finish();
}

bool TElHashFunction::IsAlgorithmSupported(int32_t Algorithm) {
  return DefaultCryptoProviderManager()->IsAlgorithmSupported(Algorithm, 0);
}

int32_t TElHashFunction::GetDigestSize(int32_t Algorithm, TElCustomCryptoProvider* Provider) {
  return GetDigestSizeInManager(Algorithm, nullptr, Provider);
}

int32_t TElHashFunction::GetDigestSizeInManager(int32_t Algorithm, TElCustomCryptoProviderManager* Manager,
                                                TElCustomCryptoProvider* Provider) {
  if (!Provider) Provider = ManagerOr(Manager)->GetSuitableProvider(SB_OPTYPE_HASH, Algorithm, 0, nullptr, nullptr);
  // The value is in bits, so a caller sizing a buffer divides by 8: SHA-256 has 256 bits, which
  // makes 32 bytes.
  return GetIntegerPropFromBuffer(Provider->GetAlgorithmProperty(Algorithm, 0, SB_ALGPROP_DIGEST_SIZE()), 0);
}

int32_t TElHashFunction::GetDigestSizeByOID(ByteSpan AlgOID, TElCustomCryptoProvider* Provider) {
  if (!Provider)
    Provider = DefaultCryptoProviderManager()->GetSuitableProviderByOID(SB_OPTYPE_HASH, AlgOID, {}, 0, nullptr, nullptr);
  return GetIntegerPropFromBuffer(Provider->GetAlgorithmPropertyByOID(AlgOID, {}, 0, SB_ALGPROP_DIGEST_SIZE()), 0);
}

// Without a context there is no algorithm to report, and 0x7FFF is returned.
int32_t TElHashFunction::GetAlgorithm() { return FContext ? FContext->GetAlgorithm() : 0x7FFF; }

// Restarts the computation, so data fed so far is dropped. On an object without a context the key
// is only stored.
void TElHashFunction::SetKey(TElHMACKeyMaterial* KeyMaterial) {
  FKeyMaterial = KeyMaterial;
  Reset();
}

void TElHashFunction::Reset() {
  if (!FContext) return;
  // Read before the release, since the context can't be asked afterwards.
  int32_t alg = FContext->GetAlgorithm();
  if (auto* p = FContext->GetCryptoProvider()) p->ReleaseCryptoContext(FContext);
  // Cleared before HashInit: if that throws, the destructor finds null and does not release the
  // old context a second time.
  FContext = nullptr;
  FContext = FProvider->HashInit(alg, FKeyMaterial ? FKeyMaterial->GetKey() : nullptr, nullptr);
}

void TElHashFunction::RequireContext() const {
  // Not every provider checks the context it is handed.
  if (!FContext) throw EElHashFrontError(0, "No hash context");
}

void TElHashFunction::Update(const void* Buffer, int32_t Size) {
  // A null Buffer is fine with Size 0, so an empty input needs no special case in the caller.
  if (Size < 0 || (Size > 0 && !Buffer)) throw EElHashFrontError(0, "Invalid buffer range");
  RequireContext();
  FProvider->HashUpdate(FContext, Buffer, Size, nullptr);
}

void TElHashFunction::UpdateBytes(ByteSpan Buffer) {
  RequireContext();
  // Pieces below 2 GiB: the provider counts in 32 bits.
  size_t off = 0;
  // The body runs at least once, so an empty span still makes one HashUpdate call with size 0. A
  // span of 2.5 GiB goes in as 1, 1 and 0.5 GiB.
  do {
    size_t n = std::min<size_t>(Buffer.size() - off, size_t(1) << 30);
    FProvider->HashUpdate(FContext, Buffer.data() + off, int32_t(n), nullptr);
    off += n;
  } while (off < Buffer.size());
}

void TElHashFunction::UpdateRange(std::span<const uint8_t> Buffer, int64_t StartIndex, int64_t Count) {
  // Ranges often come from files (PDF byte ranges): check them before reading.
  if (StartIndex < 0 || Count < 0 || uint64_t(StartIndex) > Buffer.size() ||
      uint64_t(Count) > Buffer.size() - uint64_t(StartIndex))
    throw EElHashFrontError(0, "Invalid buffer range");
  // The checks above compare Count with the room left, not StartIndex + Count, which could
  // overflow. With 10 bytes, start 8 and count 3 fails as 3 > 2, while start 10 and count 0 passes
  // as an empty range.
  UpdateBytes(Buffer.subspan(size_t(StartIndex), size_t(Count)));
}

void TElHashFunction::UpdateStream(TElStream& Stream, int64_t Count) {
  if (Count < 0) throw EElHashFrontError(0, "Invalid stream range");
  RequireContext();
  int64_t remaining = Stream.GetSize() - Stream.GetPosition();
  // A position past the end counts as nothing left: Count 0 then hashes nothing, and a positive
  // Count throws.
  if (remaining < 0) remaining = 0;
  if (Count != 0) {
    // A digest over fewer bytes than the caller named would pass for one
    // over all of them.
    if (Count > remaining) throw EElHashFrontError(0, "Unexpected end of stream");
    remaining = Count;
  }
  if (remaining <= 0) return;
  ByteArray buf(32768);
  while (remaining > 0) {
    // Read may return less than asked, so the loop goes by r. With full reads, 70000 bytes take
    // three rounds: 32768, 32768 and 4464.
    int64_t r = Stream.Read(buf.data(), std::min<int64_t>(remaining, int64_t(buf.size())));
    // Earlier pieces are already in the context when this throws, so call Reset before using the
    // object for another digest.
    if (r <= 0) throw EElHashFrontError(0, "Unexpected end of stream");
    FProvider->HashUpdate(FContext, buf.data(), int32_t(r), nullptr);
    remaining -= r;
  }
}

ByteArray TElHashFunction::Finish() {
  RequireContext();
  // The context stays in place after this; call Reset to start another digest with the same
  // object.
  return FProvider->HashFinal(FContext, nullptr);
}

std::unique_ptr<TElHashFunction> TElHashFunction::Clone() {
  // FProvider is already set, so CreateEmpty uses it and does no manager lookup. The copy
  // continues from the data hashed so far and shares the key material pointer, which must outlive
  // both objects.
  auto n = CreateEmpty(FManager, FProvider);
  n->FKeyMaterial = FKeyMaterial;
  // An object made by CreateEmpty has no context yet: its copy has none either.
  if (FContext) n->FContext = FContext->Clone(nullptr);
  return n;
}

}  // namespace ovik
