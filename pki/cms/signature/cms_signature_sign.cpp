// Signing of a typed CMS signature: the digest of what is signed, the
// message-digest attribute, the signature value through the public-key
// providers or an external handler, and the signer identification.
#include <algorithm>
#include <string>

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "crypto/algid/algorithm_identifier.h"
#include "crypto/front/hash_function.h"
#include "crypto/pubkey/dsa_key_material.h"
#include "crypto/pubkey/public_key_factory.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "crypto/pubkey/rsa_public_key_crypto.h"
#include "pki/cms/signature/cms_message.h"
#include "pki/cms/signature/cms_signature.h"
#include "pki/x509/certificate.h"

namespace ovik {

namespace {

// Produces the signature value of a CMS signature and fills the signer info with it. Sign and
// SignExternal both run PrepareSigning, which stores certificates and signed attributes, then
// SignCore, and clear FUnsigned last. SignCore gets its input from DigestToSign, has the
// certificate's key or an external handler sign it, and writes the algorithm, value and signer
// identifier into FSigner. Two-step signing shares PrepareSigning, DigestToSign and
// SetSignatureFields, so a change to these affects both ways. The digest methods at the end report
// progress, and a cancelled run ends in an exception.
const uint8_t kOIDRSASSAPSS[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0A};
const uint8_t kOIDDSA[] = {0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x01};


[[noreturn]] void Cancelled() { throw EElCMSError(0, "Cancelled by user"); }

// The hash-specific PKCS#1 v1.5 signature OID; rsaEncryption for a digest
// without one of its own.
ByteArray RSASignatureOID(int32_t Digest) {
  static const int32_t kNamed[] = {SB_ALGORITHM_DGST_SHA1,     SB_ALGORITHM_DGST_MD5,      SB_ALGORITHM_DGST_MD2,
                                   SB_ALGORITHM_DGST_SHA256,   SB_ALGORITHM_DGST_SHA384,   SB_ALGORITHM_DGST_SHA512,
                                   SB_ALGORITHM_DGST_SHA224,   SB_ALGORITHM_DGST_RIPEMD160, 0x710F, 0x7110, 0x7111,
                                   0x7112, 0x7113, 0x7114, 0x7115, 0x7116, 0x7117, 0x7118, 0x7119, 0x711A};
  if (std::ranges::find(kNamed, Digest) != std::end(kNamed)) {
    // A listed digest whose lookup returns nothing also falls through to the generic OID.
    ByteArray oid = GetOIDBySigAlgorithm(GetSigAlgorithmByPKAndHashAlgorithm(SB_ALGORITHM_PK_RSA, Digest));
    if (!oid.empty()) return oid;
  }
  return GetOIDByPKAlgorithm(SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION);
}

// RSASSA-PSS settings of a signature: from the certificate's key when it
// is held in PSS form, else a salt as long as the digest, MGF1 and the
// standard trailer.
struct PSSSettings {
  int32_t Salt = 0;
  int32_t MGF = SB_CERT_MGF1;
  int32_t Trailer = 1;
};

PSSSettings PSSFor(const TElX509Certificate& Certificate, int32_t Digest) {
  PSSSettings s;
  // The digest size is divided by 8 to get bytes: for SHA-256, 256 / 8 gives a salt of 32.
  s.Salt = TElHashFunction::GetDigestSize(Digest) / 8;
  if (auto* pss = dynamic_cast<TElRSAPSSAlgorithmIdentifier*>(Certificate.GetPublicKeyAlgorithmIdentifier())) {
    // A salt of 0 in the key's parameters keeps the digest-length default, while the mask function
    // and trailer are taken over in any case.
    if (pss->SaltSize > 0) s.Salt = pss->SaltSize;
    s.MGF = pss->MGF;
    s.Trailer = pss->TrailerField;
  }
  return s;
}

bool IsMD2OrMD5(int32_t Digest) { return Digest == SB_ALGORITHM_DGST_MD2 || Digest == SB_ALGORITHM_DGST_MD5; }

}  // namespace

// --- entry points ----------------------------------------------------------------------------

void TElCMSSignature::Sign(const TElX509Certificate* Certificate, TElCustomCertStorage* Chain) {
  // Tested before PrepareSigning, so a missing key leaves the message and attributes untouched.
  if (!Certificate || !Certificate->GetPrivateKeyExists())
    throw EElCMSError(SB_CMS_ERROR_PRIVATE_KEY_NOT_FOUND, "Private key not found");
  PrepareSigning(Certificate, Chain);
  SignCore(Certificate, false, nullptr, 0, nullptr);
  // Cleared last: if any step throws, the mark keeps the value it had before.
  FUnsigned = false;
}

void TElCMSSignature::SignExternal(const TElX509Certificate* Certificate, const TSBCMSExternalSignEvent& Handler,
                                   void* CallerObject, TElCustomCertStorage* Chain) {
  // Mode 0 gives the handler the final digest to sign.
  SignExternal(Certificate, Handler, 0, CallerObject, Chain);
}

// Mode 1 gives the handler the encoded signed attributes, which it has to hash itself; any other
// mode gives it the digest. No private key is asked of the certificate, since the handler does the
// signing. A null or empty handler is noticed only in SignCore, after the attributes have been
// prepared.
void TElCMSSignature::SignExternal(const TElX509Certificate* Certificate, const TSBCMSExternalSignEvent& Handler,
                                   int32_t Mode, void* CallerObject, TElCustomCertStorage* Chain) {
  if (!Certificate) throw EElCMSError(SB_CMS_ERROR_PRIVATE_KEY_NOT_FOUND, "Private key not found");
  PrepareSigning(Certificate, Chain);
  SignCore(Certificate, true, Handler ? &Handler : nullptr, Mode, CallerObject);
  FUnsigned = false;
}

void TElCMSSignature::PrepareSigning(const TElX509Certificate* Certificate, TElCustomCertStorage* Chain) {
  if (FOwner && FOwner->GetNodeKind() == cnkSignature && static_cast<TElCMSSignature*>(FOwner)->GetUnsigned())
    throw EElCMSError(SB_CMS_ERROR_PARENT_NOT_SIGNED, "No signed data found");
  if (IElPKCS7SignedDataCommon* parts = GetArchivalParts()) {
    TElMemoryCertStorage* certs = parts->GetCertificates();
    // The message never takes the private key along.
    if (HasOption(csoIncludeCertToMessage) && certs->IndexOf(Certificate) < 0) certs->Add(Certificate, false);
    // Chain certificates are added whether or not csoIncludeCertToMessage is set, and ones already
    // present are skipped.
    for (int32_t i = 0; Chain && i < Chain->GetCount(); ++i) {
      TElCertificateRef c = Chain->GetCertificate(i);
      if (certs->IndexOf(c.get()) < 0) certs->Add(c.get(), false);
    }
  }
  if (HasOption(csoIncludeCertToAttributes)) {
    // Cleared first because FillSigningCertificate appends; preparing twice would otherwise list
    // the certificate twice.
    FSigningCertificate->ClearCertIDs();
    FillSigningCertificate(*Certificate);
  }
  // Comes last so that the signing-certificate reference filled above is there when the attributes
  // are saved.
  SaveSignedAttributes();
}

// --- the core ----------------------------------------------------------------------------------

ByteArray TElCMSSignature::SigningDigest() {
  // A countersignature digests its parent's signature value, a signature owned by a message
  // digests the content. Without an owner, or with an owner of another kind, the result is empty.
  if (!FOwner) return {};
  if (FOwner->GetNodeKind() == cnkSignature)
    return HashData(FSigner->GetDigestAlgorithm(), static_cast<TElCMSSignature*>(FOwner)->GetSignatureValue());
  if (FOwner->GetNodeKind() != cnkMessage) return {};
  auto* message = static_cast<TElSignedCMSMessage*>(FOwner);
  const int32_t alg = GetAlgorithmByOID(FSigner->GetDigestAlgorithm());
  ByteArray digest;
  // The cache is read only when FUseMessageDigestCache is set, but a digest computed below is
  // stored in either case. With neither a cached digest nor content, the result stays empty.
  if (FUseMessageDigestCache) digest = message->GetContentHashes().GetHash(alg);
  if (digest.empty() && message->GetContent()) {
    digest = CalculateContentDigest(*message->GetContent());
    if (!digest.empty()) message->GetContentHashes().SetHash(alg, digest);
  }
  return digest;
}

// Returns what the key signs: the hash of the encoded signed attributes if there are any, else the
// digest of the content. It also changes the signer info, because the message-digest attribute is
// written on the way.
ByteArray TElCMSSignature::DigestToSign(bool External, int32_t Mode) {
  const int32_t digestAlg = GetDigestAlgorithm();
  // Digests with known collisions are not used for new signatures.
  if (IsMD2OrMD5(digestAlg)) throw EElCMSError(SB_CMS_ERROR_INVALID_HASH_ALGORITHM, "Invalid hash algorithm");
  ByteArray digest = SigningDigest();

  TElPKCS7Attributes& attrs = *FSigner->GetAuthenticatedAttributes();
  const bool overAttributes = attrs.GetCount() > 0 || HasOption(csoInsertMessageDigests);
  if (overAttributes) {
    int32_t i = attrs.IndexOf(SB_OID_CMS_MESSAGE_DIGEST);
    // An existing message-digest attribute is reused and its value replaced, so signing again does
    // not add a second one.
    if (i < 0) {
      i = attrs.GetCount();
      attrs.SetCount(i + 1);
      attrs.SetAttributeType(i, SB_OID_CMS_MESSAGE_DIGEST);
    }
    attrs.SetRawAttributeSequence(i, {});
    FMessageDigest = digest;
    // A full DER length: a precomputed "digest" may be any size.
    *attrs.GetValues(i) = {WriteOctetString(digest)};
    // The attributes are encoded again before hashing; otherwise the hash would miss the digest
    // just written.
    FSigner->RecalculateAuthenticatedAttributes(true);
    digest = HashData(FSigner->GetDigestAlgorithm(), FSigner->GetEncodedAuthenticatedAttributes());
  } else if (External && Mode == 1) {
    throw EElCMSError(SB_CMS_ERROR_UNSUPPORTED_SIGNING_MODE, "Unsupported signing mode");
  }
  return digest;
}

void TElCMSSignature::SignCore(const TElX509Certificate* Certificate, bool External,
                               const TSBCMSExternalSignEvent* Handler, int32_t Mode, void* CallerObject) {
  const int32_t digestAlg = GetDigestAlgorithm();
  ByteArray digest = DigestToSign(External, Mode);

  int32_t alg = FSignatureAlgorithm != SB_ALGORITHM_UNKNOWN ? FSignatureAlgorithm
                                                               : Certificate->GetPublicKeyAlgorithm();
  // A DSA key may prescribe its hash. Unknown means no restriction; any other value must equal the
  // digest algorithm in use.
  if (GetPKAlgorithmBySigAlgorithm(alg) == SB_ALGORITHM_PK_DSA) {
    auto* dsa = dynamic_cast<TElDSAKeyMaterial*>(Certificate->GetKeyMaterial());
    const int32_t prescribed = dsa ? dsa->GetHashAlgorithm() : SB_ALGORITHM_UNKNOWN;
    if (prescribed != SB_ALGORITHM_UNKNOWN && prescribed != digestAlg)
      throw EElCMSError(SB_CMS_ERROR_INVALID_HASH_ALGORITHM, "Invalid hash algorithm");
  }
  if (alg == SB_CERT_ALGORITHM_EC) alg = GetSigAlgorithmByHashAlgorithm(SB_CERT_ALGORITHM_EC, digestAlg);
  const int32_t pk = GetPKAlgorithmBySigAlgorithm(alg);
  // A key held in PSS form signs only with PSS.
  const bool pss = (pk == SB_ALGORITHM_PK_RSA) &&
                   (FUsePSS || Certificate->GetPublicKeyAlgorithm() == SB_CERT_ALGORITHM_ID_RSAPSS);
  const PSSSettings pssSettings = PSSFor(*Certificate, digestAlg);
  // A key held in PSS form with parameters signs only with its own digest
  // (MGF1 goes over the signing digest here), as openssl refuses others.
  if (pss && !TElRSAKeyMaterial::PSSKeyAllows(Certificate->GetPublicKeyInfoBytes(), digestAlg, digestAlg,
                                              pssSettings.Salt))
    throw EElCMSError(SB_CMS_ERROR_INVALID_HASH_ALGORITHM, "Invalid hash algorithm");

  ByteArray signature;
  if (External) {
    // DigestToSign has just encoded these attributes again, so the handler sees the same bytes the
    // digest was made from.
    ByteArray data = Mode == 1 ? FSigner->GetEncodedAuthenticatedAttributes() : digest;
    if (!Handler || !*Handler || !(*Handler)(this, CallerObject, data, signature))
      throw EElCMSError(SB_CMS_ERROR_REMOTE_SIGNING_FAILED, "Remote signing failed");
  } else {
    TElPublicKeyCryptoFactory factory;
    std::unique_ptr<TElPublicKeyCrypto> crypto = factory.CreateInstanceByAlgorithm(alg);
    if (!crypto)
      throw EElCMSError(SB_CMS_ERROR_UNSUPPORTED_ALGORITHM, "Unsupported algorithm: " + std::to_string(alg));
    // A copy: the signing settings must not stick to the certificate's key.
    std::unique_ptr<TElKeyMaterial> key =
        Certificate->GetKeyMaterial() ? Certificate->GetKeyMaterial()->Clone() : nullptr;
    // The cast gives null both for a missing key and for key material of another kind, so both end
    // in the same error.
    auto* material = dynamic_cast<TElPublicKeyMaterial*>(key.get());
    if (!material) throw EElCMSError(SB_CMS_ERROR_PRIVATE_KEY_NOT_FOUND, "Private key not found");
    crypto->SetKeyMaterial(material);
    // The input is already a hash and must not be hashed again. The algorithm is still named,
    // since the padding depends on it.
    crypto->SetInputIsHash(true);
    crypto->SetHashAlgorithm(digestAlg);
    if (auto* rsa = dynamic_cast<TElRSAPublicKeyCrypto*>(crypto.get())) {
      if (pss) {
        rsa->SetCryptoType(2);
        rsa->SetSaltSize(pssSettings.Salt);
        // The mask function is MGF1 over the signing digest, as written.
        rsa->SetMGFAlgorithm(GetMGF1AlgorithmByHashAlgorithm(digestAlg));
        rsa->SetTrailerField(pssSettings.Trailer);
      } else {
        rsa->SetCryptoType(0);
        // PKCS#1 v1.5 signs the digest behind a prefix naming its algorithm, which is why the
        // digest OID is passed along.
        rsa->SetUseAlgorithmPrefix(true);
        rsa->SetHashFuncOID(FSigner->GetDigestAlgorithm());
      }
    }
    // Runs after all settings are made, so a handler sees the final setup and can still adjust it
    // before the value is computed. External signing does not come through here.
    if (OnBeforeSign) OnBeforeSign(this, crypto.get());
    signature = crypto->SignDetachedBytes(digest);
  }

  // These fields are written only once a value exists, so a failed signing leaves the previous
  // algorithm, value and identifier in place.
  SetSignatureFields(pk, pss, pssSettings.Salt, pssSettings.MGF, pssSettings.Trailer);
  FSigner->SetEncryptedDigest(signature);
  SetSignerIdentifier(*Certificate);
}

// Parameters and the NULL flag are reset first, so a signature signed before with PSS does not
// keep old parameters. For a key family outside the three branches, the algorithm OID is left as
// it was.
void TElCMSSignature::SetSignatureFields(int32_t PKAlgorithm, bool PSS, int32_t Salt, int32_t MGF, int32_t Trailer) {
  const int32_t digestAlg = GetDigestAlgorithm();
  const int32_t pk = PKAlgorithm;
  FSigner->SetDigestEncryptionAlgorithmParams({});
  FSigner->SetWriteNullSignatureAlgorithmParams(true);
  if (pk == SB_ALGORITHM_PK_RSA) {
    if (PSS) {
      FSigner->SetDigestEncryptionAlgorithm(kOIDRSASSAPSS);
      FSigner->SetDigestEncryptionAlgorithmParams(TElRSAKeyMaterial::WritePSSParams(digestAlg, Salt, MGF, Trailer));
    } else {
      FSigner->SetDigestEncryptionAlgorithm(HasOption(csoUseGenericSigAlgorithmOIDs)
                                                ? GetOIDByPKAlgorithm(SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION)
                                                : RSASignatureOID(digestAlg));
    }
  } else if (pk == SB_ALGORITHM_PK_DSA) {
    FSigner->SetDigestEncryptionAlgorithm(kOIDDSA);
    FSigner->SetWriteNullSignatureAlgorithmParams(false);
  } else if (pk == SB_ALGORITHM_PK_EC || pk == SB_ALGORITHM_PK_ECDSA) {
    FSigner->SetDigestEncryptionAlgorithm(
        GetOIDBySigAlgorithm(GetSigAlgorithmByHashAlgorithm(SB_CERT_ALGORITHM_EC, digestAlg)));
    // ECDSA identifiers carry no parameters, not even NULL.
    FSigner->SetWriteNullSignatureAlgorithmParams(false);
  }
}

// Without a certificate the salt is 20 whatever the digest; with one, PSSFor decides, giving 32
// for SHA-256 unless the key's parameters set another length.
void TElCMSSignature::TwoStepPSSSettings(const TElX509Certificate* Certificate, int32_t& Salt, int32_t& MGF,
                                         int32_t& Trailer) {
  PSSSettings s{20, SB_CERT_MGF1, 1};
  if (Certificate) s = PSSFor(*Certificate, GetDigestAlgorithm());
  Salt = s.Salt;
  MGF = s.MGF;
  Trailer = s.Trailer;
}

// --- signer identification -------------------------------------------------------------------

void TElCMSSignature::SetSignerIdentifier(const TElX509Certificate& Certificate) {
  // Version 1 belongs to a signer named by issuer and serial number, the form set below.
  FSigner->SetVersion(1);
  TElPKCS7Issuer* id = FSigner->GetIssuer();
  id->SetIdentifierKind(sikIssuerAndSerialNumber);
  id->SetSerialNumber(GetCertificateSerialNumber(Certificate));
  id->GetIssuer()->Assign(&Certificate.GetIssuerRDN());
}

void TElCMSSignature::FillSigningCertificate(const TElX509Certificate& Certificate) {
  // SHA-1 references are signing-certificate (ESSCertID); any other digest
  // needs signing-certificate-v2, the only form that can carry it.
  const bool sha1 = FSigningCertificatesHashAlgorithm == SB_ALGORITHM_DGST_SHA1;
  TElCMSSignerIdentifier* id = FSigningCertificate->GetCertID(FSigningCertificate->AddCertID());
  id->SetKind(sha1 ? ckESSCertID : ckESSCertIDv2);
  id->SetFromCertificate(Certificate, FSigningCertificatesHashAlgorithm);
  FSigningCertificate->SetVersion(sha1 ? 0 : 2);
  // CompleteAsyncPKCS1 compares a returned certificate with these references only when this is
  // set.
  FSigningCertificate->SetIncluded(true);
}

// --- digests -------------------------------------------------------------------------------------

bool TElCMSSignature::DoProgress(int64_t Total, int64_t Done) {
  // Without a handler the work goes on. False means the handler asked to cancel, and the callers
  // turn that into an exception.
  if (!OnProgress) return true;
  bool cancel = false;
  OnProgress(this, Total, Done, cancel);
  return !cancel;
}

namespace {

std::unique_ptr<TElHashFunction> CreateHash(int32_t Algorithm, ByteSpan OID) {
  // An algorithm with no known number can still be created from its OID.
  if (Algorithm != SB_ALGORITHM_UNKNOWN) return std::make_unique<TElHashFunction>(Algorithm);
  return TElHashFunction::CreateByOID(OID);
}

}  // namespace

// The OID may name a signature algorithm instead of a hash: one for RSA with SHA-256 gives
// SHA-256. If neither lookup knows it, the result is unknown.
int32_t TElCMSSignature::DigestAlgorithmOf(ByteSpan OID) {
  int32_t id = GetHashAlgorithmByOID(OID);
  if (id != SB_ALGORITHM_UNKNOWN) return id;
  int32_t sig = GetSigAlgorithmByOID(OID);
  return sig != SB_ALGORITHM_UNKNOWN ? GetHashAlgorithmBySigAlgorithm(sig) : SB_ALGORITHM_UNKNOWN;
}

// Progress is reported just at both ends: 1000 bytes give 0 of 1000, then 1000 of 1000. Cancelling
// at the end still discards the digest.
ByteArray TElCMSSignature::HashData(ByteSpan OID, ByteSpan Data) {
  const int64_t size = int64_t(Data.size());
  if (!DoProgress(size, 0)) Cancelled();
  auto hash = CreateHash(DigestAlgorithmOf(OID), OID);
  hash->UpdateBytes(Data);
  ByteArray digest = hash->Finish();
  if (!DoProgress(size, size)) Cancelled();
  return digest;
}

ByteArray TElCMSSignature::CalculateContentDigest(const TElCMSContent& Content) {
  const int64_t size = Content.GetSize();
  // Content that is itself a digest is returned unchanged, whatever its length. A short read
  // throws, so a truncated digest is never signed.
  if (Content.GetIsDigest()) {
    ByteArray all(size_t(size > 0 ? size : 0));
    if (!all.empty() && Content.Read(all.data(), int32_t(all.size()), 0) != int32_t(all.size()))
      throw EElCMSError(SB_CMS_ERROR_UNEXPECTED_END_OF_DATA, "Unexpected end of data");
    return all;
  }
  const ByteArray& oid = FSigner->GetDigestAlgorithm();
  const int32_t alg = DigestAlgorithmOf(oid);
  // A hash supplied with the content is used before the data is read.
  ByteArray supplied = Content.FindContentHash(alg);
  if (!supplied.empty()) return supplied;
  if (!DoProgress(size, 0)) Cancelled();
  auto hash = CreateHash(alg, oid);
  Content.ReadChunks([&](int64_t Offset, ByteSpan Chunk) {
    size_t skip = 0;
    // Old peers hashed the content without its own tag and length octets.
    if (FLegacyContentMode && Offset == 0 && Chunk.size() > 1) {
      // The second byte tells how long the header is. 0x20 is a short length, so 2 bytes are
      // skipped; 0x82 is 130, so 2 + 2 = 4 are skipped. A value above 132 skips nothing.
      const uint8_t len = Chunk[1];
      skip = len <= 128 ? 2 : len <= 132 ? 2 + size_t(len - 128) : 0;
    }
    if (Chunk.size() > skip) hash->Update(Chunk.data() + skip, int32_t(Chunk.size() - skip));
    // Counts the whole chunk, skipped header included, so the progress still reaches the full
    // size.
    if (!DoProgress(size, Offset + int64_t(Chunk.size()))) Cancelled();
  });
  ByteArray digest = hash->Finish();
  if (!DoProgress(size, size)) Cancelled();
  return digest;
}

}  // namespace ovik
