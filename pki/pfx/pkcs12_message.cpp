/*
 * Reads a PFX in one pass and maps its result codes to exceptions. LoadFromBuffer empties the
 * earlier results and hands the octets to a Reader, which descends from the outer SEQUENCE through
 * each ContentInfo to the safe bags, decrypting where needed. Certificates, CRLs and plain private
 * keys go straight into the message as their bags are met; the MAC is checked after that, and only
 * then are keys matched to certificates. Failures travel up as result codes, so a non-zero result
 * can leave some certificates or CRLs in the lists. The keys sit in FPrivateKeys between reading
 * and pairing and are cleared afterwards.
 */
#include "pki/pfx/pkcs12_message.h"

#include <algorithm>

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "crypto/front/hash_function.h"
#include "crypto/keyfile/der_reader.h"
#include "crypto/keyfile/keyfile_errors.h"
#include "crypto/keyfile/password_kdf.h"
#include "crypto/keyfile/pkcs12_pbe.h"
#include "crypto/keyfile/pkcs5.h"
#include "pki/pfx/pfx_content_info.h"
#include "pki/pfx/pfx_save.h"
#include "pki/pfx/pkcs12_internal.h"
#include "pki/x509/certificate.h"
#include "pki/x509/crl.h"
#include "rtl/text.h"

