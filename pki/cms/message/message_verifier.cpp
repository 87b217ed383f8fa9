#include "pki/cms/message/message_verifier.h"

#include <algorithm>

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "asn1/time_texts.h"
#include "crypto/front/hash_function.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "pki/cms/cades/cms_oids.h"
#include "pki/cms/cades/cms_signed_attributes.h"
#include "pki/cms/pkcs7/pkcs7_message.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "rtl/streams.h"
#include "rtl/text.h"

namespace ovik {

namespace {

const ByteArray& OIDSigningTime() {
  static const ByteArray oid = StrToOID("1.2.840.113549.1.9.5");
  return oid;
}
const ByteArray& OIDECPublicKey() {
  static const ByteArray oid = StrToOID("1.2.840.10045.2.1");
  return oid;
}
const ByteArray& OIDECDSARecommended() {
  static const ByteArray oid = StrToOID("1.2.840.10045.4.2");
  return oid;
}

bool InRange(int32_t V, int32_t Lo, int32_t Hi) { return V >= Lo && V <= Hi; }

bool IsRSAFamily(int32_t A) {
  return A == 0 || A == 2 || A == 3 || InRange(A, 7, 10) || A == 13 || InRange(A, 48, 51) || InRange(A, 62, 69);
}
bool IsECDSAFamily(int32_t A) {
  return InRange(A, 15, 21) || InRange(A, 27, 32) || InRange(A, 52, 59) || InRange(A, 70, 85);
}
bool IsDSAFamily(int32_t A) {
  return A == SB_CERT_ALGORITHM_ID_DSA || A == SB_CERT_ALGORITHM_ID_DSA_SHA1 || A == SB_CERT_ALGORITHM_ID_DSA_SHA224 ||
         A == SB_CERT_ALGORITHM_ID_DSA_SHA256;
}

// Copies an identifier the way it is handed out: kind, issuer name entry by
// entry, serial number and subject key identifier.
std::unique_ptr<TElPKCS7FakedIssuer> HandOut(const TElPKCS7Issuer* Source) {
  auto id = std::make_unique<TElPKCS7FakedIssuer>();
  id->Assign(Source);
  return id;
}

}  // namespace

TElMessageVerifier::TElMessageVerifier()
    : FCertificates(std::make_unique<TElMemoryCertStorage>()),
      FAttributes(std::make_unique<TElPKCS7Attributes>()),
      FAuthenticatedAttributes(std::make_unique<TElPKCS7Attributes>()),
      FUnauthenticatedAttributes(std::make_unique<TElPKCS7Attributes>()) {
  SetUsePSS(false);
  ClearErrorInfo();
}

TElMessageVerifier::~TElMessageVerifier() = default;

TElPKCS7Issuer* TElMessageVerifier::GetSignerIssuer(int32_t Index) const {
  return Index >= 0 && Index < GetSignerIssuerCount() ? FCertIDs[size_t(Index)].get() : nullptr;
}

TElCertificateRef TElMessageVerifier::GetSignerCertificate(int32_t Index) const {
  return Index >= 0 && size_t(Index) < FSignerCertificates.size() ? FSignerCertificates[size_t(Index)] : nullptr;
}

TElMessageTimestampInfo* TElMessageVerifier::GetTimestamp(int32_t Index) const {
  if (Index < 0 || Index >= GetTimestampCount()) throw EListError("List index out of bounds");
  return FTimestamps[size_t(Index)].get();
}

TElPKCS7Issuer* TElMessageVerifier::GetCountersignatureCertID(int32_t Index) const {
  return Index >= 0 && Index < GetCountersignatureCertIDCount() ? FCSCertIDs[size_t(Index)].get() : nullptr;
}

TElPKCS7Attributes* TElMessageVerifier::GetCountersignatureAttributes(int32_t Index) const {
  return Index >= 0 && size_t(Index) < FCSAttributes.size() ? FCSAttributes[size_t(Index)].get() : nullptr;
}

int32_t TElMessageVerifier::Verify(ByteSpan In, void* OutBuffer, int32_t& OutSize) {
  ClearErrorInfo();
  if (int64_t(OutSize) < int64_t(In.size())) {
    OutSize = int32_t(In.size());
    return SB_MESSAGE_ERROR_BUFFER_TOO_SMALL;
  }
  TElMemoryStream message(ToByteArray(In));
  TElMemoryStream output;
  const int32_t result = InternalVerify(nullptr, &message, &output);
  const ByteArray& out = output.Bytes();
  if (int64_t(OutSize) >= int64_t(out.size())) {
    if (!out.empty()) std::copy(out.begin(), out.end(), static_cast<uint8_t*>(OutBuffer));
    OutSize = int32_t(out.size());
  }
  return result;
}

int32_t TElMessageVerifier::Verify(ByteSpan In, ByteArray& Out) {
  Out.assign(In.size(), 0);
  int32_t size = int32_t(Out.size());
  const int32_t result = Verify(In, Out.data(), size);
  Out.resize(size_t(std::max(size, 0)));
  return result;
}

int32_t TElMessageVerifier::VerifyDetached(ByteSpan Data, ByteSpan Signature) {
  ClearErrorInfo();
  TElMemoryStream data(ToByteArray(Data));
  TElMemoryStream message(ToByteArray(Signature));
  return InternalVerify(&data, &message, nullptr);
}

void TElMessageVerifier::Reset() {
  FCertIDs.clear();
  FCSCertIDs.clear();
  FCSAttributes.clear();
  FTimestamps.clear();
  FAttributes->Clear();
  FAuthenticatedAttributes->Clear();
  FUnauthenticatedAttributes->Clear();
  FCertificates->Clear();
  FCSResults.clear();
  FSignerResults.clear();
  FSignerCertificates.clear();
  FHashAlgorithm = SB_ALGORITHM_UNKNOWN;
  FMacAlgorithm = SB_ALGORITHM_UNKNOWN;
  FSigningTime = 0;
  FSignedData = nullptr;
}

int32_t TElMessageVerifier::InternalVerify(TElStream* Data, TElStream* Message, TElStream* Output) {
  Reset();
  TElPKCS7Message msg;
  if (Option(voNoOuterContentInfo)) {
    msg.SetNoOuterContentInfo(true);
    msg.SetContentType(pckSignedData);
  }
  if (msg.LoadFromStream(Message, 0) != 0) return SB_MESSAGE_ERROR_INVALID_FORMAT;
  int32_t result;
  if (msg.GetContentType() == pckSignedData)
    result = VerifySignedData(msg, Data, Output);
  else if (msg.GetContentType() == pckAuthenticatedData)
    result = VerifyAuthenticatedData(msg, Data, Output);
  else
    return SB_MESSAGE_ERROR_UNSUPPORTED_CONTENT;
  ReadSigningTime();
  FSignedData = nullptr;
  return result;
}

void TElMessageVerifier::CollectCertIDs(const std::vector<const TElPKCS7Issuer*>& IDs) {
  FCertIDs.clear();
  for (const TElPKCS7Issuer* id : IDs) FCertIDs.push_back(HandOut(id));
  if (OnCertIDs) {
    std::vector<TElPKCS7Issuer*> list;
    for (auto& id : FCertIDs) list.push_back(id.get());
    OnCertIDs(this, list);
  }
}

int32_t TElMessageVerifier::VerifySignedData(TElPKCS7Message& Msg, TElStream* Data, TElStream* Output) {
  TElPKCS7SignedData* sd = Msg.GetSignedData();
  FSignedData = sd;
  FIsMacMessage = false;
  TElMemoryCertStorage* carried = sd->GetCertificates();
  for (int32_t i = 0; i < carried->GetCount(); ++i) FCertificates->Add(carried->GetCertificate(i).get(), true);
  std::vector<const TElPKCS7Issuer*> ids;
  for (int32_t i = 0; i < sd->GetSignerCount(); ++i) ids.push_back(sd->GetSigner(i)->GetIssuer());
  CollectCertIDs(ids);
  FSignerResults.assign(ids.size(), SB_MESSAGE_SIGNER_NOT_CHECKED);
  FSignerCertificates.assign(ids.size(), nullptr);
  const int64_t start = Data ? Data->GetPosition() : 0;
  int32_t result = 0;
  try {
    std::vector<std::unique_ptr<TElHashFunction>> hashes;
    for (int32_t i = 0; i < sd->GetSignerCount(); ++i) {
      const ByteArray& oid = sd->GetSigner(i)->GetDigestAlgorithm();
      std::unique_ptr<TElHashFunction> h;
      try {
        h = TElHashFunction::CreateByOIDInManager(oid, {}, GetCryptoProviderManager(), nullptr);
      } catch (...) {
        DefaultExceptionHandler();
      }
      if (!h && Option(voLiberalMode)) {
        const int32_t hashOfSig = GetHashAlgorithmBySigAlgorithm(GetSigAlgorithmByOID(oid));
        if (hashOfSig != SB_ALGORITHM_UNKNOWN) {
          try {
            h = TElHashFunction::CreateInManager(hashOfSig, {}, GetCryptoProviderManager(), nullptr);
          } catch (...) {
            DefaultExceptionHandler();
          }
        }
      }
      if (h) hashes.push_back(std::move(h));
    }
    std::vector<TElHashFunction*> raw;
    for (auto& h : hashes) raw.push_back(h.get());
    std::vector<ByteArray> digests;
    if (!Data) {
      CalculateDigests(TElMessageInput::FromSignedData(sd, Option(voMsCtlMode) && sd->GetContentIsEncoding()), raw,
                       digests, true);
    } else if (!FInputIsHash) {
      TElASN1DataSource region;
      region.InitStream(Data, start, Data->GetSize() - start);
      CalculateDigests(TElMessageInput::FromSource(&region), raw, digests, true);
      if (sd->GetSignerCount() > 0) FHashAlgorithm = GetHashAlgorithmByOID(sd->GetSigner(0)->GetDigestAlgorithm());
    } else {
      const ByteArray given = Data->ReadBytes(-1);
      digests.assign(raw.size(), given);
    }
    hashes.clear();
    result = VerifySigners(sd, digests);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    SetErrorInfo(ExceptionMessage(e));
    result = SB_MESSAGE_ERROR_INTERNAL;
  }
  if (!Data && Output) CopyContent(TElMessageInput::FromSignedData(sd, false), Output);
  // Every signer whose signature held has its digest checked too, so that
  // each gets a result of its own; a failed signature stays the result.
  int32_t digests = 0;
  if (Data)
    digests = VerifyMessageDigests(sd, Data, start, 0);
  else if (Output && Output->GetSize() > 0)
    digests = VerifyMessageDigests(sd, Output, 0, Output->GetSize());
  else
    digests = VerifyMessageDigests(sd, nullptr, 0, 0);
  return result != 0 ? result : digests;
}

int32_t TElMessageVerifier::VerifySigners(TElPKCS7SignedData* SD, const std::vector<ByteArray>& Digests) {
  if (SD->GetSignerCount() == 0) return SB_MESSAGE_ERROR_INVALID_FORMAT;
  if (int32_t(Digests.size()) != SD->GetSignerCount()) return SB_MESSAGE_ERROR_DIGEST_COUNT;
  int32_t result = 0;
  for (int32_t i = 0; i < SD->GetSignerCount(); ++i) {
    TElPKCS7Signer* s = SD->GetSigner(i);
    s->GetAuthenticatedAttributes()->AppendTo(FAttributes.get());
    s->GetAuthenticatedAttributes()->AppendTo(FAuthenticatedAttributes.get());
    s->GetUnauthenticatedAttributes()->AppendTo(FAttributes.get());
    s->GetUnauthenticatedAttributes()->AppendTo(FUnauthenticatedAttributes.get());
    // Each signer is checked, whatever an earlier one gave; the first
    // failure is the message's result, and what it reports stays.
    const int32_t hashAlgorithm = FHashAlgorithm;
    const int32_t r = VerifySigner(s, Digests[size_t(i)], true, &FSignerCertificates[size_t(i)]);
    FSignerResults[size_t(i)] = r;
    if (result != 0) FHashAlgorithm = hashAlgorithm;
    if (r != 0 && result == 0) result = r;
  }
  return result;
}

std::vector<TElCertificateRef> TElMessageVerifier::FindSignerCertificates(const TElPKCS7Signer* Signer) {
  std::vector<TElCertificateRef> found;
  if (Option(voUseEmbeddedCerts)) found = CertificatesIdentifiedBy(FCertificates.get(), *Signer->GetIssuer());
  if (Option(voUseLocalCerts))
    for (TElCertificateRef& c : CertificatesIdentifiedBy(FCertStorage, *Signer->GetIssuer())) found.push_back(std::move(c));
  return found;
}

// A content-type signed attribute binds the signature to the type of the
// content; one that names another type than the message carries is a
// signature over something else.
int32_t TElMessageVerifier::CheckContentType(const TElPKCS7Signer* Signer) const {
  if (!FSignedData) return 0;
  return SignerContentTypeMatches(*Signer, FSignedData->GetContentType()) ? 0 : SB_MESSAGE_ERROR_INVALID_DIGEST;
}

namespace {

// Whether the signer's signing-certificate attribute names Cert; true when
// it names none.
bool NamedBySigningCertificate(TElPKCS7Signer& Signer, const TElX509Certificate& Cert) {
  TElPKCS7Attributes* attrs = Signer.GetAuthenticatedAttributes();
  for (int32_t i = 0; attrs && i < attrs->GetCount(); ++i) {
    const ByteArray type = attrs->GetAttributeType(i);
    const bool v1 = std::ranges::equal(type, SB_OID_CMS_SIGNING_CERTIFICATE);
    if (!v1 && !std::ranges::equal(type, SB_OID_CMS_SIGNING_CERTIFICATE_V2)) continue;
    const TElByteArrayList* values = attrs->GetValues(i);
    TElCMSSigningCertificate named;
    named.SetVersion(v1 ? 0 : 2);
    if (!values || values->empty() || !TryReadEntry([&] { named.SetValue(values->front()); }) ||
        named.GetCertIDCount() == 0)
      return true;
    return named.MatchesCertificate(Cert);
  }
  return true;
}

}  // namespace

int32_t TElMessageVerifier::VerifySigner(TElPKCS7Signer* Signer, const ByteArray& Digest, bool MainSigner,
                                         TElCertificateRef* Chosen) {
  const std::vector<TElCertificateRef> candidates = FindSignerCertificates(Signer);
  if (candidates.empty()) return SB_MESSAGE_ERROR_NO_CERTIFICATE;
  // The signer is the certificate whose key verifies the signature, whatever
  // other certificates answer the same identifier and wherever they stand.
  const ByteArray algorithm = Signer->GetDigestEncryptionAlgorithm();
  // Each try is a verification: the lookup's budget bounds their work.
  // Of several whose key verifies (one key in several certificates), the
  // one the signing-certificate attribute names is the signer's.
  int32_t result = SB_MESSAGE_ERROR_NO_CERTIFICATE;
  TElCertificateRef verified, tried;
  TElSignerCandidateBudget budget;
  for (const TElCertificateRef& cert : candidates) {
    if (candidates.size() > 1 && !budget.Spend(*cert)) continue;
    Signer->SetDigestEncryptionAlgorithm(algorithm);  // the liberal mode adapts it to each key
    result = CheckSignature(Signer, cert.get(), Digest);
    tried = cert;
    if (result != 0) continue;
    if (!verified) verified = cert;
    if (candidates.size() == 1 || NamedBySigningCertificate(*Signer, *cert)) {
      verified = cert;
      break;
    }
  }
  if (verified) {
    if (verified != tried) {
      // The last try was another candidate: the chosen one's check again,
      // so the verifier's state is that of the signer.
      Signer->SetDigestEncryptionAlgorithm(algorithm);
      result = CheckSignature(Signer, verified.get(), Digest);
    }
    if (Chosen && result == 0) *Chosen = verified;
  } else if (budget.Reached()) {
    result = SB_MESSAGE_ERROR_SIGNER_LOOKUP_BUDGET_REACHED;
  }
  if (result == 0 && MainSigner) result = CheckContentType(Signer);
  if (!MainSigner || result != 0) return result;
  if (FVerifyCountersignatures) result = VerifyCountersignaturesOf(Signer);
  // Time-stamps are a check of their own, asked for by their option alone.
  if (result == 0 && Option(voVerifyTimestamps)) result = VerifyTimestamps(Signer);
  return result;
}

int32_t TElMessageVerifier::CheckSignature(TElPKCS7Signer* Signer, TElX509Certificate* Cert, const ByteArray& Digest) {
  int32_t sigAlg = GetSigAlgorithmByOID(Signer->GetDigestEncryptionAlgorithm());
  if (sigAlg == SB_ALGORITHM_UNKNOWN && Signer->GetDigestEncryptionAlgorithm() == OIDECPublicKey())
    sigAlg = SB_CERT_ALGORITHM_EC;
  const int32_t keyAlg = Cert->GetPublicKeyAlgorithm();
  if (Option(voLiberalMode) && sigAlg == SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION && keyAlg == SB_CERT_ALGORITHM_EC) {
    sigAlg = SB_CERT_ALGORITHM_RECOMMENDED_ECDSA;
    Signer->SetDigestEncryptionAlgorithm(OIDECDSARecommended());
  }
  FHashAlgorithm = sigAlg;

  int32_t digestAlg = GetHashAlgorithmByOID(Signer->GetDigestAlgorithm());
  if (digestAlg == SB_ALGORITHM_UNKNOWN && Option(voLiberalMode))
    digestAlg = GetHashAlgorithmBySigAlgorithm(GetSigAlgorithmByOID(Signer->GetDigestAlgorithm()));

  const bool rsaFamily = IsRSAFamily(sigAlg) && keyAlg == SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION;
  ByteArray signedDigest;
  if (rsaFamily) {
    if (!ExtractRSADigest(Cert, Signer, digestAlg, Option(voLiberalMode), signedDigest))
      return SB_MESSAGE_ERROR_INVALID_SIGNATURE;
  } else {
    const bool pss = sigAlg == SB_CERT_ALGORITHM_ID_RSAPSS &&
                     (keyAlg == SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION || keyAlg == SB_CERT_ALGORITHM_ID_RSAPSS);
    const bool dsa = IsDSAFamily(sigAlg) && keyAlg == SB_CERT_ALGORITHM_ID_DSA;
    const bool ecdsa = IsECDSAFamily(sigAlg) && keyAlg == SB_CERT_ALGORITHM_EC;
    const bool gost = sigAlg == SB_CERT_ALGORITHM_GOST_R3411_WITH_R3410_2001 &&
                      keyAlg == SB_CERT_ALGORITHM_GOST_R3410_2001;
    if (!pss && !dsa && !ecdsa && !gost) return SB_MESSAGE_ERROR_INVALID_SIGNATURE_ALGORITHM;
  }

  ByteArray digest = Digest;
  if (Signer->GetAuthenticatedAttributes()->GetCount() > 0) {
    std::unique_ptr<TElHashFunction> h;
    try {
      h = TElHashFunction::CreateInManager(digestAlg, {}, GetCryptoProviderManager(), nullptr);
    } catch (...) {
      DefaultExceptionHandler();
      return SB_MESSAGE_ERROR_UNSUPPORTED_DIGEST;
    }
    h->UpdateBytes(Signer->GetEncodedAuthenticatedAttributes());
    digest = h->Finish();
  }
  FHashAlgorithm = digestAlg;

  if (rsaFamily) return digest == signedDigest ? 0 : SB_MESSAGE_ERROR_INVALID_DIGEST;
  if (IsDSAFamily(sigAlg)) return VerifyDSA(Cert, Signer, digest) ? 0 : SB_MESSAGE_ERROR_INVALID_SIGNATURE;
  if (IsECDSAFamily(sigAlg)) return VerifyECDSA(Cert, Signer, digest) ? 0 : SB_MESSAGE_ERROR_INVALID_SIGNATURE;
  if (sigAlg == SB_CERT_ALGORITHM_GOST_R3411_WITH_R3410_2001)
    return VerifyGOST2001(Cert, Signer, digest) ? 0 : SB_MESSAGE_ERROR_INVALID_SIGNATURE;
  // RSASSA-PSS.
  SetUsePSS(true);
  int32_t hash = 0, salt = 0, mgf = 0, mgfHash = 0, trailer = 0;
  if (!TElRSAKeyMaterial::ReadPSSParams(Signer->GetDigestEncryptionAlgorithmParams(), hash, salt, mgf, mgfHash,
                                        trailer) ||
      digest.empty()) {
    FHashAlgorithm = SB_ALGORITHM_UNKNOWN;
    return SB_MESSAGE_ERROR_INVALID_SIGNATURE_ALGORITHM;
  }
  FHashAlgorithm = hash;
  // The PSS check takes the digest as input: a failure is the signature's.
  return VerifyRSAPSS(Cert, Signer, digest, hash, salt, mgfHash) ? 0 : SB_MESSAGE_ERROR_INVALID_SIGNATURE;
}

void TElMessageVerifier::ReadSigningTime() {
  for (int32_t i = 0; i < FAuthenticatedAttributes->GetCount(); ++i) {
    if (FAuthenticatedAttributes->GetAttributeType(i) != OIDSigningTime()) continue;
    const TElByteArrayList* values = FAuthenticatedAttributes->GetValues(i);
    if (!values || values->empty()) continue;
    uint8_t tag = 0;
    const ByteArray text = ASN1StripTagHeader(values->front(), tag);
    if (tag == 0x17)
      FSigningTime = UTCTimeToDateTime(StringOf(text));
    else if (tag == 0x18)
      FSigningTime = GeneralizedTimeToDateTime(StringOf(text));
  }
}

}  // namespace ovik
