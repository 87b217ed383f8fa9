// Encrypting, decrypting and hashing with the token: RSA decryption of
// wrapped keys above all, symmetric ciphers, digests and HMACs streamed to
// the token when the options let the provider claim them.
#include <cstring>
#include <memory>

#include "asn1/oid_tables.h"
#include "crypto/front/provider_manager.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "crypto/rsa/rsa_digest.h"
#include "crypto/rsa/rsa_prims.h"
#include "keystores/pkcs11/dyn_struct.h"
#include "keystores/pkcs11/module.h"
#include "keystores/pkcs11/pkcs11_crypto_provider.h"
#include "keystores/pkcs11/pkcs11_defs.h"
#include "keystores/pkcs11/session_info.h"
#include "keystores/pkcs11/slot_info.h"
#include "keystores/pkcs11/token_signature.h"
#include "names/rdn.h"

namespace ovik {

using namespace p11;

namespace {

constexpr uint64_t CKM_RSA_PKCS = 0x1;
constexpr uint64_t CKM_RSA_X_509 = 0x3;
constexpr uint64_t CKM_RSA_PKCS_OAEP = 0x9;
constexpr uint64_t CKR_MECHANISM_PARAM_INVALID = 0x71;

// A final call ends its operation unless it asks for a larger buffer; a
// failed update ends it too.
void NoteFinal(TElPKCS11CryptoContext* c, uint64_t rv) {
  if (rv != CKR_BUFFER_TOO_SMALL) c->EndActiveOperation();
}
void NoteUpdate(TElPKCS11CryptoContext* c, uint64_t rv) {
  if (rv != CKR_OK && rv != CKR_BUFFER_TOO_SMALL) c->EndActiveOperation();
}
constexpr uint64_t CKZ_DATA_SPECIFIED = 1;

[[noreturn]] void Fail(int32_t code, const std::string& message) {
  throw EElPKCS11CryptoProviderError(code, message);
}

enum : int32_t { kSymmetric = 1, kPublicKey = 2, kDigest = 3, kMAC = 4 };

int32_t MACDigestSize(int32_t algorithm) {
  switch (algorithm) {
    case SB_ALGORITHM_MAC_HMACSHA1: return 20;
    case SB_ALGORITHM_MAC_HMACSHA224: return 28;
    case SB_ALGORITHM_MAC_HMACSHA256: return 32;
    case SB_ALGORITHM_MAC_HMACSHA384: return 48;
    case SB_ALGORITHM_MAC_HMACSHA512: return 64;
    case SB_ALGORITHM_MAC_HMACMD5: return 16;
    case SB_ALGORITHM_MAC_HMACRIPEMD: return 20;
    default: return 0;
  }
}

TElCustomCryptoProviderManager* ManagerOf(TElCustomCryptoProvider* p) {
  TElCustomCryptoProviderManager* m = p->GetManager();
  return m ? m : DefaultCryptoProviderManager();
}

}  // namespace

// ---- starting an operation -------------------------------------------------------------

void TElPKCS11CryptoProvider::StartOnToken(TElPKCS11CryptoContext* c, int32_t Function) {
  // Listed first; the list lock is not held over the token calls, which
  // take the call lock (taken before the list lock elsewhere).
  Track(c);
  try {
    auto mech = FModule->MakeStruct<SB_CK_MECHANISM>();
    mech->mechanism = static_cast<uint64_t>(c->GetMechanismType());
    if (!c->MechanismIV().empty()) {
      mech->pParameter = reinterpret_cast<uint64_t>(c->MechanismIV().data());
      mech->ulParameterLen = c->MechanismIV().size();
    }
    uint64_t key = c->GetOperationKeyHandle();
    TElPKCS11CallLock lock(this);
    if (Function == fnC_DigestInit) {
      CheckPKCS11Result(Function, FModule->Call(Function, c->GetSessionHandle(), mech->GetData()));
      c->SetActiveOperation(Function, c->GetSessionHandle());
    } else {
      bool login = Function == fnC_SignInit && OperationNeedsLogin(key);
      CheckPKCS11Result(Function, FModule->Call(Function, c->GetSessionHandle(), mech->GetData(), key));
      // Released below on failure, the context then cancels it.
      c->SetActiveOperation(Function, c->GetSessionHandle());
      if (login) AuthenticateOperation();
    }
  } catch (...) {
    TElCustomCryptoContext* ctx = c;
    ReleaseCryptoContext(ctx);
    throw;
  }
}

TElCustomCryptoContext* TElPKCS11CryptoProvider::EncryptInit(int32_t Algorithm, int32_t Mode, TElCustomCryptoKey* Key,
                                                             TElParams Params) {
  if (!IsOperationSupported(SB_OPTYPE_ENCRYPT, Algorithm, Mode, Key, Params)) Fail(88067, "Unsupported operation");
  auto* key = dynamic_cast<TElPKCS11CryptoKey*>(Key);
  auto* c = new TElPKCS11CryptoContext(Algorithm, Mode, key, SB_OPTYPE_ENCRYPT, this, Params);
  StartOnToken(c, fnC_EncryptInit);
  return c;
}

TElCustomCryptoContext* TElPKCS11CryptoProvider::EncryptInitByOID(ByteSpan AlgOID, ByteSpan, int32_t Mode,
                                                                  TElCustomCryptoKey* Key, TElParams Params) {
  return EncryptInit(GetAlgorithmByOID(AlgOID, false), Mode, Key, Params);
}

TElCustomCryptoContext* TElPKCS11CryptoProvider::DecryptInit(int32_t Algorithm, int32_t Mode, TElCustomCryptoKey* Key,
                                                             TElParams Params) {
  if (!IsOperationSupported(SB_OPTYPE_DECRYPT, Algorithm, Mode, Key, Params)) Fail(88067, "Unsupported operation");
  auto* key = dynamic_cast<TElPKCS11CryptoKey*>(Key);
  auto* c = new TElPKCS11CryptoContext(Algorithm, Mode, key, SB_OPTYPE_DECRYPT, this, Params);
  // A public-key decryption reaches the token only at its final step.
  if (c->GetOperationClass() == kSymmetric) {
    StartOnToken(c, fnC_DecryptInit);
  } else {
    std::lock_guard g(FListLock);
    Track(c);
  }
  return c;
}

TElCustomCryptoContext* TElPKCS11CryptoProvider::DecryptInitByOID(ByteSpan AlgOID, ByteSpan AlgParams, int32_t Mode,
                                                                  TElCustomCryptoKey* Key, TElParams Params) {
  if (!IsOperationSupportedByOID(SB_OPTYPE_DECRYPT, AlgOID, AlgParams, Mode, Key, Params))
    Fail(88067, "Unsupported operation");
  return DecryptInit(GetAlgorithmByOID(AlgOID, true), Mode, Key, Params);
}

TElCustomCryptoContext* TElPKCS11CryptoProvider::HashInit(int32_t Algorithm, TElCustomCryptoKey* Key,
                                                          TElParams Params) {
  if (!IsOperationSupported(SB_OPTYPE_HASH, Algorithm, 0, Key, Params)) Fail(88067, "Unsupported operation");
  auto* key = dynamic_cast<TElPKCS11CryptoKey*>(Key);
  auto* c = new TElPKCS11CryptoContext(Algorithm, 0, key, SB_OPTYPE_HASH, this, Params);
  StartOnToken(c, c->GetOperationClass() == kMAC ? fnC_SignInit : fnC_DigestInit);
  return c;
}

TElCustomCryptoContext* TElPKCS11CryptoProvider::HashInitByOID(ByteSpan AlgOID, ByteSpan, TElCustomCryptoKey* Key,
                                                               TElParams Params) {
  int32_t a = GetHashAlgorithmByOID(AlgOID);
  if (a == 0x7FFF) Fail(88081, "Unsupported algorithm (" + OIDToStr(AlgOID) + ")");
  return HashInit(a, Key, Params);
}

// ---- streaming -----------------------------------------------------------------------------

namespace {

// One update step: a cipher streams to the token, a public-key operation
// collects its input for the final step (a call without output only asks
// how much it writes).
bool UpdateStep(TElPKCS11CryptoProvider* p, TElPKCS11CryptoContext* c, int32_t Function, const void* InBuffer,
                int32_t InSize, void* OutBuffer, int32_t& OutSize) {
  if (c->GetOperationClass() == kSymmetric) {
    TElPKCS11Module* m = p->GetModule();
    TPKCS11ULongVar len(m->GetLongIntSize(), static_cast<uint64_t>(std::max(OutSize, 0)));
    TElPKCS11CallLock lock(p);
    uint64_t rv = m->Call(Function, c->GetSessionHandle(), const_cast<void*>(InBuffer),
                          static_cast<uint64_t>(InSize), OutBuffer, len.Ptr());
    NoteUpdate(c, rv);
    CheckPKCS11Result(Function, rv);
    OutSize = static_cast<int32_t>(len.Get());
    return true;
  }
  if (c->GetOperationClass() != kPublicKey) return false;
  if (!OutBuffer) {
    OutSize = 1;
    return true;
  }
  const auto* in = static_cast<const uint8_t*>(InBuffer);
  if (InSize > 0) c->Buffered().insert(c->Buffered().end(), in, in + InSize);
  OutSize = 0;
  return true;
}

}  // namespace

void TElPKCS11CryptoProvider::EncryptUpdate(TElCustomCryptoContext* Context, const void* InBuffer, int32_t InSize,
                                            void* OutBuffer, int32_t& OutSize, TElParams) {
  UpdateStep(this, OwnContext(Context), fnC_EncryptUpdate, InBuffer, InSize, OutBuffer, OutSize);
}

void TElPKCS11CryptoProvider::DecryptUpdate(TElCustomCryptoContext* Context, const void* InBuffer, int32_t InSize,
                                            void* OutBuffer, int32_t& OutSize, TElParams) {
  if (!UpdateStep(this, OwnContext(Context), fnC_DecryptUpdate, InBuffer, InSize, OutBuffer, OutSize))
    Fail(88067, "Unsupported operation");
}

void TElPKCS11CryptoProvider::EncryptFinal(TElCustomCryptoContext* Context, void* OutBuffer, int32_t& OutSize,
                                           TElParams) {
  TElPKCS11CryptoContext* c = OwnContext(Context);
  if (c->GetOperationClass() == kSymmetric) {
    TPKCS11ULongVar len(FModule->GetLongIntSize(), static_cast<uint64_t>(std::max(OutSize, 0)));
    TElPKCS11CallLock lock(this);
    uint64_t rv = FModule->Call(fnC_EncryptFinal, c->GetSessionHandle(), OutBuffer, len.Ptr());
    NoteFinal(c, rv);
    CheckPKCS11Result(fnC_EncryptFinal, rv);
    OutSize = static_cast<int32_t>(len.Get());
  } else if (c->GetOperationClass() == kPublicKey) {
    ByteArray& data = c->Buffered();
    TElPKCS11CallLock lock(this);
    TPKCS11ULongVar len(FModule->GetLongIntSize());
    CheckPKCS11Result(fnC_Encrypt, FModule->Call(fnC_Encrypt, c->GetSessionHandle(), static_cast<void*>(data.data()),
                                                 static_cast<uint64_t>(data.size()), nullptr, len.Ptr()));
    int32_t needed = static_cast<int32_t>(len.Get());
    if (!OutBuffer || OutSize == 0) {
      OutSize = needed == 0 ? 1 : needed;
      return;
    }
    if (OutSize < needed) Fail(88080, "Buffer is too small");
    len.Set(static_cast<uint64_t>(needed));
    CheckPKCS11Result(fnC_Encrypt, FModule->Call(fnC_Encrypt, c->GetSessionHandle(), static_cast<void*>(data.data()),
                                                 static_cast<uint64_t>(data.size()), OutBuffer, len.Ptr()));
    OutSize = static_cast<int32_t>(len.Get());
  }
}

void TElPKCS11CryptoProvider::DecryptFinal(TElCustomCryptoContext* Context, void* OutBuffer, int32_t& OutSize,
                                           TElParams) {
  TElPKCS11CryptoContext* c = OwnContext(Context);
  if (c->GetOperationClass() == kPublicKey) {
    const ByteArray& data = c->Buffered();
    int32_t needed = 0;
    DecryptPKI(c, data.data(), static_cast<int32_t>(data.size()), nullptr, needed);
    if (OutBuffer && OutSize != 0) {
      if (OutSize < needed) Fail(88080, "Buffer is too small");
      // No plaintext is never reported as one.
      if (!DecryptPKI(c, data.data(), static_cast<int32_t>(data.size()), static_cast<uint8_t*>(OutBuffer), OutSize))
        Fail(88112, "Decryption failed");
      return;
    }
    OutSize = needed == 0 ? 1 : needed;
  } else if (c->GetOperationClass() == kSymmetric) {
    TPKCS11ULongVar len(FModule->GetLongIntSize(), static_cast<uint64_t>(std::max(OutSize, 0)));
    TElPKCS11CallLock lock(this);
    uint64_t rv = FModule->Call(fnC_DecryptFinal, c->GetSessionHandle(), OutBuffer, len.Ptr());
    NoteFinal(c, rv);
    CheckPKCS11Result(fnC_DecryptFinal, rv);
    OutSize = static_cast<int32_t>(len.Get());
  } else {
    OutSize = 0;
  }
}

// ---- RSA decryption ---------------------------------------------------------------------

bool TElPKCS11CryptoProvider::DecryptPKI(TElPKCS11CryptoContext* c, const uint8_t* Data, int32_t DataSize,
                                         uint8_t* Out, int32_t& OutSize) {
  if (!FModule) Fail(88106, "Driver not found");
  TElPKCS11CryptoKey* key = c->GetKey();
  if (!key) Fail(88070, "Invalid key material");
  TElPKCS11SessionInfo* s = FindSession();
  // OAEP: the token's own mechanism, else the raw RSA operation on the token
  // with the padding opened here, else another provider with the exported key.
  bool oaep = c->GetOAEP();
  bool tokenOAEP = oaep && TokenHasMechanism(s, CKM_RSA_PKCS_OAEP);
  bool rawOAEP = oaep && TokenHasMechanism(s, CKM_RSA_X_509);
  if (oaep && !tokenOAEP && !rawOAEP) return DecryptPKIInSoftware(c, Data, DataSize, Out, OutSize);
  int32_t k = (key->GetBits() + 7) / 8;
  if (OutSize < k) {
    OutSize = k;
    return false;
  }
  if (c->GetAlgorithm() != SB_ALGORITHM_PK_RSA)
    Fail(88073, "Certificate algorithm (" + std::to_string(c->GetAlgorithm()) + ") does not support encryption");
  // A ciphertext is as long as the modulus: short ones lost leading zeros on
  // the way, long ones carry extra ones.
  ByteArray data(Data, Data + std::max(DataSize, 0));
  if (GetPKCS11Options().GetNormalizeCiphertextLength() && k > 0) {
    if (data.size() < static_cast<size_t>(k)) data.insert(data.begin(), static_cast<size_t>(k) - data.size(), 0);
    while (data.size() > static_cast<size_t>(k) && data[0] == 0) data.erase(data.begin());
  }
  if (!Out || OutSize < static_cast<int32_t>(data.size())) {
    OutSize = static_cast<int32_t>(data.size());
    return false;
  }
  uint64_t hashMech = 0, mgf = 0;
  if (oaep && !PKCS11HashMechanisms(c->GetHashAlgorithm(), hashMech, mgf))
    Fail(88081, "Unsupported algorithm (" + std::to_string(c->GetHashAlgorithm()) + ")");
  auto mech = FModule->MakeStruct<SB_CK_MECHANISM>();
  auto params = FModule->MakeStruct<TPKCS11RSAOAEPParams>();
  mech->mechanism = CKM_RSA_PKCS;
  if (tokenOAEP) {
    params->hashAlg = hashMech;
    params->mgf = mgf;
    params->source = CKZ_DATA_SPECIFIED;
    mech->mechanism = CKM_RSA_PKCS_OAEP;
    mech->pParameter = reinterpret_cast<uint64_t>(params->GetData());
    mech->ulParameterLen = static_cast<uint64_t>(params->GetSize());
  }
  SecureBytes em(static_cast<size_t>(k));
  TPKCS11ULongVar len(FModule->GetLongIntSize(), static_cast<uint64_t>(OutSize));
  uint64_t rv;
  bool raw = oaep && !tokenOAEP;
  if (raw) mech->mechanism = CKM_RSA_X_509;
  {
    TElPKCS11CallLock lock(this);
    bool login = OperationNeedsLogin(key->GetKeyHandle());
    rv = FModule->Call(fnC_DecryptInit, key->GetSessionHandle(), mech->GetData(), key->GetKeyHandle());
    // A token may list OAEP and refuse this digest for it.
    if (tokenOAEP && rawOAEP && (rv == CKR_ARGUMENTS_BAD || rv == CKR_MECHANISM_PARAM_INVALID)) {
      raw = true;
      mech->mechanism = CKM_RSA_X_509;
      mech->pParameter = 0;
      mech->ulParameterLen = 0;
      rv = FModule->Call(fnC_DecryptInit, key->GetSessionHandle(), mech->GetData(), key->GetKeyHandle());
    }
    CheckPKCS11Result(fnC_DecryptInit, rv);
    if (login) {
      try {
        AuthenticateOperation();
      } catch (...) {
        CancelOperation(key->GetSessionHandle(), fnC_DecryptInit);
        throw;
      }
    }
    if (raw) len.Set(em.size());
    rv = FModule->Call(fnC_Decrypt, key->GetSessionHandle(), static_cast<void*>(data.data()),
                       static_cast<uint64_t>(data.size()), raw ? static_cast<void*>(em.data()) : static_cast<void*>(Out),
                       len.Ptr());
    // Any answer but "buffer too small" ended the operation.
    if (rv == CKR_BUFFER_TOO_SMALL) CancelOperation(key->GetSessionHandle(), fnC_DecryptInit);
  }
  // A ciphertext the key cannot open gives no plaintext, whatever the
  // token's reason: the caller learns only that decryption failed.
  if (rv != CKR_OK || len.Get() > (raw ? em.size() : static_cast<uint64_t>(OutSize))) return false;
  if (!raw) {
    OutSize = static_cast<int32_t>(len.Get());
    return true;
  }
  ByteArray block(static_cast<size_t>(k) - len.Get(), 0);
  block.insert(block.end(), em.begin(), em.begin() + static_cast<ptrdiff_t>(len.Get()));
  ByteArray message;
  bool ok = EMEOAEPDecode(block, nullptr, 0, c->GetHashAlgorithm(), message);
  SecureZero(block.data(), block.size());
  if (!ok || message.size() > static_cast<size_t>(OutSize)) return false;
  if (!message.empty()) std::memcpy(Out, message.data(), message.size());
  OutSize = static_cast<int32_t>(message.size());
  SecureZero(message.data(), message.size());
  return true;
}

void TElPKCS11CryptoProvider::SoftwareDecryptParams(TElPKCS11CryptoContext* c, TElRelativeDistinguishedName& Params) {
  Params.Add(MakePropID("use-algorithm-prefix"), GetBufferFromBool(true));
  Params.Add(SB_CTXPROP_HASH_ALGORITHM(), GetOIDByHashAlgorithm(c->GetHashAlgorithm()));
  Params.Add(SB_CTXPROP_INPUT_IS_HASH(), GetBufferFromBool(c->GetInputIsHash()));
  Params.Add(SB_CTXPROP_HASH_FUNC_OID(), c->GetContextProp(SB_CTXPROP_HASH_FUNC_OID(), {}));
  Params.Add(SB_CTXPROP_ALGORITHM_SCHEME(), BytesOf("oaep"));
}

bool TElPKCS11CryptoProvider::DecryptPKIInSoftware(TElPKCS11CryptoContext* c, const uint8_t* Data, int32_t DataSize,
                                                   uint8_t* Out, int32_t& OutSize) {
  TElPKCS11CryptoKey* key = c->GetKey();
  int32_t needed = key->GetBits() / 8 + 1;
  if (OutSize < needed) {
    OutSize = needed;
    return false;
  }
  if (!key->GetIsExportable()) Fail(88107, "Failed to export secret key");
  TElRelativeDistinguishedName params;
  SoftwareDecryptParams(c, params);
  TElCustomCryptoProvider* other =
      ManagerOf(this)->GetSuitableProvider(SB_OPTYPE_DECRYPT, SB_ALGORITHM_PK_RSA, 0, key, &params);
  if (!other) Fail(88067, "Unsupported operation");
  TElCustomCryptoKey* soft = other->CreateKey(SB_ALGORITHM_PK_RSA, 0, nullptr);
  try {
    int32_t size = 0;
    key->ExportSecret(nullptr, size);
    SecureBytes secret(static_cast<size_t>(std::max(size, 0)));
    key->ExportSecret(secret.data(), size);
    soft->ImportSecret(secret.data(), size);
    other->Decrypt(SB_ALGORITHM_PK_RSA, 0, soft, Data, DataSize, Out, OutSize, &params);
  } catch (...) {
    other->ReleaseKey(soft);
    throw;
  }
  other->ReleaseKey(soft);
  return true;
}

TElCustomCryptoKey* TElPKCS11CryptoProvider::DecryptKey(const void* EncKey, int32_t EncKeySize, ByteSpan KeyAlgOID,
                                                        ByteSpan KeyAlgParams, TElCustomCryptoKey* Key,
                                                        ByteSpan DecAlgOID, ByteSpan DecAlgParams, TElParams Params,
                                                        const TSBProgressFunc&, void*) {
  if (!dynamic_cast<TElPKCS11CryptoKey*>(Key)) Fail(88085, "Unsupported key material");
  int32_t size = 0;
  DecryptByOID(DecAlgOID, DecAlgParams, 0, Key, EncKey, EncKeySize, nullptr, size, nullptr);
  SecureBytes value(static_cast<size_t>(std::max(size, 0)));
  DecryptByOID(DecAlgOID, DecAlgParams, 0, Key, EncKey, EncKeySize, value.data(), size, Params);
  value.resize(static_cast<size_t>(std::max(size, 0)));
  TElCustomCryptoProvider* other = ManagerOf(this)->GetSuitableProviderForAlgorithmOID(KeyAlgOID, KeyAlgParams, 0);
  if (!other) Fail(88081, "Unsupported algorithm (" + OIDToStr(KeyAlgOID) + ")");
  TElCustomCryptoKey* result = other->CreateKeyByOID(KeyAlgOID, KeyAlgParams, Params);
  try {
    result->SetValue(ByteSpan(value.data(), value.size()));
  } catch (...) {
    other->ReleaseKey(result);
    throw;
  }
  return result;
}

// ---- digests and HMACs ----------------------------------------------------------------

void TElPKCS11CryptoProvider::HashUpdate(TElCustomCryptoContext* Context, const void* Buffer, int32_t Size,
                                         TElParams) {
  TElPKCS11CryptoContext* c = OwnContext(Context);
  int32_t cls = c->GetOperationClass();
  if (cls != kDigest && cls != kMAC) Fail(88074, "Invalid context");
  int32_t fn = cls == kDigest ? fnC_DigestUpdate : fnC_SignUpdate;
  TElPKCS11CallLock lock(this);
  uint64_t rv = FModule->Call(fn, c->GetSessionHandle(), const_cast<void*>(Buffer), static_cast<uint64_t>(std::max(Size, 0)));
  NoteUpdate(c, rv);
  CheckPKCS11Result(fn, rv);
}

ByteArray TElPKCS11CryptoProvider::HashFinal(TElCustomCryptoContext* Context, TElParams) {
  TElPKCS11CryptoContext* c = OwnContext(Context);
  int32_t cls = c->GetOperationClass();
  if (cls != kDigest && cls != kMAC) Fail(88074, "Invalid context");
  int32_t size = cls == kDigest ? RSADigestSize(c->GetAlgorithm()) : MACDigestSize(c->GetAlgorithm());
  ByteArray out(static_cast<size_t>(std::max(size, 0)));
  TPKCS11ULongVar len(FModule->GetLongIntSize(), out.size());
  int32_t fn = cls == kDigest ? fnC_DigestFinal : fnC_SignFinal;
  {
    TElPKCS11CallLock lock(this);
    uint64_t rv = FModule->Call(fn, c->GetSessionHandle(), static_cast<void*>(out.data()), len.Ptr());
    NoteFinal(c, rv);
    CheckPKCS11Result(fn, rv);
  }
  if (len.Get() < out.size()) out.resize(static_cast<size_t>(len.Get()));
  return out;
}

}  // namespace ovik