namespace ovik {

namespace {

using keyfile::DERElement;
using keyfile::DERReader;

// Whole identifier octets, so one comparison checks class, form and number: 0x30 and 0x31 already
// carry the constructed bit 0x20, and 0xA0 is the constructed context tag [0].
constexpr uint8_t kInteger = 0x02, kOctetString = 0x04, kOID = 0x06, kSequence = 0x30, kSet = 0x31,
                  kContext0 = 0xA0;

using pkcs12::kBagPrefix;
using pkcs12::kFriendlyName;
using pkcs12::kX509Certificate;
using pkcs12::kX509CRL;

// bkOther stands for every bag that ReadSafeBag passes over without an error.
enum BagKind { bkOther, bkKey, bkShroudedKey, bkCert, bkCRL };

// The identifier must be the ten prefix octets plus exactly one more, which is the bag number: a
// last octet of 3 gives bkCert, while 5 and 6 give bkOther. The size is tested first so that the
// comparison and back() stay inside OID.
BagKind KindOfBag(ByteSpan OID) {
  if (OID.size() != sizeof kBagPrefix + 1 || !std::equal(kBagPrefix, kBagPrefix + sizeof kBagPrefix, OID.begin()))
    return bkOther;
  switch (OID.back()) {
    case 1: return bkKey;
    case 2: return bkShroudedKey;
    case 3: return bkCert;
    case 4: return bkCRL;
    default: return bkOther;
  }
}

// The sizes come first because std::equal reads as many octets from b as a has.
bool SameOID(ByteSpan a, ByteSpan b) { return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin()); }

// Bit 0x20 of the identifier octet: set in 0x30 and 0xA0, clear in 0x04.
bool IsConstructed(const DERElement& e) { return (e.Tag & 0x20) != 0; }

// All elements of Data; false when any is malformed.
bool Children(ByteSpan Data, std::vector<DERElement>& Out) {
  // Empty Data is well formed and gives no elements, so callers check the count before they index.
  // After a failure Out still holds the elements read ahead of the malformed one.
  Out.clear();
  DERReader r(Data);
  while (!r.AtEnd()) {
    DERElement e;
    if (!r.Next(e)) return false;
    Out.push_back(e);
  }
  return true;
}

// AlgorithmIdentifier: SEQUENCE { OID, parameters ANY OPTIONAL }.
bool ReadAlgorithmIdentifier(const DERElement& Seq, ByteSpan& OID, ByteSpan& Params) {
  std::vector<DERElement> c;
  if (Seq.Tag != kSequence || !Children(Seq.Content, c) || c.empty() || c.size() > 2 || c[0].Tag != kOID)
    return false;
  // Both spans view the encoded input and not the local vector, so they stay valid as long as the
  // buffer behind Seq does.
  OID = c[0].Content;
  // Params is the complete element with tag and length, because the readers of the parameters
  // parse it again. Absent parameters give an empty span, whereas an explicit NULL gives its two
  // octets 05 00.
  Params = c.size() == 2 ? c[1].Encoding : ByteSpan();
  return true;
}

// Pairs a digest with its HMAC; 0 means there is none, which ComputeMAC turns into an empty
// result.
int32_t HMACOfDigest(int32_t Digest) {
  switch (Digest) {
    case SB_ALGORITHM_DGST_SHA1: return SB_ALGORITHM_MAC_HMACSHA1;
    case SB_ALGORITHM_DGST_SHA224: return SB_ALGORITHM_MAC_HMACSHA224;
    case SB_ALGORITHM_DGST_SHA256: return SB_ALGORITHM_MAC_HMACSHA256;
    case SB_ALGORITHM_DGST_SHA384: return SB_ALGORITHM_MAC_HMACSHA384;
    case SB_ALGORITHM_DGST_SHA512: return SB_ALGORITHM_MAC_HMACSHA512;
    case SB_ALGORITHM_DGST_MD5: return SB_ALGORITHM_MAC_HMACMD5;
    case SB_ALGORITHM_DGST_RIPEMD160: return SB_ALGORITHM_MAC_HMACRIPEMD;
    case SB_ALGORITHM_DGST_SHA3_224: return SB_ALGORITHM_MAC_HMACSHA3_224;
    case SB_ALGORITHM_DGST_SHA3_256: return SB_ALGORITHM_MAC_HMACSHA3_256;
    case SB_ALGORITHM_DGST_SHA3_384: return SB_ALGORITHM_MAC_HMACSHA3_384;
    case SB_ALGORITHM_DGST_SHA3_512: return SB_ALGORITHM_MAC_HMACSHA3_512;
    default: return 0;
  }
}

void AppendUnsignedInteger(ByteArray& Out, ByteSpan Magnitude) {
  ByteArray content;
  // A DER INTEGER is signed, so a set top bit needs a leading zero to stay positive: magnitude 80
  // is written as 02 02 00 80, but 7F as 02 01 7F. An empty magnitude becomes the number zero, 02
  // 01 00.
  if (Magnitude.empty() || (Magnitude[0] & 0x80)) content.push_back(0);
  content.insert(content.end(), Magnitude.begin(), Magnitude.end());
  ByteArray tlv = WritePrimitive(kInteger, content);
  Out.insert(Out.end(), tlv.begin(), tlv.end());
  // The value may be a private one.
  std::fill(content.begin(), content.end(), uint8_t(0));
  std::fill(tlv.begin(), tlv.end(), uint8_t(0));
}

// Codes without a text, such as 7957 to 7959, give nullptr, and RaisePKCS12Error then puts the
// number itself in the message: "PKCS#12 error #7957".
const char* MessageOf(int32_t Code) {
  switch (Code) {
    case 7937: return "Invalid ASN.1 sequence";
    case 7938: return "No data";
    case 7939: return "Invalid data";
    case 7940: return "Invalid version";
    case 7941: return "Invalid content";
    case 7942: return "Invalid authenticated safe data";
    case 7943: return "Invalid MAC data";
    case 7944: return "Invalid safe contents";
    case 7945: return "Invalid safe bag";
    case 7946: return "Shrowded key bag";
    case 7947: return "invalid PBE algorithm";
    case 7948: return "Internal error";
    case 7949: return "Invalid PBE algorithm";
    case 7950: return "Invalid certificate bag";
    case 7951: return "Unsupported certificate type";
    case 7952: return "Invalid private key";
    case 7953: return "Invalid MAC";
    case 7954: return "No certificates found";
    case 7955: return "Invalid password";
    case 7956: return "Buffer too small";
    default: return nullptr;
  }
}

}  // namespace

ByteArray pkcs12::ComputeMAC(int32_t Digest, ByteSpan Password, TSBPKCS12EmptyPasswordForm Form, ByteSpan Salt,
                             int32_t Iterations, ByteSpan Data) {
  const int32_t hmac = HMACOfDigest(Digest);
  if (hmac == 0) return {};
  // The MAC key is as long as the digest, and that length is found by hashing empty input: 32
  // octets for SHA-256, for example.
  const int32_t length = int32_t(TElHashFunction::Hash(Digest, nullptr, 0).size());
  if (length == 0) return {};
  SecureBytes key = PKCS12DeriveKey(3, Digest, Password, Salt, Iterations, length, Form);
  TElHMACKeyMaterial km;
  km.SetKey(key);
  // The key material is handed over by address; being declared before the hash object, it is
  // destroyed after it.
  std::unique_ptr<TElHashFunction> h = TElHashFunction::CreateHMAC(hmac, &km);
  h->UpdateBytes(Data);
  return h->Finish();
}

void RaisePKCS12Error(int32_t Code) {
  if (Code == 0) return;
  const char* message = MessageOf(Code);
  throw EElPKCS12Error(Code, message ? std::string(message) : "PKCS#12 error #" + IntToStr(Code));
}

