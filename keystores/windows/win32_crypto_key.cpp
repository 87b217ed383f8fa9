#include "keystores/windows/win32_crypto_key.h"

#include <cstring>

#include "asn1/oid_tables.h"
#include "crypto/dsa/dsa.h"
#include "crypto/keyfile/der_reader.h"
#include "crypto/keyfile/ms_key_blob.h"
#include "crypto/provider/provider_props.h"
#include "crypto/random/random.h"
#include "crypto/rsa/rsa_keys.h"
#include "keystores/windows/cng_handle_manager.h"
#include "keystores/windows/late_bound.h"
#include "keystores/windows/sysapi/cert_store.h"
#include "keystores/windows/sysapi/crypt_keys.h"
#include "keystores/windows/sysapi/csp.h"
#include "keystores/windows/sysapi/ncrypt.h"
#include "keystores/windows/win32_crypto_provider.h"
#include "pki/x509/cert_context.h"
#include "rtl/text.h"

namespace ovik {

using namespace sysapi;

namespace {

constexpr DWORD kPLAINTEXTKEYBLOB = 8;
constexpr DWORD kCurBlobVersion = 2;
constexpr DWORD kKP_IV = 1;
constexpr DWORD kKP_MODE = 4;
constexpr DWORD kCRYPT_MODE_CBC = 1, kCRYPT_MODE_ECB = 2, kCRYPT_MODE_CFB = 4;
constexpr DWORD kNCRYPT_ALLOW_DECRYPT_FLAG = 1, kNCRYPT_ALLOW_SIGNING_FLAG = 2;
constexpr char kBaseProvider[] = "Microsoft Base Cryptographic Provider v1.0";
constexpr char kEnhancedProvider[] = "Microsoft Enhanced Cryptographic Provider v1.0";

bool IsSymmetric(int32_t a) { return a >= 0x7000 && a <= 0x70FF; }

std::u16string Wide(const std::string& s) { return Utf8ToUtf16(s); }

const char16_t* OrNull(const std::u16string& s) { return s.empty() ? nullptr : s.c_str(); }

void ReleaseContextOfKind(uintptr_t Context, bool CNG) {
  if (Context == 0) return;
  if (CNG)
    GetCNGProviderHandleManager().ReleaseStorageProvider(Context);
  else
    CryptReleaseContext(Context, 0);
}

void AddRefContextOfKind(uintptr_t Context, bool CNG) {
  if (CNG)
    GetCNGProviderHandleManager().AddRefStorageProvider(Context);
  else
    CryptContextAddRef(Context, nullptr, 0);
}

// The certificate's CRYPT_KEY_PROV_INFO, read into an aligned buffer.
struct TKeyProvInfo {
  std::vector<uint64_t> Storage;
  const CRYPT_KEY_PROV_INFO* Info = nullptr;
  bool Read(PCCERT_CONTEXT Cert) {
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(Cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) ||
        size < sizeof(CRYPT_KEY_PROV_INFO))
      return false;
    Storage.assign((size + 7) / 8, 0);
    if (!CertGetCertificateContextProperty(Cert, CERT_KEY_PROV_INFO_PROP_ID, Storage.data(), &size)) return false;
    Info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(Storage.data());
    return true;
  }
};

std::u16string Preferred(const std::string& Requested, LPCWSTR Given) {
  if (!Requested.empty()) return Wide(Requested);
  return Given != nullptr ? std::u16string(Given) : std::u16string();
}

// The DER key of a CryptoAPI key exported as that blob type; Out is left
// alone on failure.
bool ExportKeyAsDER(HCRYPTKEY Key, DWORD BlobType, SecureBytes& Out) {
  DWORD size = 0;
  if (!CryptExportKey(Key, 0, BlobType, 0, nullptr, &size)) return false;
  SecureBytes blob(size);
  if (!CryptExportKey(Key, 0, BlobType, 0, blob.data(), &size)) return false;
  blob.resize(size);
  SecureBytes der;
  int32_t type = 0;
  if (BlobToKeyBytes(blob, der, type) != 0) return false;
  Out = std::move(der);
  return true;
}

// A key blob from a writer of the size protocol; 88085 when none comes.
template <class Writer>
SecureBytes MakeBlob(Writer Write) {
  int32_t size = 0;
  Write(nullptr, size);
  SecureBytes blob(static_cast<size_t>(size > 0 ? size : 0));
  if (size <= 0 || !Write(blob.data(), size)) RaiseWin32(cperr::UnsupportedKeyFormat, "Invalid key format");
  blob.resize(static_cast<size_t>(size));
  return blob;
}

}  // namespace

ByteArray StripLeadingZeros(ByteSpan Value) {
  size_t i = 0;
  while (i < Value.size() && Value[i] == 0) ++i;
  if (i == Value.size()) return ByteArray{0};
  return ByteArray(Value.begin() + long(i), Value.end());
}

DWORD SymmetricModeToCryptMode(int32_t Mode) {
  switch (Mode) {
    case 0:
    case 2: return kCRYPT_MODE_CBC;
    case 3: return kCRYPT_MODE_CFB;
    case 5: return kCRYPT_MODE_ECB;
    default: return 0;
  }
}

NCRYPT_KEY_HANDLE CloneCNGKeyHandle(NCRYPT_KEY_HANDLE CNGKey) {
  DWORD size = 0;
  if (ovik::NCryptGetProperty(CNGKey, u"Provider Handle", nullptr, 0, &size, 0) != 0 || size < 8) return 0;
  ByteArray ph(size);
  if (ovik::NCryptGetProperty(CNGKey, u"Provider Handle", ph.data(), size, &size, 0) != 0 || size < 8) return 0;
  uint64_t prov = 0;
  std::memcpy(&prov, ph.data(), 8);
  if (ovik::NCryptGetProperty(CNGKey, NCRYPT_NAME_PROPERTY, nullptr, 0, &size, 0) != 0 || size < 2) return 0;
  std::u16string name(size / 2, u'\0');
  if (ovik::NCryptGetProperty(CNGKey, NCRYPT_NAME_PROPERTY, reinterpret_cast<uint8_t*>(name.data()), DWORD(name.size() * 2),
                              &size, 0) != 0)
    return 0;
  name.resize(std::char_traits<char16_t>::length(name.c_str()));
  NCRYPT_KEY_HANDLE copy = 0;
  if (ovik::NCryptOpenKey(NCRYPT_PROV_HANDLE(prov), &copy, name.c_str(), 0, 0) != 0) return 0;
  return copy;
}

TElWin32CryptoKey::TElWin32CryptoKey(TElCustomCryptoProvider* Provider) : TElCustomCryptoKey(Provider) { Reset(); }

