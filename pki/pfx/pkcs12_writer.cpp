// Writing of PFX files: keys in shrouded key bags inside data ContentInfos,
// certificates and CRLs in encrypted data ContentInfos, one bag each, and a
// MAC over the whole.
#include <algorithm>
#include <cstring>

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "crypto/keyfile/der_reader.h"
#include "crypto/keyfile/pkcs12_pbe.h"
#include "crypto/keyfile/pkcs5.h"
#include "crypto/keyfile/pkcs8.h"
#include "crypto/pubkey/dh_key_material.h"
#include "crypto/pubkey/dsa_key_material.h"
#include "crypto/pubkey/eddsa_key_material.h"
#include "crypto/random/random.h"
#include "pki/pfx/pkcs12_internal.h"
#include "pki/pfx/pkcs12_message.h"
#include "pki/x509/certificate.h"
#include "pki/x509/crl.h"

namespace ovik {

namespace {

// DER tag bytes. kContext0 is the constructed form of [0], which wraps whole elements, and
// kImplicit0 the primitive form, which holds raw content directly.
constexpr uint8_t kInteger = 0x02, kOctetString = 0x04, kSequence = 0x30, kSet = 0x31, kContext0 = 0xA0,
                  kImplicit0 = 0x80;
// Every save starts its ids here. As four big-endian octets the first reads 01 00 00 01.
constexpr uint32_t kFirstLocalKeyId = 0x01000001;
constexpr size_t kPBESaltBytes = 8, kMACSaltBytes = 20;

// The result is ordinary memory that is not wiped, so WriteKey appends key parts to a SecureBytes
// instead of joining them here.
ByteArray Cat(std::initializer_list<ByteSpan> Parts) {
  ByteArray out;
  for (ByteSpan p : Parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Number is appended as the single last octet of the OID content. That holds for values below 128
// only, since a larger arc takes several octets in base 128.
ByteArray BagOID(uint8_t Number) {
  ByteArray oid(std::begin(pkcs12::kBagPrefix), std::end(pkcs12::kBagPrefix));
  oid.push_back(Number);
  return WriteOID(oid);
}

// An element whose content may be secret, kept in wiped memory.
SecureBytes SecretElement(uint8_t Tag, ByteSpan Content) {
  ByteArray length = WriteSize(int64_t(Content.size()));
  SecureBytes out;
  // The exact final size is reserved, so the appends below never move the content to a second
  // block.
  out.reserve(1 + length.size() + Content.size());
  out.push_back(Tag);
  out.insert(out.end(), length.begin(), length.end());
  out.insert(out.end(), Content.begin(), Content.end());
  return out;
}

// The content of SET { localKeyId }: the attribute alone.
ByteArray LocalKeyIdAttribute(uint32_t Id) {
  // Big-endian, so 0x01000002 becomes 01 00 00 02. The octets go into an OCTET STRING within a
  // SET, after the attribute's OID.
  const uint8_t id[4] = {uint8_t(Id >> 24), uint8_t(Id >> 16), uint8_t(Id >> 8), uint8_t(Id)};
  return WritePrimitive(kSequence, Cat({WriteOID(pkcs12::kLocalKeyId), WritePrimitive(kSet, WriteOctetString(id))}));
}

// The AlgorithmIdentifier that opens a SubjectPublicKeyInfo.
ByteArray FirstElement(ByteSpan Encoding) {
  // An empty result means the encoding was not a single SEQUENCE starting with another SEQUENCE.
  // WriteKey turns that into an internal error.
  keyfile::DERElement info, algorithm;
  if (!keyfile::DERReadSingle(Encoding, kSequence, info)) return {};
  keyfile::DERReader r(info.Content);
  if (!r.Expect(kSequence, algorithm)) return {};
  return ToByteArray(algorithm.Encoding);
}

}  // namespace

// The state of one save. M supplies the password, algorithms and objects to write, and Infos
// collects finished ContentInfos in the order in which Save will wrap them. Methods return 0 or an
// error code, and a ContentInfo is added only once it is complete.
struct TElPKCS12Message::Writer {
  TElPKCS12Message& M;
  ByteArrayList Infos;

  // AlgorithmIdentifier and ciphertext of Plain under Algorithm.
  int32_t Encrypt(int32_t Algorithm, ByteSpan Plain, ByteArray& AlgorithmId, ByteArray& Cipher) {
    // For PBES2 this lookup serves only as a check that the algorithm is known, as the identifier
    // written below comes from pbe. The other schemes write this OID.
    const ByteArray oid = GetOIDByPBEAlgorithm(Algorithm);
    if (oid.empty()) return SB_PKCS12_ERROR_UNSUPPORTED_PBE_ALGORITHM;
    if (Algorithm == SB_ALGORITHM_P5_PBES2) {
      // An unsupported cipher or hash raises from here, out of the save.
      TElPKCS5PBE pbe(M.FPBESEncryptionAlgorithm, M.FPBESHashAlgorithm, true);
      try {
        // PBKDF2 takes the password as UTF-8, as OpenSSL writes it.
        Cipher = pbe.EncryptBytes(Plain, PasswordToBytes(M.FPassword, pweUTF8));
      } catch (...) {
        DefaultExceptionHandler();
        return SB_PKCS12_ERROR_INTERNAL_ERROR;
      }
      AlgorithmId = WritePrimitive(kSequence, Cat({WriteOID(pbe.GetAlgorithmOID()), pbe.GetAlgorithmParams()}));
      return 0;
    }
    int32_t keyBytes = 0, ivBytes = 0;
    if (!GetPBEKeyAndIVSizes(Algorithm, keyBytes, ivBytes)) return SB_PKCS12_ERROR_INTERNAL_ERROR;
    // A new salt for each call gives each bag its own key and IV, although the password and count
    // stay the same.
    const ByteArray salt = RandomGenerate(kPBESaltBytes);
    try {
      const SecureBytes password = PKCS12PasswordBytes(M.FPassword);
      // The first argument is the PKCS#12 purpose octet, 1 for a key and 2 for an IV. It keeps the
      // two outputs distinct though all other inputs are shared. SHA-1 here belongs to these
      // schemes and does not follow the MAC hash setting.
      SecureBytes key = PKCS12DeriveKey(1, SB_ALGORITHM_DGST_SHA1, password, salt, M.FIterations, keyBytes);
      SecureBytes iv = PKCS12DeriveKey(2, SB_ALGORITHM_DGST_SHA1, password, salt, M.FIterations, ivBytes);
      if (!PKCS12Encrypt(Algorithm, Plain, key, iv, Cipher)) return SB_PKCS12_ERROR_INTERNAL_ERROR;
    } catch (...) {
      DefaultExceptionHandler();
      return SB_PKCS12_ERROR_INTERNAL_ERROR;
    }
    // A reader repeats the derivation from these two values, so they must be the very salt and
    // count used above.
    const ByteArray params = WritePrimitive(
        kSequence, Cat({WriteOctetString(salt), WritePrimitive(kInteger, WritePKCS12IterationCount(M.FIterations))}));
    AlgorithmId = WritePrimitive(kSequence, Cat({WriteOID(oid), params}));
    return 0;
  }

  // The key's own encoding for the privateKey OCTET STRING.
  static int32_t PrivateKeyOctets(TElX509Certificate& Cert, SecureBytes& Out) {
    TElPublicKeyMaterial* material = Cert.GetKeyMaterial();
    if (dynamic_cast<TElDHKeyMaterial*>(material)) return SB_PKCS12_ERROR_UNSUPPORTED_CERTIFICATE_TYPE;
    if (auto* dsa = dynamic_cast<TElDSAKeyMaterial*>(material)) {
      // The bare private value, as OpenSSL stores it; the reader rebuilds
      // the key from the certificate's parameters.
      SecureBytes x = dsa->GetX();
      // A DER INTEGER is signed and minimal: leading zeros go, and one zero returns if the top bit
      // is set. For example 00 00 8F 10 becomes 00 8F 10, written as 02 03 00 8F 10. An all-zero
      // value is written as 02 01 00.
      auto first = std::find_if(x.begin(), x.end(), [](uint8_t b) { return b != 0; });
      SecureBytes magnitude;
      if (first == x.end() || (*first & 0x80)) magnitude.push_back(0);
      magnitude.insert(magnitude.end(), first, x.end());
      Out = SecretElement(kInteger, magnitude);
      return 0;
    }
    int32_t size = 0;
    // The first call only asks for the size, so its result is ignored and size is tested instead.
    // The second call may lower size, hence the resize after it.
    Cert.SaveKeyToBuffer(nullptr, size);
    SecureBytes key(size_t(std::max(size, 0)));
    if (size <= 0 || !Cert.SaveKeyToBuffer(key.data(), size)) return SB_PKCS12_ERROR_INTERNAL_ERROR;
    key.resize(size_t(size));
    // A key loaded from PKCS#8 exports in that envelope; the bag holds what
    // is inside it (an RSA key as its PKCS#1 RSAPrivateKey).
    TElPKCS8PrivateKeyInfo envelope;
    // The EdDSA wrapping applies only when no envelope was found. A key taken out of an envelope
    // already has its inner OCTET STRING and must not get a second one.
    if (envelope.LoadFromBytes(key) == 0) key = envelope.GetPrivateKey();
    // An EdDSA privateKey is the seed inside an OCTET STRING.
    else if (dynamic_cast<TElEdDSAKeyMaterial*>(material)) key = SecretElement(kOctetString, key);
    Out = std::move(key);
    return 0;
  }

  // Builds a PrivateKeyInfo (version 0, algorithm, key octets, attributes), encrypts it, and nests
  // the result as shrouded key bag, SafeContents and data ContentInfo. All that holds the key in
  // clear stays in SecureBytes up to Encrypt.
  int32_t WriteKey(TElX509Certificate& Cert, const ByteArray& Attribute) {
    // The cipher is checked before anything secret is touched.
    if (GetOIDByPBEAlgorithm(M.FKeyEncryptionAlgorithm).empty()) return SB_PKCS12_ERROR_UNSUPPORTED_PBE_ALGORITHM;
    SecureBytes key;
    if (int32_t r = PrivateKeyOctets(Cert, key)) return r;
    // Taken from the certificate's public key, so parameters such as a DSA group or an EC curve
    // name accompany the private value.
    const ByteArray algorithm = FirstElement(Cert.GetPublicKeyInfoBytes());
    if (algorithm.empty()) return SB_PKCS12_ERROR_INTERNAL_ERROR;
    SecureBytes body = ToSecureBytes(WriteIntegerValue(0));
    body.insert(body.end(), algorithm.begin(), algorithm.end());
    const SecureBytes keyOctets = SecretElement(kOctetString, key);
    body.insert(body.end(), keyOctets.begin(), keyOctets.end());
    // The attributes field is an implicitly tagged SET: the [0] tag replaces the SET tag, so
    // Attribute goes straight under it. The bag below repeats it under a real SET.
    const ByteArray attributes = WritePrimitive(kContext0, Attribute);
    body.insert(body.end(), attributes.begin(), attributes.end());
    const SecureBytes info = SecretElement(kSequence, body);

    ByteArray algorithmId, cipher;
    if (int32_t r = Encrypt(M.FKeyEncryptionAlgorithm, info, algorithmId, cipher)) return r;
    const ByteArray shrouded = WritePrimitive(kSequence, Cat({algorithmId, WriteOctetString(cipher)}));
    const ByteArray bag = WritePrimitive(
        kSequence, Cat({BagOID(pkcs12::kShroudedKeyBagNumber), WriteExplicit0(shrouded), WritePrimitive(kSet, Attribute)}));
    const ByteArray safeContents = WritePrimitive(kSequence, bag);
    // The bag is already ciphertext, so plain data is enough for the outer layer.
    Infos.push_back(
        WritePrimitive(kSequence, Cat({WriteOID(pkcs12::kData), WriteExplicit0(WriteOctetString(safeContents))})));
    return 0;
  }

  // One encrypted data ContentInfo holding one bag of the given type.
  int32_t WriteEncryptedBag(int32_t Algorithm, uint8_t BagNumber, ByteSpan Type, ByteSpan Der,
                            const ByteArray& Attribute) {
    if (GetOIDByPBEAlgorithm(Algorithm).empty()) return SB_PKCS12_ERROR_UNSUPPORTED_PBE_ALGORITHM;
    // Certificate and CRL bags share this shape, a type OID and then the DER inside an OCTET
    // STRING under [0], so one method serves both.
    const ByteArray value = WritePrimitive(kSequence, Cat({WriteOID(Type), WriteExplicit0(WriteOctetString(Der))}));
    ByteArray bag = Cat({BagOID(BagNumber), WriteExplicit0(value)});
    // An empty SET is never written: with no attribute, as for CRLs, the field is left out.
    if (!Attribute.empty()) bag = Cat({bag, WritePrimitive(kSet, Attribute)});
    // The inner SEQUENCE is the bag and the outer one the SafeContents list with that bag as its
    // only entry.
    const ByteArray safeContents = WritePrimitive(kSequence, WritePrimitive(kSequence, bag));
    ByteArray algorithmId, cipher;
    if (int32_t r = Encrypt(Algorithm, safeContents, algorithmId, cipher)) return r;
    // The encrypted content is an implicitly tagged OCTET STRING, so the ciphertext follows the
    // 0x80 tag directly, without a 0x04 header.
    const ByteArray content = WritePrimitive(
        kSequence, Cat({WriteOID(pkcs12::kData), algorithmId, WritePrimitive(kImplicit0, cipher)}));
    const ByteArray encryptedData = WritePrimitive(kSequence, Cat({WriteIntegerValue(0), content}));
    Infos.push_back(WritePrimitive(kSequence, Cat({WriteOID(pkcs12::kEncryptedData), WriteExplicit0(encryptedData)})));
    return 0;
  }

  // The MAC covers the octets of AuthSafe alone, without the OCTET STRING header that Save puts
  // around them. It has its own salt but shares password and iteration count with the bags.
  int32_t MacData(ByteSpan AuthSafe, ByteArray& Out) {
    const ByteArray salt = RandomGenerate(kMACSaltBytes);
    const ByteArray digestOID = GetOIDByHashAlgorithm(M.FMACHashAlgorithm);
    if (digestOID.empty()) return SB_PKCS12_ERROR_INTERNAL_ERROR;
    const ByteArray mac = pkcs12::ComputeMAC(M.FMACHashAlgorithm, PKCS12PasswordBytes(M.FPassword), epfNoBytes,
                                             salt, M.FIterations, AuthSafe);
    if (mac.empty()) return SB_PKCS12_ERROR_INTERNAL_ERROR;
    const ByteArray digestInfo = WritePrimitive(
        kSequence, Cat({WritePrimitive(kSequence, Cat({WriteOID(digestOID), WriteNULL()})), WriteOctetString(mac)}));
    Out = WritePrimitive(kSequence, Cat({digestInfo, WriteOctetString(salt),
                                         WritePrimitive(kInteger, WritePKCS12IterationCount(M.FIterations))}));
    return 0;
  }

  // Writes certificates with their keys, then CRLs, then the MAC, and stops at the first error.
  // Out is assigned only in the last step, so a failed save leaves it as it was.
  int32_t Save(ByteArray& Out) {
    // Every derivation refuses counts outside this range.
    if (M.FIterations < 1 || M.FIterations > MaxPBEIterationCount) return SB_PKCS12_ERROR_INTERNAL_ERROR;
    M.FLocalKeyCounter = kFirstLocalKeyId;
    for (int32_t i = 0; i < M.FCertificates->GetCount(); ++i) {
      TElCertificateRef cert = M.FCertificates->GetCertificate(i);
      // The key bag and the certificate bag get the same id, which is how a reader pairs them.
      const ByteArray attribute = LocalKeyIdAttribute(M.FLocalKeyCounter);
      // A certificate whose key is absent, not extractable or a DH key is still written, just
      // without a key bag.
      if (cert->GetPrivateKeyExists() && cert->GetPrivateKeyExtractable() &&
          cert->GetPublicKeyAlgorithm() != SB_CERT_ALGORITHM_DH_PUBLIC)
        if (int32_t r = WriteKey(*cert, attribute)) return r;
      const ByteSpan der(cert->GetCertificateBinary(), size_t(cert->GetCertificateSize()));
      if (int32_t r = WriteEncryptedBag(M.FCertEncryptionAlgorithm, pkcs12::kCertBagNumber, pkcs12::kX509Certificate,
                                        der, attribute))
        return r;
      // The id advances even when no key was written, so the second certificate has 0x01000002 in
      // either case.
      ++M.FLocalKeyCounter;
    }
    for (int32_t i = 0; i < M.FCRLs->GetCount(); ++i) {
      TElCRLRef crl = M.FCRLs->GetCRL(i);
      int32_t size = 0;
      crl->SaveToBuffer(nullptr, size);
      ByteArray der(size_t(std::max(size, 0)));
      if (int32_t r = crl->SaveToBuffer(der.data(), size)) return r;
      der.resize(size_t(size));
      if (int32_t r = WriteEncryptedBag(M.FCRLEncryptionAlgorithm, pkcs12::kCRLBagNumber, pkcs12::kX509CRL, der, {}))
        return r;
      ++M.FLocalKeyCounter;
    }
    // The MAC is computed over exactly these bytes and the same bytes are embedded below, so
    // nothing may be added to Infos or re-encoded after this point.
    const ByteArray authSafe = WriteArraySequence(Infos);
    ByteArray macData;
    if (int32_t r = MacData(authSafe, macData)) return r;
    const ByteArray info = WritePrimitive(kSequence, Cat({WriteOID(pkcs12::kData), WriteExplicit0(WriteOctetString(authSafe))}));
    // 3 is the version number that PKCS#12 sets for a PFX.
    Out = WritePrimitive(kSequence, Cat({WriteIntegerValue(3), info, macData}));
    return 0;
  }
};

int32_t TElPKCS12Message::SaveToBytes(ByteArray& Out) {
  // A new Writer for each call starts with empty Infos, so repeated saves do not pile up.
  Writer writer{*this, {}};
  return writer.Save(Out);
}

// With a null or short buffer, Size receives the needed length and nothing is copied. Such a query
// still runs the whole save, key derivations included. If the save itself fails, Size is left
// alone.
int32_t TElPKCS12Message::SaveToBuffer(void* Buffer, int32_t& Size) {
  ByteArray pfx;
  if (int32_t r = SaveToBytes(pfx)) return r;
  const int32_t needed = int32_t(pfx.size());
  if (!Buffer || Size < needed) {
    Size = needed;
    return SB_PKCS12_ERROR_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, pfx.data(), pfx.size());
  Size = needed;
  return 0;
}

}  // namespace ovik