// The state of one load.
struct TElPKCS12Message::Reader {
  // The message being filled. The Reader holds only this reference, so it must not outlive the
  // message.
  TElPKCS12Message& M;

  // Password octets for the PKCS#12 derivation, with the empty form to use.
  struct Attempt {
    SecureBytes Bytes;
    TSBPKCS12EmptyPasswordForm Form;
  };
  // The passwords to try in order, for the PKCS#12 schemes and for the MAC. A non-empty password
  // gives one attempt. An empty one can be encoded as no octets at all or as the bare terminator,
  // and files of both kinds exist, so it gives two attempts unless FTryBothEmptyPasswordForms is
  // off.
  std::vector<Attempt> Attempts() const {
    std::vector<Attempt> out;
    if (!M.FPassword.empty()) {
      out.push_back({PKCS12PasswordBytes(M.FPassword), epfNoBytes});
    } else {
      out.push_back({{}, epfNoBytes});
      if (M.FTryBothEmptyPasswordForms) out.push_back({{}, epfTerminator});
    }
    return out;
  }

  // PBES2 through the PKCS#5 object; the password as the peers encode it.
  int32_t DecryptPBES2(ByteSpan OID, ByteSpan Params, ByteSpan Input, SecureBytes& Output) {
    // Tries each encoding of the password until one decrypts without an exception. That is no
    // proof that the password was right, so the callers still have to parse the plaintext.
    try {
      TElPKCS5PBE pbe(OID, Params);
      for (const SecureBytes& pw : PasswordCandidates(M.FPassword)) {
        try {
          Output = pbe.DecryptBytes(Input, pw);
          return 0;
        } catch (const EElPKCS5InvalidParameterError&) {
          // Bad or unsupported parameters fail alike for every password, so these errors leave the
          // loop for the outer handlers. Without the rethrow the catch-all below would swallow
          // them and the result would be 7955 instead of 7949.
          throw;
        } catch (const EElPKCS5UnsupportedError&) {
          throw;
        } catch (const EFatalError&) {
          // Fatal errors pass through both levels of handlers to the caller and are never turned
          // into a result code.
          throw;
        } catch (...) {
        }
      }
      return SB_PKCS12_ERROR_INVALID_PASSWORD;
    } catch (const EElPKCS5InvalidParameterError&) {
      return SB_PKCS12_ERROR_INVALID_PBE_ALGORITHM_PARAMS;
    } catch (const EElPKCS5UnsupportedError&) {
      return SB_PKCS12_ERROR_INVALID_PBE_ALGORITHM_PARAMS;
    } catch (const EFatalError&) {
      throw;
    } catch (...) {
      return SB_PKCS12_ERROR_INVALID_PASSWORD;
    }
  }

  // pkcs-12PbeParams: SEQUENCE { OCTET STRING salt, INTEGER iterations }.
  static bool ReadPBEParams(ByteSpan Params, ByteSpan& Salt, int32_t& Count) {
    DERElement seq;
    std::vector<DERElement> c;
    if (!keyfile::DERReadSingle(Params, kSequence, seq) || !Children(seq.Content, c) || c.size() != 2 ||
        c[0].Tag != kOctetString || c[1].Tag != kInteger)
      return false;
    // Salt views Params, so the parameters must stay in memory until the derivations are done.
    Salt = c[0].Content;
    return ReadPKCS12IterationCount(c[1].Content, Count);
  }

  // One PKCS#12-scheme decryption; false when the password does not fit.
  static bool DecryptPKCS12(int32_t Scheme, const Attempt& A, ByteSpan Salt, int32_t Count, ByteSpan Input,
                            SecureBytes& Output) {
    int32_t keyBytes = 0, ivBytes = 0;
    // The result is not tested because both callers have already had the sizes of this scheme
    // confirmed.
    GetPBEKeyAndIVSizes(Scheme, keyBytes, ivBytes);
    // Key and IV come from the same password, salt and count and differ only by the ID, 1 for the
    // key and 2 for the IV. The digest here is SHA-1 whatever digest the MAC of the file uses.
    SecureBytes key = PKCS12DeriveKey(1, SB_ALGORITHM_DGST_SHA1, A.Bytes, Salt, Count, keyBytes, A.Form);
    SecureBytes iv = PKCS12DeriveKey(2, SB_ALGORITHM_DGST_SHA1, A.Bytes, Salt, Count, ivBytes, A.Form);
    try {
      // A false return and an ordinary exception mean the same to the callers: this attempt does
      // not fit, go on to the next.
      return PKCS12Decrypt(Scheme, Input, key, iv, Output);
    } catch (const EFatalError&) {
      throw;
    } catch (...) {
      return false;
    }
  }