TElWin32CryptoKey::~TElWin32CryptoKey() {
  try {
    Reset();
  } catch (...) {
    DefaultExceptionHandler();
  }
}

const TElWin32CryptoProviderOptions& TElWin32CryptoKey::Options() const {
  static const TElWin32CryptoProviderOptions defaults;
  if (auto* p = dynamic_cast<TElWin32CryptoProvider*>(GetCryptoProvider())) return p->GetWin32Options();
  return defaults;
}

bool TElWin32CryptoKey::UseContextCache() const {
  return dynamic_cast<TElWin32CryptoProvider*>(GetCryptoProvider()) != nullptr && Options().GetCacheKeyContexts();
}

bool TElWin32CryptoKey::IsECFamily() const noexcept {
  return FAlgorithm == 0x7405 || FAlgorithm == 0x7406 || FAlgorithm == 0x7409;
}

bool TElWin32CryptoKey::GetIsPublic() {
  if (!IsECFamily()) return true;
  return FECPublicPresent || FCNGKey != 0;
}

int32_t TElWin32CryptoKey::GetMode() { RaiseWin32(cperr::UnsupportedFeature, "Feature not available"); }
void TElWin32CryptoKey::SetMode(int32_t) { RaiseWin32(cperr::UnsupportedFeature, "Feature not available"); }
void TElWin32CryptoKey::ChangeAlgorithm(int32_t) { RaiseWin32(cperr::UnsupportedFeature, "Feature not available"); }
void TElWin32CryptoKey::PrepareForEncryption(bool) { RaiseWin32(cperr::UnsupportedFeature, "Unsupported feature"); }
void TElWin32CryptoKey::PrepareForSigning(bool) { RaiseWin32(cperr::UnsupportedFeature, "Unsupported feature"); }

void TElWin32CryptoKey::SetIV(ByteSpan Value) {
  FIV = ToByteArray(Value);
  if (FKeyHandle != 0 && FIV.size() >= 8) CryptSetKeyParam(FKeyHandle, kKP_IV, FIV.data(), 0);
}

// ---- acquisition of the certificate's key ----

void TElWin32CryptoKey::SetProviderPin(HCRYPTPROV Context, DWORD Param, ByteSpan Pin) {
  SecureBytes z(Pin.begin(), Pin.end());
  z.push_back(0);
  CryptSetProvParam(Context, Param, z.data(), 0);
}

void TElWin32CryptoKey::SetCNGKeyPin(uintptr_t, NCRYPT_KEY_HANDLE CNGKey, ByteSpan Pin) {
  auto* owner = dynamic_cast<TElWin32CryptoProvider*>(GetCryptoProvider());
  if (CNGKey == 0 || owner == nullptr || !owner->GetWin32Options().GetSetCNGSmartCardPin()) return;
  std::u16string text = Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(Pin.data()), Pin.size()));
  SecureBytes data(text.size() * 2 + 2, 0);
  for (size_t i = 0; i < text.size(); ++i) {
    data[2 * i] = uint8_t(text[i]);
    data[2 * i + 1] = uint8_t(text[i] >> 8);
  }
  SecureZero(text.data(), text.size() * 2);
  ovik::NCryptSetProperty(CNGKey, NCRYPT_PIN_PROPERTY, data.data(), DWORD(data.size()), 0);
}

// A CNG key opened for the certificate takes the PIN itself: set on the
// key's own handle only, it would never reach the key that signs.
void TElWin32CryptoKey::ApplyPins(uintptr_t Handle, NCRYPT_KEY_HANDLE CNGKey) {
  if (!FKeyExchangePin.empty()) SetProviderPin(Handle, PP_KEYEXCHANGE_PIN, FKeyExchangePin);
  if (!FSignaturePin.empty()) {
    SetProviderPin(Handle, PP_SIGNATURE_PIN, FSignaturePin);
    const NCRYPT_KEY_HANDLE key = CNGKey != 0 ? CNGKey : FCNGKey;
    if (key != 0) SetCNGKeyPin(Handle, key, FSignaturePin);
  }
}

bool TElWin32CryptoKey::AcquireCertificateContext(uintptr_t& Context, NCRYPT_KEY_HANDLE& CNGKey,
                                                  bool CheckPresenceOnly) {
  if (FCertContext == 0) return false;
  TKeyProvInfo p;
  if (p.Read(FCertContext)) {
    const CRYPT_KEY_PROV_INFO& info = *p.Info;
    if (info.dwProvType != 0) {
      FKeySpec = info.dwKeySpec;
      if (CheckPresenceOnly) return true;
      const std::u16string container = Preferred(FContainerName, info.pwszContainerName);
      const std::u16string provider = Preferred(FProviderName, info.pwszProvName);
      HCRYPTPROV h = 0;
      if (!CryptAcquireContextW(&h, OrNull(container), OrNull(provider), info.dwProvType, info.dwFlags)) return false;
      Context = h;
      ApplyPins(h);
      return true;
    }
    if (CheckPresenceOnly) return true;
    NCRYPT_PROV_HANDLE prov = 0;
    const std::u16string provName = info.pwszProvName != nullptr ? info.pwszProvName : u"";
    if (GetCNGProviderHandleManager().OpenStorageProvider(prov, provName, 0) != 0) return false;
    NCRYPT_KEY_HANDLE key = 0;
    if (ovik::NCryptOpenKey(prov, &key, info.pwszContainerName, 0, info.dwFlags) != 0) {
      GetCNGProviderHandleManager().ReleaseStorageProvider(prov);
      Context = 0;
      return false;
    }
    Context = prov;
    CNGKey = key;
    ApplyPins(prov, key);
    return true;
  }
  uint8_t handle[16] = {};
  DWORD size = sizeof handle;
  if (CertGetCertificateContextProperty(FCertContext, CERT_NCRYPT_KEY_HANDLE_PROP_ID, handle, &size)) {
    if (CheckPresenceOnly) return true;
    uint64_t v = 0;
    if (size == 4) {
      uint32_t v32 = 0;
      std::memcpy(&v32, handle, 4);
      v = v32;
    } else if (size == 8) {
      std::memcpy(&v, handle, 8);
    }
    CNGKey = NCRYPT_KEY_HANDLE(v);
    Context = 0;
    return v != 0;
  }
  return false;
}

