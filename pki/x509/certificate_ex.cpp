// Certificate generation. The new DER and key are built and checked off to
// the side; the object takes them over only once everything succeeded, so a
// failed generation leaves the certificate and its key as they were.
#include "pki/x509/certificate_ex.h"

#include <algorithm>

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "asn1/time_texts.h"
#include "crypto/algid/algorithm_identifier.h"
#include "crypto/front/hash_function.h"
#include "crypto/pubkey/dsa_key_material.h"
#include "crypto/pubkey/ec_key_material.h"
#include "crypto/pubkey/eddsa_key_material.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "crypto/random/random.h"
#include "names/general_names.h"
#include "pki/x509/cert_request_signing.h"
#include "pki/x509/key_extensions.h"
#include "pki/x509/name_extensions.h"
#include "rtl/datetime.h"

namespace ovik {
namespace {

constexpr int32_t kUnknown = 0x7FFF;
const char* const kInternalError = "Internal Error. Please contact RozozuRazivuze support for details.";

[[noreturn]] void RaiseX509(const char* Message) { throw EElX509Error(0, Message); }

bool InRange(int32_t V, int32_t Lo, int32_t Hi) { return V >= Lo && V <= Hi; }

bool IsRSASignature(int32_t A) {
  return A == 1 || A == 2 || A == 3 || InRange(A, 7, 10) || A == 13 || InRange(A, 48, 51) || InRange(A, 62, 69);
}
bool IsDSASignature(int32_t A) { return A == 5 || A == 34 || A == 35 || A == 60 || A == 61 || A == 86 || A == 87; }
bool IsECDSASignature(int32_t A) { return InRange(A, 15, 20) || A == 22 || InRange(A, 52, 55) || InRange(A, 70, 77); }

ByteArray EncodeIdentifier(const TElAlgorithmIdentifier& Id) {
  int32_t size = 0;
  Id.SaveToBuffer(nullptr, size);
  ByteArray out(size_t(std::max(size, 0)));
  Id.SaveToBuffer(out.data(), size);
  out.resize(size_t(std::max(size, 0)));
  return out;
}

// DER allows UTCTime only for 1950 to 2049; other years need
// GeneralizedTime, earlier ones as much as later ones.
ByteArray WriteTime(TDateTime Value) {
  int year = 0, month = 0, day = 0;
  DecodeDate(Value, year, month, day);
  if (year >= 1950 && year < 2050) return WriteUTCTime(DateTimeToUTCTime(Value));
  return WriteGeneralizedTime(Value);
}

std::unique_ptr<TElPublicKeyMaterial> TakeClone(TElPublicKeyMaterial* Key) {
  return std::unique_ptr<TElPublicKeyMaterial>(static_cast<TElPublicKeyMaterial*>(Key->Clone().release()));
}

}  // namespace

TElX509CertificateEx::TElX509CertificateEx() { FRemoteSigningParams.SigningCertIndex = -1; }

TElX509CertificateEx::~TElX509CertificateEx() = default;

void TElX509CertificateEx::SetSerialNumber(ByteSpan Value) {
  if (Value.size() > 20)
    RaiseX509("Serial number too long (longer than 20 bytes). Use SetLongSerialNumber method to override the check.");
  TElX509Certificate::SetSerialNumber(Value);
}

// --- algorithm tables --------------------------------------------------------------

int32_t TElX509CertificateEx::SignatureAlgorithmByKeyAndHash(int32_t KeyAlgorithm, int32_t Digest) {
  struct Row {
    int32_t Digest, RSA, DSA, EC;
  };
  // -1: no entry; the key's default applies.
  static const Row rows[] = {
      {SB_ALGORITHM_DGST_MD2, 1, -1, -1},        {SB_ALGORITHM_DGST_MD5, 2, -1, -1},
      {SB_ALGORITHM_DGST_SHA1, 3, 5, 15},        {SB_ALGORITHM_DGST_SHA224, 7, 34, 17},
      {SB_ALGORITHM_DGST_SHA256, 8, 35, 18},     {SB_ALGORITHM_DGST_SHA384, 9, -1, 19},
      {SB_ALGORITHM_DGST_SHA512, 10, -1, 20},    {SB_ALGORITHM_DGST_RIPEMD160, 13, -1, -1},
      {SB_ALGORITHM_DGST_SHA3_224, 48, 60, 52},  {SB_ALGORITHM_DGST_SHA3_256, 49, 61, 53},
      {SB_ALGORITHM_DGST_SHA3_384, 50, -1, 54},  {SB_ALGORITHM_DGST_SHA3_512, 51, -1, 55},
      {0x7113, 62, -1, 70},                      {0x7114, 63, -1, 71},
      {0x7115, 64, 86, 72},                      {0x7116, 65, 87, 73},
      {0x7117, 66, -1, 74},                      {0x7118, 67, -1, 75},
      {0x7119, 68, -1, 76},                      {0x711A, 69, -1, 77},
  };
  if (InRange(KeyAlgorithm, SB_CERT_ALGORITHM_ID_ED25519, SB_CERT_ALGORITHM_ID_ED448PH))
    return SB_CERT_ALGORITHM_ID_EDDSA_SIGNATURE;
  if (KeyAlgorithm != SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION && KeyAlgorithm != SB_CERT_ALGORITHM_ID_DSA &&
      KeyAlgorithm != SB_CERT_ALGORITHM_EC)
    return kUnknown;
  // Without a chosen digest, SHA-256: SHA-1 signatures are no longer
  // accepted by current verifiers. SHA-1 stays available when asked for.
  if (Digest == kUnknown) Digest = SB_ALGORITHM_DGST_SHA256;
  int32_t found = -1;
  for (const Row& r : rows)
    if (r.Digest == Digest)
      found = KeyAlgorithm == SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION ? r.RSA
              : KeyAlgorithm == SB_CERT_ALGORITHM_ID_DSA         ? r.DSA
                                                                 : r.EC;
  if (found >= 0) return found;
  return KeyAlgorithm == SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION ? 3 : KeyAlgorithm == SB_CERT_ALGORITHM_ID_DSA ? 5 : 15;
}

void TElX509CertificateEx::SplitCertificateAlgorithm(int32_t Algorithm, int32_t Digest, int32_t& KeyAlgorithm,
                                                     int32_t& SignatureAlgorithm) {
  KeyAlgorithm = SignatureAlgorithm = kUnknown;
  if (Algorithm == SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION || Algorithm == SB_CERT_ALGORITHM_ID_DSA ||
      Algorithm == SB_CERT_ALGORITHM_EC) {
    KeyAlgorithm = Algorithm;
    SignatureAlgorithm = SignatureAlgorithmByKeyAndHash(Algorithm, Digest);
  } else if (IsRSASignature(Algorithm)) {
    KeyAlgorithm = SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION;
    SignatureAlgorithm = Algorithm;
  } else if (Algorithm == SB_CERT_ALGORITHM_ID_RSAPSS) {
    KeyAlgorithm = SignatureAlgorithm = Algorithm;
  } else if (Algorithm == SB_CERT_ALGORITHM_ID_RSAOAEP || Algorithm == SB_CERT_ALGORITHM_DH_PUBLIC) {
    KeyAlgorithm = Algorithm;
  } else if (IsDSASignature(Algorithm)) {
    KeyAlgorithm = SB_CERT_ALGORITHM_ID_DSA;
    SignatureAlgorithm = Algorithm;
  } else if (IsECDSASignature(Algorithm)) {
    KeyAlgorithm = SB_CERT_ALGORITHM_EC;
    SignatureAlgorithm = Algorithm;
  } else if (Algorithm == 23 || Algorithm == 25) {
    KeyAlgorithm = 23;
    SignatureAlgorithm = 25;
  } else if (Algorithm == 24 || Algorithm == 26) {
    KeyAlgorithm = 24;
    SignatureAlgorithm = 26;
  } else if (InRange(Algorithm, SB_CERT_ALGORITHM_ID_ED25519, SB_CERT_ALGORITHM_ID_EDDSA)) {
    KeyAlgorithm = Algorithm;
    SignatureAlgorithm = SB_CERT_ALGORITHM_ID_EDDSA_SIGNATURE;
  }
}

bool TElX509CertificateEx::IsSignatureAlgorithmCompatible(const TElAlgorithmIdentifier& SignerKey,
                                                          const TElAlgorithmIdentifier& Signature) {
  const int32_t key = SignerKey.GetAlgorithm(), sig = Signature.GetAlgorithm();
  switch (key) {
    case SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION:
      return InRange(sig, 0, 3) || InRange(sig, 7, 13) || InRange(sig, 48, 51) || InRange(sig, 62, 69);
    case SB_CERT_ALGORITHM_ID_DSA: return IsDSASignature(sig);
    case SB_CERT_ALGORITHM_ID_RSAPSS:
    case SB_CERT_ALGORITHM_ID_RSAOAEP: return sig == key && SignerKey.IsEqual(&Signature);
    case SB_CERT_ALGORITHM_EC: return IsECDSASignature(sig);
    case 23: return sig == 25;
    case 24: return sig == 26;
    default:
      return InRange(key, SB_CERT_ALGORITHM_ID_ED25519, SB_CERT_ALGORITHM_ID_EDDSA) &&
             sig == SB_CERT_ALGORITHM_ID_EDDSA_SIGNATURE;
  }
}

// --- preparing the algorithms ---------------------------------------------------------

void TElX509CertificateEx::PrepareAlgorithms(int32_t Algorithm) {
  int32_t key = kUnknown, sig = kUnknown;
  SplitCertificateAlgorithm(Algorithm, FHashAlgorithm, key, sig);
  if (FUseExistingKey && !FKeyFromRequest &&
      GetPKAlgorithmBySigAlgorithm(key) != GetPKAlgorithmBySigAlgorithm(GetPublicKeyAlgorithm())) {
    key = GetPublicKeyAlgorithm();
    sig = GetSignatureAlgorithm();
  }
  if (FCASigned) {
    int32_t digest = FHashAlgorithm != kUnknown ? FHashAlgorithm : GetHashAlgorithmBySigAlgorithm(Algorithm);
    int32_t caKey = kUnknown;
    SplitCertificateAlgorithm(FCACertificate->GetPublicKeyAlgorithm(), digest, caKey, sig);
  }
  if (key == kUnknown || sig == kUnknown) RaiseX509("Unknown algorithm");
  FNewKeyAlgorithm = TElAlgorithmIdentifier::CreateByAlgorithm(key);
  FNewSignatureAlgorithm = TElAlgorithmIdentifier::CreateByAlgorithm(sig);
  if (!FNewKeyAlgorithm || !FNewSignatureAlgorithm) RaiseX509("Unknown algorithm");
  if (auto* ed = dynamic_cast<TElEdDSAAlgorithmIdentifier*>(FNewKeyAlgorithm.get()))
    ed->SetVariant(key >= SB_CERT_ALGORITHM_ID_ED25519 && key <= SB_CERT_ALGORITHM_ID_ED448PH
                       ? uint8_t(key - SB_CERT_ALGORITHM_ID_ED25519)
                       : 0);
  if (FCASigned) {
    FSignerKeyAlgorithmIdentifier = FCACertificate->GetPublicKeyAlgorithmIdentifier()->Clone();
  } else {
    FSignerKeyAlgorithmIdentifier = TElAlgorithmIdentifier::CreateByAlgorithm(key);
    auto* keyEd = dynamic_cast<TElEdDSAAlgorithmIdentifier*>(FNewKeyAlgorithm.get());
    if (auto* sigEd = dynamic_cast<TElEdDSAAlgorithmIdentifier*>(FNewSignatureAlgorithm.get()); sigEd && keyEd)
      sigEd->SetVariant(keyEd->GetVariant());
  }
}

void TElX509CertificateEx::PrepareAlgorithmIdentifiers(const TElAlgorithmIdentifier* KeyAlgorithm,
                                                       const TElAlgorithmIdentifier* SignatureAlgorithm) {
  if (FUseExistingKey && !FKeyFromRequest && KeyAlgorithm && GetPublicKeyAlgorithmIdentifier() &&
      GetPKAlgorithmBySigAlgorithm(KeyAlgorithm->GetAlgorithm()) !=
          GetPKAlgorithmBySigAlgorithm(GetPublicKeyAlgorithm())) {
    KeyAlgorithm = GetPublicKeyAlgorithmIdentifier();
    SignatureAlgorithm = GetSignatureAlgorithmIdentifier();
  }
  if (!KeyAlgorithm || !SignatureAlgorithm) RaiseX509("Unknown algorithm");
  FNewKeyAlgorithm = KeyAlgorithm->Clone();
  FNewSignatureAlgorithm = SignatureAlgorithm->Clone();
  FSignerKeyAlgorithmIdentifier =
      FCASigned ? FCACertificate->GetPublicKeyAlgorithmIdentifier()->Clone() : KeyAlgorithm->Clone();
  if (FKeyFromRequest && FCASigned &&
      !IsSignatureAlgorithmCompatible(*FSignerKeyAlgorithmIdentifier, *FNewSignatureAlgorithm))
    FNewSignatureAlgorithm = FSignerKeyAlgorithmIdentifier->Clone();
}

// --- generation ----------------------------------------------------------------------

void TElX509CertificateEx::Generate(int32_t Algorithm, int32_t KeyDWords) {
  RunGeneration([&] { PrepareAlgorithms(Algorithm); }, KeyDWords * 32);
}

void TElX509CertificateEx::GenerateWithIdentifiers(const TElAlgorithmIdentifier* KeyAlgorithm,
                                                   const TElAlgorithmIdentifier* SignatureAlgorithm,
                                                   int32_t KeyBits) {
  RunGeneration([&] { PrepareAlgorithmIdentifiers(KeyAlgorithm, SignatureAlgorithm); }, KeyBits);
}

void TElX509CertificateEx::CAGenerate(const TElX509Certificate* CACertificate, int32_t Algorithm,
                                      int32_t KeyDWords) {
  SetCACertificate(CACertificate);
  Generate(Algorithm, KeyDWords);
}

void TElX509CertificateEx::CAGenerateWithIdentifiers(const TElX509Certificate* CACertificate,
                                                     const TElAlgorithmIdentifier* KeyAlgorithm,
                                                     const TElAlgorithmIdentifier* SignatureAlgorithm,
                                                     int32_t KeyBits) {
  SetCACertificate(CACertificate);
  GenerateWithIdentifiers(KeyAlgorithm, SignatureAlgorithm, KeyBits);
}

void TElX509CertificateEx::SetCACertificate(const TElX509Certificate* CACertificate) {
  if (!CACertificate) throw EElCertificateError(0, "Invalid pointer");
  if (!CACertificate->GetPrivateKeyExists() && FRemoteSigningParams.SigningCertIndex < 0)
    throw EElX509Error(SB_X509_ERROR_NO_PRIVATE_KEY, "Private key not found");
  if (!FCACertificate) FCACertificate = std::make_unique<TElX509Certificate>();
  CACertificate->Clone(FCACertificate.get(), true);
  FCASigned = true;
  // The issuer is the CA's subject.
  GetNewIssuerName() = FCACertificate->GetSubjectName();
  GetIssuerRDN().Assign(&FCACertificate->GetSubjectRDN());
  const TElCertificateExtensions& ext = FCACertificate->GetExtensions();
  FCAKeyIdentifier = (ext.Included & (1u << xkSubjectKeyIdentifier)) ? ext.SubjectKeyIdentifier.KeyIdentifier
                                                                     : ByteArray();
}

void TElX509CertificateEx::RunGeneration(const std::function<void()>& Prepare, int32_t KeyBits) {
  FGenerating = true;
  try {
    if (FUseExistingKey) {
      TElPublicKeyMaterial* key = GetKeyMaterial();
      if (!key) RaiseX509("Private key not found");
      if (!key->GetIsSecretKey() && !FCASigned && FRemoteSigningParams.SigningCertIndex < 0)
        RaiseX509("Private key not found");
    }
    Prepare();
    if (!IsSignatureAlgorithmCompatible(*FSignerKeyAlgorithmIdentifier, *FNewSignatureAlgorithm))
      RaiseX509("Signature algorithm mismatch");
    if (FUseExistingKey)
      FPendingKeyMaterial = TakeClone(GetKeyMaterial());
    else
      GenerateKey(KeyBits);
    CompleteGeneration();
  } catch (...) {
    FGenerating = false;
    FPendingKeyMaterial.reset();
    throw;
  }
  FGenerating = false;
}

void TElX509CertificateEx::GenerateKey(int32_t Bits) {
  if (!FNewKeyAlgorithm) RaiseX509(kInternalError);
  TElAlgorithmIdentifier* id = FNewKeyAlgorithm.get();
  std::unique_ptr<TElPublicKeyMaterial> m;
  int32_t bits = Bits;
  if (dynamic_cast<TElRSAAlgorithmIdentifier*>(id) || dynamic_cast<TElRSAPSSAlgorithmIdentifier*>(id) ||
      dynamic_cast<TElRSAOAEPAlgorithmIdentifier*>(id)) {
    m = TElRSAKeyMaterial::CreateInManager(nullptr, GetCryptoProvider());
    m->LoadParameters(id);
  } else if (dynamic_cast<TElDSAAlgorithmIdentifier*>(id)) {
    m = TElDSAKeyMaterial::CreateInManager(nullptr, GetCryptoProvider());
  } else if (auto* ec = dynamic_cast<TElECAlgorithmIdentifier*>(id)) {
    if (ec->CurveOID.empty()) ec->SetCurve(CurveForBits(Bits));
    m = TElECKeyMaterial::CreateInManager(nullptr, GetCryptoProvider());
    m->LoadParameters(id);
    bits = 0;
  } else if (dynamic_cast<TElEdDSAAlgorithmIdentifier*>(id)) {
    m = TElEdDSAKeyMaterial::CreateInManager(nullptr, GetCryptoProvider());
    m->LoadParameters(id);
    bits = 0;
  } else {
    RaiseX509(kInternalError);
  }
  if (!FKeyID.empty()) m->SetKeyID(FKeyID);
  m->Generate(bits);
  FPendingKeyMaterial = std::move(m);
}

// The new DER and key are made and checked first; only then does the
// certificate take both over, so any failure keeps the old pair intact.
void TElX509CertificateEx::CompleteGeneration() {
  if (!FPendingKeyMaterial) RaiseX509(kInternalError);
  TElAlgorithmIdentifier* id = FNewKeyAlgorithm.get();
  if (dynamic_cast<TElDSAAlgorithmIdentifier*>(id) || dynamic_cast<TElECAlgorithmIdentifier*>(id))
    FPendingKeyMaterial->SaveParameters(id);
  ByteArray pub = FPendingKeyMaterial->SavePublicToBytes();
  ByteArray keyIdentifier = TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA1, pub.data(), int32_t(pub.size()));
  TElCertificateExtensions& ext = GetExtensions();
  if ((ext.Included & (1u << xkSubjectKeyIdentifier)) && ext.SubjectKeyIdentifier.KeyIdentifier.empty())
    ext.SubjectKeyIdentifier.SetKeyIdentifier(keyIdentifier);
  if ((ext.Included & (1u << xkAuthorityKeyIdentifier)) && ext.AuthorityKeyIdentifier.KeyIdentifier.empty())
    ext.AuthorityKeyIdentifier.SetKeyIdentifier(FCASigned ? FCAKeyIdentifier : keyIdentifier);

