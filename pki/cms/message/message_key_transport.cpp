// Key transport of the message processor: protecting a content-encryption
// (or MAC) key for one recipient certificate and recovering it. RSA
// PKCS#1 v1.5 and RSAES-OAEP are supported; GOST key transport is not.
#include "asn1/oid_tables.h"
#include "crypto/algid/algorithm_identifier.h"
#include "crypto/front/symmetric_crypto.h"
#include "crypto/pubkey/public_key_factory.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "crypto/pubkey/rsa_public_key_crypto.h"
#include "pki/cms/message/message_processor.h"
#include "pki/cms/pkcs7/pkcs7_enveloped_data.h"
#include "pki/x509/certificate.h"

namespace ovik {

namespace {

// The OID is parsed once, on first use, and the reference stays valid for the rest of the program.
const ByteArray& OIDRSAESOAEP() {
  static const ByteArray oid = StrToOID("1.2.840.113549.1.1.7");
  return oid;
}

// Gives a private clone of the certificate's key, so that the hash and MGF settings made by
// EncryptKey and DecryptKey never reach the key the certificate holds. Returns nullptr when there
// is no certificate, no key, or the key is not RSA.
std::unique_ptr<TElRSAKeyMaterial> RSAKeyCopy(const TElX509Certificate* Certificate) {
  TElPublicKeyMaterial* key = Certificate ? Certificate->GetKeyMaterial() : nullptr;
  if (!key) return nullptr;
  std::unique_ptr<TElKeyMaterial> copy = key->Clone();
  auto* rsa = dynamic_cast<TElRSAKeyMaterial*>(copy.get());
  if (!rsa) return nullptr;
  // Ownership moves only after the cast has succeeded; on the early return above, copy still owns
  // the clone and frees it.
  copy.release();
  return std::unique_ptr<TElRSAKeyMaterial>(rsa);
}

// A key whose certificate is marked RSAOAEP is used with OAEP whatever the option says; a plain
// RSA key follows UseOAEP. FillRecipient and EncryptKey both ask here, so the algorithm written
// into the recipient matches the padding applied to the key.
bool UsesOAEP(int32_t KeyAlgorithm, bool UseOAEP) {
  return KeyAlgorithm == SB_CERT_ALGORITHM_ID_RSAOAEP ||
         (KeyAlgorithm == SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION && UseOAEP);
}

}  // namespace

// HashAlgorithm counts only on the OAEP path, where SB_ALGORITHM_UNKNOWN leaves the settings of
// the key and crypto object as they are. An empty ciphertext is reported as failure, as is an
// exception that DefaultExceptionHandler does not pass on.
bool TElMessageProcessor::EncryptKey(ByteSpan Key, const TElX509Certificate* Certificate, int32_t HashAlgorithm,
                                     ByteArray& EncryptedKey) {
  if (!Certificate) return false;
  const int32_t alg = Certificate->GetPublicKeyAlgorithm();
  if (alg != SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION && alg != SB_CERT_ALGORITHM_ID_RSAOAEP) return false;
  try {
    auto key = RSAKeyCopy(Certificate);
    if (!key) return false;
    auto crypto = TElRSAPublicKeyCrypto::CreateInManager(GetCryptoProviderManager(), nullptr);
    if (UsesOAEP(alg, GetUseOAEP())) {
      if (HashAlgorithm != SB_ALGORITHM_UNKNOWN) key->SetHashAlgorithm(HashAlgorithm);
      crypto->SetKeyMaterial(key.get());
      crypto->SetCryptoType(1);
      if (HashAlgorithm != SB_ALGORITHM_UNKNOWN) crypto->SetHashAlgorithm(HashAlgorithm);
    } else {
      crypto->SetKeyMaterial(key.get());
      crypto->SetCryptoType(0);
    }
    EncryptedKey = crypto->EncryptBytes(Key);
    return !EncryptedKey.empty();
  } catch (...) {
    DefaultExceptionHandler();
    return false;
  }
}

// With alignment on, brings the encrypted key up to the length of the modulus by zero octets in
// front, which leaves its big-endian value unchanged. A key already as long or longer is not cut,
// and without an RSA key the bytes come back as given.
ByteArray TElMessageProcessor::PadEncryptedKey(ByteSpan EncryptedKey, const TElX509Certificate* Certificate) {
  ByteArray result(EncryptedKey.begin(), EncryptedKey.end());
  auto* rsa = Certificate ? dynamic_cast<TElRSAKeyMaterial*>(Certificate->GetKeyMaterial()) : nullptr;
  if (!GetAlignEncryptedKey() || !rsa) return result;
  ByteArray n = rsa->GetPublicModulus();
  // Leading zero octets of the modulus do not count towards its length. A 257-octet modulus
  // starting with one zero gives k = 256, so a 255-octet ciphertext gets one zero in front.
  size_t start = 0;
  while (start < n.size() && n[start] == 0) ++start;
  const size_t k = n.size() - start;
  if (result.size() < k) result.insert(result.begin(), k - result.size(), 0);
  return result;
}

// Identifies the certificate by issuer and serial number, then writes the algorithm, its
// parameters and finally the encrypted key. On false the recipient may already carry the earlier
// fields, so it must not go into a message.
bool TElMessageProcessor::FillRecipient(TElPKCS7Recipient* Recipient, const TElX509Certificate* Certificate,
                                        ByteSpan Key) {
  if (!Recipient || !Certificate) return false;
  TElPKCS7Issuer* id = Recipient->GetIssuer();
  id->SetIdentifierKind(sikIssuerAndSerialNumber);
  id->SetSerialNumber(GetCertificateSerialNumber(*Certificate));
  id->GetIssuer()->Assign(&Certificate->GetIssuerRDN());
  const int32_t alg = Certificate->GetPublicKeyAlgorithm();
  ByteArray encrypted;
  if (UsesOAEP(alg, GetUseOAEP())) {
    int32_t hash = GetOAEPHashAlgorithm();
    auto* rsa = dynamic_cast<TElRSAKeyMaterial*>(Certificate->GetKeyMaterial());
    // The configured OAEP hash comes first. Only when none is set does an RSAOAEP key supply one:
    // the hash of its MGF, then its own hash. If that gives nothing either, SHA-256 is used.
    if (alg == SB_CERT_ALGORITHM_ID_RSAOAEP && hash == SB_ALGORITHM_UNKNOWN && rsa) {
      hash = GetHashAlgorithmByMGF1Algorithm(rsa->GetMGFAlgorithm());
      if (hash == SB_ALGORITHM_UNKNOWN) hash = rsa->GetHashAlgorithm();
    }
    if (hash == SB_ALGORITHM_UNKNOWN) hash = SB_ALGORITHM_DGST_SHA256;
    TElRSAOAEPAlgorithmIdentifier oaep;
    oaep.HashAlgorithm = hash;
    oaep.MGF = SB_CERT_MGF1;
    oaep.MGFHashAlgorithm = hash;
    oaep.WriteDefaults = true;
    Recipient->SetKeyEncryptionAlgorithm(OIDRSAESOAEP());
    Recipient->SetKeyEncryptionAlgorithmParams(oaep.WriteParameters());
    // The hash passed here is the one just written into the parameters; a recipient reads it from
    // there to undo the padding.
    if (!EncryptKey(Key, Certificate, hash, encrypted)) return false;
  } else if (alg == SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION) {
    Recipient->SetKeyEncryptionAlgorithm(GetOIDByPKAlgorithm(SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION));
    Recipient->SetKeyEncryptionAlgorithmParams({});
    if (!EncryptKey(Key, Certificate, SB_ALGORITHM_UNKNOWN, encrypted)) return false;
  } else {
    return false;
  }
  Recipient->SetEncryptedKey(PadEncryptedKey(encrypted, Certificate));
  return true;
}

// The algorithm is taken from the recipient, not from the certificate. Key is emptied first, so a
// false result leaves no stale key behind. With remote decryption on, the handler does all the
// work and the algorithm is not checked here.
bool TElMessageProcessor::DecryptKey(TElX509Certificate* Certificate, TElPKCS7Recipient* Recipient, SecureBytes& Key) {
  Key.clear();
  if (!Recipient) return false;
  if (GetRemoteDecryption()) {
    if (!OnRemoteDecrypt) return false;
    ByteArray out;
    OnRemoteDecrypt(this, Recipient, Certificate, out);
    Key.assign(out.begin(), out.end());
    // The handler's plain buffer is wiped once the key has been copied into the SecureBytes.
    SecureZero(out.data(), out.size());
    return !Key.empty();
  }
  const int32_t alg = GetPKAlgorithmByOID(Recipient->GetKeyEncryptionAlgorithm());
  if (alg != SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION && alg != SB_CERT_ALGORITHM_ID_RSAOAEP) return false;
  try {
    auto key = RSAKeyCopy(Certificate);
    if (!key) return false;
    auto crypto = TElRSAPublicKeyCrypto::CreateInManager(GetCryptoProviderManager(), nullptr);
    if (alg == SB_CERT_ALGORITHM_ID_RSAOAEP) {
      auto* id = dynamic_cast<TElRSAOAEPAlgorithmIdentifier*>(Recipient->GetKeyEncryptionAlgorithmIdentifier());
      int32_t hash = SB_ALGORITHM_UNKNOWN;
      std::string label;
      if (id) {
        // A configured hash overrides the one in the message; with neither, SHA-1 applies, which
        // is the default of the OAEP parameters. The MGF hash below comes from the message in
        // either case.
        hash = GetOAEPHashAlgorithm() != SB_ALGORITHM_UNKNOWN ? GetOAEPHashAlgorithm() : id->HashAlgorithm;
        if (hash == SB_ALGORITHM_UNKNOWN) hash = SB_ALGORITHM_DGST_SHA1;
        key->SetMGFAlgorithm(GetMGF1AlgorithmByHashAlgorithm(id->MGFHashAlgorithm));
        key->SetHashAlgorithm(hash);
        label = id->StrLabel;
      } else {
        hash = key->GetHashAlgorithm();
      }
      crypto->SetKeyMaterial(key.get());
      crypto->SetCryptoType(1);
      crypto->SetHashAlgorithm(hash);
      if (!label.empty()) crypto->SetStrLabel(label);
      if (id) {
        SetUseOAEP(true);
        SetOAEPHashAlgorithm(hash);
      }
    } else {
      crypto->SetKeyMaterial(key.get());
      crypto->SetCryptoType(0);
    }
    Key = crypto->DecryptBytes(Recipient->GetEncryptedKey());
    return !Key.empty();
  } catch (...) {
    DefaultExceptionHandler();
    Key.clear();
    return false;
  }
}

// Counterpart of DecryptKey that yields a key object instead of raw bytes. The crypto class is
// chosen by the recipient's key encryption OID and is told the content algorithm the key is for.
// It works on the certificate's own key, not on a copy, and the caller owns the result, which is
// null on failure.
bool TElMessageProcessor::DecryptKeyMaterial(const TElX509Certificate* Certificate,
                                             const TElPKCS7Recipient* Recipient, ByteSpan ContentAlgorithm,
                                             ByteSpan ContentAlgorithmParams,
                                             std::unique_ptr<TElSymmetricKeyMaterial>& KeyMaterial) {
  KeyMaterial.reset();
  if (!Certificate || !Recipient || !Certificate->GetKeyMaterial()) return false;
  try {
    TElPublicKeyCryptoFactory factory(GetCryptoProviderManager(), nullptr);
    std::unique_ptr<TElPublicKeyCrypto> crypto = factory.CreateInstanceByOID(Recipient->GetKeyEncryptionAlgorithm());
    if (!crypto) return false;
    crypto->SetKeyMaterial(Certificate->GetKeyMaterial());
    const ByteArray& encrypted = Recipient->GetEncryptedKey();
    KeyMaterial = crypto->DecryptKey(encrypted.data(), int32_t(encrypted.size()), ContentAlgorithm,
                                     ContentAlgorithmParams);
    return KeyMaterial != nullptr;
  } catch (...) {
    DefaultExceptionHandler();
    KeyMaterial.reset();
    return false;
  }
}

}  // namespace ovik