bool TElWin32CryptoKey::AcquireCertificateContextCNG(uintptr_t& Context, NCRYPT_KEY_HANDLE& CNGKey) {
  if (FCertContext == 0) return false;
  TKeyProvInfo p;
  if (!p.Read(FCertContext)) return false;
  FKeySpec = p.Info->dwKeySpec;
  NCRYPT_PROV_HANDLE prov = 0;
  const std::u16string provName = p.Info->pwszProvName != nullptr ? p.Info->pwszProvName : u"";
  if (GetCNGProviderHandleManager().OpenStorageProvider(prov, provName, 0) != 0) return false;
  NCRYPT_KEY_HANDLE key = 0;
  if (ovik::NCryptOpenKey(prov, &key, p.Info->pwszContainerName, 0, p.Info->dwFlags) != 0) {
    GetCNGProviderHandleManager().ReleaseStorageProvider(prov);
    return false;
  }
  Context = prov;
  CNGKey = key;
  ApplyPins(prov, key);
  return true;
}

bool TElWin32CryptoKey::AcquireCertificateContextAES(HCRYPTPROV& Context) {
  if (FCertContext == 0) return false;
  TKeyProvInfo p;
  if (!p.Read(FCertContext)) return false;
  const std::u16string container = Preferred(FContainerName, p.Info->pwszContainerName);
  FKeySpec = p.Info->dwKeySpec;
  if (!CryptAcquireContextW(&Context, OrNull(container), nullptr, PROV_RSA_AES, p.Info->dwFlags)) return false;
  ApplyPins(Context);
  return true;
}

bool TElWin32CryptoKey::AcquireKeyContextAES(HCRYPTPROV& Context) {
  const std::u16string container = Wide(FCreatedContainerName);
  FKeySpec = AT_SIGNATURE;
  if (!CryptAcquireContextW(&Context, OrNull(container), nullptr, PROV_RSA_AES,
                            Options().GetMachineKeySet() ? CRYPT_MACHINE_KEYSET : 0))
    return false;
  ApplyPins(Context);
  return true;
}

bool TElWin32CryptoKey::AcquireCertificateContextPub(HCRYPTPROV& Context) {
  if (FCertContext == 0) return false;
  TKeyProvInfo p;
  if (!p.Read(FCertContext) || p.Info->dwProvType == 0) return false;
  const std::u16string container = Preferred(FContainerName, p.Info->pwszContainerName);
  const std::u16string provider = Preferred(FProviderName, p.Info->pwszProvName);
  FPublicKeySpec = p.Info->dwKeySpec;
  if (!CryptAcquireContextW(&Context, OrNull(container), OrNull(provider), p.Info->dwProvType, 0)) return false;
  ApplyPins(Context);
  return true;
}

bool TElWin32CryptoKey::AcquireCachedCertificateContext(uintptr_t& Context, DWORD& KeySpec, NCRYPT_KEY_HANDLE& CNGKey,
                                                        bool CheckPresenceOnly, bool UseCache) {
  CNGKey = 0;
  if (CheckPresenceOnly || !UseCache) {
    const bool ok = AcquireCertificateContext(Context, CNGKey, CheckPresenceOnly);
    if (ok) KeySpec = FKeySpec;
    return ok;
  }
  if (FCachedContext != 0) {
    Context = FCachedContext;
    KeySpec = FCachedKeySpec;
    const bool cng = HasCachedCNGContext();
    if (cng) CNGKey = FCachedCNGKey;
    AddRefContextOfKind(Context, cng);
    return true;
  }
  const bool ok = AcquireCertificateContext(Context, CNGKey, false);
  if (ok && Context != 0) {
    KeySpec = FKeySpec;
    FCachedContext = Context;
    FCachedCNGKey = CNGKey;
    AddRefContextOfKind(Context, CNGKey != 0);
    FCachedKeySpec = FKeySpec;
  }
  return ok;
}

// ---- queries ----

bool TElWin32CryptoKey::GetIsSecret() {
  if (FCertContext != 0) {
    uintptr_t c = 0;
    NCRYPT_KEY_HANDLE k = 0;
    return AcquireCertificateContext(c, k, true);
  }
  if (FKeyHandle != 0 && !FCreatedContainerName.empty()) return FSecretImported || FGenerated;
  if (FCNGKey != 0) {
    uint8_t usage[4] = {};
    DWORD size = 0;
    if (ovik::NCryptGetProperty(FCNGKey, u"Key Usage", usage, 4, &size, 0) != 0) return false;
    uint32_t u = 0;
    std::memcpy(&u, usage, 4);
    return (u & (kNCRYPT_ALLOW_SIGNING_FLAG | kNCRYPT_ALLOW_DECRYPT_FLAG)) != 0;
  }
  return false;
}

bool TElWin32CryptoKey::GetIsExportable() {
  if (!FPrivateKey.empty()) return true;
  return LoadPrivateKeyFromCertificate(true);
}

int32_t TElWin32CryptoKey::GetBits() {
  auto keyLen = [](HCRYPTKEY k, int32_t& bits) {
    uint8_t v[4] = {};
    DWORD size = 4;
    if (!CryptGetKeyParam(k, KP_KEYLEN, v, &size, 0) || size != 4) return false;
    bits = int32_t(uint32_t(v[0]) | uint32_t(v[1]) << 8 | uint32_t(v[2]) << 16 | uint32_t(v[3]) << 24);
    return true;
  };
  int32_t bits = 0;
  if (IsSymmetric(FAlgorithm)) {
    if (FKeyHandle != 0 && keyLen(FKeyHandle, bits)) return bits;
    return int32_t(FValue.size() * 8);
  }
  if (!FPublicKey.empty()) {
    if (FAlgorithm == 0x7401) return int32_t(FRSAModulus.size() * 8);
    if (FAlgorithm == 0x7402) return int32_t(FDSAP.size() * 8);
    if (IsECFamily()) return FECDomain.GetSubgroupBits();
    return 0;
  }
  if (FKeyHandle != 0 && !FCreatedContainerName.empty()) return keyLen(FKeyHandle, bits) ? bits : 0;
  uintptr_t context = 0;
  DWORD spec = 0;
  NCRYPT_KEY_HANDLE cng = 0;
  if (!AcquireCachedCertificateContext(context, spec, cng, false, UseContextCache())) return 0;
  if (cng != 0) {
    uint8_t v[4] = {};
    DWORD size = 0;
    if (ovik::NCryptGetProperty(cng, NCRYPT_LENGTH_PROPERTY, v, 4, &size, 0) == 0 && size == 4)
      std::memcpy(&bits, v, 4);
    // The key belongs to the cache, or to the certificate when no provider came with it.
    const bool cached = context != 0 && context == FCachedContext && cng == FCachedCNGKey;
    if (context != 0 && !cached) ovik::NCryptFreeObject(cng);
    if (context != 0) GetCNGProviderHandleManager().ReleaseStorageProvider(context);
    return bits;
  }
  HCRYPTKEY user = 0;
  if (CryptGetUserKey(context, AT_SIGNATURE, &user) || CryptGetUserKey(context, AT_KEYEXCHANGE, &user)) {
    if (!keyLen(user, bits)) bits = 0;
    CryptDestroyKey(user);
  }
  CryptReleaseContext(context, 0);
  return bits;
}