  ByteArray der = BuildCertificate();
  SecureBytes secret;
  if (FPendingKeyMaterial->GetIsSecretKey()) {
    if (auto* rsa = dynamic_cast<TElRSAKeyMaterial*>(FPendingKeyMaterial.get())) rsa->SetPEMEncode(false);
    secret = FPendingKeyMaterial->SaveSecretToBytes();
    if (secret.empty()) RaiseX509("Private key could not be exported");
  }
  // Load into a scratch certificate first: a DER or key that does not load
  // back must not replace what this object holds.
  TElX509Certificate check;
  check.LoadFromBuffer(der);
  if (!secret.empty()) check.LoadKeyFromBuffer(secret.data(), int32_t(secret.size()));
  LoadFromBuffer(der);
  if (!secret.empty()) LoadKeyFromBuffer(secret.data(), int32_t(secret.size()));
  FPendingKeyMaterial.reset();
}

bool TElX509CertificateEx::SaveGenerated(void* Buffer, int32_t& Size) {
  ByteArray der = FGenerating ? BuildCertificate() : ByteArray(GetCertificateBytes().begin(), GetCertificateBytes().end());
  if (!Buffer || Size < int32_t(der.size())) {
    Size = int32_t(der.size());
    return false;
  }
  std::copy(der.begin(), der.end(), static_cast<uint8_t*>(Buffer));
  Size = int32_t(der.size());
  return true;
}