  int32_t ReadEncryptedData(const TElPFXContentInfo& Info) {
    ByteSpan oid = Info.AlgorithmOID, params = Info.AlgorithmParams, input = Info.EncryptedContent;
    const int32_t scheme = GetPBEAlgorithmByOID(oid);
    if (scheme == SB_ALGORITHM_P5_PBES2) {
      // PBES2 carries its cipher and derivation in its own parameters, so it branches off before
      // the key and IV sizes of the PKCS#12 schemes are looked up.
      SecureBytes plain;
      if (int32_t r = DecryptPBES2(oid, params, input, plain)) return r;
      // Decrypted octets that do not parse most likely come from a wrong password, so every
      // failure inside is reported as one: a malformed certificate bag, 7950 in a plain
      // ContentInfo, comes out as 7955 here.
      return ReadSafeContents(plain) ? SB_PKCS12_ERROR_INVALID_PASSWORD : 0;
    }
    int32_t keyBytes = 0, ivBytes = 0;
    // Two reasons to stop: a scheme without an identifier is unsupported (7947), while one that
    // has an identifier but no sizes is an internal error (7948).
    if (!GetPBEKeyAndIVSizes(scheme, keyBytes, ivBytes))
      return GetOIDByPBEAlgorithm(scheme).empty() ? SB_PKCS12_ERROR_UNSUPPORTED_PBE_ALGORITHM
                                                  : SB_PKCS12_ERROR_INTERNAL_ERROR;
    ByteSpan salt;
    int32_t count = 0;
    if (!ReadPBEParams(params, salt, count)) return SB_PKCS12_ERROR_INVALID_PBE_ALGORITHM_PARAMS;
    for (const Attempt& a : Attempts()) {
      SecureBytes plain;
      // A wrong password can yield acceptable padding by chance, so the plaintext must also start
      // with a SEQUENCE tag, unless it is empty. The first attempt to pass this test settles the
      // result; later ones are not tried.
      if (DecryptPKCS12(scheme, a, salt, count, input, plain) && (plain.empty() || plain[0] == kSequence))
        return ReadSafeContents(plain) ? SB_PKCS12_ERROR_INVALID_PASSWORD : 0;
    }
    return SB_PKCS12_ERROR_INVALID_PASSWORD;
  }

  int32_t ReadSafeContents(ByteSpan Data) {
    DERElement seq;
    std::vector<DERElement> bags;
    // SafeContents is a single SEQUENCE of bags. One without bags is accepted and adds nothing.
    if (!keyfile::DERReadSingle(Data, kSequence, seq) || !Children(seq.Content, bags))
      return SB_PKCS12_ERROR_INVALID_SAFE_CONTENTS;
    for (const DERElement& bag : bags) {
      if (bag.Tag != kSequence) return SB_PKCS12_ERROR_INVALID_SAFE_CONTENTS;
      // The first failing bag ends the reading, but what earlier bags added to the message stays
      // there.
      if (int32_t r = ReadSafeBag(bag)) return r;
    }
    return 0;
  }

  static std::string FriendlyName(const DERElement& Attributes) {
    std::vector<DERElement> attrs;
    if (!Children(Attributes.Content, attrs)) return {};
    for (const DERElement& attr : attrs) {
      std::vector<DERElement> c;
      // Attributes of another shape are passed over, so they cannot fail the bag they belong to.
      if (attr.Tag != kSequence || !Children(attr.Content, c) || c.size() != 2 || c[0].Tag != kOID ||
          c[1].Tag != kSet)
        continue;
      if (!SameOID(c[0].Content, kFriendlyName)) continue;
      std::vector<DERElement> values;
      // The first friendlyName attribute decides. Unless it holds exactly one primitive value the
      // name stays empty, and the certificate is still read.
      if (!Children(c[1].Content, values) || values.size() != 1 || IsConstructed(values[0])) return {};
      return ASN1ReadString(values[0].Content, values[0].Tag);
    }
    return {};
  }