bool TElWin32CryptoKey::LoadPrivateKeyFromCertificate(bool TestOnly) {
  if (FCertContext == 0) return false;
  return LoadPrivateKeyFromContext(TestOnly);
}

bool TElWin32CryptoKey::LoadPrivateKeyFromContext(bool TestOnly) {
  uintptr_t context = 0;
  DWORD spec = 0;
  NCRYPT_KEY_HANDLE cng = 0;
  if (!AcquireCachedCertificateContext(context, spec, cng, false, UseContextCache())) return false;
  if (cng != 0) {
    const bool cached = context != 0 && context == FCachedContext && cng == FCachedCNGKey;
    if (context != 0 && !cached) ovik::NCryptFreeObject(cng);
    if (context != 0) GetCNGProviderHandleManager().ReleaseStorageProvider(context);
    return false;
  }
  bool result = false;
  HCRYPTKEY user = 0;
  if (CryptGetUserKey(context, spec, &user) ||
      CryptGetUserKey(context, spec == AT_SIGNATURE ? AT_KEYEXCHANGE : AT_SIGNATURE, &user)) {
    result = ExportPrivateKeyBlob(context, user, TestOnly);
    CryptDestroyKey(user);
  }
  CryptReleaseContext(context, 0);
  return result;
}

bool TElWin32CryptoKey::ExportPrivateKeyBlob(HCRYPTPROV, HCRYPTKEY KeyHandle, bool TestOnly) {
  SetLastError(0);
  if (TestOnly) {
    DWORD size = 0;
    return CryptExportKey(KeyHandle, 0, PRIVATEKEYBLOB, 0, nullptr, &size) && size != 0;
  }
  return ExportKeyAsDER(KeyHandle, PRIVATEKEYBLOB, FPrivateKey);
}

// ---- reset ----

void TElWin32CryptoKey::ReleaseOwnContext() {
  if (FContext != 0 && FOwnsContext) ReleaseContextOfKind(FContext, HasCNGContext());
  FContext = 0;
}

void TElWin32CryptoKey::ReleaseCachedContexts() {
  ReleaseContextOfKind(FCachedContext, HasCachedCNGContext());
  FCachedContext = 0;
  if (FCachedAESContext != 0) CryptReleaseContext(FCachedAESContext, 0);
  FCachedAESContext = 0;
  FCachedKeySpec = 0;
}

void TElWin32CryptoKey::Reset() {
  if (FCertContext != 0) ovik::CertFreeCertificateContext(FCertContext);
  FCertContext = 0;
  if (FKeyHandle != 0) CryptDestroyKey(FKeyHandle);
  FKeyHandle = 0;
  ReleaseOwnContext();
  if (FCNGKey != 0) ovik::NCryptFreeObject(FCNGKey);
  FCNGKey = 0;
  const bool cachedCNG = HasCachedCNGContext();
  ReleaseContextOfKind(FCachedContext, cachedCNG);
  FCachedContext = 0;
  if (FCachedCNGKey != 0) ovik::NCryptFreeObject(FCachedCNGKey);
  FCachedCNGKey = 0;
  if (FCachedAESContext != 0) CryptReleaseContext(FCachedAESContext, 0);
  FCachedAESContext = 0;
  FCachedKeySpec = 0;
  if (FContainerCreated && !FCreatedContainerName.empty()) DestroyPrivateKeyContainer();
  FContainerCreated = false;
  FCreatedContainerName.clear();
  FCreatedProviderName.clear();
  FContainerName.clear();
  FProviderName.clear();
  FPrivateKey.clear();
  FPublicKey.clear();
  FRawPublicKey = false;
  FRSAModulus.clear();
  FRSAPublicExponent.clear();
  FDSAP.clear();
  FDSAQ.clear();
  FDSAG.clear();
  FDSAY.clear();
  FAlgorithm = 0x7FFF;
  FSecretImported = FGenerated = FPersistent = false;
  FKeyExchangePin.clear();
  FSignaturePin.clear();
  FECDomain.Reset();
  FECPublicPresent = FECPrivatePresent = false;
  FECQX.clear();
  FECQY.clear();
  FECQ.clear();
  FECD.clear();
  FGostParamSet.clear();
  FGostDigestParamSet.clear();
  FGostEncryptionParamSet.clear();
  FOAEPLabel.clear();
  FPSSSaltSize = 20;
}

// ---- containers ----

const TElWin32ProviderInfo* TElWin32CryptoKey::ProviderEntryFor(int32_t Algorithm) const {
  auto* owner = dynamic_cast<TElWin32CryptoProvider*>(GetCryptoProvider());
  const bool fips = Options().GetFIPSProvidersOnly();
  if (owner != nullptr)
    for (int32_t i = 0; i < owner->GetProviderInfoCount(); ++i) {
      const TElWin32ProviderInfo* e = owner->GetProviderInfo(i);
      if (e->GetIsCNG() || (fips && !e->GetFIPSCompliant())) continue;
      if (e->IsAlgorithmSupported(Algorithm, 0, 0, fips)) return e;
    }
  RaiseWin32(cperr::UnsupportedAlgorithm, "Unsupported algorithm (" + std::to_string(Algorithm) + ")");
}

void TElWin32CryptoKey::CreatePrivateKeyContainer(DWORD ProviderType, const std::string& ProviderName,
                                                  const std::string& ContainerName, bool Ephemeral) {
  ReleaseOwnContext();
  FCreatedContainerName = !ContainerName.empty() ? ContainerName : "ZOD" + BinaryToHex(RandomGenerate(16), true);
  DWORD flags = CRYPT_NEWKEYSET;
  if (Ephemeral) {
    FCreatedContainerName.clear();
    flags = CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET;
  }
  if (Options().GetMachineKeySet()) flags |= CRYPT_MACHINE_KEYSET;
  const std::u16string container = Wide(FCreatedContainerName), provider = Wide(ProviderName);
  HCRYPTPROV h = 0;
  // A verification context takes no key-set flags.
  if (!CryptAcquireContextW(&h, OrNull(container), OrNull(provider), ProviderType,
                            Ephemeral ? (flags & ~CRYPT_NEWKEYSET) : flags)) {
    FCreatedContainerName.clear();
    RaiseWin32(w32err::FailedToAcquireContext, "Failed to acquire provider context. Provider type: " +
                                                   std::to_string(ProviderType) + ", name: " + ProviderName + ".");
  }
  FContext = h;
  FOwnsContext = true;
  ApplyPins(FContext);
  FCreatedProviderType = ProviderType;
  FCreatedProviderName = ProviderName;
  FContainerCreated = true;
  FPersistent = false;
}