ByteArray TElX509CertificateEx::BuildCertificate() {
  if (!FNewSignatureAlgorithm || !FNewSignatureAlgorithm->GetIsSignatureAlgorithm())
    RaiseX509("Invalid signature algorithm");
  ByteArray tbs = WriteTBSCertificate();
  ByteArray bits{0};
  ByteArray signature = SignTBSCertificate(tbs);
  bits.insert(bits.end(), signature.begin(), signature.end());
  return WriteArraySequence({tbs, EncodeIdentifier(*FNewSignatureAlgorithm), WritePrimitive(0x03, bits)});
}

ByteArray TElX509CertificateEx::WriteTBSCertificate() {
  TElTBSCertificate& t = GetTBSCertificate();
  TElCertificateExtensions& ext = GetExtensions();
  const bool hasExtensions = ext.Included != 0 || ext.GetOtherCount() > 0;
  if (hasExtensions && t.Version < 3) t.Version = 3;
  t.Version = std::clamp(t.Version, 1, 4);
  ByteArrayList parts = {
      WriteExplicit0(WriteIntegerValue(std::min(t.Version, 3) - 1)),
      GetEncodedSerialNumber(),
      EncodeIdentifier(*FNewSignatureAlgorithm),
      WriteIssuerName(),
      WriteArraySequence({WriteTime(t.ValidFrom), WriteTime(t.ValidTo)}),
      WriteSubjectName(),
      WriteSubjectPublicKeyInfo(),
  };
  if (hasExtensions) {
    TElExtensionWriter writer(&ext, true);
    writer.SetExplicitDefaults(FWriteDefaultBooleans);
    parts.push_back(writer.WriteExtensions());
  }
  return WriteArraySequence(parts);
}

