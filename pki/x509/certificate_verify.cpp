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
  if (!IsSameName(FIssuerRDN, FSubjectRDN)) return false;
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

// Checks of the signing certificate itself, then the shared verification
// over the to-be-signed bytes.
bool TElX509Certificate::VerifySignature(int32_t KeyAlgorithm, TElPublicKeyMaterial* Key,
                                         TElAlgorithmIdentifier* KeyId, bool SelfCheck) {
  // A certificate with a critical extension nobody understood is not to be
  // relied on, whatever its signature says.
  if (!FSignatureAlgorithm || !Key || FCertificateBuffer.empty() || FSignatureUnusedBits != 0 ||
      FExtensions.GetUnprocessedCritical())
    return false;
  return VerifyX509Signature(FSignatureAlgorithm.get(), KeyAlgorithm, Key, KeyId, SelfCheck, FCryptoProviderManager,
                             FCryptoProvider, ByteSpan(FCertificateBuffer).subspan(size_t(FTBSOffset), size_t(FTBSSize)),
                             FSignatureValue) == 0;
}

// Picks the verification object for the signature algorithm and the
// verifying key's algorithm, then verifies.
int32_t VerifyX509Signature(TElAlgorithmIdentifier* Sig, int32_t KeyAlgorithm, TElPublicKeyMaterial* Key,
                            TElAlgorithmIdentifier* KeyId, bool SelfCheck, TElCustomCryptoProviderManager* Manager,
                            TElCustomCryptoProvider* Provider, ByteSpan Signed, ByteSpan Signature,
                            const TSignedDigestSource* Digest) {
  if (!Sig || !Key) return -1;
  TElAlgorithmIdentifier* sig = Sig;
  const int32_t alg = sig->GetAlgorithm();
  std::unique_ptr<TElPublicKeyCrypto> crypto;
  std::unique_ptr<TElDSAKeyMaterial> dsaKey;
  std::unique_ptr<TElAlgorithmIdentifier> sigCopy;
  const bool rsaKey = KeyAlgorithm == SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION;
  if (dynamic_cast<TElRSAPSSAlgorithmIdentifier*>(sig) && (rsaKey || KeyAlgorithm == SB_CERT_ALGORITHM_ID_RSAPSS)) {
    auto rsa = TElRSAPublicKeyCrypto::CreateFromAlgorithmInManager(alg, Manager, Provider);
    rsa->SetUseAlgorithmPrefix(true);
    crypto = std::move(rsa);
  } else if (dynamic_cast<TElRSAAlgorithmIdentifier*>(sig) && rsaKey) {
    auto rsa = TElRSAPublicKeyCrypto::CreateFromAlgorithmInManager(alg, Manager, Provider);
    rsa->SetUseAlgorithmPrefix(true);
    crypto = std::move(rsa);
  } else if (dynamic_cast<TElDSAAlgorithmIdentifier*>(sig) &&
             (alg == SB_CERT_ALGORITHM_ID_DSA_SHA1 || alg == SB_CERT_ALGORITHM_ID_DSA_SHA224 ||
              alg == SB_CERT_ALGORITHM_ID_DSA_SHA256) &&
             (SelfCheck ? KeyAlgorithm == SB_CERT_ALGORITHM_ID_DSA
                        : dynamic_cast<TElDSAAlgorithmIdentifier*>(KeyId) != nullptr)) {
    crypto = TElDSAPublicKeyCrypto::CreateFromAlgorithmInManager(alg, Manager, Provider);
    // DSA hashes with the digest its key names; the signature's digest goes
    // into a copy, so the verifying certificate's own key stays as it is.
    std::unique_ptr<TElKeyMaterial> copy = Key->Clone();
    dsaKey.reset(dynamic_cast<TElDSAKeyMaterial*>(copy.get()));
    if (!dsaKey) return -1;
    copy.release();
    dsaKey->SetHashAlgorithm(sig->GetSignatureHashAlgorithm());
    Key = dsaKey.get();
  } else if (dynamic_cast<TElECDSAAlgorithmIdentifier*>(sig) && KeyAlgorithm == SB_CERT_ALGORITHM_EC) {
    crypto = TElECDSAPublicKeyCrypto::CreateFromAlgorithmInManager(alg, Manager, Provider);
  } else if (auto* ed = dynamic_cast<TElEdDSAAlgorithmIdentifier*>(sig); ed && TElX509Certificate::IsEdDSAAlgorithm(KeyAlgorithm)) {
    // The signature runs in the key's variant. id-EdDSA-sig names none and
    // takes the key's; an identifier that names one must name the key's.
    if (auto* keyEd = dynamic_cast<TElEdDSAAlgorithmIdentifier*>(KeyId)) {
      if (alg == SB_CERT_ALGORITHM_ID_EDDSA_SIGNATURE) {
        // Set on a copy: the certificate's own identifier is shared by every
        // thread that reads the certificate.
        sigCopy = ed->Clone();
        auto* own = dynamic_cast<TElEdDSAAlgorithmIdentifier*>(sigCopy.get());
        if (!own) return -1;
        own->SetVariant(keyEd->GetVariant());
        sig = own;
      } else if (keyEd->GetVariant() != ed->GetVariant())
        return 1;
    }
    crypto = TElEdDSAPublicKeyCrypto::CreateFromAlgorithmInManager(alg, Manager, Provider);
  }
  // GOST signatures have no verifier here and never verify.
  if (!crypto) return -1;
  crypto->SetKeyMaterial(Key);
  crypto->LoadParameters(sig);
  ByteArray digest;
  if (Digest && !dynamic_cast<TElEdDSAAlgorithmIdentifier*>(sig)) digest = (*Digest)(crypto->GetHashAlgorithm());
  crypto->SetInputIsHash(!digest.empty());
  const ByteSpan input = digest.empty() ? Signed : ByteSpan(digest);
  return crypto->VerifyDetached(input.data(), int32_t(input.size()), Signature.data(), int32_t(Signature.size())) == 0
             ? 0
             : 1;
}

}  // namespace ovik