void TElWin32CryptoKey::DestroyPrivateKeyContainer() {
  ReleaseOwnContext();
  ReleaseCachedContexts();
  if (FCreatedContainerName.empty()) return;
  if (!FPersistent) {
    // The key handle holds a reference on the container's context: let it go first.
    if (FKeyHandle != 0) CryptDestroyKey(FKeyHandle);
    FKeyHandle = 0;
    HCRYPTPROV tmp = 0;
    const std::u16string container = Wide(FCreatedContainerName), provider = Wide(FCreatedProviderName);
    CryptAcquireContextW(&tmp, OrNull(container), OrNull(provider), FCreatedProviderType,
                         CRYPT_DELETEKEYSET | (Options().GetMachineKeySet() ? CRYPT_MACHINE_KEYSET : 0));
  }
  FCreatedContainerName.clear();
  FCreatedProviderName.clear();
  FContainerCreated = false;
}

void TElWin32CryptoKey::DropKeyAndContainer() {
  if (FKeyHandle != 0) CryptDestroyKey(FKeyHandle);
  FKeyHandle = 0;
  ReleaseOwnContext();
  if (FContainerCreated && !FCreatedContainerName.empty()) DestroyPrivateKeyContainer();
}

const TElWin32ProviderInfo* TElWin32CryptoKey::SelectProviderForKeySize(const TElWin32ProviderInfo* Entry,
                                                                        int32_t Bits) {
  const TElWin32CryptoProviderOptions& o = Options();
  if (Entry == nullptr || Bits <= 1024 ||
      !(o.GetForceEnhancedProviderForLongKeys() || o.GetAutoEnhancedProviderForLongKeys()) ||
      !o.GetEnableEnhancedProvider() || Entry->GetCSPType() != PROV_RSA_FULL || Entry->GetCSPName() != kBaseProvider)
    return Entry;
  bool doSwitch = true;
  if (o.GetAutoEnhancedProviderForLongKeys()) {
    OSVERSIONINFOW v;
    doSwitch = GetVersionExW(&v) &&
               (v.dwMajorVersion >= 6 || (v.dwMajorVersion == 5 && v.dwMinorVersion == 1 && v.szCSDVersion[13] == u'3'));
  }
  if (!doSwitch) return Entry;
  auto* owner = dynamic_cast<TElWin32CryptoProvider*>(GetCryptoProvider());
  if (owner != nullptr)
    for (int32_t i = 0; i < owner->GetProviderInfoCount(); ++i) {
      const TElWin32ProviderInfo* e = owner->GetProviderInfo(i);
      if (e->GetCSPType() == PROV_RSA_FULL && e->GetCSPName() == kEnhancedProvider) return e;
    }
  return Entry;
}

// ---- import ----

void TElWin32CryptoKey::ImportPublic(const void* Buffer, int32_t Size, TElParams) {
  const ByteSpan data(static_cast<const uint8_t*>(Buffer), Buffer != nullptr && Size > 0 ? size_t(Size) : 0);
  FPublicKey = ToByteArray(data);
  DropKeyAndContainer();
  FSecretImported = FGenerated = false;
  if (FAlgorithm == 0x7401)
    ImportRSAPublicKey(data);
  else if (IsECFamily())
    SetECQ(FPublicKey);
  UpdatePublicKeyValues();
}

void TElWin32CryptoKey::ImportRSAPublicKey(ByteSpan Data) {
  ByteArray n, e;
  if (!RSADecodePublicKeyComponents(Data, n, e, true) && !RSADecodePublicKeyComponents(Data, n, e, false))
    RaiseWin32(cperr::UnsupportedKeyFormat, "Invalid key format");
  // The key keeps the bare RSAPublicKey, whichever form it was given in.
  FPublicKey = RSAEncodePublicKeyBytes(n, e, true);
  FRawPublicKey = true;
  const TElWin32ProviderInfo* entry =
      SelectProviderForKeySize(ProviderEntryFor(0x7401), int32_t(StripLeadingZeros(n).size() * 8));
  const SecureBytes blob = MakeBlob([&](void* b, int32_t& n) {
    return RSAPublicKeyToBlob(FPublicKey.data(), int32_t(FPublicKey.size()), b, n, kbkRSA);
  });
  CreatePrivateKeyContainer(entry->GetCSPType(), !FProviderName.empty() ? FProviderName : entry->GetCSPName(),
                            FContainerName, Options().GetEphemeralPublicKeyContainers());
  HCRYPTKEY key = 0;
  if (!CryptImportKey(FContext, blob.data(), DWORD(blob.size()), 0, 0, &key)) RaiseWin32Error(GetLastError());
  FKeyHandle = key;
  FOwnsContext = true;
  FRSAModulus = n;
  FRSAPublicExponent = e;
}

void TElWin32CryptoKey::ImportSecret(const void* Buffer, int32_t Size, TElParams) {
  const ByteSpan data(static_cast<const uint8_t*>(Buffer), Buffer != nullptr && Size > 0 ? size_t(Size) : 0);
  if (IsSymmetric(FAlgorithm)) {
    int32_t alg = 0;
    SecureBytes value;
    ByteArray iv;
    DecodeSymmetricKeyBlob(data.data(), int32_t(data.size()), alg, value, iv);
    FAlgorithm = alg;
    SetValue(value);
    SetIV(iv);
    return;
  }
  FPrivateKey = ToSecureBytes(data);
  DropKeyAndContainer();
  if (FAlgorithm == 0x7401)
    ImportRSAPrivateKey(data, false, false, false);
  else if (FAlgorithm == 0x7402)
    ImportDSAPrivateKey(data);
  FSecretImported = true;
}

void TElWin32CryptoKey::ImportRSAPrivateKey(ByteSpan Data, bool ReuseContext, bool UserProtected, bool Exportable) {
  TRSAKeyComponents c;
  if (!RSADecodePrivateKeyComponents(Data, c) || !c.HasCRT())
    RaiseWin32(cperr::UnsupportedKeyFormat, "Invalid key format");
  if (!ReuseContext) {
    const TElWin32ProviderInfo* entry =
        SelectProviderForKeySize(ProviderEntryFor(0x7401), int32_t(StripLeadingZeros(c.N).size() * 8));
    CreatePrivateKeyContainer(entry->GetCSPType(), entry->GetCSPName(), "", false);
  }
  const SecureBytes blob = MakeBlob(
      [&](void* b, int32_t& n) { return WritePrivateKeyBlob(Data.data(), int32_t(Data.size()), b, n, kbkRSA); });
  HCRYPTKEY key = 0;
  const DWORD flags = (Exportable ? CRYPT_EXPORTABLE : 0) | (UserProtected ? CRYPT_USER_PROTECTED : 0);
  if (!CryptImportKey(FContext, blob.data(), DWORD(blob.size()), 0, flags, &key)) RaiseWin32Error(GetLastError());
  FKeyHandle = key;
  if (!ReuseContext) FOwnsContext = true;
  FRSAModulus = StripLeadingZeros(c.N);
  FRSAPublicExponent = StripLeadingZeros(c.E);
  FPublicKey = RSAEncodePublicKeyBytes(c.N, c.E, true);
  FRawPublicKey = true;
}

