// Validation of one signature: the digest its signed attributes carry, the
// signer certificate, and the signature value under that certificate's key.
// The chain, revocation and time-stamps are the CAdES processor's business.
#include <algorithm>

#include "asn1/oid_tables.h"
#include "crypto/front/hash_function.h"
#include "crypto/pubkey/dsa_key_material.h"
#include "crypto/pubkey/public_key_factory.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "crypto/pubkey/rsa_public_key_crypto.h"
#include "pki/cms/cades/cms_der.h"
#include "pki/cms/signature/cms_message.h"
#include "pki/cms/signature/cms_timestamp.h"
#include "pki/x509/certificate.h"

namespace ovik {

namespace {

constexpr int32_t kAlgorithmEC = 21;

const uint8_t kOIDRSAEncryption[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
const uint8_t kOIDRSASSAPSS[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0A};
// RSA with a bare digest (TeleTrusT): signed without the DigestInfo prefix.
const uint8_t kOIDRSABareDigest[] = {0x2B, 0x24, 0x03, 0x04, 0x03, 0x02, 0x02};

// A message-digest value with its OCTET STRING header taken off (any DER
// length, so also digests of 128 octets or more); a value stored as bare
// digest octets stays as it is.
ByteArray StripOctetStringHeader(const ByteArray& V) {
  cmsder::DERElement e;
  if (cmsder::ParseSingle(V, e) && e.Tag == cmsder::kOctetString) return ByteArray(e.Content.begin(), e.Content.end());
  return V;
}

bool IsWeakDigest(int32_t Algorithm) {
  return Algorithm == SB_ALGORITHM_DGST_MD5 || Algorithm == SB_ALGORITHM_DGST_MD2;
}

}  // namespace

TSBCMSSignatureValidity TElCMSSignature::Validate() {
  const TSBCMSSignatureValidity r = VerifySignerInfo(OnCertificateNeeded);
  static const uint8_t kStatus[] = {0, 1, 2, 12};
  FValidationStatus = kStatus[r];
  // Collisions can be made for both: a valid MD5 or MD2 signature proves
  // little, so the caller is told.
  FWeakDigestAlgorithm = IsWeakDigest(DigestAlgorithmOf(FSigner->GetDigestAlgorithm())) ||
                         IsWeakDigest(DigestAlgorithmOf(FSigner->GetDigestEncryptionAlgorithm()));
  return r;
}

TSBCMSSignatureValidity TElCMSSignature::VerifySignerInfo(const TSBCMSCertificateNeededEvent& Handler) {
  ByteArray signedDigest, asReadDigest;
  if (const TSBCMSSignatureValidity r = SignerDigests(signedDigest, asReadDigest); r != csvValid) return r;
  std::vector<TElCertificateRef> candidates = FindSignerCandidates();
  if (candidates.empty()) {
    TElCertificateRef supplied = SuppliedSignerCertificate(Handler);
    if (supplied) candidates.push_back(std::move(supplied));
  }
  return VerifyWithCandidates(candidates, signedDigest, asReadDigest);
}

TSBCMSSignatureValidity TElCMSSignature::SignerDigests(ByteArray& SignedDigest, ByteArray& AsReadDigest) {
  if (FUnsigned) return csvGeneralFailure;
  const ByteArray& digestOID = FSigner->GetDigestAlgorithm();

  ByteArray expected;
  TElSignedCMSMessage* message = nullptr;
  if (FOwner && FOwner->GetNodeKind() == cnkSignature) {
    expected = HashData(digestOID, static_cast<TElCMSSignature*>(FOwner)->GetSignatureValue());
  } else if (FOwner && FOwner->GetNodeKind() == cnkTimestamp) {
    expected = HashData(digestOID, static_cast<TElCMSTimestamp*>(FOwner)->GetTokenContent());
  } else if (FOwner && FOwner->GetNodeKind() == cnkMessage) {
    message = static_cast<TElSignedCMSMessage*>(FOwner);
    const int32_t alg = GetAlgorithmByOID(digestOID);
    if (FUseMessageDigestCache) expected = message->GetContentHashes().GetHash(alg);
    if (expected.empty() && message->GetContent()) {
      expected = CalculateContentDigest(*message->GetContent());
      if (!expected.empty()) message->GetContentHashes().SetHash(alg, expected);
    }
  }

  SignedDigest = expected;  // Y
  AsReadDigest = expected;  // X
  TElPKCS7Attributes* attrs = FSigner->GetAuthenticatedAttributes();
  if (attrs->GetCount() > 0) {
    if (!SignerHasOneMessageDigest(*FSigner)) return csvInvalid;
    ByteArray value;
    const int32_t i = attrs->IndexOf(SB_OID_CMS_MESSAGE_DIGEST);
    if (i >= 0 && !attrs->GetValues(i)->empty()) value = StripOctetStringHeader(attrs->GetValues(i)->front());
    if (value != expected) return csvInvalid;
    if (message && !SignerContentTypeMatches(*FSigner, message->GetContentType())) return csvInvalid;
    SignedDigest = HashData(digestOID, FSigner->GetSortedAuthenticatedAttributes());
    AsReadDigest = HashData(digestOID, FSigner->GetEncodedAuthenticatedAttributes());
  }
  return csvValid;
}

TSBCMSSignatureValidity TElCMSSignature::VerifyWithCandidates(const std::vector<TElCertificateRef>& Candidates,
                                                              const ByteArray& SignedDigest,
                                                              const ByteArray& AsReadDigest,
                                                              TElCertificateRef* Chosen) {
  // The signer is the certificate whose key verifies the value, whatever
  // other certificates answer the same identifier and wherever they stand.
  // Each try is a verification: the lookup's budget bounds their work.
  // Of several that verify (one key in several certificates), the one the
  // signing-certificate attribute names is the signer's.
  TSBCMSSignatureValidity result = csvSignerNotFound;
  TElCertificateRef verified;
  FSignerLookup = TElSignerCandidateBudget();
  for (const TElCertificateRef& cert : Candidates) {
    if (!cert || !cert->GetKeyMaterial()) continue;
    if (Candidates.size() > 1 && !FSignerLookup.Spend(*cert)) continue;
    const TSBCMSSignatureValidity r = VerifyValue(*cert, SignedDigest, AsReadDigest, FSigner->GetEncryptedDigest());
    if (r == csvValid) {
      if (!verified) verified = cert;
      if (!FSigningCertificate->GetIncluded() || FSigningCertificate->MatchesCertificate(*cert)) {
        verified = cert;
        break;
      }
      continue;
    }
    if (result == csvSignerNotFound) result = r;
  }
  if (verified) {
    if (Chosen) *Chosen = verified;
    return csvValid;
  }
  return FSignerLookup.Reached() ? csvSignerNotFound : result;
}

TSBCMSSignatureValidity TElCMSSignature::VerifyValue(const TElX509Certificate& Certificate,
                                                     const ByteArray& SignedDigest, const ByteArray& AsReadDigest,
                                                     const ByteArray& Value) {
  const TElX509Certificate* cert = &Certificate;
  if (!cert->GetKeyMaterial()) return csvSignerNotFound;
  const ByteArray& digestOID = FSigner->GetDigestAlgorithm();

  // The crypto object works on a copy: PSS parameters must not stick to
  // the certificate's key.
  std::unique_ptr<TElKeyMaterial> keyCopy = cert->GetKeyMaterial()->Clone();
  auto* key = dynamic_cast<TElPublicKeyMaterial*>(keyCopy.get());
  if (!key) return csvGeneralFailure;

  TElPublicKeyCryptoFactory factory;
  std::unique_ptr<TElPublicKeyCrypto> crypto;
  const ByteArray& sigOID = FSigner->GetDigestEncryptionAlgorithm();
  const int32_t digestAlg = GetAlgorithmByOID(digestOID);
  int32_t sigAlg = FSignatureAlgorithm;
  // Some signers label ECDSA signatures rsaEncryption.
  const bool ecAsRSA = FLiberalVerification && cert->GetPublicKeyAlgorithm() == kAlgorithmEC &&
                       std::ranges::equal(sigOID, kOIDRSAEncryption);
  if (ecAsRSA) sigAlg = kAlgorithmEC;
  if (ecAsRSA || sigOID.empty()) {
    if (sigAlg == SB_ALGORITHM_UNKNOWN) sigAlg = cert->GetPublicKeyAlgorithm();
    if (GetPKAlgorithmBySigAlgorithm(sigAlg) == SB_ALGORITHM_PK_DSA) {
      auto* dsa = dynamic_cast<TElDSAKeyMaterial*>(key);
      if (!dsa || dsa->GetHashAlgorithm() != digestAlg)
        throw EElCMSError(SB_CMS_ERROR_INVALID_HASH_ALGORITHM, "Invalid hash algorithm");
    }
    if (sigAlg == kAlgorithmEC) sigAlg = GetSigAlgorithmByHashAlgorithm(kAlgorithmEC, digestAlg);
    crypto = factory.CreateInstanceByAlgorithm(sigAlg);
    if (!crypto) throw EElCMSError(SB_CMS_ERROR_UNSUPPORTED_ALGORITHM, "Unsupported algorithm: " + std::to_string(sigAlg));
  } else {
    crypto = factory.CreateInstanceByOID(sigOID);
    if (!crypto) throw EElCMSError(SB_CMS_ERROR_UNSUPPORTED_ALGORITHM, "Unsupported algorithm: " + OIDToStr(sigOID));
  }
  try {
    crypto->SetKeyMaterial(key);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    // The signer's key cannot have made a signature of the algorithm named.
    return csvInvalid;
  }
  crypto->SetInputIsHash(true);
  crypto->SetHashAlgorithm(digestAlg);

  if (auto* rsa = dynamic_cast<TElRSAPublicKeyCrypto*>(crypto.get())) {
    if (FLegacyContentMode) rsa->SetUseAlgorithmPrefix(!(FOwner && FOwner->GetNodeKind() == cnkSignature));
    if (std::ranges::equal(sigOID, kOIDRSABareDigest)) rsa->SetUseAlgorithmPrefix(false);
    if (std::ranges::equal(sigOID, kOIDRSASSAPSS)) {
      int32_t hash = 0, salt = 0, mgf = 0, mgfHash = 0, trailer = 0;
      if (!TElRSAKeyMaterial::ReadPSSParams(FSigner->GetDigestEncryptionAlgorithmParams(), hash, salt, mgf, mgfHash,
                                            trailer))
        return csvGeneralFailure;
      // MGF1 over the digest the parameters name; a key held in PSS form
      // with parameters allows only its own values.
      mgf = GetMGF1AlgorithmByHashAlgorithm(mgfHash);
      if (mgf == SB_CERT_MGF1) return csvGeneralFailure;
      if (!TElRSAKeyMaterial::PSSKeyAllows(cert->GetPublicKeyInfoBytes(), hash, mgfHash, salt)) return csvInvalid;
      if (auto* rsaKey = dynamic_cast<TElRSAKeyMaterial*>(key)) {
        rsaKey->SetSaltSize(salt);
        rsaKey->SetHashAlgorithm(hash);
        rsaKey->SetTrailerField(trailer);
        rsaKey->SetMGFAlgorithm(mgf);
      }
      rsa->SetCryptoType(2);
      rsa->SetHashAlgorithm(hash);
      rsa->SetSaltSize(salt);
      rsa->SetTrailerField(trailer);
      rsa->SetMGFAlgorithm(mgf);
      FUsePSS = true;
    }
  }

  if (OnBeforeVerify) OnBeforeVerify(this, crypto.get());
  const ByteArray& value = Value;
  auto verify = [&](const ByteArray& Digest) {
    int32_t r = 0;
    try {
      r = crypto->VerifyDetached(Digest.data(), int32_t(Digest.size()), value.data(), int32_t(value.size()));
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
      // Providers reject a value that does not even open under the key
      // (bad padding, foreign DigestInfo) by raising: it is a wrong value.
      return csvInvalid;
    }
    return r >= 0 && r <= 3 ? TSBCMSSignatureValidity(r) : csvGeneralFailure;
  };
  TSBCMSSignatureValidity result = verify(SignedDigest);
  // Signed attributes some signers signed in their stored order.
  if (result == csvInvalid && FLiberalVerification && AsReadDigest != SignedDigest) result = verify(AsReadDigest);
  return result;
}

void TElCMSSignature::SetSignerLookupCriteria(TElCertificateLookup& Lookup, TSBLookupOptions Options) const {
  Lookup.SetOptions(Options);
  const TElPKCS7Issuer* id = GetSignerIssuer();
  if (id->GetIdentifierKind() == sikSubjectKeyIdentifier) {
    Lookup.SetCriteria(1u << lcSubjectKeyIdentifier);
    Lookup.SetSubjectKeyIdentifier(id->GetSubjectKeyIdentifier());
  } else {
    Lookup.SetCriteria((1u << lcIssuer) | (1u << lcSerialNumber));
    Lookup.GetIssuerRDN().Assign(id->GetIssuer());
    Lookup.SetSerialNumber(id->GetSerialNumber());
  }
}

std::vector<TElCertificateRef> TElCMSSignature::FindSignerCandidates() {
  const TElPKCS7Issuer& id = *GetSignerIssuer();
  std::vector<TElCertificateRef> found;
  auto search = [&](TElCustomCertStorage* Storage) {
    for (TElCertificateRef& c : CertificatesIdentifiedBy(Storage, id))
      if (std::ranges::none_of(found, [&](const TElCertificateRef& f) { return f == c; })) found.push_back(std::move(c));
  };
  // The signature's own values first, then its owners' certificates up to
  // the message, as the signature sits in the tree.
  for (TElCMSNode* node = this; node;) {
    switch (node->GetNodeKind()) {
      case cnkSignature: {
        auto* s = static_cast<TElCMSSignature*>(node);
        search(s->FCertificateValues.get());
        if (s == this) search(FExtraCertificates);
        node = node->GetNodeOwner();
        break;
      }
      case cnkMessage: {
        auto* m = static_cast<TElSignedCMSMessage*>(node);
        search(m->GetCertificates());
        search(m->GetCertStorage());
        node = nullptr;
        break;
      }
      case cnkTimestamp:
        search(&static_cast<TElCMSTimestamp*>(node)->GetCertificates());
        node = node->GetNodeOwner();
        break;
      default:
        node = nullptr;
    }
  }
  return found;
}

TElCertificateRef TElCMSSignature::SuppliedSignerCertificate(const TSBCMSCertificateNeededEvent& Handler) {
  TElCertificateRef found;
  if (!Handler) return found;
  TElCertificateLookup lookup;
  TSBLookupOptions options = 1u << loMatchAll;
  if (HasOption(csoCompareRDNAsStrings)) options |= 1u << loCompareRDNAsStrings;
  SetSignerLookupCriteria(lookup, options);
  Handler(this, lookup, found);
  return found;
}

TElCertificateRef TElCMSSignature::ChooseSignerCertificate(const std::vector<TElCertificateRef>& Candidates) {
  FSignerLookup = TElSignerCandidateBudget();
  if (Candidates.size() <= 1) return Candidates.empty() ? nullptr : Candidates.front();
  ByteArray signedDigest, asReadDigest;
  TElCertificateRef chosen;
  if (SignerDigests(signedDigest, asReadDigest) == csvValid)
    VerifyWithCandidates(Candidates, signedDigest, asReadDigest, &chosen);
  return chosen;
}

TElCertificateRef TElCMSSignature::FindSignerCertificate(const TSBCMSCertificateNeededEvent& Handler) {
  std::vector<TElCertificateRef> candidates = FindSignerCandidates();
  if (candidates.empty()) return SuppliedSignerCertificate(Handler);
  return ChooseSignerCertificate(candidates);
}

}  // namespace ovik