  int32_t ReadSafeBag(const DERElement& Bag) {
    std::vector<DERElement> c;
    // A bag is its identifier, the value under [0] and optionally a third element with the
    // attributes.
    if (!Children(Bag.Content, c) || c.size() < 2 || c.size() > 3 || c[0].Tag != kOID || c[1].Tag != kContext0)
      return SB_PKCS12_ERROR_INVALID_SAFE_BAG;
    const BagKind kind = KindOfBag(c[0].Content);
    if (kind == bkOther) return 0;  // secret bags and nested safe contents are not read
    std::vector<DERElement> value;
    if (!Children(c[1].Content, value) || value.size() != 1 || !IsConstructed(value[0]))
      return SB_PKCS12_ERROR_INVALID_SAFE_BAG;
    switch (kind) {
      case bkShroudedKey: return ReadShroudedKeyBag(value[0]);
      // Only a SET counts as attributes; a third element with another tag is ignored and the name
      // stays empty.
      case bkCert: return ReadCertBag(value[0], c.size() == 3 && c[2].Tag == kSet ? FriendlyName(c[2]) : "");
      case bkKey: {
        SecureBytes key;
        // The key lies here without encryption of its own. The whole element is passed because
        // ReadPrivateKeyInfo parses the outer SEQUENCE itself, as it does with decrypted octets.
        int32_t r = ReadPrivateKeyInfo(value[0].Encoding, key);
        if (r == 0) M.FPrivateKeys.push_back(std::move(key));
        return r;
      }
      // Only bkCRL gets here, as bkOther has already returned above.
      default: return ReadCRLBag(value[0]);
    }
  }

  int32_t ReadShroudedKeyBag(const DERElement& Value) {
    std::vector<DERElement> c;
    ByteSpan oid, params;
    if (Value.Tag != kSequence || !Children(Value.Content, c) || c.size() != 2 ||
        !ReadAlgorithmIdentifier(c[0], oid, params))
      return SB_PKCS12_ERROR_INVALID_SHROUDED_KEY_BAG;
    const int32_t scheme = GetPBEAlgorithmByOID(oid);
    int32_t keyBytes = 0, ivBytes = 0;
    if (GetOIDByPBEAlgorithm(scheme).empty()) return SB_PKCS12_ERROR_UNSUPPORTED_PBE_ALGORITHM;
    // Unlike in ReadEncryptedData, this test comes before the PBES2 branch, so PBES2 has to pass
    // it too.
    if (!GetPBEKeyAndIVSizes(scheme, keyBytes, ivBytes)) return SB_PKCS12_ERROR_INTERNAL_ERROR;
    DERElement paramSeq;
    // The parameters of both kinds of scheme must be a SEQUENCE, so this is settled once, before
    // any key derivation.
    if (c[1].Tag != kOctetString || !keyfile::DERReadSingle(params, kSequence, paramSeq))
      return SB_PKCS12_ERROR_INVALID_SHROUDED_KEY_BAG;
    SecureBytes key;
    if (scheme == SB_ALGORITHM_P5_PBES2) {
      SecureBytes plain;
      if (int32_t r = DecryptPBES2(oid, params, c[1].Content, plain)) return r;
      if (int32_t r = ReadPrivateKeyInfo(plain, key)) return r;
      M.FPrivateKeys.push_back(std::move(key));
      return 0;
    }
    ByteSpan salt;
    int32_t count = 0;
    if (!ReadPBEParams(params, salt, count)) return SB_PKCS12_ERROR_INVALID_SHROUDED_KEY_BAG;
    // Stands when no attempt decrypts. An attempt that decrypts but does not parse replaces it
    // with its own code and the loop goes on: with an empty password the first form may end in
    // 7955 and the second still give 0.
    int32_t result = SB_PKCS12_ERROR_INVALID_PASSWORD;
    for (const Attempt& a : Attempts()) {
      SecureBytes plain;
      if (!DecryptPKCS12(scheme, a, salt, count, c[1].Content, plain)) continue;
      result = ReadPrivateKeyInfo(plain, key);
      if (result == 0) {
        M.FPrivateKeys.push_back(std::move(key));
        break;
      }
    }
    return result;
  }