void TElWin32CryptoKey::ImportDSAPrivateKey(ByteSpan Data) {
  int32_t ps = 0, qs = 0, gs = 0, ys = 0, xs = 0;
  DSADecodePrivateKey(Data.data(), int32_t(Data.size()), nullptr, ps, nullptr, qs, nullptr, gs, nullptr, ys, nullptr,
                      xs);
  if (ps <= 0 || qs <= 0 || gs <= 0 || ys <= 0 || xs <= 0) RaiseWin32(cperr::UnsupportedKeyFormat, "Invalid key format");
  ByteArray p(static_cast<size_t>(ps)), q(static_cast<size_t>(qs)), g(static_cast<size_t>(gs)),
      y(static_cast<size_t>(ys));
  SecureBytes x(static_cast<size_t>(xs));
  if (!DSADecodePrivateKey(Data.data(), int32_t(Data.size()), p.data(), ps, q.data(), qs, g.data(), gs, y.data(), ys,
                           x.data(), xs))
    RaiseWin32(cperr::UnsupportedKeyFormat, "Invalid key format");
  p.resize(size_t(ps));
  q.resize(size_t(qs));
  g.resize(size_t(gs));
  y.resize(size_t(ys));
  const TElWin32ProviderInfo* entry = ProviderEntryFor(0x7402);
  CreatePrivateKeyContainer(entry->GetCSPType(), entry->GetCSPName(), "", false);
  const SecureBytes blob = MakeBlob(
      [&](void* b, int32_t& n) { return WritePrivateKeyBlob(Data.data(), int32_t(Data.size()), b, n, kbkDSA); });
  HCRYPTKEY key = 0;
  if (!CryptImportKey(FContext, blob.data(), DWORD(blob.size()), 0, 0, &key)) RaiseWin32Error(GetLastError());
  FKeyHandle = key;
  FOwnsContext = true;
  FDSAP = StripLeadingZeros(p);
  FDSAQ = StripLeadingZeros(q);
  FDSAG = StripLeadingZeros(g);
  FDSAY = StripLeadingZeros(y);
  FPublicKey = DerUnsignedInteger(FDSAY);
}

void TElWin32CryptoKey::UpdateDSAPublicKey() {
  if (FDSAP.empty() || FDSAQ.empty() || FDSAG.empty() || FDSAY.empty()) return;
  DropKeyAndContainer();
  const TElWin32ProviderInfo* entry = ProviderEntryFor(0x7402);
  const SecureBytes blob =
      MakeBlob([&](void* b, int32_t& n) { return DSSPublicKeyToBlob(FDSAP, FDSAQ, FDSAG, FDSAY, b, n); });
  CreatePrivateKeyContainer(entry->GetCSPType(), !FProviderName.empty() ? FProviderName : entry->GetCSPName(),
                            FContainerName, Options().GetEphemeralPublicKeyContainers());
  HCRYPTKEY key = 0;
  if (!CryptImportKey(FContext, blob.data(), DWORD(blob.size()), 0, 0, &key)) RaiseWin32Error(GetLastError());
  FKeyHandle = key;
  FOwnsContext = true;
  FSecretImported = FGenerated = false;
  FPublicKey = DerUnsignedInteger(FDSAY);
}

// ---- generation ----

void TElWin32CryptoKey::Generate(int32_t Bits, TElParams Params, const TSBKeyGenerationCallback&) {
  if (IsSymmetric(FAlgorithm)) {
    const int32_t alg = FAlgorithm;
    Reset();
    FAlgorithm = alg;
    FValue = ToSecureBytes(RandomGenerate(size_t(Bits > 0 ? Bits / 8 : 0)));
    return;
  }
  if (FAlgorithm == 0x7401) {
    GenerateRSAKey(Bits, Params);
    return;
  }
  RaiseWin32(cperr::UnsupportedFeature, "Feature not available");
}

// The key is made in its own container, exportable only when the options
// say so, and only then copied to memory; the container is the key's
// (deleted at Reset unless made persistent).
void TElWin32CryptoKey::GenerateRSAKey(int32_t Bits, TElParams) {
  const std::string container = FContainerName, provider = FProviderName;
  Reset();
  FAlgorithm = 0x7401;
  FContainerName = container;
  FProviderName = provider;
  const TElWin32ProviderInfo* entry = SelectProviderForKeySize(ProviderEntryFor(0x7401), Bits);
  CreatePrivateKeyContainer(entry->GetCSPType(), !provider.empty() ? provider : entry->GetCSPName(), container, false);
  const bool exportable = Options().GetExportableGeneratedKeys();
  HCRYPTKEY key = 0;
  if (!CryptGenKey(FContext, CALG_RSA_SIGN, (DWORD(Bits) << 16) | (exportable ? CRYPT_EXPORTABLE : 0), &key)) {
    const DWORD error = GetLastError();
    DestroyPrivateKeyContainer();
    RaiseWin32Error(error);
  }
  FKeyHandle = key;
  FGenerated = true;
  FRawPublicKey = true;
  if (exportable) ExportPrivateKeyBlob(FContext, FKeyHandle, false);
  ExportPublicKeyBlob(FContext, FKeyHandle);
  UpdatePublicKeyValues();
}

bool TElWin32CryptoKey::ExportPublicKeyBlob(HCRYPTPROV, HCRYPTKEY KeyHandle) {
  SecureBytes der;
  if (!ExportKeyAsDER(KeyHandle, PUBLICKEYBLOB, der)) return false;
  FPublicKey = ToByteArray(der);
  return true;
}

void TElWin32CryptoKey::UpdatePublicKeyValues() {
  if (FPublicKey.empty()) return;
  if (FAlgorithm == 0x7401) {
    ByteArray n, e;
    if (RSADecodePublicKeyComponents(FPublicKey, n, e, FRawPublicKey) && !n.empty() && !e.empty()) {
      FRSAModulus = n;
      FRSAPublicExponent = e;
      TrimKeyValues();
    } else {
      FRSAModulus.clear();
      FRSAPublicExponent.clear();
    }
  } else if (FAlgorithm == 0x7402) {
    keyfile::DERElement el;
    if (keyfile::DERReadSingle(FPublicKey, 0x02, el))
      FDSAY = ToByteArray(el.Content);
    else
      FDSAY.clear();
  }
}