ByteArray TElX509CertificateEx::WriteSubjectPublicKeyInfo() {
  ByteArray algorithm = EncodeIdentifier(*FNewKeyAlgorithm);
  TElAlgorithmIdentifier* id = FNewKeyAlgorithm.get();
  TElPublicKeyMaterial* key = FPendingKeyMaterial.get();
  ByteArray content;
  bool fits = false;
  if (dynamic_cast<TElRSAAlgorithmIdentifier*>(id) || dynamic_cast<TElRSAPSSAlgorithmIdentifier*>(id) ||
      dynamic_cast<TElRSAOAEPAlgorithmIdentifier*>(id)) {
    if (auto* rsa = dynamic_cast<TElRSAKeyMaterial*>(key)) {
      rsa->SetRawKey(true);
      fits = true;
    }
  } else if (dynamic_cast<TElDSAAlgorithmIdentifier*>(id)) {
    if (auto* dsa = dynamic_cast<TElDSAKeyMaterial*>(key)) {
      content = WriteInteger(dsa->GetY());
      return WriteArraySequence({algorithm, WriteBitString(content)});
    }
  } else if (dynamic_cast<TElECAlgorithmIdentifier*>(id) || dynamic_cast<TElECDSAAlgorithmIdentifier*>(id)) {
    fits = dynamic_cast<TElECKeyMaterial*>(key) != nullptr;
  } else if (auto* ed = dynamic_cast<TElEdDSAAlgorithmIdentifier*>(id)) {
    fits = dynamic_cast<TElEdDSAKeyMaterial*>(key) != nullptr;
    // RFC 8410: the key is named id-Ed25519 or id-Ed448 without parameters,
    // whatever variant it signs with.
    algorithm = EdDSAIdentifierRFC8410(ed->GetVariant() & 1);
  }
  if (!fits) return WriteArraySequence({algorithm});
  return WriteArraySequence({algorithm, WriteBitString(key->SavePublicToBytes())});
}