  // PrivateKeyInfo: SEQUENCE { INTEGER 0, AlgorithmIdentifier, OCTET STRING, [0] attributes OPTIONAL }.
  static int32_t ReadPrivateKeyInfo(ByteSpan Data, SecureBytes& Key) {
    DERElement seq;
    // Octets that are not one SEQUENCE are taken as the product of a wrong password (7955); faults
    // further inside are reported as an invalid key (7952).
    if (!keyfile::DERReadSingle(Data, kSequence, seq)) return SB_PKCS12_ERROR_INVALID_PASSWORD;
    std::vector<DERElement> c;
    ByteSpan oid, params;
    if (!Children(seq.Content, c) || c.size() < 3 || c.size() > 4 || c[0].Tag != kInteger ||
        c[0].Content.size() != 1 || c[0].Content[0] != 0)
      return SB_PKCS12_ERROR_INVALID_PRIVATE_KEY;
    // The algorithm is only checked for its form and not kept. PairKeys goes by the algorithm of
    // the certificate instead.
    if (!ReadAlgorithmIdentifier(c[1], oid, params)) return SB_PKCS12_ERROR_INVALID_PRIVATE_KEY;
    if (c[2].Tag != kOctetString) return SB_PKCS12_ERROR_INVALID_PRIVATE_KEY;
    // Only the content of the OCTET STRING is kept, without the wrapping or any attributes.
    Key = ToSecureBytes(c[2].Content);
    return 0;
  }

  // CertBag and CRLBag: SEQUENCE { type OID, [0] EXPLICIT OCTET STRING }.
  static int32_t ReadTypedBag(const DERElement& Value, ByteSpan Type, int32_t Malformed, int32_t OtherType,
                              ByteSpan& Octets) {
    std::vector<DERElement> c, inner;
    if (Value.Tag != kSequence || !Children(Value.Content, c) || c.size() != 2 || c[0].Tag != kOID ||
        c[1].Tag != kContext0)
      return Malformed;
    // The type is compared before the value is examined, so a bag of another type gives OtherType
    // even if its value has a different form. The two codes are parameters so that certificates
    // and CRLs can share this method.
    if (!SameOID(c[0].Content, Type)) return OtherType;
    if (!Children(c[1].Content, inner) || inner.size() != 1 || inner[0].Tag != kOctetString) return Malformed;
    Octets = inner[0].Content;
    return 0;
  }

  int32_t ReadCertBag(const DERElement& Value, const std::string& FriendlyName) {
    ByteSpan der;
    if (int32_t r = ReadTypedBag(Value, kX509Certificate, SB_PKCS12_ERROR_INVALID_CERT_BAG,
                                 SB_PKCS12_ERROR_UNSUPPORTED_CERTIFICATE_TYPE, der))
      return r;
    TElX509Certificate cert;
    cert.SetCryptoProviderManager(M.FCryptoProviderManager);
    cert.LoadFromBuffer(der);
    // The name comes from the attributes of the bag, not from the certificate, and is empty when
    // the bag has none.
    cert.SetFriendlyName(FriendlyName);
    M.FCertificates->Add(&cert, true);
    return 0;
  }

  int32_t ReadCRLBag(const DERElement& Value) {
    ByteSpan der;
    if (int32_t r = ReadTypedBag(Value, kX509CRL, SB_PKCS12_ERROR_INVALID_CRL_BAG,
                                 SB_PKCS12_ERROR_UNSUPPORTED_CRL_TYPE, der))
      return r;
    TElCertificateRevocationList crl;
    // A CRL that does not load is dropped; the certificates still matter.
    if (crl.LoadFromBuffer(der) == 0) M.FCRLs->Add(&crl);
    return 0;
  }

  int32_t CheckMAC(const DERElement& MacData, ByteSpan AuthSafe) {
    std::vector<DERElement> c, digestInfo;
    ByteSpan oid, params;
    if (MacData.Tag != kSequence || !Children(MacData.Content, c) || c.size() < 2 || c.size() > 3 ||
        c[0].Tag != kSequence || !Children(c[0].Content, digestInfo) || digestInfo.size() != 2 ||
        !ReadAlgorithmIdentifier(digestInfo[0], oid, params) || digestInfo[1].Tag != kOctetString ||
        c[1].Tag != kOctetString)
      return SB_PKCS12_ERROR_INVALID_MAC_DATA;
    // The count is read with the same cap as every other count in the file,
    // so a hostile MacData cannot stall the load.
    int32_t count = 1;
    // An absent count means 1, the default value that DER leaves out.
    if (c.size() == 3 && (c[2].Tag != kInteger || !ReadPKCS12IterationCount(c[2].Content, count)))
      return SB_PKCS12_ERROR_INVALID_MAC_DATA;
    // Stored before the check, so the getters describe the MAC even when the result is 7953. The
    // count also becomes the one used by a later save.
    M.FMACAlgorithm = ToByteArray(oid);
    M.FMACAlgorithmParams = ToByteArray(params);
    M.FMACValue = ToByteArray(digestInfo[1].Content);
    M.FMACSalt = ToByteArray(c[1].Content);
    M.FIterations = count;

    int32_t digest = GetHashAlgorithmByOID(oid);
    // A digest identifier that is not recognised is treated as SHA-1.
    if (digest == SB_ALGORITHM_UNKNOWN) digest = SB_ALGORITHM_DGST_SHA1;
    // A digest without an HMAC here, or of unknown size, cannot check a MAC.
    for (const Attempt& a : Attempts()) {
      ByteArray mac = pkcs12::ComputeMAC(digest, a.Bytes, a.Form, M.FMACSalt, count, AuthSafe);
      if (mac.empty()) break;
      // Each attempt stands alone: for an empty password the MAC may match in a different form
      // from the one that decrypted the bags.
      if (mac.size() == M.FMACValue.size() && ConstantTimeEqual(mac, M.FMACValue)) return 0;
    }
    return SB_PKCS12_ERROR_INVALID_MAC;
  }