void TElWin32CryptoKey::TrimKeyValues() {
  for (ByteArray* v : {&FRSAModulus, &FRSAPublicExponent, &FDSAP, &FDSAQ, &FDSAG, &FDSAY})
    if (!v->empty()) *v = StripLeadingZeros(*v);
}

// ---- export ----

void TElWin32CryptoKey::CheckedCopyOut(ByteSpan Data, void* Buffer, int32_t& Size) {
  if (Size == 0 || Buffer == nullptr) {
    Size = int32_t(Data.size());
    return;
  }
  if (size_t(Size) < Data.size()) RaiseWin32(cperr::BufferTooSmall, "Buffer too small");
  if (!Data.empty()) std::memcpy(Buffer, Data.data(), Data.size());
  Size = int32_t(Data.size());
}

void TElWin32CryptoKey::ExportPublic(void* Buffer, int32_t& Size, TElParams) {
  if (IsSymmetric(FAlgorithm)) {
    int32_t need = 0;
    EncodeSymmetricKeyBlob(FAlgorithm, FValue, FIV, nullptr, need);
    SecureBytes blob(static_cast<size_t>(need));
    EncodeSymmetricKeyBlob(FAlgorithm, FValue, FIV, blob.data(), need);
    CheckedCopyOut(blob, Buffer, Size);
    return;
  }
  CheckedCopyOut(FPublicKey, Buffer, Size);
}

void TElWin32CryptoKey::ExportSecret(void* Buffer, int32_t& Size, TElParams) {
  if (!GetIsExportable()) {
    Size = 0;
    return;
  }
  if (FPrivateKey.empty()) LoadPrivateKeyFromCertificate(false);
  CheckedCopyOut(FPrivateKey, Buffer, Size);
}

void TElWin32CryptoKey::ClearSecret() {
  if (FKeyHandle != 0) CryptDestroyKey(FKeyHandle);
  FKeyHandle = 0;
  FPrivateKey.clear();
}

// ---- clone and compare ----

TElCustomCryptoKey* TElWin32CryptoKey::Clone(TElParams) {
  auto clone = std::make_unique<TElWin32CryptoKey>(GetCryptoProvider());
  TElWin32CryptoKey& c = *clone;
  c.FAlgorithm = FAlgorithm;
  c.FPrivateKey = FPrivateKey;
  c.FPublicKey = FPublicKey;
  c.FRawPublicKey = FRawPublicKey;
  c.FRSAModulus = FRSAModulus;
  c.FRSAPublicExponent = FRSAPublicExponent;
  c.FDSAP = FDSAP;
  c.FDSAQ = FDSAQ;
  c.FDSAG = FDSAG;
  c.FDSAY = FDSAY;
  c.FGostParamSet = FGostParamSet;
  c.FGostDigestParamSet = FGostDigestParamSet;
  c.FGostEncryptionParamSet = FGostEncryptionParamSet;
  if (IsECFamily()) {
    if (!FECDomain.GetCurveOID().empty()) {
      c.FECDomain.SetCurveOID(FECDomain.GetCurveOID());
    } else if (FECDomain.GetCurve() == SB_EC_CUSTOM) {
      c.FECDomain.SetField(FECDomain.GetField());
      c.FECDomain.SetFieldType(FECDomain.GetFieldType());
      if (FECDomain.GetFieldType() == SB_EC_FLD_TYPE_FP) {
        c.FECDomain.SetP(FECDomain.GetP());
      } else {
        c.FECDomain.SetM(FECDomain.GetM());
        c.FECDomain.SetK1(FECDomain.GetK1());
        c.FECDomain.SetK2(FECDomain.GetK2());
        c.FECDomain.SetK3(FECDomain.GetK3());
      }
      c.FECDomain.SetA(FECDomain.GetA());
      c.FECDomain.SetB(FECDomain.GetB());
      c.FECDomain.SetN(FECDomain.GetN());
      c.FECDomain.SetX(FECDomain.GetX());
      c.FECDomain.SetY(FECDomain.GetY());
      c.FECDomain.SetH(FECDomain.GetH());
      c.FECDomain.SetSeed(FECDomain.GetSeed());
    }
    c.FECPublicPresent = FECPublicPresent;
    c.FECPrivatePresent = FECPrivatePresent;
    c.FECQX = FECQX;
    c.FECQY = FECQY;
    c.FECQ = FECQ;
    c.FECD = FECD;
    c.FECCompressed = FECCompressed;
    c.FECHybrid = FECHybrid;
  }
  if (FCertContext != 0) c.FCertContext = ovik::CertDuplicateCertificateContext(FCertContext);
  if (FKeyHandle != 0) CryptDuplicateKey(FKeyHandle, nullptr, 0, &c.FKeyHandle);
  if (FContext != 0) {
    c.FContext = FContext;
    c.FOwnsContext = FOwnsContext;
    if (FCNGKey != 0) {
      c.FCNGKey = CloneCNGKeyHandle(FCNGKey);
      if (c.FCNGKey == 0) {
        c.FContext = 0;
        RaiseWin32(cperr::CannotCloneContext, "Failed to clone CNG key handle");
      }
    }
    if (FOwnsContext) AddRefContextOfKind(FContext, HasCNGContext());
  }
  if (FCachedContext != 0) {
    AddRefContextOfKind(FCachedContext, HasCachedCNGContext());
    c.FCachedContext = FCachedContext;
    c.FCachedKeySpec = FCachedKeySpec;
  }
  if (FCachedAESContext != 0) {
    CryptContextAddRef(FCachedAESContext, nullptr, 0);
    c.FCachedAESContext = FCachedAESContext;
  }
  if (FCachedCNGKey != 0) {
    c.FCachedCNGKey = CloneCNGKeyHandle(FCachedCNGKey);
    if (c.FCachedCNGKey == 0) RaiseWin32(cperr::CannotCloneContext, "Failed to clone CNG key handle");
  }
  c.FValue = FValue;
  c.FIV = FIV;
  c.FCreatedProviderType = FCreatedProviderType;
  c.FCreatedProviderName = FCreatedProviderName;
  c.FCreatedContainerName = FCreatedContainerName;
  c.FContainerName = FContainerName;
  c.FProviderName = FProviderName;
  c.FSecretImported = FSecretImported;
  c.FGenerated = FGenerated;
  c.FPersistent = FPersistent;
  // Copied into the clone's own zeroing buffers.
  c.FKeyExchangePin = SecureBytes(FKeyExchangePin.begin(), FKeyExchangePin.end());
  c.FSignaturePin = SecureBytes(FSignaturePin.begin(), FSignaturePin.end());
  c.FOAEPLabel = FOAEPLabel;
  c.FPSSSaltSize = FPSSSaltSize;
  c.FKeySpec = FKeySpec;
  c.FContainerCreated = false;
  return clone.release();
}