// Never an empty signature: without a signer, or when the signer gives
// nothing, the generation fails and no certificate is written.
ByteArray TElX509CertificateEx::SignTBSCertificate(ByteSpan TBS) {
  ByteArray out;
  if (FRemoteSigningParams.SigningCertIndex < 0) {
    TElPublicKeyMaterial* signer = FCASigned ? FCACertificate->GetKeyMaterial() : FPendingKeyMaterial.get();
    if (!signer) throw EElX509Error(SB_X509_ERROR_NO_PRIVATE_KEY, "Private key not found");
    out = SignWithIdentifier(*FNewSignatureAlgorithm, *signer, TBS);
    if (out.empty()) RaiseX509("Invalid signature algorithm");
  } else {
    out = SignRemotely(*FNewSignatureAlgorithm, FRemoteSigningParams,
                       OnRemoteSign ? [this](const ByteArray& Data, ByteArray& Signature) {
                         OnRemoteSign(this, Data, Signature);
                       } : std::function<void(const ByteArray&, ByteArray&)>(),
                       TBS);
    if (out.empty()) RaiseX509("Remote signing produced no signature");
    // The answer comes from outside: it must verify under the key the
    // certificate names before it is written.
    TElPublicKeyMaterial* key = FCASigned ? FCACertificate->GetKeyMaterial() : FPendingKeyMaterial.get();
    if (!key || !VerifyWithIdentifier(*FNewSignatureAlgorithm, *key, TBS, out))
      RaiseX509("Remote signature does not match the signing key");
  }
  return out;
}

