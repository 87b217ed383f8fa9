// Signing and verifying with the keys Windows holds: the digest goes to
// CryptoAPI or CNG, and what comes back is put in the system's byte order
// (big-endian, DSA and ECDSA as DER).
#include <algorithm>
#include <cstring>
#include <functional>

#include "asn1/oid_tables.h"
#include "crypto/dsa/dsa.h"
#include "crypto/front/provider_manager.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "crypto/rsa/rsa_digest.h"
#include "keystores/windows/cng_handle_manager.h"
#include "keystores/windows/late_bound.h"
#include "keystores/windows/sysapi/crypt_keys.h"
#include "keystores/windows/sysapi/csp.h"
#include "keystores/windows/sysapi/ncrypt.h"
#include "keystores/windows/win32_crypto_provider.h"
#include "names/rdn.h"

namespace ovik {

namespace {

namespace sa = sysapi;

constexpr uint32_t kCancelled = 1223;  // ERROR_CANCELLED: the PIN dialog was refused
// Bytes the caller must provide, not the length of a signature. SignFinal reports this figure on a
// size query and refuses less.
constexpr int32_t kSignatureSpace = 16384;
constexpr int32_t kDSASignatureSpace = 16400;

// One digest under three names: the system's identifier, CryptoAPI's ALG_ID and CNG's string. The
// CNG string may be empty; SignCNG then passes no name for PKCS#1 padding.
struct TDigestNames {
  int32_t Algorithm;
  sa::ALG_ID CAPI;
  const char16_t* CNG;
};

constexpr TDigestNames kDigests[] = {
    {0x7101, 0x8004, u"SHA1"},   {0x7102, 0x8003, u"MD5"},    {0x7103, 0x8001, u"MD2"},
    {0x7104, 0x800C, u"SHA256"}, {0x7105, 0x800D, u"SHA384"}, {0x7106, 0x800E, u"SHA512"},
    {0x710B, 0x8008, u""},       {0x710C, 0x801E, u"GOST R 34.11-94"},
};

// There is no fallback row: a digest outside the table raises. The reference points into static
// data and stays valid.
const TDigestNames& DigestNames(int32_t Algorithm) {
  for (const auto& d : kDigests)
    if (d.Algorithm == Algorithm) return d;
  RaiseWin32(cperr::UnsupportedAlgorithm, "Unsupported hash algorithm (" + std::to_string(Algorithm) + ")");
}

// These are the digests for which signing and verifying may turn to a second, AES-capable provider
// context.
bool IsSHA2(int32_t Algorithm) { return Algorithm == 0x7104 || Algorithm == 0x7105 || Algorithm == 0x7106; }

bool IsECFamily(int32_t Algorithm) {
  return Algorithm == SB_ALGORITHM_PK_EC || Algorithm == SB_ALGORITHM_PK_ECDSA || Algorithm == SB_ALGORITHM_PK_ECDH;
}

TElWin32CryptoContext* Win32Context(TElCustomCryptoContext* Context) {
  // The cast yields null for a null context as well as for a foreign one, so both raise here.
  auto* c = dynamic_cast<TElWin32CryptoContext*>(Context);
  if (c == nullptr) RaiseWin32(cperr::InvalidContext, "Invalid context");
  return c;
}

[[noreturn]] void RaiseMalformedSignature() {
  RaiseWin32(cperr::PrimitiveOperationFailed, "Primitive operation failed (malformed signature)");
}

// SEQUENCE { INTEGER r, INTEGER s } of two big-endian halves.
ByteArray PairToDER(ByteSpan R, ByteSpan S) {
  // The first call has no output buffer and only asks for the size. The second may lower it, hence
  // the resize afterwards.
  int32_t size = 0;
  EncodeSignature(R.data(), int32_t(R.size()), S.data(), int32_t(S.size()), nullptr, size);
  ByteArray der(size_t(std::max(size, 0)));
  if (size <= 0 ||
      !EncodeSignature(R.data(), int32_t(R.size()), S.data(), int32_t(S.size()), der.data(), size))
    RaiseMalformedSignature();
  der.resize(size_t(size));
  return der;
}

bool IsSignatureDER(ByteSpan Data) {
  // Each half gets room for the whole input, so decoding cannot fail for lack of space and the
  // result depends on the format alone.
  ByteArray r(Data.size()), s(Data.size());
  int32_t rs = int32_t(r.size()), ss = int32_t(s.size());
  return !Data.empty() && DecodeSignature(Data.data(), int32_t(Data.size()), r.data(), rs, s.data(), ss);
}

// A short buffer is not an error here: nothing is copied and OutSize tells what is needed. A
// caller that must know whether data was written has to compare the sizes itself.
void CopyOut(ByteSpan Data, void* OutBuffer, int32_t& OutSize) {
  if (OutSize < int32_t(Data.size())) {
    OutSize = int32_t(Data.size());
    return;
  }
  if (!Data.empty()) std::memcpy(OutBuffer, Data.data(), Data.size());
  OutSize = int32_t(Data.size());
}

}  // namespace

// ---- init and update ----

TElCustomCryptoContext* TElWin32CryptoProvider::SignInit(int32_t Algorithm, TElCustomCryptoKey* Key, bool Detached,
                                                         TElParams Params) {
  if (!IsOperationSupported(SB_OPTYPE_SIGN_DETACHED, Algorithm, 0, Key, Params))
    RaiseWin32(cperr::UnsupportedOperation, "Unsupported operation");
  // The support test lets an absent key through; signing needs one.
  if (dynamic_cast<TElWin32CryptoKey*>(Key) == nullptr)
    RaiseWin32(cperr::InvalidKeyMaterial, "Unsupported key material");
  if (!Detached) RaiseWin32(cperr::UnsupportedFeature, "Feature not available");
  auto* c = new TElWin32CryptoContext(Algorithm, 0, Key, 5, this, Params);
  AddContext(c);
  return c;
}

TElCustomCryptoContext* TElWin32CryptoProvider::SignInitByOID(ByteSpan AlgOID, ByteSpan, TElCustomCryptoKey* Key,
                                                              bool Detached, TElParams Params) {
  // The OID alone picks the algorithm; the unnamed argument after it is ignored.
  return SignInit(GetAlgorithmByOID(AlgOID, true), Key, Detached, Params);
}

TElCustomCryptoContext* TElWin32CryptoProvider::VerifyInit(int32_t Algorithm, TElCustomCryptoKey* Key,
                                                           const void* SigBuffer, int32_t SigSize, TElParams Params) {
  if (!IsOperationSupported(SB_OPTYPE_VERIFY_DETACHED, Algorithm, 0, Key, Params))
    RaiseWin32(cperr::UnsupportedOperation, "Unsupported operation");
  if (dynamic_cast<TElWin32CryptoKey*>(Key) == nullptr)
    RaiseWin32(cperr::InvalidKeyMaterial, "Unsupported key material");
  // A null buffer is accepted only with size 0. This must precede the pointer arithmetic below.
  if (SigSize < 0 || (SigSize > 0 && SigBuffer == nullptr)) RaiseWin32(cperr::InvalidContext, "Invalid context");
  auto* c = new TElWin32CryptoContext(Algorithm, 0, Key, 6, this, Params);
  const auto* p = static_cast<const uint8_t*>(SigBuffer);
  // The signature is copied because VerifyFinal reads it much later, when the caller's buffer may
  // be gone.
  c->Signature().assign(p, p + SigSize);
  AddContext(c);
  return c;
}

TElCustomCryptoContext* TElWin32CryptoProvider::VerifyInitByOID(ByteSpan AlgOID, ByteSpan, TElCustomCryptoKey* Key,
                                                                const void* SigBuffer, int32_t SigSize,
                                                                TElParams Params) {
  return VerifyInit(GetAlgorithmByOID(AlgOID, true), Key, SigBuffer, SigSize, Params);
}

void TElWin32CryptoProvider::SignUpdate(TElCustomCryptoContext* Context, const void* InBuffer, int32_t InSize,
                                        void* OutBuffer, int32_t& OutSize, TElParams Params) {
  TElWin32CryptoContext* c = Win32Context(Context);
  if (c->GetKind() != 2) return;
  // A size query consumes no input. The caller must pass the same data again with a real buffer,
  // or it will be missing from the digest.
  if (OutBuffer == nullptr) {
    OutSize = 1;
    return;
  }
  if (InSize < 0 || (InSize > 0 && InBuffer == nullptr)) RaiseWin32(cperr::InvalidContext, "Invalid context");
  // Input that is already a digest is collected as it comes, possibly in pieces; other input goes
  // to the hash context through the provider that owns that context.
  if (c->GetInputIsHash()) {
    const auto* p = static_cast<const uint8_t*>(InBuffer);
    c->Buffer().insert(c->Buffer().end(), p, p + InSize);
  } else if (TElCustomCryptoContext* h = c->GetHashContext()) {
    h->GetCryptoProvider()->HashUpdate(h, InBuffer, InSize, Params);
  }
  OutSize = 0;
}

void TElWin32CryptoProvider::VerifyUpdate(TElCustomCryptoContext* Context, const void* InBuffer, int32_t InSize,
                                          void* OutBuffer, int32_t& OutSize, TElParams Params) {
  // Gathering the data is the same for both directions; the signature was stored by VerifyInit.
  SignUpdate(Context, InBuffer, InSize, OutBuffer, OutSize, Params);
}

// The digest is computed once and kept for the size round and the real one.
void TElWin32CryptoProvider::ComputeDigest(TElWin32CryptoContext* Context) {
  if (!Context->Digest().empty()) return;
  if (Context->GetInputIsHash()) {
    Context->Digest() = Context->Buffer();
    return;
  }
  // Taking the hash context makes this method responsible for it, so it is released on the failing
  // path as well as on the normal one. Without a hash context the digest stays empty.
  TElCustomCryptoContext* h = Context->TakeHashContext();
  if (h == nullptr) return;
  TElCustomCryptoProvider* owner = h->GetCryptoProvider();
  try {
    Context->Digest() = owner->HashFinal(h);
  } catch (...) {
    owner->ReleaseCryptoContext(h);
    throw;
  }
  owner->ReleaseCryptoContext(h);
}

// ---- signing ----

void TElWin32CryptoProvider::SignFinal(TElCustomCryptoContext* Context, void* OutBuffer, int32_t& OutSize,
                                       TElParams) {
  TElWin32CryptoContext* c = Win32Context(Context);
  if (c->GetKind() != 2) return;
  // This runs on a size query too and finishes the hash, so data added between the query and the
  // real call would not be signed.
  ComputeDigest(c);
  const int32_t required = c->GetAlgorithm() == SB_ALGORITHM_PK_DSA ? kDSASignatureSpace : kSignatureSpace;
  if (OutBuffer == nullptr) {
    OutSize = required;
    return;
  }
  // The test is against the fixed space, not the real length: a 2048-bit RSA signature takes 256
  // bytes, yet a 256-byte buffer is refused.
  if (OutSize < required) RaiseWin32(cperr::BufferTooSmall, "Buffer too small");
  if (!SignPKI(c, c->Digest(), OutBuffer, OutSize))
    RaiseWin32(w32err::SigningFailed, "Signing failed: " + c->LastErrorText());
}

// Splits a DigestInfo into digest and algorithm. A 51-byte SHA-256 DigestInfo gives the inner 32
// bytes and 0x7104. Anything that does not parse, or names an unknown algorithm, is taken whole as
// the digest; HashAlgorithm then keeps the caller's value and the result is false.
bool TElWin32CryptoProvider::ExtractDigestInfo(ByteArray& Digest, ByteSpan Data, int32_t& HashAlgorithm) {
  int32_t algorithm = 0x7FFF;
  ByteArray inner;
  if (!RSAParseDigestInfo(Data, algorithm, inner) || algorithm == 0x7FFF) {
    Digest.assign(Data.begin(), Data.end());
    return false;
  }
  Digest = std::move(inner);
  HashAlgorithm = algorithm;
  return true;
}

// Works in three stages: settle the digest and its algorithm, find a key handle, then sign and
// give the handles back. The handle comes from the key's cache, from its certificate, or from the
// key's own context. Windows failures return false with the reason left in the Context; malformed
// output and unsupported input raise.
bool TElWin32CryptoProvider::SignPKI(TElWin32CryptoContext* Context, ByteSpan Hash, void* OutBuffer,
                                     int32_t& OutSize) {
  auto* key = dynamic_cast<TElWin32CryptoKey*>(Context->GetKey());
  if (key == nullptr) RaiseWin32(cperr::InvalidKeyMaterial, "Unsupported key material");
  const TElWin32CryptoProviderOptions& o = GetWin32Options();
  // Unless the options let CNG do PSS, the work goes to another provider, which requires an
  // exportable key.
  if (Context->GetUsePSS() && !o.GetUseCNGForPSSAndOAEP()) return SignPKIByExport(Context, Hash, OutBuffer, OutSize);
  Context->LastErrorText().clear();
  Context->LastError() = 0;

  ByteArray digest;
  if (Context->GetUseAlgorithmPrefix()) {
    digest.assign(Hash.begin(), Hash.end());
  } else {
    // The input may itself be a DigestInfo. The algorithm it names then replaces the one in the
    // Context and selects the digest row below.
    int32_t h = Context->GetHashAlgorithm();
    ExtractDigestInfo(digest, Hash, h);
    Context->SetHashAlgorithm(h);
  }
  // An unknown digest raises here, before any handle is acquired, so there is nothing to release.
  const TDigestNames& names = DigestNames(Context->GetHashAlgorithm());
  const bool sha2 = IsSHA2(Context->GetHashAlgorithm());
  const bool cache = o.GetCacheKeyContexts();

  // Find the key.
  uintptr_t handle = 0;
  // A second context, used only for SHA-2 through CryptoAPI, when the key's own provider cannot
  // create such a hash.
  sa::HCRYPTPROV aes = 0;
  sa::NCRYPT_KEY_HANDLE cngKey = 0;
  bool isCNG = false, release = false;
  sa::DWORD keySpec = 0;
  // Cached handles belong to the key, so release stays false on this path.
  if (key->GetCertContext() != 0 && cache && key->GetCachedContext() != 0) {
    handle = key->GetCachedContext();
    isCNG = key->HasCachedCNGContext();
    // The AES-capable context is cached on first need. If it cannot be had, signing still goes
    // ahead with the main provider.
    if (sha2 && !isCNG) {
      aes = key->GetCachedAESContext();
      if (aes == 0 && key->AcquireCertificateContextAES(aes)) key->SetCachedAESContext(aes);
    }
    keySpec = key->GetCachedKeySpec();
    cngKey = key->GetCachedCNGKey();
  } else if (key->GetCertContext() != 0) {
    bool ok = false;
    if (Context->GetUsePSS())
      ok = key->AcquireCertificateContextCNG(handle, cngKey);
    else
      ok = key->AcquireCertificateContext(handle, cngKey, false);
    if (ok) {
      keySpec = key->GetKeySpec();
      isCNG = cngKey != 0;
      // The certificate's own CNG handle (no provider handle) is not ours to free.
      release = handle != 0;
      // A failed second acquisition leaves aes at 0 and is not fatal, since the main provider may
      // know SHA-2 itself.
      if (!isCNG && sha2) {
        sa::HCRYPTPROV a = 0;
        if (key->AcquireCertificateContextAES(a)) aes = a;
        keySpec = key->GetKeySpec();
      }
    }
  } else {
    // Without a certificate the key's own context is borrowed, so release stays false here too.
    isCNG = key->HasCNGContext();
    handle = key->GetContext();
    if (isCNG) {
      cngKey = key->GetCNGKey();
    } else {
      // The spec is assumed, not read from the key; SignCAPI may try the other one if this fails.
      keySpec = sa::AT_KEYEXCHANGE;
      if (sha2) {
        if (cache && key->GetCachedAESContext() != 0) {
          aes = key->GetCachedAESContext();
        } else if (key->AcquireKeyContextAES(aes)) {
          if (cache) key->SetCachedAESContext(aes);
        }
      }
    }
  }
  const sa::DWORD otherKeySpec = keySpec == sa::AT_SIGNATURE ? sa::AT_KEYEXCHANGE : sa::AT_SIGNATURE;
  // Computed after the caching above on purpose: a context just stored in the key compares equal
  // and is not released a second time.
  const bool ownAES = aes != 0 && aes != key->GetCachedAESContext();

  // A zero handle is fatal only for CryptoAPI, because a CNG key can come without a provider
  // handle.
  if (handle == 0 && !isCNG) {
    if (ownAES) sa::CryptReleaseContext(aes, 0);
    Context->LastErrorText() = "Failed to acquire key context";
    return false;
  }

  bool result = false;
  try {
    if (isCNG)
      result = SignCNG(Context, key, cngKey, names.CNG, digest, OutBuffer, OutSize);
    else
      result = SignCAPI(Context, handle, aes, names.CAPI, sha2, keySpec, otherKeySpec, digest, OutBuffer, OutSize);
  } catch (...) {
    // The handles must be settled when signing raises as well, or each malformed signature would
    // leak them.
    ReleaseSigningHandles(key, handle, aes, cngKey, isCNG, release, ownAES, keySpec);
    throw;
  }
  ReleaseSigningHandles(key, handle, aes, cngKey, isCNG, release, ownAES, keySpec);
  return result;
}

// Settles each handle once: it is either moved into the key's cache, which then owns it, or freed.
void TElWin32CryptoProvider::ReleaseSigningHandles(TElWin32CryptoKey* Key, uintptr_t Handle, sa::HCRYPTPROV AES,
                                                   sa::NCRYPT_KEY_HANDLE CNGKey, bool IsCNG, bool Release,
                                                   bool OwnAES, sa::DWORD KeySpec) {
  const bool cache = GetWin32Options().GetCacheKeyContexts();
  // Caching happens only when the handle is ours and the key has none cached yet. Main and AES
  // contexts move together, and the early return keeps them from being freed below.
  if (cache && Key->GetCachedContext() == 0 && Release) {
    Key->SetCachedContext(Handle, KeySpec, IsCNG ? CNGKey : 0);
    Key->SetCachedAESContext(AES);
    return;
  }
  if (Release) {
    if (IsCNG) {
      // The key handle is freed before the storage provider it was opened from.
      ovik::NCryptFreeObject(CNGKey);
      GetCNGProviderHandleManager().ReleaseStorageProvider(Handle);
    } else {
      sa::CryptReleaseContext(Handle, 0);
    }
  }
  // Handled apart from Release, because a key without a certificate borrows its main handle yet
  // may have acquired this context just now.
  if (!OwnAES) return;
  if (cache && Key->GetCachedAESContext() == 0)
    Key->SetCachedAESContext(AES);
  else
    sa::CryptReleaseContext(AES, 0);
}

bool TElWin32CryptoProvider::SignCNG(TElWin32CryptoContext* Context, TElWin32CryptoKey* Key,
                                     sa::NCRYPT_KEY_HANDLE CNGKey, const char16_t* DigestName, ByteSpan Digest,
                                     void* OutBuffer, int32_t& OutSize) {
  // The padding structures and the name string are used through pointers by both NCryptSignHash
  // calls, so they must live until the second one returns.
  sa::BCRYPT_PSS_PADDING_INFO pss;
  sa::BCRYPT_PKCS1_PADDING_INFO pkcs1;
  void* info = nullptr;
  sa::DWORD flags = 0;
  const std::u16string name = DigestName;
  if (Context->GetAlgorithm() == SB_ALGORITHM_PK_RSA) {
    if (Context->GetUsePSS()) {
      pss.pszAlgId = name.c_str();
      // A salt size of 0 in the Context means not given, and the key's property decides, with 0 as
      // its default. Negative values become 0.
      int32_t salt = Context->GetSaltSize();
      if (salt == 0) salt = GetIntegerPropFromBuffer(Key->GetKeyProp(SB_KEYPROP_SALT_SIZE(), {}), 0);
      pss.cbSalt = sa::DWORD(std::max(salt, 0));
      info = &pss;
      flags = sa::BCRYPT_PAD_PSS;
    } else if (Context->GetUseAlgorithmPrefix()) {
      // With a null name CNG puts no algorithm identifier into the padding. Digest 0x710B takes
      // this path, as its CNG name is empty.
      pkcs1.pszAlgId = name.empty() ? nullptr : name.c_str();
      info = &pkcs1;
      flags = sa::BCRYPT_PAD_PKCS1;
    } else {
      flags = sa::BCRYPT_PAD_NONE;
    }
  }
  // CNG is called twice, first without a buffer for the size and then for the signature.
  sa::DWORD size = 0;
  sa::SECURITY_STATUS status =
      ovik::NCryptSignHash(CNGKey, info, Digest.data(), sa::DWORD(Digest.size()), nullptr, 0, &size, flags);
  ByteArray signature;
  if (status == 0) {
    // The offer never exceeds the caller's buffer; if the provider needs more, the second call
    // fails and its status is reported.
    size = std::min<sa::DWORD>(size, sa::DWORD(OutSize));
    signature.resize(size);
    status = ovik::NCryptSignHash(CNGKey, info, Digest.data(), sa::DWORD(Digest.size()), signature.data(), size,
                                  &size, flags);
  }
  if (status != 0) {
    Context->LastError() = uint32_t(status);
    Context->LastErrorText() = "Win32 error: " + std::to_string(int32_t(status));
    return false;
  }
  // The second call may write less than the first announced, and the surplus would upset the exact
  // length test for EC keys.
  signature.resize(std::min<size_t>(size, signature.size()));
  if (IsECFamily(Context->GetAlgorithm())) {
    // Only r||s of exactly two group-order sizes is a signature.
    const size_t half = size_t(Key->GetBits() + 7) / 8;
    if (half == 0 || signature.size() != 2 * half) RaiseMalformedSignature();
    // Rounding up matters for odd sizes: P-521 gives (521 + 7) / 8 = 66, so 132 bytes are
    // expected. Plain mode keeps r||s, otherwise the two halves are wrapped in DER.
    if (!Context->GetECDSAPlain())
      signature = PairToDER(ByteSpan(signature).first(half), ByteSpan(signature).subspan(half));
  }
  CopyOut(signature, OutBuffer, OutSize);
  return true;
}

bool TElWin32CryptoProvider::SignCAPI(TElWin32CryptoContext* Context, uintptr_t Handle, sa::HCRYPTPROV AES,
                                      sa::ALG_ID Algorithm, bool SHA2, sa::DWORD KeySpec, sa::DWORD OtherKeySpec,
                                      ByteSpan Digest, void* OutBuffer, int32_t& OutSize) {
  // Gives the provider a parent window for dialogs such as a PIN prompt, so it has to come before
  // signing. Its result is ignored, as signing can work without it.
  if (FWindowHandle != 0)
    sa::CryptSetProvParam(Handle, sa::PP_CLIENT_HWND, reinterpret_cast<const uint8_t*>(&FWindowHandle), 0);
  sa::HCRYPTHASH hash = 0;
  // A hash is bound to the context that made it, so when the AES-capable one creates it, that
  // context's key signs.
  if (!sa::CryptCreateHash(Handle, Algorithm, 0, 0, &hash) &&
      !(SHA2 && AES != 0 && sa::CryptCreateHash(AES, Algorithm, 0, 0, &hash))) {
    const uint32_t e = sa::GetLastError();
    Context->LastError() = e;
    Context->LastErrorText() = "Win32 error: " + std::to_string(int32_t(e));
    return false;
  }
  bool result = false;
  try {
    // The finished digest is loaded instead of hashing data. The call takes no length, so Digest
    // must have the full size for Algorithm, for example 32 bytes for 0x800C.
    if (sa::CryptSetHashParam(hash, sa::HP_HASHVAL, Digest.data(), 0)) {
      const int32_t saved = OutSize;
      result = SignCAPIHash(Context, hash, KeySpec, OutBuffer, OutSize);
      // OutSize 0 marks a refusal by Windows, while a short buffer leaves the needed size there.
      // Only a refusal is tried again with the other key spec, and not after the user cancelled,
      // so the PIN dialog does not come up twice.
      if (!result && OutSize == 0 && Context->LastError() != kCancelled && GetWin32Options().GetTryOtherKeySpec()) {
        // The failed attempt set OutSize to 0; without restoring it the retry would stop at the
        // space test.
        OutSize = saved;
        result = SignCAPIHash(Context, hash, OtherKeySpec, OutBuffer, OutSize);
      }
    }
  } catch (...) {
    sa::CryptDestroyHash(hash);
    throw;
  }
  sa::CryptDestroyHash(hash);
  return result;
}

// Signs a loaded hash and turns the result into the system's byte order. Failure has two forms
// that SignCAPI tells apart: OutSize holds the needed size if the buffer is short, and 0 if
// Windows refused.
bool TElWin32CryptoProvider::SignCAPIHash(TElWin32CryptoContext* Context, sa::HCRYPTHASH Hash, sa::DWORD KeySpec,
                                          void* OutBuffer, int32_t& OutSize) {
  const bool dsa = Context->GetAlgorithm() == SB_ALGORITHM_PK_DSA;
  const int32_t required = dsa ? kDSASignatureSpace : kSignatureSpace;
  if (OutSize < required) {
    OutSize = required;
    return false;
  }
  ByteArray signature(size_t(required), 0);
  sa::DWORD length = sa::DWORD(required);
  if (!sa::CryptSignHashW(Hash, KeySpec, nullptr, 0, signature.data(), &length)) {
    const uint32_t e = sa::GetLastError();
    Context->LastError() = e;
    Context->LastErrorText() = "Win32 error: " + std::to_string(int32_t(e));
    OutSize = 0;
    return false;
  }
  // CryptoAPI reports the real length, which is far below the working buffer; the zero filler must
  // go before the bytes are reversed.
  signature.resize(std::min<size_t>(length, signature.size()));
  if (Context->GetAlgorithm() == SB_ALGORITHM_PK_RSA && GetWin32Options().GetTruncateRSASignatures()) {
    // A 2048-bit key allows 256 bytes. The cut comes before the reversal, while the data is still
    // little-endian, so it removes the most significant bytes.
    const size_t limit = size_t(std::max(Context->GetKeySize(), 0) / 8);
    if (signature.size() > limit) signature.resize(limit);
  }
  if (dsa) {
    // CryptoAPI gives r then s, each little-endian; a DER answer passes as it is.
    if (!IsSignatureDER(signature)) {
      // The split needs two equal halves: 40 bytes become 20 for r and 20 for s. Empty or odd
      // output cannot be divided and raises.
      if (signature.empty() || signature.size() % 2 != 0) RaiseMalformedSignature();
      const size_t half = signature.size() / 2;
      ByteArray r(signature.begin(), signature.begin() + half), s(signature.begin() + half, signature.end());
      std::reverse(r.begin(), r.end());
      std::reverse(s.begin(), s.end());
      signature = PairToDER(r, s);
    }
  } else {
    // CryptoAPI returns RSA signatures little-endian, while the rest of the system expects
    // big-endian.
    std::reverse(signature.begin(), signature.end());
  }
  if (OutSize < int32_t(signature.size())) {
    OutSize = int32_t(signature.size());
    return false;
  }
  CopyOut(signature, OutBuffer, OutSize);
  return true;
}

// The Windows key's private key exported into a temporary key of another
// provider (one the manager picks for the operation), handed to Run.
void TElWin32CryptoProvider::WithExportedKey(TElWin32CryptoKey* Key, int32_t Operation, TElParams Params,
                                             ByteSpan KeyProp, ByteSpan KeyPropValue,
                                             const std::function<void(TElCustomCryptoProvider*, TElCustomCryptoKey*)>& Run) {
  // Checked first, so that no provider is looked up and no temporary key created for a key that
  // cannot leave Windows.
  if (!Key->GetIsExportable()) RaiseWin32(w32err::FailedToExportSecretKey, "Failed to export secret key");
  TElCustomCryptoProvider* other =
      GetManagerOrDefault()->GetSuitableProvider(Operation, SB_ALGORITHM_PK_RSA, 0, Key, Params);
  // Another provider has to do the work, so getting this one back counts as unsupported.
  if (other == nullptr || other == this) RaiseWin32(cperr::UnsupportedOperation, "Unsupported operation");
  // Created outside the try: if this call raises there is no temporary key to release, and from
  // here on each path releases it.
  TElCustomCryptoKey* temp = other->CreateKey(SB_ALGORITHM_PK_RSA, 0, nullptr);
  try {
    int32_t size = 0;
    // The first call asks for the size and the second fills the buffer. The size is tested after
    // the second, which may have changed it.
    Key->ExportSecret(nullptr, size);
    SecureBytes secret(size_t(std::max(size, 0)));
    Key->ExportSecret(secret.data(), size);
    if (size <= 0) RaiseWin32(w32err::FailedToExportSecretKey, "Failed to export secret key");
    temp->ImportSecret(secret.data(), size);
    if (!KeyPropValue.empty()) temp->SetKeyProp(KeyProp, KeyPropValue);
    Run(other, temp);
  } catch (...) {
    other->ReleaseKey(temp);
    throw;
  }
  other->ReleaseKey(temp);
}

// PSS through another provider with the exported private key.
bool TElWin32CryptoProvider::SignPKIByExport(TElWin32CryptoContext* Context, ByteSpan Hash, void* OutBuffer,
                                             int32_t& OutSize) {
  auto* key = dynamic_cast<TElWin32CryptoKey*>(Context->GetKey());
  if (key == nullptr) RaiseWin32(cperr::InvalidKeyMaterial, "Unsupported key material");
  // One byte more than a key of whole bytes needs: 2048 bits give 257. A short buffer ends the
  // call before the private key is exported.
  const int32_t required = key->GetBits() / 8 + 1;
  if (OutSize < required) {
    OutSize = required;
    return false;
  }
  TElRelativeDistinguishedName params;
  params.Add(SB_CTXPROP_USE_ALGORITHM_PREFIX(), GetBufferFromBool(true));
  params.Add(SB_CTXPROP_HASH_ALGORITHM(), GetOIDByAlgorithm(Context->GetHashAlgorithm()));
  // Tells the other provider that the data is already a digest; otherwise it would be hashed a
  // second time.
  params.Add(SB_CTXPROP_INPUT_IS_HASH(), GetBufferFromBool(true));
  params.Add(SB_CTXPROP_HASH_FUNC_OID(), Context->GetHashFuncOID());
  params.Add(SB_CTXPROP_ALGORITHM_SCHEME(), ByteArray{'p', 's', 's'});
  // The salt size asked for travels with the operation and the key.
  const ByteArray salt = GetBufferFromInteger(Context->GetSaltSize());
  params.Add(SB_CTXPROP_SALT_SIZE(), salt);
  WithExportedKey(key, SB_OPTYPE_SIGN_DETACHED, &params, SB_KEYPROP_SALT_SIZE(), salt,
                  [&](TElCustomCryptoProvider* Other, TElCustomCryptoKey* Temp) {
                    // Both captures by reference are fine because WithExportedKey runs the
                    // function before it returns. Failure must come as an exception, since true is
                    // returned otherwise.
                    Other->Sign(SB_ALGORITHM_PK_RSA, Temp, true, Hash.data(), int32_t(Hash.size()), OutBuffer,
                                OutSize, &params);
                  });
  return true;
}

// ---- verifying ----

int32_t TElWin32CryptoProvider::VerifyFinal(TElCustomCryptoContext* Context, void*, int32_t&, TElParams) {
  TElWin32CryptoContext* c = Win32Context(Context);
  // Result codes: 0 valid, 1 bad signature, 2 invalid handle, 3 any other failure, including a
  // context of the wrong kind.
  if (c->GetKind() != 2) return 3;
  // A repeated call gets the stored answer without asking Windows again.
  if (c->Verified()) return c->VerifyResult();
  ComputeDigest(c);
  const int32_t result = VerifyPKI(c, c->Digest(), c->Signature());
  // Stored only when VerifyPKI returns. If it raises, Verified stays false and a later call tries
  // again with the digest already kept.
  c->VerifyResult() = result;
  c->Verified() = true;
  return result;
}

// First brings the signature into the layout Windows wants, then checks it through CryptoAPI, or
// through CNG for the EC family. Malformed signatures raise; one that is well formed but does not
// match returns 1.
int32_t TElWin32CryptoProvider::VerifyPKI(TElWin32CryptoContext* Context, ByteSpan Hash, ByteSpan Signature) {
  auto* key = dynamic_cast<TElWin32CryptoKey*>(Context->GetKey());
  if (key == nullptr) RaiseWin32(cperr::InvalidKeyMaterial, "Unsupported key material");
  const int32_t algorithm = Context->GetAlgorithm();
  ByteArray digest(Hash.begin(), Hash.end()), blob;
  if (IsECFamily(algorithm) || algorithm == SB_ALGORITHM_PK_DSA) {
    const bool dsa = algorithm == SB_ALGORITHM_PK_DSA;
    if (!dsa && Context->GetECDSAPlain()) {
      blob.assign(Signature.begin(), Signature.end());
    } else {
      // Each buffer is larger than the whole signature, so neither integer can run out of room
      // while decoding.
      ByteArray r(Signature.size() + 1), s(Signature.size() + 1);
      int32_t rs = int32_t(r.size()), ss = int32_t(s.size());
      if (Signature.empty() ||
          !DecodeSignature(Signature.data(), int32_t(Signature.size()), r.data(), rs, s.data(), ss))
        RaiseWin32(dsa ? w32err::BadSignatureFormatting : 0, "Bad signature formatting");
      // DER puts a zero byte before an integer whose top bit is set, so a 20-byte r can arrive as
      // 21 bytes. Stripping it keeps such values within the DSA limit below.
      r = StripLeadingZeros(ByteSpan(r).first(size_t(rs)));
      s = StripLeadingZeros(ByteSpan(s).first(size_t(ss)));
      if (dsa) {
        // CryptoAPI's DSA blob has 20 bytes for each of r and s.
        if (r.size() > 20 || s.size() > 20) RaiseWin32(w32err::BadSignatureFormatting, "Bad signature formatting");
        // Values are right-sized by the zero fill: a 19-byte r fills bytes 0 to 18 reversed, and
        // byte 19 stays 0 as its most significant byte. The s value starts at byte 20 in the same
        // way.
        blob.assign(40, 0);
        std::reverse_copy(r.begin(), r.end(), blob.begin());
        std::reverse_copy(s.begin(), s.end(), blob.begin() + 20);
      } else {
        blob = r;
        blob.insert(blob.end(), s.begin(), s.end());
      }
    }
  } else {
    // RSA signatures arrive big-endian and CryptoAPI reads them little-endian, the reverse of the
    // step in SignCAPIHash.
    blob.assign(Signature.rbegin(), Signature.rend());
    if (!Context->GetUseAlgorithmPrefix()) {
      int32_t h = Context->GetHashAlgorithm();
      ExtractDigestInfo(digest, Hash, h);
      Context->SetHashAlgorithm(h);
    }
  }
  const TDigestNames& names = DigestNames(Context->GetHashAlgorithm());

  uintptr_t handle = key->GetContext();
  sa::DWORD keySpec = 0;
  bool release = false;
  if (handle != 0) {
    keySpec = key->GetCachedKeySpec();
    // A spec that is neither of the two known values falls back to AT_SIGNATURE; the other one is
    // still tried when the key is fetched.
    if (keySpec != sa::AT_KEYEXCHANGE && keySpec != sa::AT_SIGNATURE) keySpec = sa::AT_SIGNATURE;
  } else {
    sa::HCRYPTPROV pub = 0;
    if (key->AcquireCertificateContextPub(pub)) {
      handle = pub;
      // Only a context acquired here is ours to release; the key's own context is left alone.
      release = true;
    }
    keySpec = key->GetPublicKeySpec();
  }
  // Closes the acquired context on each way out, raises included. It holds its own copy of the
  // handle, so switching handle to the AES context below does not change what is released.
  struct TReleaser {
    uintptr_t H;
    bool R;
    ~TReleaser() {
      if (R && H != 0) sa::CryptReleaseContext(H, 0);
    }
  } releaser{handle, release};

  if (handle != 0 && !key->HasCNGContext() && !IsECFamily(algorithm)) {
    const sa::DWORD otherKeySpec = keySpec == sa::AT_SIGNATURE ? sa::AT_KEYEXCHANGE : sa::AT_SIGNATURE;
    sa::HCRYPTHASH hash = 0;
    sa::HCRYPTKEY userKey = 0;
    uint32_t error = 0;
    int32_t result = 3;
    // A CSP without the SHA-2 digests (as the Strong and Base ones) leaves
    // the check to the AES-capable CSP on the same container.
    sa::HCRYPTPROV aes = 0;
    bool created = sa::CryptCreateHash(handle, names.CAPI, 0, 0, &hash);
    // Only tried when the key brings no key handle of its own, because a key handle cannot be used
    // with a hash from a different context.
    if (!created && IsSHA2(Context->GetHashAlgorithm()) && key->GetKeyHandle() == 0 &&
        key->AcquireCertificateContextAES(aes)) {
      created = sa::CryptCreateHash(aes, names.CAPI, 0, 0, &hash);
      if (created) handle = aes;
    }
    struct TAESReleaser {
      sa::HCRYPTPROV H;
      ~TAESReleaser() {
        if (H != 0) sa::CryptReleaseContext(H, 0);
      }
    } aesReleaser{aes};
    if (!created) {
      error = sa::GetLastError();
    } else if (!sa::CryptSetHashParam(hash, sa::HP_HASHVAL, digest.data(), 0)) {
      error = sa::GetLastError();
    } else {
      // The key's own handle comes first, then the container's key under either spec. If none is
      // found, the verify call fails and its error is raised below.
      sa::HCRYPTKEY pubKey = key->GetKeyHandle();
      if (pubKey == 0 && (sa::CryptGetUserKey(handle, keySpec, &userKey) ||
                          sa::CryptGetUserKey(handle, otherKeySpec, &userKey)))
        pubKey = userKey;
      if (sa::CryptVerifySignatureW(hash, blob.data(), sa::DWORD(blob.size()), pubKey, nullptr, 0)) {
        result = 0;
      } else {
        error = sa::GetLastError();
        // A signature that does not match is an answer, not an error: clearing the code keeps it
        // from being raised below.
        if (error == sa::NTE_BAD_SIGNATURE) {
          result = 1;
          error = 0;
        }
      }
    }
    // The hash and the user key go before the raise that may leave this block, and before the
    // releasers close the contexts they belong to.
    if (hash != 0) sa::CryptDestroyHash(hash);
    if (userKey != 0) sa::CryptDestroyKey(userKey);
    if (error != 0) RaiseWin32Error(error);
    return result;
  }
  // Only the EC family goes on to CNG; any other key without a usable CryptoAPI context ends here.
  if (!IsECFamily(algorithm))
    RaiseWin32(w32err::FailedToAcquireContext, "Failed to acquire provider context. Provider type: 0, name: .");
  sa::NCRYPT_PROV_HANDLE prov = 0;
  sa::NCRYPT_KEY_HANDLE cngKey = key->GetCNGKey();
  // The key's own CNG handle is borrowed. If there is none, the public key is imported into a
  // storage provider opened just for this check, and both are freed afterwards.
  const bool own = cngKey == 0;
  if (own) {
    if (ovik::NCryptOpenStorageProvider(&prov, sa::MS_KEY_STORAGE_PROVIDER, 0) != 0)
      RaiseWin32(0, "Unsupported public key format");
    const ByteArray pub = key->GetECCPublicBlob();
    if (ovik::NCryptImportKey(prov, 0, u"ECCPUBLICBLOB", nullptr, &cngKey, pub.data(), sa::DWORD(pub.size()), 0) !=
        0) {
      // The import failed, so only the provider exists and must be closed before raising.
      ovik::NCryptFreeObject(prov);
      RaiseWin32(0, "Unsupported public key format");
    }
  }
  const sa::SECURITY_STATUS status = ovik::NCryptVerifySignature(
      cngKey, nullptr, digest.data(), sa::DWORD(digest.size()), blob.data(), sa::DWORD(blob.size()), 0);
  if (own) {
    // The imported key is freed before its provider.
    ovik::NCryptFreeObject(cngKey);
    ovik::NCryptFreeObject(prov);
  }
  // Unlike the CryptoAPI branch, other failures are not raised here but returned as 2 or 3.
  if (status == 0) return 0;
  if (uint32_t(status) == sa::NTE_BAD_SIGNATURE) return 1;
  if (uint32_t(status) == 0x80090026u) return 2;  // NTE_INVALID_HANDLE
  return 3;
}

}  // namespace ovik