bool TElWin32CryptoKey::Equals(TElCustomCryptoKey* Key, bool, TElParams) {
  if (Key == nullptr || Key->GetAlgorithm() != GetAlgorithm()) return false;
  if ((Key->GetIsSecret() && !Key->GetIsExportable()) || (GetIsSecret() && !GetIsExportable()))
    RaiseWin32(w32err::FailedToExportSecretKey, "Failed to export secret key");
  auto same = [](ByteSpan a, ByteSpan b) { return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin()); };
  auto other = [&](const ByteArray& id) { return Key->GetKeyProp(id, {}); };
  auto mine = [&](const ByteArray& id) { return GetKeyProp(id, {}); };
  if (FAlgorithm == 0x7401)
    return same(mine(SB_KEYPROP_MGF_ALGORITHM()), other(SB_KEYPROP_MGF_ALGORITHM())) &&
           same(mine(SB_KEYPROP_KEYFORMAT()), other(SB_KEYPROP_KEYFORMAT())) &&
           same(other(SB_KEYPROP_RSA_M()), FRSAModulus) && same(other(SB_KEYPROP_RSA_E()), FRSAPublicExponent) &&
           same(mine(SB_KEYPROP_RSA_D()), other(SB_KEYPROP_RSA_D()));
  if (FAlgorithm == 0x7402)
    return same(other(SB_KEYPROP_DSA_P()), FDSAP) && same(other(SB_KEYPROP_DSA_Q()), FDSAQ) &&
           same(other(SB_KEYPROP_DSA_G()), FDSAG) && same(mine(SB_KEYPROP_DSA_X()), other(SB_KEYPROP_DSA_X())) &&
           same(other(SB_KEYPROP_DSA_Y()), FDSAY);
  if (IsECFamily())
    return same(mine(SB_KEYPROP_EC_CURVE_INT()), other(SB_KEYPROP_EC_CURVE_INT())) &&
           same(other(SB_KEYPROP_EC_P()), FECDomain.GetP()) && same(other(SB_KEYPROP_EC_A()), FECDomain.GetA()) &&
           same(other(SB_KEYPROP_EC_B()), FECDomain.GetB()) && same(other(SB_KEYPROP_EC_N()), FECDomain.GetN()) &&
           same(other(SB_KEYPROP_EC_X()), FECDomain.GetX()) && same(other(SB_KEYPROP_EC_Y()), FECDomain.GetY()) &&
           same(other(SB_KEYPROP_EC_D()), FECD) && same(other(SB_KEYPROP_EC_QX()), FECQX) &&
           same(other(SB_KEYPROP_EC_QY()), FECQY);
  return false;
}

// ---- symmetric keys and EC blobs ----

// An IV-less chaining mode would silently become ECB: refused instead.
void TElWin32CryptoKey::ImportSymmetricKeyToContext(const TElWin32AlgorithmInfo& AlgorithmEntry, int32_t Mode,
                                                    HCRYPTPROV Context) {
  if (!IsSymmetric(FAlgorithm)) return;
  // RC4 has neither IV nor mode.
  const bool chained = Mode != 1 && Mode != 5 && FAlgorithm != 0x7001;
  if (chained && FIV.empty()) RaiseWin32(cperr::InvalidKeyMaterial, "Invalid key material");
  // A key unwrapped inside its CSP has no value here: its handle is the key,
  // and only its IV and mode are set.
  const bool heldByCSP = FValue.empty() && FKeyHandle != 0;
  HCRYPTKEY key = heldByCSP ? FKeyHandle : 0;
  if (!heldByCSP) {
    if (FKeyHandle != 0) CryptDestroyKey(FKeyHandle);
    FKeyHandle = 0;
    SecureBytes blob = {uint8_t(kPLAINTEXTKEYBLOB), uint8_t(kCurBlobVersion), 0, 0};
    const uint32_t alg = AlgorithmEntry.FAlgID, len = uint32_t(FValue.size());
    for (int i = 0; i < 4; ++i) blob.push_back(uint8_t(alg >> (8 * i)));
    for (int i = 0; i < 4; ++i) blob.push_back(uint8_t(len >> (8 * i)));
    blob.insert(blob.end(), FValue.begin(), FValue.end());
    if (!CryptImportKey(Context, blob.data(), DWORD(blob.size()), 0, 0, &key)) RaiseWin32Error(GetLastError());
  }
  if (chained) {
    const DWORD mode = SymmetricModeToCryptMode(Mode);
    const uint8_t m[4] = {uint8_t(mode), uint8_t(mode >> 8), uint8_t(mode >> 16), uint8_t(mode >> 24)};
    if (!CryptSetKeyParam(key, kKP_IV, FIV.data(), 0) || !CryptSetKeyParam(key, kKP_MODE, m, 0)) {
      const DWORD error = GetLastError();
      if (!heldByCSP) CryptDestroyKey(key);
      RaiseWin32Error(error);
    }
  } else if (FAlgorithm != 0x7001) {
    const uint8_t m[4] = {uint8_t(kCRYPT_MODE_ECB), 0, 0, 0};
    CryptSetKeyParam(key, kKP_MODE, m, 0);
  }
  if (heldByCSP) return;
  FKeyHandle = key;
  FContext = Context;
  FOwnsContext = false;
}

ByteArray TElWin32CryptoKey::GetECCPublicBlob() {
  if (!IsECFamily()) RaiseWin32(cperr::UnsupportedFeature, "Feature not available");
  if (FECQX.empty() || FECQY.empty()) RaiseWin32(cperr::InvalidKeyMaterial, "Invalid key material");
  const uint32_t curve = FECDomain.GetCurve();
  uint32_t magic = 0;
  if (curve == GetCurveByName("prime256v1"))
    magic = 0x31534345;
  else if (curve == GetCurveByName("secp384r1"))
    magic = 0x33534345;
  else if (curve == GetCurveByName("secp521r1"))
    magic = 0x35534345;
  else
    RaiseWin32(cperr::UnsupportedKeyFormat, "Unsupported key material");
  const size_t l = std::max(FECQX.size(), FECQY.size());
  ByteArray out;
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(magic >> (8 * i)));
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(uint32_t(l) >> (8 * i)));
  out.insert(out.end(), l - FECQX.size(), 0);
  out.insert(out.end(), FECQX.begin(), FECQX.end());
  out.insert(out.end(), l - FECQY.size(), 0);
  out.insert(out.end(), FECQY.begin(), FECQY.end());
  return out;
}

}  // namespace ovik