// --- requests ----------------------------------------------------------------------------

void TElX509CertificateEx::SignRequest(TElCertificateRequest* Request, TElX509CertificateEx* Certificate,
                                       bool CopySubject) {
  SignRequestWithAlgorithm(Request, Certificate, nullptr, CopySubject);
}

void TElX509CertificateEx::SignRequestWithAlgorithm(TElCertificateRequest* Request,
                                                    TElX509CertificateEx* Certificate,
                                                    const TElAlgorithmIdentifier* SignatureAlgorithm,
                                                    bool CopySubject) {
  if (!GetPrivateKeyExists() && FRemoteSigningParams.SigningCertIndex < 0)
    throw EElCertificateError(0, "Private key not found");
  if (!Certificate || !Request) throw EElCertificateError(0, "Invalid pointer");
  if (!Request->ValidateSignature() || !Request->GetKeyMaterial() || !Request->GetPublicKeyAlgorithmIdentifier())
    throw EElCertificateError(0, "Invalid request signature");
  Certificate->Reset();
  Certificate->FRemoteSigningParams.Assign(FRemoteSigningParams);
  Certificate->SetCACertificate(this);
  if (CopySubject) {
    TElRelativeDistinguishedName& subject = Certificate->GetSubjectRDN();
    subject.Clear();
    const TElRelativeDistinguishedName& from = Request->GetSubject();
    for (int32_t i = 0; i < from.GetCount(); ++i) subject.Add(from.GetOID(i), from.GetValue(i), from.GetTag(i));
  }
  Certificate->SetKeyMaterial(Request->GetKeyMaterial());
  Certificate->FKeyFromRequest = true;
  Certificate->FUseExistingKey = true;
  std::unique_ptr<TElAlgorithmIdentifier> signature;
  if (SignatureAlgorithm) {
    signature = SignatureAlgorithm->Clone();
  } else {
    int32_t key = kUnknown, sig = kUnknown;
    SplitCertificateAlgorithm(GetPublicKeyAlgorithm(), FHashAlgorithm, key, sig);
    signature = TElAlgorithmIdentifier::CreateByAlgorithm(sig);
    if (!signature) RaiseX509("Unknown algorithm");
    if (dynamic_cast<TElRSAPSSAlgorithmIdentifier*>(GetPublicKeyAlgorithmIdentifier()))
      signature->Assign(GetPublicKeyAlgorithmIdentifier());
  }
  TElX509CertificateEx* ca = this;
  Certificate->OnRemoteSign = [ca, Certificate](void*, const ByteArray& Data, ByteArray& Signature) {
    if (ca->OnRemoteSign) ca->OnRemoteSign(Certificate, Data, Signature);
  };
  if (!OnRemoteSign) Certificate->OnRemoteSign = nullptr;
  Certificate->GenerateWithIdentifiers(Request->GetPublicKeyAlgorithmIdentifier(), signature.get(), 0);
}

