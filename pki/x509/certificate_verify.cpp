// Certificate signature checks: self-signed test, verification with the
// certificate's own key and with a candidate issuer's key. Verification runs
// over the to-be-signed bytes exactly as they sit in the DER.
#include "asn1/oid_tables.h"
#include "crypto/algid/algorithm_identifier.h"
#include "crypto/pubkey/dsa_key_material.h"
#include "crypto/pubkey/ec_public_key_crypto.h"
#include "crypto/pubkey/eddsa_key_material.h"
#include "crypto/pubkey/public_key_material.h"
#include "crypto/pubkey/rsa_public_key_crypto.h"
#include "pki/x509/certificate.h"

namespace ovik {

bool TElX509Certificate::GetSelfSigned() const {
  if (!FIssuerRDN.IsEqual(FSubjectRDN)) return false;
  const TSBExtensionKinds both = (1u << xkAuthorityKeyIdentifier) | (1u << xkSubjectKeyIdentifier);
  if ((FExtensions.Included & both) == both)
    return FExtensions.AuthorityKeyIdentifier.KeyIdentifier ==
           FExtensions.SubjectKeyIdentifier.KeyIdentifier;
  return true;
}

bool TElX509Certificate::Validate() {
  try {
    if (!GetSelfSigned()) return false;
    return VerifySignature(GetPublicKeyAlgorithm(), FKeyMaterial.get(), GetPublicKeyAlgorithmIdentifier(), true);
  } catch (...) {
    DefaultExceptionHandler();
    return false;
  }
}

bool TElX509Certificate::ValidateWithCA(const TElX509Certificate* CACertificate) {
  if (!CACertificate) return false;
  try {
    return VerifySignature(CACertificate->GetPublicKeyAlgorithm(), CACertificate->FKeyMaterial.get(),
                           CACertificate->GetPublicKeyAlgorithmIdentifier(), false);
  } catch (...) {
    DefaultExceptionHandler();
    return false;
  }
}

// Picks the verification object for this certificate's signature algorithm
// and the verifying key's algorithm, then verifies.
bool TElX509Certificate::VerifySignature(int32_t KeyAlgorithm, TElPublicKeyMaterial* Key,
                                         TElAlgorithmIdentifier* KeyId, bool SelfCheck) {
  TElAlgorithmIdentifier* sig = FSignatureAlgorithm.get();
  // A certificate with a critical extension nobody understood is not to be
  // relied on, whatever its signature says.
  if (!sig || !Key || FCertificateBuffer.empty() || FSignatureUnusedBits != 0 ||
      FExtensions.GetUnprocessedCritical())
    return false;
  const int32_t alg = sig->GetAlgorithm();
  TElCustomCryptoProviderManager* manager = FCryptoProviderManager;
  TElCustomCryptoProvider* provider = FCryptoProvider;
  std::unique_ptr<TElPublicKeyCrypto> crypto;
  std::unique_ptr<TElDSAKeyMaterial> dsaKey;
  const bool rsaKey = KeyAlgorithm == SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION;
  if (dynamic_cast<TElRSAPSSAlgorithmIdentifier*>(sig) && (rsaKey || KeyAlgorithm == SB_CERT_ALGORITHM_ID_RSAPSS)) {
    auto rsa = TElRSAPublicKeyCrypto::CreateFromAlgorithmInManager(alg, manager, provider);
    rsa->SetUseAlgorithmPrefix(true);
    crypto = std::move(rsa);
  } else if (dynamic_cast<TElRSAAlgorithmIdentifier*>(sig) && rsaKey) {
    auto rsa = TElRSAPublicKeyCrypto::CreateFromAlgorithmInManager(alg, manager, provider);
    rsa->SetUseAlgorithmPrefix(true);
    crypto = std::move(rsa);
  } else if (dynamic_cast<TElDSAAlgorithmIdentifier*>(sig) &&
             (alg == SB_CERT_ALGORITHM_ID_DSA_SHA1 || alg == SB_CERT_ALGORITHM_ID_DSA_SHA224 ||
              alg == SB_CERT_ALGORITHM_ID_DSA_SHA256) &&
             (SelfCheck ? KeyAlgorithm == SB_CERT_ALGORITHM_ID_DSA
                        : dynamic_cast<TElDSAAlgorithmIdentifier*>(KeyId) != nullptr)) {
    crypto = TElDSAPublicKeyCrypto::CreateFromAlgorithmInManager(alg, manager, provider);
    // DSA hashes with the digest its key names; the signature's digest goes
    // into a copy, so the verifying certificate's own key stays as it is.
    std::unique_ptr<TElKeyMaterial> copy = Key->Clone();
    dsaKey.reset(dynamic_cast<TElDSAKeyMaterial*>(copy.get()));
    if (!dsaKey) return false;
    copy.release();
    dsaKey->SetHashAlgorithm(sig->GetSignatureHashAlgorithm());
    Key = dsaKey.get();
  } else if (dynamic_cast<TElECDSAAlgorithmIdentifier*>(sig) && KeyAlgorithm == SB_CERT_ALGORITHM_EC) {
    crypto = TElECDSAPublicKeyCrypto::CreateFromAlgorithmInManager(alg, manager, provider);
  } else if (auto* ed = dynamic_cast<TElEdDSAAlgorithmIdentifier*>(sig); ed && IsEdDSAAlgorithm(KeyAlgorithm)) {
    // The signature runs in the key's variant. id-EdDSA-sig names none and
    // takes the key's; an identifier that names one must name the key's.
    if (auto* keyEd = dynamic_cast<TElEdDSAAlgorithmIdentifier*>(KeyId)) {
      if (alg == SB_CERT_ALGORITHM_ID_EDDSA_SIGNATURE)
        ed->SetVariant(keyEd->GetVariant());
      else if (keyEd->GetVariant() != ed->GetVariant())
        return false;
    }
    crypto = TElEdDSAPublicKeyCrypto::CreateFromAlgorithmInManager(alg, manager, provider);
  }
  // GOST signatures have no verifier here and never verify.
  if (!crypto) return false;
  crypto->SetKeyMaterial(Key);
  crypto->LoadParameters(sig);
  crypto->SetInputIsHash(false);
  return crypto->VerifyDetached(FCertificateBuffer.data() + FTBSOffset, FTBSSize, FSignatureValue.data(),
                                int32_t(FSignatureValue.size())) == 0;
}

}  // namespace ovik
