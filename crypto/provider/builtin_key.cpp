/*
 * Supplies the default behaviour of the built-in provider's keys, a registry from algorithm id to
 * key factory, and the base of the public-key operation objects. Key classes add a factory to the
 * registry, and CreateKeyForAlgorithm looks it up to make a key. The operation base rejects each
 * protocol step until a derived class overrides it. Its one-shot Encrypt and Decrypt drive the
 * overridden steps in the order init, update, final, and gather the result in FOutput before
 * copying it to the caller.
 */
#include "crypto/provider/builtin_key.h"

#include <cstring>
#include <map>
#include <mutex>

#include "crypto/provider/provider_utils.h"
#include "rtl/streams.h"

namespace ovik {

// The ID is just the handle in hex, so keys whose handle is still 0, or was put back to 0 by
// Reset, share one ID.
std::string TElBuiltInCryptoKey::GetKeyID() { return GetHexStringFromInt64(FHandle); }

ByteArray TElBuiltInCryptoKey::GetKeyProp(ByteSpan, ByteSpan Default) {
  // Only keys of a container entry know uid and the uni- properties.
  return ToByteArray(Default);
}

void TElBuiltInCryptoKey::SetKeyProp(ByteSpan, ByteSpan) {
  // Without a container the value is dropped silently, so the caller gets no sign that nothing was
  // stored.
  if (FKeyContainer)
    throw EElBuiltInCryptoProviderError(cperr::CannotChangeObject, "Cannot change object");
}

ByteArray TElBuiltInCryptoKey::GetKeyAttribute(const std::string&, bool& Found, ByteSpan Default) {
  Found = false;
  return ToByteArray(Default);
}

void TElBuiltInCryptoKey::SetKeyAttribute(const std::string&, ByteSpan) {}

void TElBuiltInCryptoKey::ChangeAlgorithm(int32_t) {
  throw EElCryptoProviderError(cperr::AlgorithmCannotBeChanged, "The algorithm cannot be changed");
}

void TElBuiltInCryptoKey::PrepareForEncryption(bool) {
  throw EElBuiltInCryptoProviderError(cperr::UnsupportedOperation, "Unsupported operation");
}

void TElBuiltInCryptoKey::PrepareForSigning(bool) {
  throw EElBuiltInCryptoProviderError(cperr::UnsupportedOperation, "Unsupported operation");
}

bool TElBuiltInCryptoKey::Equals(TElCustomCryptoKey*, bool, TElParams) {
  throw EElBuiltInCryptoProviderError(cperr::MethodNotImplemented, "Method not implemented");
}

bool TElBuiltInCryptoKey::Matches(TElCustomCryptoKey*, TElParams) {
  throw EElBuiltInCryptoProviderError(cperr::MethodNotImplemented, "Method not implemented");
}

namespace {
std::mutex& RegistryLock() {
  static std::mutex m;
  return m;
}
// Built on first use, so a registration made from another unit's static initialiser finds the map
// ready. Touch it only with RegistryLock held.
std::map<int32_t, TElBuiltInKeyFactory>& Registry() {
  static std::map<int32_t, TElBuiltInKeyFactory> r;
  return r;
}
}  // namespace

void RegisterBuiltInKeyClass(int32_t Algorithm, TElBuiltInKeyFactory Factory) {
  std::lock_guard<std::mutex> lock(RegistryLock());
  // A second registration for the same algorithm replaces the first.
  Registry()[Algorithm] = std::move(Factory);
}

TElBuiltInCryptoKey* CreateKeyForAlgorithm(TElCustomCryptoProvider* Provider, int32_t Algorithm, int32_t) {
  TElBuiltInKeyFactory f;
  {
    // The factory is copied under the lock but called after its release. std::mutex is not
    // recursive, so a factory that registers or creates another key would otherwise deadlock.
    std::lock_guard<std::mutex> lock(RegistryLock());
    auto it = Registry().find(Algorithm);
    if (it == Registry().end()) return nullptr;
    f = it->second;
  }
  // An empty factory counts as no key class, since calling an empty std::function throws.
  return f ? f(Provider) : nullptr;
}

const ByteArray& SB_BUILTIN_KEYFORMAT_PKCS1() {
  static const ByteArray v = BytesOf("pkcs#1");
  return v;
}
const ByteArray& SB_BUILTIN_KEYFORMAT_OAEP() {
  static const ByteArray v = BytesOf("oaep");
  return v;
}
const ByteArray& SB_BUILTIN_KEYFORMAT_PSS() {
  static const ByteArray v = BytesOf("pss");
  return v;
}

namespace {
// Being noreturn lets the bool and int32_t methods below end without a return statement.
[[noreturn]] void Unsupported() {
  throw EElBuiltInCryptoProviderError(cperr::UnsupportedOperation, "Unsupported operation");
}
}  // namespace

// Even this query throws, so Encrypt and Decrypt fail at their first check in a class that does
// not override it.
bool TElBuiltInPublicKeyCrypto::GetSupportsEncryption() { Unsupported(); }
bool TElBuiltInPublicKeyCrypto::GetSupportsSigning() { Unsupported(); }
void TElBuiltInPublicKeyCrypto::SignInit(bool) { Unsupported(); }
void TElBuiltInPublicKeyCrypto::SignUpdate(const void*, int32_t) { Unsupported(); }
void TElBuiltInPublicKeyCrypto::SignFinal(void*, int32_t&) { Unsupported(); }
void TElBuiltInPublicKeyCrypto::EncryptInit() { Unsupported(); }
void TElBuiltInPublicKeyCrypto::EncryptUpdate(const void*, int32_t) { Unsupported(); }
void TElBuiltInPublicKeyCrypto::EncryptFinal() { Unsupported(); }
void TElBuiltInPublicKeyCrypto::DecryptInit() { Unsupported(); }
void TElBuiltInPublicKeyCrypto::DecryptUpdate(const void*, int32_t) { Unsupported(); }
void TElBuiltInPublicKeyCrypto::DecryptFinal() { Unsupported(); }
void TElBuiltInPublicKeyCrypto::VerifyInit(bool, const void*, int32_t) { Unsupported(); }
void TElBuiltInPublicKeyCrypto::VerifyUpdate(const void*, int32_t) { Unsupported(); }
int32_t TElBuiltInPublicKeyCrypto::VerifyFinal() { Unsupported(); }
int32_t TElBuiltInPublicKeyCrypto::EstimateOutputSize(const void*, int64_t, int32_t) { Unsupported(); }

void TElBuiltInPublicKeyCrypto::WriteToOutput(const void* Buffer, int32_t Size) {
  if (Size <= 0) return;
  if (FOutputIsStream && FOutputStream) {
    FOutputStream->Write(Buffer, Size);
    return;
  }
  const auto* p = static_cast<const uint8_t*>(Buffer);
  FOutput.insert(FOutput.end(), p, p + Size);
}

void TElBuiltInPublicKeyCrypto::ResetOutput() {
  FOutput.clear();
  FOutputStream = nullptr;
  FOutputIsStream = false;
  FFinished = false;
}

template <bool Encrypting>
void TElBuiltInPublicKeyCrypto::OneShot(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize) {
  if (!GetSupportsEncryption()) Unsupported();
  if (Encrypting) {
    if (!FKeyMaterial || !FKeyMaterial->GetIsPublic())
      throw EElBuiltInCryptoProviderError(cperr::KeyNotFound, "Public key not found");
  } else if (!FKeyMaterial || !FKeyMaterial->GetIsSecret()) {
    throw EElBuiltInCryptoProviderError(cperr::KeyNotFound, "Secret key not found");
  }
  // This also drops any output stream, so what the steps hand to WriteToOutput gathers in FOutput,
  // where the size check and the copy below expect it.
  ResetOutput();
  int32_t needed = EstimateOutputSize(InBuffer, InSize, Encrypting ? 0 : 1);
  // With an estimate of 256, an OutSize of 0 comes back as 256 and no work is done, 100 throws,
  // and 256 or more goes on.
  if (OutSize < needed) {
    if (OutSize == 0) {
      OutSize = needed;
      return;
    }
    throw EElBuiltInCryptoProviderError(cperr::BufferTooSmall, "Buffer too small");
  }
  if (Encrypting) {
    EncryptInit();
    try {
      EncryptUpdate(InBuffer, InSize);
    } catch (...) {
      // The final step runs after a failed update too, so that each EncryptInit is paired with an
      // EncryptFinal. The update's exception is then rethrown, unless the final step throws its
      // own.
      EncryptFinal();
      throw;
    }
    EncryptFinal();
  } else {
    DecryptInit();
    try {
      DecryptUpdate(InBuffer, InSize);
    } catch (...) {
      DecryptFinal();
      throw;
    }
    DecryptFinal();
  }
  // The estimate was made before the work, so the real length is checked again before the copy.
  // OutSize then becomes the bytes produced, for example 20 out of 256.
  if (size_t(OutSize) < FOutput.size())
    throw EElBuiltInCryptoProviderError(cperr::BufferTooSmall, "Primitive operation failed");
  OutSize = int32_t(FOutput.size());
  if (!FOutput.empty()) memcpy(OutBuffer, FOutput.data(), FOutput.size());
}

void TElBuiltInPublicKeyCrypto::Encrypt(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize) {
  OneShot<true>(InBuffer, InSize, OutBuffer, OutSize);
}

void TElBuiltInPublicKeyCrypto::Decrypt(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize) {
  OneShot<false>(InBuffer, InSize, OutBuffer, OutSize);
}

}  // namespace ovik