// --- samples ---------------------------------------------------------------------------------

void TElX509CertificateEx::PrepareNamedSample(const std::string& CommonName) {
  const TDateTime now = UTCNow();
  SetValidFrom(now);
  SetValidTo(DateTimeAddYears(now, 1));
  TElRelativeDistinguishedName& subject = GetSubjectRDN();
  subject.Clear();
  subject.Add(StrToOID("2.5.4.6"), BytesOf("US"), 0x13);
  subject.Add(StrToOID("2.5.4.10"), BytesOf("Zar Edevide, Vuz."), 0x13);
  subject.Add(StrToOID("2.5.4.3"), BytesOf(CommonName), 0x0C);
}

void TElX509CertificateEx::PrepareSample(const std::string& Subject) {
  PrepareNamedSample(Subject);
  GetIssuerRDN().Assign(&GetSubjectRDN());
  TElCertificateExtensions& ext = GetExtensions();
  ext.Clear();
  ext.BasicConstraints.CA = false;
  ext.BasicConstraints.PathLenConstraint = 0;
  ext.KeyUsage.DigitalSignature = ext.KeyUsage.NonRepudiation = ext.KeyUsage.KeyEncipherment = true;
  ext.KeyUsage.KeyAgreement = true;
  ext.Included = (1u << xkKeyUsage) | (1u << xkBasicConstraints);
  // 2048-bit RSA with SHA-256: shorter keys are refused by current peers.
  Generate(SB_CERT_ALGORITHM_SHA256_RSA_ENCRYPTION, 64);
}

