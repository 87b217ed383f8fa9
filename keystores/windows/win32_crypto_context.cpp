#include "keystores/windows/win32_crypto_context.h"

#include <cstring>
#include <memory>

#include "asn1/oid_tables.h"
#include "crypto/front/provider_manager.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "keystores/windows/sysapi/crypt_keys.h"
#include "keystores/windows/win32_crypto_provider.h"

namespace ovik {

namespace {

bool Is(ByteSpan a, const ByteArray& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}
ByteArray Text(const char* s) { return ByteArray(s, s + std::strlen(s)); }

uint8_t KindOf(int32_t Algorithm) {
  if (IsPublicKeyAlgorithm(Algorithm)) return 2;
  if (IsSymmetricKeyAlgorithm(Algorithm)) return 1;
  if (IsHashAlgorithm(Algorithm) || IsMACAlgorithm(Algorithm)) return 3;
  return 0;
}

}  // namespace

TElWin32CryptoContext::TElWin32CryptoContext(int32_t Algorithm, int32_t, TElCustomCryptoKey* Key, int32_t Operation,
                                             TElWin32CryptoProvider* Provider, TElParams Params)
    : TElCustomCryptoContext(Provider) {
  Construct(Algorithm, Key, Operation, Params);
}

TElWin32CryptoContext::TElWin32CryptoContext(ByteSpan AlgOID, ByteSpan, int32_t, TElCustomCryptoKey* Key,
                                             int32_t Operation, TElWin32CryptoProvider* Provider, TElParams Params)
    : TElCustomCryptoContext(Provider) {
  Construct(GetAlgorithmByOID(AlgOID, true), Key, Operation, Params);
}

// A failure here leaves nothing behind: the handles taken so far are freed
// before the exception leaves the constructor.
void TElWin32CryptoContext::Construct(int32_t Algorithm, TElCustomCryptoKey* Key, int32_t Operation,
                                      TElParams Params) {
  FAlgorithm = Algorithm;
  FKey = Key;
  FOperation = Operation;
  FKind = KindOf(FAlgorithm);
  try {
    if (Params != nullptr)
      for (int32_t i = 0; i < Params->GetCount(); ++i) SetContextProp(Params->GetOID(i), Params->GetValue(i));
    if ((FOperation == 5 || FOperation == 6) && !FInputIsHash) {
      TElCustomCryptoProvider* hasher =
          Win32Provider()->GetManagerOrDefault()->GetSuitableProvider(SB_OPTYPE_HASH, FHashAlgorithm, 0, nullptr, nullptr);
      FHashContext = hasher->HashInit(FHashAlgorithm, nullptr, nullptr);
    }
    auto* key = dynamic_cast<TElWin32CryptoKey*>(FKey);
    if ((FKind == 1 || FKind == 3) && key != nullptr && key->GetKeyHandle() != 0 &&
        !sysapi::CryptDuplicateKey(key->GetKeyHandle(), nullptr, 0, &FCipherKey)) {
      FCipherKey = 0;
      RaiseWin32Error(sysapi::GetLastError());
    }
  } catch (...) {
    FreeHandles();
    throw;
  }
}

TElWin32CryptoContext::~TElWin32CryptoContext() { FreeHandles(); }

void TElWin32CryptoContext::FreeHandles() noexcept {
  try {
    if (FHashContext != nullptr) FHashContext->GetCryptoProvider()->ReleaseCryptoContext(FHashContext);
  } catch (...) {
    DefaultExceptionHandler();
  }
  FHashContext = nullptr;
  if (FHash != 0) sysapi::CryptDestroyHash(FHash);
  if (FSecondHash != 0) sysapi::CryptDestroyHash(FSecondHash);
  if (FCipherKey != 0) sysapi::CryptDestroyKey(FCipherKey);
  FHash = FSecondHash = 0;
  FCipherKey = 0;
  // A decrypting context may hold plaintext here.
  SecureZero(FBuffer.data(), FBuffer.size());
}

TElWin32CryptoProvider* TElWin32CryptoContext::Win32Provider() const {
  return static_cast<TElWin32CryptoProvider*>(GetCryptoProvider());
}

int32_t TElWin32CryptoContext::GetAlgorithmClass() { return GetCryptoProvider()->GetAlgorithmClass(FAlgorithm); }

int32_t TElWin32CryptoContext::GetKeySize() { return FKey != nullptr ? FKey->GetBits() : 0; }

void TElWin32CryptoContext::SetKeySize(int32_t) {
  RaiseWin32(cperr::ReadOnlyProperty, "Cannot modify read-only property");
}

int32_t TElWin32CryptoContext::GetBlockSize() {
  auto* key = dynamic_cast<TElWin32CryptoKey*>(FKey);
  if (key == nullptr || key->GetKeyHandle() == 0) return 0;
  uint8_t v[4] = {};
  sysapi::DWORD size = 4;
  if (!sysapi::CryptGetKeyParam(key->GetKeyHandle(), sysapi::KP_BLOCKLEN, v, &size, 0) || size != 4) return 0;
  return int32_t((uint32_t(v[0]) | uint32_t(v[1]) << 8 | uint32_t(v[2]) << 16 | uint32_t(v[3]) << 24) / 8);
}

void TElWin32CryptoContext::SetBlockSize(int32_t) {
  RaiseWin32(cperr::ReadOnlyProperty, "Cannot modify read-only property");
}
int32_t TElWin32CryptoContext::GetDigestSize() { RaiseWin32(cperr::UnsupportedFeature, "Feature not available"); }
void TElWin32CryptoContext::SetDigestSize(int32_t) { RaiseWin32(cperr::UnsupportedFeature, "Feature not available"); }
void TElWin32CryptoContext::SetMode(int32_t) { RaiseWin32(cperr::ReadOnlyProperty, "Cannot modify read-only property"); }

void TElWin32CryptoContext::SetPadding(int32_t Value) {
  if (FKind != 1) RaiseWin32(cperr::InvalidContext, "Not a symmetric cipher context");
  FPadding = Value;
}

TElCustomCryptoContext* TElWin32CryptoContext::Clone(TElParams) {
  RaiseWin32(cperr::CannotCloneContext, "Cannot clone a context");
}

int32_t TElWin32CryptoContext::EstimateOutputSize(int64_t) { return 16384 + 256; }

void TElWin32CryptoContext::SetContextProp(ByteSpan PropID, ByteSpan Value) {
  auto requireRSA = [this] {
    if (FKind != 2) RaiseWin32(cperr::WrongContextType, "Not a RSA context");
  };
  const std::string text(Value.begin(), Value.end());
  if (Is(PropID, SB_CTXPROP_HASH_ALGORITHM())) {
    if (!Value.empty()) FHashAlgorithm = GetAlgorithmByOID(Value, false);
  } else if (Is(PropID, SB_CTXPROP_INPUT_IS_HASH())) {
    FInputIsHash = GetBoolFromBuffer(Value);
  } else if (Is(PropID, SB_CTXPROP_HASH_FUNC_OID())) {
    FHashFuncOID = ToByteArray(Value);
  } else if (Is(PropID, SB_CTXPROP_USE_ALGORITHM_PREFIX())) {
    FUseAlgorithmPrefix = GetBoolFromBuffer(Value);
  } else if (Is(PropID, SB_CTXPROP_PADDING_TYPE())) {
    if (FKind != 1) RaiseWin32(cperr::InvalidContext, "Not a symmetric cipher context");
    if (text == "pkcs#5")
      SetPadding(1);
    else if (Value.empty())
      SetPadding(0);
    else
      RaiseWin32(cperr::UnsupportedPropertyValue, "Unsupported property value (" + text + ")");
  } else if (Is(PropID, SB_CTXPROP_ECDSA_PLAIN())) {
    FECDSAPlain = GetBoolFromBuffer(Value);
  } else if (Is(PropID, SB_CTXPROP_ALGORITHM_SCHEME())) {
    if (text == "pkcs#1") {
      FUseOAEP = FUsePSS = false;
    } else if (text == "oaep") {
      FUseOAEP = true;
      FUsePSS = false;
    } else if (text == "pss") {
      FUsePSS = true;
      FUseOAEP = false;
    } else {
      RaiseWin32(cperr::UnsupportedPropertyValue, "Unsupported property value (" + text + ")");
    }
  } else if (Is(PropID, SB_CTXPROP_SALT_SIZE())) {
    requireRSA();
    FSaltSize = GetIntegerPropFromBuffer(Value);
  } else if (Is(PropID, SB_CTXPROP_TRAILER_FIELD())) {
    requireRSA();
    FTrailerField = GetIntegerPropFromBuffer(Value);
  } else if (Is(PropID, SB_CTXPROP_MGF_ALGORITHM())) {
    requireRSA();
    FMGFAlgorithm = GetAlgorithmByOID(Value, false);
  }
}

ByteArray TElWin32CryptoContext::GetContextProp(ByteSpan PropID, ByteSpan Default) {
  auto requireRSA = [this] {
    if (FKind != 2) RaiseWin32(cperr::WrongContextType, "Not a RSA context");
  };
  if (Is(PropID, SB_CTXPROP_USE_ALGORITHM_PREFIX())) return GetBufferFromBool(true);
  if (Is(PropID, SB_CTXPROP_HASH_ALGORITHM())) return GetOIDByAlgorithm(FHashAlgorithm);
  if (Is(PropID, SB_CTXPROP_INPUT_IS_HASH())) return GetBufferFromBool(FInputIsHash);
  if (Is(PropID, SB_CTXPROP_HASH_FUNC_OID())) return FHashFuncOID;
  if (Is(PropID, SB_CTXPROP_ALGORITHM_SCHEME())) return Text(FUseOAEP ? "oaep" : FUsePSS ? "pss" : "pkcs#1");
  if (Is(PropID, SB_CTXPROP_SALT_SIZE())) {
    requireRSA();
    return GetBufferFromInteger(FSaltSize);
  }
  if (Is(PropID, SB_CTXPROP_TRAILER_FIELD())) {
    requireRSA();
    return GetBufferFromInteger(FTrailerField);
  }
  if (Is(PropID, SB_CTXPROP_MGF_ALGORITHM())) {
    requireRSA();
    return GetOIDByAlgorithm(FMGFAlgorithm);
  }
  if (Is(PropID, SB_CTXPROP_ECDSA_PLAIN())) return GetBufferFromBool(FECDSAPlain);
  return ToByteArray(Default);
}

}  // namespace ovik