  // A DSA key stored as the bare private value X, rebuilt with the
  // certificate's domain parameters and public value.
  static SecureBytes RebuildDSAKey(const TElX509Certificate& Cert, ByteSpan Key) {
    DERElement x;
    if (!keyfile::DERReadSingle(Key, kInteger, x)) return {};
    int32_t ps = 0, qs = 0, gs = 0, ys = 0;
    // The first call passes no buffers and only asks for the sizes; the second fills arrays of
    // those sizes.
    Cert.GetDSAParams(nullptr, ps, nullptr, qs, nullptr, gs, nullptr, ys);
    if (ps <= 0 || qs <= 0 || gs <= 0 || ys <= 0) return {};
    ByteArray p(static_cast<size_t>(ps)), q(static_cast<size_t>(qs)), g(static_cast<size_t>(gs)),
        y(static_cast<size_t>(ys));
    if (!Cert.GetDSAParams(p.data(), ps, q.data(), qs, g.data(), gs, y.data(), ys)) return {};
    ByteArray magnitude;
    if (!keyfile::DERReadUnsignedInteger(x.Content, magnitude) || magnitude.empty()) return {};
    // Builds the common DSA key structure, a SEQUENCE of the INTEGERs 0, p, q, g, y and x. The
    // order is fixed, since the integers are told apart by position alone.
    ByteArray body = WritePrimitive(kInteger, ByteArray{0});
    for (const ByteArray* v : {&p, &q, &g, &y}) AppendUnsignedInteger(body, *v);
    AppendUnsignedInteger(body, magnitude);
    SecureBytes out = ToSecureBytes(WritePrimitive(kSequence, body));
    // Both arrays contain the private value in plain form, so they are overwritten before they are
    // released.
    std::fill(magnitude.begin(), magnitude.end(), uint8_t(0));
    std::fill(body.begin(), body.end(), uint8_t(0));
    return out;
  }

  // Each certificate takes the first key whose public part, derived from
  // the private values, is the certificate's own.
  void PairKeys() {
    for (int32_t i = 0; i < M.FCertificates->GetCount(); ++i) {
      TElCertificateRef cert = M.FCertificates->GetCertificate(i);
      const int32_t algorithm = cert->GetPublicKeyAlgorithm();
      const bool dsa = algorithm == SB_CERT_ALGORITHM_ID_DSA;
      // Keys are not used up by a match, so two certificates with the same public key both receive
      // it. A certificate that no key fits is left without one, and that is no error.
      for (const SecureBytes& stored : M.FPrivateKeys) {
        // An EdDSA private key is an OCTET STRING holding the seed.
        DERElement seed;
        ByteSpan key = stored;
        // For a 32-octet seed the stored form is 04 20 and then the seed; only the seed is
        // compared and loaded. A stored key without this wrapping is tried as it is.
        if (TElX509Certificate::IsEdDSAAlgorithm(algorithm) && keyfile::DERReadSingle(stored, kOctetString, seed))
          key = seed.Content;
        if (cert->KeyCorresponds(key.data(), int32_t(key.size()))) {
          cert->LoadKeyFromBuffer(key.data(), int32_t(key.size()));
          break;
        }
        // The stored octets have been tried directly by now; only DSA has a second form, the bare
        // X, worth rebuilding.
        if (!dsa) continue;
        SecureBytes rebuilt = RebuildDSAKey(*cert, stored);
        if (!rebuilt.empty() && cert->KeyCorresponds(rebuilt.data(), int32_t(rebuilt.size()))) {
          cert->LoadKeyFromBuffer(rebuilt.data(), int32_t(rebuilt.size()));
          break;
        }
      }
    }
  }

