// Public-key decryption with the keys Windows holds: CryptoAPI (PKCS#1 v1.5
// only) or CNG (PKCS#1 v1.5 and OAEP), or another provider with the
// exported key; encryption with a certificate's public key.
#include <algorithm>
#include <cstring>

#include "asn1/oid_tables.h"
#include "crypto/front/provider_manager.h"
#include "crypto/keyfile/ms_key_blob.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "keystores/windows/cng_handle_manager.h"
#include "keystores/windows/late_bound.h"
#include "keystores/windows/sysapi/crypt_keys.h"
#include "keystores/windows/sysapi/csp.h"
#include "keystores/windows/sysapi/ncrypt.h"
#include "keystores/windows/win32_crypto_provider.h"
#include "names/rdn.h"

namespace ovik {

namespace {

namespace w32 = sysapi;  // the stand-in's CryptoAPI and CNG

// Runs decryption and encryption in three stages: an init call checks the key and registers a
// context, updates append input to it, and the final call does the work on the whole buffer. The
// context's kind steers each stage: 1 goes to the symmetric routines, 2 stays on the public-key
// path, and other kinds are refused. DecryptPKI then picks CNG, CryptoAPI or an exported key from
// the padding, the options and the handles the key holds. Handles opened on the way either move
// into the key's cache or are released. DecryptKey stands apart and unwraps a session key inside
// the CSP in one call.
TElWin32CryptoContext* DecryptionContext(TElCustomCryptoContext* Context) {
  auto* c = dynamic_cast<TElWin32CryptoContext*>(Context);
  if (c == nullptr) RaiseWin32(cperr::InvalidContext, "Invalid context");
  return c;
}

// Gives the hash name that FillOAEPPaddingInfo puts into the CNG padding structure, for example
// 0x7104 gives "SHA256". An algorithm outside the table gives a null name, not an exception.
const char16_t* OAEPDigestName(int32_t Algorithm) {
  switch (Algorithm) {
    case 0x7101: return u"SHA1";
    case 0x7102: return u"MD5";
    case 0x7103: return u"MD2";
    case 0x7104: return u"SHA256";
    case 0x7105: return u"SHA384";
    case 0x7106: return u"SHA512";
    case 0x710C: return u"GOST R 34.11-94";
    default: return nullptr;
  }
}

// CryptoAPI algorithm of a key a SIMPLEBLOB carries or unwraps with; 0 for none.
w32::ALG_ID SimpleBlobAlgorithm(int32_t Algorithm) {
  // One table serves both roles in DecryptKey, which looks up the wrapped key's algorithm first
  // and the certificate key's algorithm second. CryptoAPI wants the two as separate fields of the
  // same blob, and a 0 for either stops the unwrapping.
  switch (Algorithm) {
    case 0x7001: return w32::CALG_RC4;
    case 0x7002: return w32::CALG_DES;
    case 0x7003: return w32::CALG_3DES;
    case 0x7004: return w32::CALG_RC2;
    case 0x7005: return w32::CALG_AES_128;
    case 0x7006: return w32::CALG_AES_192;
    case 0x7007: return w32::CALG_AES_256;
    case 0x7401: return CALG_RSA_KEYX;
    default: return 0;
  }
}

// Writes the low byte first whatever the machine's own byte order, as key blobs require:
// CALG_AES_256, 0x6610, becomes 10 66 00 00. The caller must have four bytes of room at To.
void PutLE32(uint8_t* To, uint32_t Value) {
  for (int i = 0; i < 4; ++i) To[i] = uint8_t(Value >> (8 * i));
}

// The Base name is only compared with the provider recorded for the certificate; the Enhanced name
// is the one actually opened, for the second attempt in DecryptPKI.
constexpr char16_t kBaseCSP[] = u"Microsoft Base Cryptographic Provider v1.0";
constexpr char16_t kEnhancedCSP[] = u"Microsoft Enhanced Cryptographic Provider v1.0";

}  // namespace

// Encryption (1) and decryption (2) contexts of a public-key algorithm.
TElCustomCryptoContext* TElWin32CryptoProvider::PublicKeyInit(int32_t Operation, int32_t Algorithm, int32_t Mode,
                                                              TElCustomCryptoKey* Key, TElParams Params,
                                                              const char* Name) {
  // The support check runs before the cast, so an unsuitable request is reported as an unsupported
  // operation, and only a key of another class, or a null one, as unsupported key material.
  if (!IsOperationSupported(Operation, Algorithm, Mode, Key, Params))
    RaiseWin32(cperr::UnsupportedOperation, "Unsupported operation");
  auto* key = dynamic_cast<TElWin32CryptoKey*>(Key);
  if (key == nullptr) RaiseWin32(cperr::InvalidKeyMaterial, "Unsupported key material");
  // Symmetric algorithms share this entry point but get their context from SymmetricInit. What
  // remains must be a public-key algorithm, or NotBuiltHere is called with the name of the public
  // method the caller used.
  if (IsSymmetricKeyAlgorithm(Algorithm)) return SymmetricInit(Operation, Algorithm, Mode, key, Params);
  if (!IsPublicKeyAlgorithm(Algorithm)) NotBuiltHere(Name);
  // The 2 is the context kind that the update and final methods test for. AddContext records the
  // new context with the provider before it is handed out.
  auto* c = new TElWin32CryptoContext(Algorithm, Mode, Key, 2, this, Params);
  AddContext(c);
  return c;
}

TElCustomCryptoContext* TElWin32CryptoProvider::DecryptInit(int32_t Algorithm, int32_t Mode, TElCustomCryptoKey* Key,
                                                            TElParams Params) {
  return PublicKeyInit(SB_OPTYPE_DECRYPT, Algorithm, Mode, Key, Params, "DecryptInit");
}

TElCustomCryptoContext* TElWin32CryptoProvider::EncryptInit(int32_t Algorithm, int32_t Mode, TElCustomCryptoKey* Key,
                                                            TElParams Params) {
  return PublicKeyInit(SB_OPTYPE_ENCRYPT, Algorithm, Mode, Key, Params, "EncryptInit");
}

TElCustomCryptoContext* TElWin32CryptoProvider::EncryptInitByOID(ByteSpan AlgOID, ByteSpan, int32_t Mode,
                                                                 TElCustomCryptoKey* Key, TElParams Params) {
  // The algorithm parameters are left unnamed because they are not used: the OID is reduced to an
  // algorithm number and the rest is an ordinary EncryptInit. DecryptInitByOID differs, as it
  // passes both OID and parameters to the context.
  return EncryptInit(GetAlgorithmByOID(AlgOID, true), Mode, Key, Params);
}

TElCustomCryptoContext* TElWin32CryptoProvider::DecryptInitByOID(ByteSpan AlgOID, ByteSpan AlgParams, int32_t Mode,
                                                                 TElCustomCryptoKey* Key, TElParams Params) {
  if (!IsOperationSupportedByOID(SB_OPTYPE_DECRYPT, AlgOID, AlgParams, Mode, Key, Params))
    RaiseWin32(cperr::UnsupportedOperation, "Unsupported operation");
  auto* key = dynamic_cast<TElWin32CryptoKey*>(Key);
  if (key == nullptr) RaiseWin32(cperr::InvalidKeyMaterial, "Unsupported key material");
  const int32_t algorithm = GetAlgorithmByOID(AlgOID, true);
  if (IsSymmetricKeyAlgorithm(algorithm)) return SymmetricInit(SB_OPTYPE_DECRYPT, algorithm, Mode, key, Params);
  if (!IsPublicKeyAlgorithm(algorithm)) NotBuiltHere("DecryptInit");
  // This constructor takes the OID and its parameters in place of a plain algorithm number, which
  // is why the method does not simply forward to PublicKeyInit. The kind is again 2, so updates
  // and the final call treat both contexts alike.
  auto* c = new TElWin32CryptoContext(AlgOID, AlgParams, Mode, Key, 2, this, Params);
  AddContext(c);
  return c;
}

// A public-key context collects its whole input for the final call.
void TElWin32CryptoProvider::CollectInput(TElCustomCryptoContext* Context, const void* InBuffer, int32_t InSize,
                                          void* OutBuffer, int32_t& OutSize, const char* Name) {
  TElWin32CryptoContext* c = DecryptionContext(Context);
  if (c->GetKind() != 2) NotBuiltHere(Name);
  // A null output buffer is a size query. It answers 1 although updates produce no output, and it
  // returns before the input is stored, so a caller that queries and then repeats the call with a
  // real buffer adds its data once.
  if (OutBuffer == nullptr) {
    OutSize = 1;
    return;
  }
  if (InSize < 0 || (InSize > 0 && InBuffer == nullptr)) RaiseWin32(cperr::InvalidContext, "Invalid context");
  const auto* p = static_cast<const uint8_t*>(InBuffer);
  c->Buffer().insert(c->Buffer().end(), p, p + InSize);
  // Nothing is written during updates. The whole result appears in the final call, since an RSA
  // block can only be processed complete.
  OutSize = 0;
}

void TElWin32CryptoProvider::DecryptUpdate(TElCustomCryptoContext* Context, const void* InBuffer, int32_t InSize,
                                           void* OutBuffer, int32_t& OutSize, TElParams) {
  TElWin32CryptoContext* c = DecryptionContext(Context);
  if (c->GetKind() == 1) return SymmetricDecryptUpdate(c, InBuffer, InSize, OutBuffer, OutSize);
  CollectInput(Context, InBuffer, InSize, OutBuffer, OutSize, "DecryptUpdate");
}

void TElWin32CryptoProvider::EncryptUpdate(TElCustomCryptoContext* Context, const void* InBuffer, int32_t InSize,
                                           void* OutBuffer, int32_t& OutSize, TElParams) {
  TElWin32CryptoContext* c = DecryptionContext(Context);
  if (c->GetKind() == 1) return SymmetricEncryptUpdate(c, InBuffer, InSize, OutBuffer, OutSize);
  CollectInput(Context, InBuffer, InSize, OutBuffer, OutSize, "EncryptUpdate");
}

// Encryption with the certificate's public key through CryptoAPI; the
// ciphertext comes back little-endian and leaves big-endian.
void TElWin32CryptoProvider::EncryptFinal(TElCustomCryptoContext* Context, void* OutBuffer, int32_t& OutSize,
                                          TElParams) {
  TElWin32CryptoContext* c = DecryptionContext(Context);
  if (c->GetKind() == 1) return SymmetricEncryptFinal(c, OutBuffer, OutSize);
  if (c->GetKind() != 2) NotBuiltHere("EncryptFinal");
  auto* key = dynamic_cast<TElWin32CryptoKey*>(c->GetKey());
  if (key == nullptr) RaiseWin32(cperr::InvalidKeyMaterial, "Unsupported key material");
  // Owns only what this call opens. The errors below leave by exception, so the destructor does
  // the cleanup on every path, and it destroys the user key before releasing the context the key
  // belongs to.
  struct THandles {
    w32::HCRYPTPROV Prov = 0;
    w32::HCRYPTKEY User = 0;
    ~THandles() {
      if (User != 0) w32::CryptDestroyKey(User);
      if (Prov != 0) w32::CryptReleaseContext(Prov, 0);
    }
  } own;
  // A handle the key already has is borrowed and never placed in own, so it survives this call.
  // Only without one is a context acquired from the certificate.
  w32::HCRYPTKEY handle = key->GetKeyHandle();
  if (handle == 0 && key->AcquireCertificateContextPub(own.Prov)) {
    const w32::DWORD spec = key->GetPublicKeySpec();
    // The public key may sit in either slot of the container, so the slot the key names is tried
    // first and the other one second. With AT_SIGNATURE as the spec, AT_KEYEXCHANGE is the
    // fallback.
    const w32::DWORD other = spec == w32::AT_SIGNATURE ? w32::AT_KEYEXCHANGE : w32::AT_SIGNATURE;
    if (w32::CryptGetUserKey(own.Prov, spec, &own.User) || w32::CryptGetUserKey(own.Prov, other, &own.User))
      handle = own.User;
  }
  ByteArray& data = c->Buffer();
  w32::DWORD length = w32::DWORD(data.size());
  // With a null data pointer CryptEncrypt only reports the ciphertext length. For a 2048-bit RSA
  // key, 32 bytes of input make length 256.
  if (!w32::CryptEncrypt(handle, 0, 1, 0, nullptr, &length, w32::DWORD(std::max(OutSize, 0))))
    RaiseWin32Error(w32::GetLastError());
  // A zero OutSize counts as a size query as well. The collected data stays in the context, so the
  // caller can allocate and call again; the reported size is at least 1.
  if (OutBuffer == nullptr || OutSize == 0) {
    OutSize = length == 0 ? 1 : int32_t(length);
    return;
  }
  // The data is encrypted in place: the buffer must hold the ciphertext before anything is copied.
  if (OutSize < int32_t(length)) RaiseWin32(cperr::BufferTooSmall, "Buffer too small");
  auto* out = static_cast<uint8_t*>(OutBuffer);
  if (!data.empty()) std::memcpy(out, data.data(), data.size());
  // On entry this is the plaintext length, on return the ciphertext length, for example 32 in and
  // 256 out. The reversal below must use the returned value to cover the whole block.
  w32::DWORD dataLength = w32::DWORD(data.size());
  if (!w32::CryptEncrypt(handle, 0, 1, 0, out, &dataLength, w32::DWORD(OutSize))) RaiseWin32Error(w32::GetLastError());
  OutSize = int32_t(dataLength);
  data.clear();
  std::reverse(out, out + dataLength);
}

void TElWin32CryptoProvider::DecryptFinal(TElCustomCryptoContext* Context, void* OutBuffer, int32_t& OutSize,
                                          TElParams) {
  TElWin32CryptoContext* c = DecryptionContext(Context);
  if (c->GetKind() == 1) return SymmetricDecryptFinal(c, OutBuffer, OutSize);
  if (c->GetKind() != 2) NotBuiltHere("DecryptFinal");
  // Starting from 0 makes the first DecryptPKI call a pure size query: any positive key size
  // exceeds it, so the method stores the required size and returns before a key is opened or a PIN
  // could be asked for.
  int32_t needed = 0;
  DecryptPKI(c, c->Buffer(), nullptr, needed);
  if (OutBuffer == nullptr) {
    OutSize = needed == 0 ? 1 : needed;
    return;
  }
  // DecryptPKI returns false both for a short buffer and for a failed decryption. Checking the
  // size here first lets the second call's false mean failure alone. The buffer must hold a full
  // key-sized block even when the plaintext is shorter; OutSize is then lowered to the real
  // length.
  if (OutSize < needed) RaiseWin32(cperr::BufferTooSmall, "Buffer too small");
  if (!DecryptPKI(c, c->Buffer(), OutBuffer, OutSize)) RaiseWin32(cperr::DecryptionFailed, "Decryption failed");
}

void TElWin32CryptoProvider::FillOAEPPaddingInfo(TElWin32CryptoContext* Context, sysapi::BCRYPT_OAEP_PADDING_INFO& Info,
                                                 ByteArray& LabelBuffer) {
  Info.pszAlgId = OAEPDigestName(Context->GetHashAlgorithm());
  LabelBuffer = Context->GetKey()->GetKeyProp(SB_KEYPROP_STRLABEL(), {});
  if (LabelBuffer.empty()) {
    Info.pbLabel = nullptr;
    Info.cbLabel = 0;
    return;
  }
  // The length is taken before the terminating zero is added, so a five-byte label gives cbLabel 5
  // in a six-byte buffer. The pointer is taken after the push_back, which may move the storage.
  // Info points into LabelBuffer, so the caller must keep that buffer alive until the decryption
  // is done.
  Info.cbLabel = w32::DWORD(LabelBuffer.size());
  LabelBuffer.push_back(0);
  Info.pbLabel = LabelBuffer.data();
}

// CNG decryption; the failure is kept on the context.
bool TElWin32CryptoProvider::DecryptCNG(TElWin32CryptoContext* Context, sysapi::NCRYPT_KEY_HANDLE CNGKey,
                                        ByteSpan Input, void* OutBuffer, int32_t& OutSize) {
  // Both the structure and the label buffer live until the function returns, because the padding
  // information only points at them during the call. PKCS#1 v1.5 needs no such structure and
  // passes a null info with its own flag.
  w32::BCRYPT_OAEP_PADDING_INFO oaep;
  ByteArray label;
  void* info = nullptr;
  w32::DWORD flags = w32::BCRYPT_PAD_PKCS1;
  if (Context->GetUseOAEP()) {
    FillOAEPPaddingInfo(Context, oaep, label);
    info = &oaep;
    flags = w32::BCRYPT_PAD_OAEP;
  }
  w32::DWORD length = 0;
  const w32::SECURITY_STATUS status =
      ovik::NCryptDecrypt(CNGKey, Input.data(), w32::DWORD(Input.size()), info, static_cast<uint8_t*>(OutBuffer),
                          w32::DWORD(OutSize), &length, flags);
  if (status != 0) {
    Context->LastError() = uint32_t(status);
    Context->LastErrorText() = "Win32 error: " + std::to_string(int32_t(status));
    return false;
  }
  OutSize = int32_t(length);
  return true;
}

// CryptoAPI decryption (PKCS#1 v1.5) with the user key of the context.
bool TElWin32CryptoProvider::DecryptCAPI(uintptr_t Handle, sysapi::DWORD KeySpec, sysapi::HCRYPTKEY KeyHandle,
                                         ByteSpan Input, void* OutBuffer, int32_t& OutSize) {
  // Tells the CSP which window should own any PIN or consent dialog it shows. The result is
  // ignored, since decryption can go ahead without a parent window.
  if (FWindowHandle != 0)
    w32::CryptSetProvParam(Handle, w32::PP_CLIENT_HWND, reinterpret_cast<const uint8_t*>(&FWindowHandle), 0);
  w32::HCRYPTKEY userKey = KeyHandle;
  // A zero KeyHandle means the key is looked up by its spec in the context. Only a handle obtained
  // that way is destroyed below; one passed in remains the caller's.
  if (userKey == 0 && !w32::CryptGetUserKey(Handle, KeySpec, &userKey)) return false;
  // CryptoAPI takes RSA blocks little-endian while the input is big-endian, so the copy is made in
  // reverse. The copy is also needed because CryptDecrypt overwrites its buffer with the
  // plaintext, which comes back in normal order.
  ByteArray data(Input.rbegin(), Input.rend());
  w32::DWORD length = w32::DWORD(data.size());
  const bool ok = data.empty() ? false : bool(w32::CryptDecrypt(userKey, 0, 1, 0, data.data(), &length));
  if (KeyHandle == 0) w32::CryptDestroyKey(userKey);
  // The plaintext length is known only now, so it is compared with the room before anything is
  // copied. On failure neither OutBuffer nor OutSize is changed.
  if (!ok || int32_t(length) > OutSize) return false;
  if (length != 0) std::memcpy(OutBuffer, data.data(), length);
  OutSize = int32_t(length);
  return true;
}

bool TElWin32CryptoProvider::DecryptPKI(TElWin32CryptoContext* Context, ByteSpan Input, void* OutBuffer,
                                        int32_t& OutSize) {
  auto* key = dynamic_cast<TElWin32CryptoKey*>(Context->GetKey());
  if (key == nullptr) RaiseWin32(cperr::InvalidKeyMaterial, "Unsupported key material");
  const TElWin32CryptoProviderOptions& o = GetWin32Options();
  // CryptoAPI is not used for OAEP here, so unless the options allow CNG, such a request leaves
  // for another provider before any Windows handle is considered.
  if (Context->GetUseOAEP() && !o.GetUseCNGForPSSAndOAEP()) return DecryptPKIByExport(Context, Input, OutBuffer, OutSize);
  // Rounds the key length up to whole bytes: 2048 bits give (2047 >> 3) + 1 = 256, and 1025 bits
  // give 129. OutSize is both the room offered and, when that is too small, the answer.
  const int32_t needed = ((key->GetBits() - 1) >> 3) + 1;
  if (OutSize < needed) {
    OutSize = needed;
    return false;
  }
  const bool oaep = Context->GetUseOAEP();
  const bool cache = o.GetCacheKeyContexts();

  if (key->GetCertContext() != 0) {
    if (cache && key->GetCachedContext() != 0) {
      if (key->HasCachedCNGContext()) return DecryptCNG(Context, key->GetCachedCNGKey(), Input, OutBuffer, OutSize);
      // A CryptoAPI context cannot do OAEP: open the key through the KSP for it.
      if (!oaep) return DecryptCAPI(key->GetCachedContext(), key->GetCachedKeySpec(), 0, Input, OutBuffer, OutSize);
      return DecryptThroughKSP(Context, key, Input, OutBuffer, OutSize);
    }
    w32::DWORD size = 0;
    if (!w32::CertGetCertificateContextProperty(key->GetCertContext(), w32::CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) ||
        size < sizeof(w32::CRYPT_KEY_PROV_INFO))
      return false;
    // The property is a structure followed by the strings it points to. Storage of 64-bit elements
    // gives the structure its alignment, and rounding up keeps every byte: a size of 100 takes 13
    // elements, or 104 bytes. It must outlive the attempts below, which read the container name
    // from it.
    std::vector<uint64_t> storage((size + 7) / 8);
    if (!w32::CertGetCertificateContextProperty(key->GetCertContext(), w32::CERT_KEY_PROV_INFO_PROP_ID,
                                                reinterpret_cast<uint8_t*>(storage.data()), &size))
      return false;
    const auto& info = *reinterpret_cast<const w32::CRYPT_KEY_PROV_INFO*>(storage.data());
    // A provider type of 0 marks a key held by a CNG key storage provider, which CryptoAPI cannot
    // open. OAEP takes the same route whatever the type.
    if (info.dwProvType == 0 || oaep) return DecryptThroughKSP(Context, key, Input, OutBuffer, OutSize);

    const int32_t room = OutSize;
    auto attempt = [&](bool Enhanced) {
      uintptr_t handle = 0;
      if (!Enhanced) {
        w32::NCRYPT_KEY_HANDLE none = 0;
        // This attempt is for CryptoAPI alone, so it goes on only with a provider context and no
        // CNG key.
        if (!key->AcquireCertificateContext(handle, none, false) || handle == 0 || none != 0) return false;
      } else {
        w32::HCRYPTPROV h = 0;
        if (!w32::CryptAcquireContextW(&h, info.pwszContainerName, kEnhancedCSP, info.dwProvType, info.dwFlags))
          return false;
        // This context was opened directly by container name and not through the key object, so
        // the stored PINs have to be applied to it before the private key is used.
        key->ApplyPins(h);
        handle = h;
      }
      OutSize = room;
      const bool ok = DecryptCAPI(handle, info.dwKeySpec, 0, Input, OutBuffer, OutSize);
      // The context leaves in exactly one way: into the key's cache if caching is on and the slot
      // is free, otherwise released here. A cached context must not be released as well, because
      // later calls use it.
      if (cache && key->GetCachedContext() == 0)
        key->SetCachedContext(handle, info.dwKeySpec, 0);
      else
        w32::CryptReleaseContext(handle, 0);
      return ok;
    };
    if (attempt(false)) return true;
    // The Base CSP cannot take a long key's blocks; the Enhanced one holds the same container.
    if (info.pwszProvName != nullptr && std::u16string_view(info.pwszProvName) == kBaseCSP) return attempt(true);
    return false;
  }

  if (FWindowHandle != 0)
    w32::CryptSetProvParam(0, w32::PP_CLIENT_HWND, reinterpret_cast<const uint8_t*>(&FWindowHandle), 0);
  // Without a certificate the key's own handles are used, CNG first. They are borrowed, so nothing
  // is released on this path.
  if (key->HasCNGContext()) return DecryptCNG(Context, key->GetCNGKey(), Input, OutBuffer, OutSize);
  if (oaep) RaiseWin32(cperr::UnsupportedOperation, "Unsupported operation");
  // The key spec of 0 matters only if the key has no handle of its own, as DecryptCAPI ignores the
  // spec when it is given one.
  return DecryptCAPI(key->GetContext(), 0, key->GetKeyHandle(), Input, OutBuffer, OutSize);
}

// The certificate's key through the key storage provider (PKCS#1 or OAEP).
// OAEP that cannot reach the KSP is refused, never done as PKCS#1.
bool TElWin32CryptoProvider::DecryptThroughKSP(TElWin32CryptoContext* Context, TElWin32CryptoKey* Key, ByteSpan Input,
                                               void* OutBuffer, int32_t& OutSize) {
  uintptr_t prov = 0;
  w32::NCRYPT_KEY_HANDLE cngKey = 0;
  if (!Key->AcquireCertificateContextCNG(prov, cngKey)) {
    if (Context->GetUseOAEP()) RaiseWin32(cperr::UnsupportedOperation, "Unsupported operation");
    return false;
  }
  bool ok = false;
  // DecryptCNG can throw while it fetches the label or builds the error text. At that point the
  // two handles belong to nobody else, so they are released here before the exception goes on.
  try {
    ok = DecryptCNG(Context, cngKey, Input, OutBuffer, OutSize);
  } catch (...) {
    ovik::NCryptFreeObject(cngKey);
    GetCNGProviderHandleManager().ReleaseStorageProvider(prov);
    throw;
  }
  if (GetWin32Options().GetCacheKeyContexts() && Key->GetCachedContext() == 0) {
    // Provider and key handle are cached as a pair, and the next DecryptPKI call finds them
    // through HasCachedCNGContext. The spec is 0 because a CNG key is reached by its handle.
    Key->SetCachedContext(prov, 0, cngKey);
    Key->SetCachedAESContext(0);
  } else {
    ovik::NCryptFreeObject(cngKey);
    GetCNGProviderHandleManager().ReleaseStorageProvider(prov);
  }
  return ok;
}

bool TElWin32CryptoProvider::DecryptPKIByExport(TElWin32CryptoContext* Context, ByteSpan Input, void* OutBuffer,
                                                int32_t& OutSize) {
  auto* key = dynamic_cast<TElWin32CryptoKey*>(Context->GetKey());
  if (key == nullptr) RaiseWin32(cperr::InvalidKeyMaterial, "Unsupported key material");
  // The size asked for is one byte above the whole bytes of the key, so 2048 bits give 257 where
  // the direct routes ask for 256. DecryptFinal learns it through the same size query.
  const int32_t needed = key->GetBits() / 8 + 1;
  if (OutSize < needed) {
    OutSize = needed;
    return false;
  }
  TElRelativeDistinguishedName params;
  params.Add(SB_CTXPROP_USE_ALGORITHM_PREFIX(), GetBufferFromBool(true));
  params.Add(SB_CTXPROP_HASH_ALGORITHM(), GetOIDByAlgorithm(Context->GetHashAlgorithm()));
  params.Add(SB_CTXPROP_INPUT_IS_HASH(), GetBufferFromBool(Context->GetInputIsHash()));
  params.Add(SB_CTXPROP_HASH_FUNC_OID(), Context->GetHashFuncOID());
  params.Add(SB_CTXPROP_ALGORITHM_SCHEME(), ByteArray{'o', 'a', 'e', 'p'});
  const ByteArray label = key->GetKeyProp(SB_KEYPROP_STRLABEL(), {});
  if (!label.empty()) params.Add(SB_CTXPROP_STR_LABEL(), label);
  // The temporary key and the other provider are used only inside the callback. The label travels
  // twice, as a context parameter and as a property for the exported key.
  WithExportedKey(key, SB_OPTYPE_DECRYPT, &params, SB_KEYPROP_STRLABEL(), label,
                  [&](TElCustomCryptoProvider* Other, TElCustomCryptoKey* Temp) {
                    Other->Decrypt(SB_ALGORITHM_PK_RSA, 0, Temp, Input.data(), int32_t(Input.size()), OutBuffer,
                                   OutSize, &params);
                  });
  return true;
}

// Unwraps a content-encryption key inside the CSP holding the certificate's
// key; the new key keeps that context and the CSP's handle of the key.
TElCustomCryptoKey* TElWin32CryptoProvider::DecryptKey(const void* EncKey, int32_t EncKeySize, ByteSpan KeyAlgOID,
                                                       ByteSpan KeyAlgParams, TElCustomCryptoKey* Key, ByteSpan,
                                                       ByteSpan, TElParams, const TSBProgressFunc&, void*) {
  auto* key = dynamic_cast<TElWin32CryptoKey*>(Key);
  if (key == nullptr || key->GetCertContext() == 0) RaiseWin32(cperr::InvalidKeyMaterial, "Unsupported key material");
  if (EncKeySize <= 0 || EncKey == nullptr) RaiseWin32(0, "Key decryption failed");
  const w32::ALG_ID wrapped = SimpleBlobAlgorithm(GetAlgorithmByOID(KeyAlgOID, true));
  if (wrapped == 0) RaiseWin32(cperr::UnsupportedAlgorithm, "Unsupported algorithm (" + OIDToStr(KeyAlgOID) + ")");
  const w32::ALG_ID unwrapping = SimpleBlobAlgorithm(key->GetAlgorithm());
  if (unwrapping == 0)
    RaiseWin32(cperr::UnsupportedAlgorithm, "Unsupported algorithm (" + std::to_string(key->GetAlgorithm()) + ")");

  // The cipher's parameters (IV, RC2's effective key length) are read before any handle is taken.
  const bool rc4 = wrapped == w32::CALG_RC4;
  int32_t bits = 0;
  ByteArray iv;
  // Parameters that cannot be parsed are an error only if some were given and the cipher is not
  // RC4, which takes no IV.
  if (!ParseSymmetricAlgorithmParams(KeyAlgOID, KeyAlgParams, bits, iv) && !rc4 && !KeyAlgParams.empty())
    RaiseWin32(0, "Key decryption failed");

  uintptr_t context = 0;
  w32::DWORD keySpec = 0;
  w32::NCRYPT_KEY_HANDLE cngKey = 0;
  if (!key->AcquireCachedCertificateContext(context, keySpec, cngKey, false, key->UseContextCache()))
    RaiseWin32(0, "Key decryption failed");
  // The SIMPLEBLOB import is CryptoAPI's only: a key CNG holds gives no key.
  auto releaseContext = [&] {
    // Releases according to what was acquired: a CNG key and its storage provider, or a CryptoAPI
    // context. The key handle is kept when it is the one in the key's cache, since later calls
    // still use it.
    if (context == 0) return;  // the certificate's own CNG handle is not ours
    if (cngKey != 0) {
      if (cngKey != key->GetCachedCNGKey()) ovik::NCryptFreeObject(cngKey);
      GetCNGProviderHandleManager().ReleaseStorageProvider(context);
    } else {
      w32::CryptReleaseContext(context, 0);
    }
  };
  // The key spec is the one of the certificate's key-provider information.
  w32::HCRYPTKEY exchange = 0;
  // A null result means the key cannot be used for this import and is distinct from the exceptions
  // above and below, so callers must test for it.
  if (cngKey != 0 || context == 0 || !w32::CryptGetUserKey(context, keySpec, &exchange)) {
    releaseContext();
    return nullptr;
  }
  const auto* p = static_cast<const uint8_t*>(EncKey);
  // The blob has an 8-byte header, 4 bytes for the unwrapping algorithm, then the encrypted key. A
  // 256-byte encrypted key makes 268 bytes. Bytes 2 and 3 are reserved and keep the zero the array
  // starts with.
  ByteArray blob(12 + size_t(EncKeySize));
  blob[0] = uint8_t(w32::SIMPLEBLOB);
  blob[1] = 2;
  PutLE32(blob.data() + 4, wrapped);
  PutLE32(blob.data() + 8, unwrapping);
  // The encrypted key arrives big-endian and the blob holds it little-endian, so it is copied in
  // reverse.
  std::reverse_copy(p, p + EncKeySize, blob.begin() + 12);
  w32::HCRYPTKEY session = 0;
  const bool imported =
      w32::CryptImportKey(context, blob.data(), w32::DWORD(blob.size()), exchange, w32::CRYPT_NO_SALT, &session);
  // The exchange key is needed only for the import, so it is destroyed before the outcome is
  // checked, which covers both paths.
  w32::CryptDestroyKey(exchange);
  if (!imported) {
    releaseContext();
    RaiseWin32(0, "Key decryption failed");
  }
  TElRelativeDistinguishedName params;
  // RC2's effective length can differ from the length of its key bytes, so it has to be given when
  // the key object is created.
  if (wrapped == w32::CALG_RC2) params.Add(SB_KEYPROP_EFFECTIVE_KEY_LENGTH(), GetBufferFromInteger(bits));
  TElWin32CryptoKey* result = CreateKeyForAlgorithmOID(KeyAlgOID, &params);
  // From here the context belongs to the new key together with the session key, so releaseContext
  // is not called on success.
  result->AdoptSessionKey(session, context);
  if (!rc4) result->SetIV(iv);
  return result;
}

}  // namespace ovik