namespace {
void SetSampleExtensions(TElCertificateExtensions& Ext) {
  Ext.KeyUsage.DigitalSignature = Ext.KeyUsage.KeyAgreement = true;
  Ext.BasicConstraints.CA = false;
  Ext.Included |= (1u << xkAuthorityKeyIdentifier) | (1u << xkSubjectKeyIdentifier) | (1u << xkKeyUsage) |
                  (1u << xkBasicConstraints) | (1u << xkExtendedKeyUsage);
}
}  // namespace

void TElX509CertificateEx::PrepareTLSServerSample(const std::string& HostName) {
  PrepareNamedSample(HostName);
  GetIssuerRDN().Assign(&GetSubjectRDN());
  SetSerialNumber(BytesOf(RandomString(16)));
  TElCertificateExtensions& ext = GetExtensions();
  SetSampleExtensions(ext);
  ext.ExtendedKeyUsage.ServerAuth = true;
  if (!ext.SubjectAlternativeName.Content) ext.SubjectAlternativeName.Content = std::make_unique<TElGeneralNames>();
  TElGeneralNames& names = *ext.SubjectAlternativeName.Content;
  TElGeneralName* name = names.GetName(names.Add());
  ByteArray ip = StringToIPAddress(HostName);
  if (!ip.empty()) {
    name->NameType = gnIPAddress;
    name->IpAddress = HostName;
    name->IpAddressBytes = ip;
  } else {
    name->NameType = gnDNSName;
    name->DNSName = HostName;
  }
  ext.Included |= 1u << xkSubjectAlternativeName;
  Generate(SB_CERT_ALGORITHM_SHA256_RSA_ENCRYPTION, 64);
}

void TElX509CertificateEx::PrepareTLSClientSample(const std::string& Subject) {
  PrepareNamedSample(Subject);
  GetIssuerRDN().Assign(&GetSubjectRDN());
  SetSerialNumber(BytesOf(RandomString(16)));
  SetSampleExtensions(GetExtensions());
  GetExtensions().ExtendedKeyUsage.ClientAuth = true;
  Generate(SB_CERT_ALGORITHM_SHA256_RSA_ENCRYPTION, 64);
}

void TElX509CertificateEx::PrepareEmailSample(const std::string& Address) {
  PrepareNamedSample(Address);
  GetSubjectRDN().Add(StrToOID("1.2.840.113549.1.9.1"), BytesOf(Address), 0x0C);
  GetIssuerRDN().Assign(&GetSubjectRDN());
  SetSerialNumber(BytesOf(RandomString(16)));
  TElCertificateExtensions& ext = GetExtensions();
  SetSampleExtensions(ext);
  ext.KeyUsage.KeyAgreement = false;
  ext.ExtendedKeyUsage.EmailProtection = true;
  Generate(SB_CERT_ALGORITHM_SHA256_RSA_ENCRYPTION, 64);
}

}  // namespace ovik