  int32_t Load(ByteSpan Data) {
    DERElement pfx;
    DERReader top(Data);
    if (Data.empty()) return SB_PKCS12_ERROR_NO_DATA;
    // Separates input that is not ASN.1 at all (7937) from readable ASN.1 of another shape (7939).
    // Only the first element is read; octets after it are not looked at.
    if (!top.Next(pfx)) return SB_PKCS12_ERROR_INVALID_ASN_DATA;
    std::vector<DERElement> c;
    if (pfx.Tag != kSequence || !Children(pfx.Content, c) || c.size() < 2 || c.size() > 3 || c[0].Tag != kInteger)
      return SB_PKCS12_ERROR_INVALID_DATA;
    // The version must be the INTEGER 3 in a single octet.
    if (c[0].Content.size() != 1 || c[0].Content[0] != 3) return SB_PKCS12_ERROR_INVALID_VERSION;
    if (c[1].Tag != kSequence) return SB_PKCS12_ERROR_INVALID_DATA;

    TElPFXContentInfo authSafe;
    // The outer content must be plain data, the form used when a password MAC protects the file.
    // Any other kind, such as signed data, ends in 7941.
    if (!LoadPFXContentInfo(c[1].Encoding, authSafe) || authSafe.Kind != TElPFXContentInfo::ckData)
      return SB_PKCS12_ERROR_INVALID_CONTENT;
    // The elements read below view these octets, and the MAC is computed over them, so authSafe
    // has to live until CheckMAC returns.
    const ByteArray& safeOctets = authSafe.Data;
    DERElement safeSeq;
    std::vector<DERElement> infos;
    if (!keyfile::DERReadSingle(safeOctets, kSequence, safeSeq) || !Children(safeSeq.Content, infos))
      return SB_PKCS12_ERROR_INVALID_AUTHENTICATED_SAFE_DATA;
    for (const DERElement& info : infos) {
      TElPFXContentInfo content;
      if (info.Tag != kSequence || !LoadPFXContentInfo(info.Encoding, content))
        return SB_PKCS12_ERROR_INVALID_AUTHENTICATED_SAFE_DATA;
      // A structure check stops at the first well-formed ContentInfo, before any decryption, so it
      // needs no password. Success is reported as 7959 and not as 0.
      if (M.FStructureCheckOnly) return SB_PKCS12_ERROR_STRUCTURE_RECOGNIZED;
      // Stands for any kind of content other than the two handled below.
      int32_t r = SB_PKCS12_ERROR_INVALID_SAFE_CONTENTS;
      if (content.Kind == TElPFXContentInfo::ckData) r = ReadSafeContents(content.Data);
      else if (content.Kind == TElPFXContentInfo::ckEncryptedData) r = ReadEncryptedData(content);
      if (r) return r;
    }
    if (c.size() == 3) {
      if (!IsConstructed(c[2])) return SB_PKCS12_ERROR_INVALID_DATA;
      // The MAC comes after the bags, so a wrong password usually shows as 7955 from an encrypted
      // part, and as 7953 only if everything before it could be read.
      if (int32_t r = CheckMAC(c[2], safeOctets)) return r;
      M.FIntegrityChecked = true;
    }
    // Pairing waits until every ContentInfo is read, because a key and its certificate often lie
    // in different ones and in either order. It also follows the MAC check, so after a failed
    // check no certificate has been given a key.
    PairKeys();
    return 0;
  }
};

TElPKCS12Message::TElPKCS12Message()
    : FCertificates(std::make_unique<TElMemoryCertStorage>()), FCRLs(std::make_unique<TElMemoryCRLStorage>()) {
  // A program that uses PKCS#12 at all gets the certificate's PFX and SPC
  // save forms as well.
  InstallCertificateFormatWriter();
}

TElPKCS12Message::~TElPKCS12Message() = default;

int32_t TElPKCS12Message::LoadFromBuffer(const void* Buffer, int32_t Size) {
  while (FCertificates->GetCount() > 0) FCertificates->Remove(0);
  FCRLs->Clear();
  FPrivateKeys.clear();
  // Reset before the input is looked at, so a failed load cannot show the answer of an earlier
  // one. The stored MAC fields are not reset and keep the values of the last MacData read.
  FIntegrityChecked = false;
  if (!Buffer || Size <= 0) return SB_PKCS12_ERROR_NO_DATA;
  Reader reader{*this};
  int32_t result = reader.Load(ByteSpan(static_cast<const uint8_t*>(Buffer), size_t(Size)));
  // The plain keys are needed only for the pairing.
  FPrivateKeys.clear();
  return result;
}

}  // namespace ovik
