// The signature half of the public-key security handler: adbe.x509.rsa_sha1,
// adbe.pkcs7.detached and adbe.pkcs7.sha1, signing and verifying.
#include <algorithm>

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "asn1/tag_tree.h"
#include "crypto/front/hash_function.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "crypto/rsa/rsa_digest.h"
#include "crypto/rsa/rsa_prims.h"
#include "pdf/document/document_errors.h"
#include "pdf/document/signature_records.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_indirect.h"
#include "pdf/security/public_key_handler.h"
#include "pki/cms/cades/cms_errors.h"
#include "pki/cms/message/message_signer.h"
#include "pki/cms/signature/cms_signature.h"
#include "pki/dc/dc_async_state.h"
#include "pki/cms/message/message_verifier.h"
#include "pki/cms/pkcs7/pkcs7_message.h"
#include "pki/cms/pkcs7/pkcs7_signed_data.h"
#include "pki/cms/pkcs7/pkcs7_signer.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/crl.h"
#include "names/rdn.h"
#include "pki/x509/certificate.h"
#include "rtl/text.h"

namespace ovik {
namespace {

using SigError = EElPDFPublicKeySecurityHandlerError;

// kUnknownHash marks a digest that could not be learned from the signature. RSARecover sets it
// before it tries anything, and InitSignatureHash later swaps it for SHA-1 when a raw RSA
// signature is being checked.
constexpr int32_t kSHA1 = 0x7101, kMD5 = 0x7102, kMD2 = 0x7103;
constexpr int32_t kUnknownHash = 0x7FFF;

// A failed CMS signer: its result and, when it gave one, its error text.
[[noreturn]] void RaiseSigningFailed(int32_t result, const std::string& info) {
  throw EElPDFPublicKeySecurityHandlerPKCS7Error(
      0xB0130, Format("Signing failed (error %d %s)", result, info.empty() ? "" : (": " + info).c_str()), result, info);
}

[[noreturn]] void SigInvalidInfo() {
  // LoadCustomSignatureProps lets an error with this code pass unchanged and turns other non-fatal
  // failures into it, so its callers meet one error for malformed signature data.
  throw SigError(PDF_ERROR_INVALID_HANDLER_INFO, "Invalid security handler information");
}

// The encoded length of the DER element at the start of the bytes; the
// window after it is zero padding. 0 when the header is malformed or the
// element does not fit. An indefinite length takes the whole buffer.
size_t FirstElementLength(ByteSpan b) {
  // A tag and a length byte are the least an element can have, so the reads of b[0] and of the
  // length byte below stay in range.
  if (b.size() < 2) return 0;
  size_t pos = 1;
  // Low five bits all set mean that the tag number goes on in the following bytes, each with its
  // top bit set except the last. The loop stops on that last byte and the increment after it steps
  // to the length.
  if ((b[0] & 0x1F) == 0x1F) {
    while (pos < b.size() && (b[pos] & 0x80)) ++pos;
    if (++pos >= b.size()) return 0;
  }
  // Below 0x80 this byte is the length itself; above it, the low seven bits count the length bytes
  // that follow. For 04 82 01 00, two bytes follow and give 256, so the result is 4 + 256 = 260.
  const uint8_t first = b[pos++];
  if (first == 0x80) return b.size();
  size_t length = first;
  if (first > 0x80) {
    const size_t n = first & 0x7F;
    // More than eight length bytes would not fit a 64-bit size, and the second test keeps the loop
    // below from reading past the buffer.
    if (n > 8 || n > b.size() - pos) return 0;
    length = 0;
    for (size_t i = 0; i < n; ++i) {
      // Tested before each shift, this keeps the length under 2^63, so neither the shift nor the
      // final sum can wrap.
      if (length >> 55) return 0;
      length = (length << 8) | b[pos++];
    }
  }
  // The comparison is made by subtraction because pos never exceeds the size here, while pos +
  // length could still be larger than the buffer.
  if (length > b.size() - pos) return 0;
  return pos + length;
}

// The content of the OCTET STRING the bytes begin with; empty otherwise.
ByteArray LeadingOctetString(ByteSpan b) {
  const size_t n = FirstElementLength(b);
  if (n == 0 || b[0] != 0x04 || n == b.size() + 1) return {};
  // The header is the tag and length byte, plus the length bytes of the long form: 04 14 gives 2,
  // 04 82 01 00 gives 4.
  const size_t header = (b[1] & 0x80) ? 2 + (b[1] & 0x7F) : 2;
  // An indefinite length is refused here, since FirstElementLength answers it with the whole
  // buffer and the end of the content would be unknown.
  if (b[1] == 0x80 || header > n) return {};
  return ByteArray(b.begin() + header, b.begin() + n);
}

// Lengths under 128 take one byte; longer ones take a count byte and the fewest big-endian bytes
// that hold them. A 20-byte digest becomes 04 14 and 22 bytes in all, a 257-byte value becomes 04
// 82 01 01 and 261 bytes.
ByteArray DerOctetString(ByteSpan content) {
  ByteArray out{0x04};
  const size_t n = content.size();
  if (n < 0x80) {
    out.push_back(uint8_t(n));
  } else {
    ByteArray len;
    for (size_t v = n; v; v >>= 8) len.insert(len.begin(), uint8_t(v));
    out.push_back(uint8_t(0x80 | len.size()));
    out.insert(out.end(), len.begin(), len.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// A digest of the PKCS#7 signer, by the digest OIDs and the RSA signature
// OIDs old signers put there; anything else counts as SHA-1.
int32_t HashOfSignerOID(ByteSpan oid) {
  // Both the digest OID and the matching RSA signature OID lead to the same identifier, so a
  // signer that stored either one is read alike. LoadCustomSignatureProps uses this for the first
  // signer, AnswerSignsRequest for the digest named in a remote signing request.
  const std::string text = OIDToStr(oid);
  if (text == "1.3.14.3.2.26" || text == "1.2.840.113549.1.1.5" || text == "1.3.14.3.2.29") return kSHA1;
  if (text == "2.16.840.1.101.3.4.2.1" || text == "1.2.840.113549.1.1.11") return 0x7104;
  if (text == "2.16.840.1.101.3.4.2.2" || text == "1.2.840.113549.1.1.12") return 0x7105;
  if (text == "2.16.840.1.101.3.4.2.3" || text == "1.2.840.113549.1.1.13") return 0x7106;
  if (text == "1.2.840.113549.2.5") return kMD5;
  if (text == "1.2.840.113549.2.2") return kMD2;
  if (text == "1.3.36.3.2.1") return 0x7109;
  return kSHA1;
}

// MD2 and MD5 are broken: a signature made over them proves nothing.
bool IsBrokenDigest(int32_t alg) { return alg == kMD2 || alg == kMD5; }

// The digest the RSA signature's DigestInfo names, 0x7FFF when it names
// none or the value is not an RSA signature under the first certificate.
bool RSARecover(TElX509Certificate* cert, ByteSpan signature, int32_t& alg, ByteArray& digest) {
  // A missing certificate and a key that is not RSA both end as a null key and a false result, so
  // callers may pass a null certificate.
  auto* key = cert ? dynamic_cast<TElRSAKeyMaterial*>(cert->GetKeyMaterial()) : nullptr;
  // Set before the first return, so a caller that ignores the result, as LoadCustomSignatureProps
  // does, still finds a defined value.
  alg = kUnknownHash;
  if (!key || signature.empty()) return false;
  const ByteArray n = key->GetPublicModulus();
  const ByteArray e = key->GetPublicExponent();
  if (n.empty() || e.empty()) return false;
  ByteArray block;
  RSAExtractSignedData(block, n.data(), int32_t(n.size()), e.data(), int32_t(e.size()), signature.data(),
                       int32_t(signature.size()));
  // An empty block means the public-key operation gave nothing usable. A block without a
  // DigestInfo is refused as well, so true means that alg and digest both came from the signature.
  return !block.empty() && RSAParseDigestInfo(block, alg, digest);
}

const ByteArray& OIDRevocationArchival() {
  // The OID is encoded once, on the first call, and the same bytes serve for writing the attribute
  // and for finding it again.
  static const ByteArray oid = StrToOID("1.2.840.113583.1.1.8");
  return oid;
}

ByteArray DerWrap(uint8_t tag, ByteSpan content) { return ASN1EncodePrimitive(tag, content); }

// The elements of the one SEQUENCE a tagged member holds; false otherwise.
bool MemberElements(TElASN1CustomTag* member, std::vector<TElASN1CustomTag*>& out) {
  // The pointers put into out belong to the parsed tree and are valid only while its root lives.
  // They are appended, so the caller passes an empty vector for each member. An empty SEQUENCE
  // gives true and no elements.
  auto* m = dynamic_cast<TElASN1ConstrainedTag*>(member);
  if (!m || m->GetCount() != 1) return false;
  auto* seq = dynamic_cast<TElASN1ConstrainedTag*>(m->GetField(0));
  if (!seq || seq->GetTagId() != 0x30) return false;
  for (int32_t i = 0; i < seq->GetCount(); ++i) out.push_back(seq->GetField(i));
  return true;
}

// A token reader the verifier owns that also stays with the handler: the
// verifier's readers are gone once it is.
class TSharedTimestampReader final : public TElMessageTimestampInfo {
public:
  // The inner reader is shared with FTimestamps. What the verifier parses through this wrapper is
  // therefore visible in the handler's own reader after the verifier and the wrapper are
  // destroyed.
  explicit TSharedTimestampReader(std::shared_ptr<TElMessageTimestampInfo> inner) : FInner(std::move(inner)) {}
  int32_t ParseCMS(ByteSpan token) override { return FInner->ParseCMS(token); }
  int32_t GetParseResult() const override { return FInner->GetParseResult(); }
  ByteArray GetMessageImprint() const override { return FInner->GetMessageImprint(); }
  TDateTime GetGenerationTime() const override { return FInner->GetGenerationTime(); }

private:
  std::shared_ptr<TElMessageTimestampInfo> FInner;
};

}  // namespace

// Builds one SEQUENCE with up to three tagged members, each holding a SEQUENCE: 0xA0 for CRLs,
// 0xA1 for OCSP responses, 0xA2 for other items. ReadRevocationAttribute takes the same layout
// apart. With nothing to store the result is empty, which tells SetUpPKCS7Signer to add no
// attribute.
ByteArray TElPDFPublicKeySecurityHandler::EncodeRevocationAttribute() {
  TElPDFPublicKeyRevocationInfo& info = *FRevocationInfo;
  TElRelativeDistinguishedName& other = info.GetOtherRevocationInfo();
  if (info.GetCRLCount() == 0 && info.GetOCSPResponseCount() == 0 && other.GetCount() == 0) return {};
  ByteArray body;
  if (info.GetCRLCount() > 0) {
    ByteArray crls;
    for (int32_t i = 0; i < info.GetCRLCount(); ++i) {
      int32_t size = 0;
      // Called with a null buffer, this only reports the size needed; the second call below fills
      // the buffer and may lower the size, hence the resize after it.
      info.GetCRL(i)->SaveToBuffer(nullptr, size);
      ByteArray der(size_t(std::max(size, 0)));
      // A CRL that reports no size or fails to encode is left out, and the others are still
      // written.
      if (size <= 0 || info.GetCRL(i)->SaveToBuffer(der.data(), size) != 0) continue;
      der.resize(size_t(size));
      crls.insert(crls.end(), der.begin(), der.end());
    }
    const ByteArray member = DerWrap(0xA0, DerWrap(0x30, crls));
    body.insert(body.end(), member.begin(), member.end());
  }
  if (info.GetOCSPResponseCount() > 0) {
    // The stored responses are joined as they are, so each must already be one complete DER
    // element. Otherwise the reader would split the list at the wrong places.
    ByteArray list;
    for (int32_t i = 0; i < info.GetOCSPResponseCount(); ++i)
      list.insert(list.end(), info.GetOCSPResponse(i).begin(), info.GetOCSPResponse(i).end());
    const ByteArray member = DerWrap(0xA1, DerWrap(0x30, list));
    body.insert(body.end(), member.begin(), member.end());
  }
  if (other.GetCount() > 0) {
    ByteArray list;
    for (int32_t i = 0; i < other.GetCount(); ++i) {
      // Each entry is a SEQUENCE of an OID and an OCTET STRING; ReadRevocationAttribute skips
      // pairs of another shape.
      ByteArray entry = DerWrap(0x06, other.GetOID(i));
      const ByteArray value = DerWrap(0x04, other.GetValue(i));
      entry.insert(entry.end(), value.begin(), value.end());
      const ByteArray seq = DerWrap(0x30, entry);
      list.insert(list.end(), seq.begin(), seq.end());
    }
    const ByteArray member = DerWrap(0xA2, DerWrap(0x30, list));
    body.insert(body.end(), member.begin(), member.end());
  }
  return DerWrap(0x30, body);
}

// Estimates the bytes EncodeRevocationAttribute will add without building them: 32 for the outer
// wrappers and, for each item, its size plus 8 for headers. One CRL of 1000 bytes gives 32 + 1000
// + 8 = 1040.
int32_t TElPDFPublicKeySecurityHandler::RevocationAllowance() {
  TElPDFPublicKeyRevocationInfo& info = *FRevocationInfo;
  TElRelativeDistinguishedName& other = info.GetOtherRevocationInfo();
  if (info.GetCRLCount() == 0 && info.GetOCSPResponseCount() == 0 && other.GetCount() == 0) return 0;
  int64_t total = 32;
  for (int32_t i = 0; i < info.GetCRLCount(); ++i) {
    int32_t size = 0;
    info.GetCRL(i)->SaveToBuffer(nullptr, size);
    total += std::max(size, 0) + 8;
  }
  for (int32_t i = 0; i < info.GetOCSPResponseCount(); ++i) total += int64_t(info.GetOCSPResponse(i).size()) + 8;
  for (int32_t i = 0; i < other.GetCount(); ++i)
    total += int64_t(other.GetOID(i).size() + other.GetValue(i).size()) + 8;
  // The sum is kept in 64 bits and capped at half the 32-bit range, which leaves the caller
  // headroom to add its own figures.
  return int32_t(std::min<int64_t>(total, INT32_MAX / 2));
}

// Adds to FRevocationInfo without emptying it, so ValidatePKCS7 clears it first. Only the first
// archival attribute that has a value is read. If that value is malformed, reading ends quietly
// and no error is raised.
void TElPDFPublicKeySecurityHandler::ReadRevocationAttribute(TElPKCS7Attributes* attributes) {
  for (int32_t i = 0; attributes && i < attributes->GetCount(); ++i) {
    if (attributes->GetAttributeType(i) != OIDRevocationArchival()) continue;
    const TElByteArrayList* values = attributes->GetValues(i);
    if (!values || values->empty()) continue;
    TElASN1ConstrainedTag root;
    if (!root.LoadFromBuffer(values->front()) || root.GetCount() < 1) return;
    auto* seq = dynamic_cast<TElASN1ConstrainedTag*>(root.GetField(0));
    if (!seq || seq->GetTagId() != 0x30) return;
    TElPDFPublicKeyRevocationInfo& info = *FRevocationInfo;
    for (int32_t m = 0; m < seq->GetCount(); ++m) {
      TElASN1CustomTag* member = seq->GetField(m);
      std::vector<TElASN1CustomTag*> items;
      // A member that is not a tag around one SEQUENCE is passed over, and the members after it
      // are still read.
      if (!MemberElements(member, items)) continue;
      if (member->GetTagId() == 0xA0) {
        for (TElASN1CustomTag* e : items) {
          // The CRL is loaded in place, so its slot is made first and taken away again if loading
          // fails. One unreadable CRL thus leaves no empty entry and does not stop the rest.
          const int32_t k = info.AddCRL();
          bool keep = false;
          try {
            keep = info.GetCRL(k)->LoadFromBuffer(e->SaveToBytes()) == 0;
          } catch (const std::exception& ex) {
            if (IsFatal(ex)) throw;
          }
          if (!keep) info.RemoveCRL(k);
        }
      } else if (member->GetTagId() == 0xA1) {
        // Responses are kept as encoded bytes and not parsed here, so a malformed one is noticed
        // only by whoever reads it later.
        for (TElASN1CustomTag* e : items) info.SetOCSPResponse(info.AddOCSPResponse(), e->SaveToBytes());
      } else if (member->GetTagId() == 0xA2) {
        for (TElASN1CustomTag* e : items) {
          auto* pair = dynamic_cast<TElASN1ConstrainedTag*>(e);
          if (!pair || pair->GetTagId() != 0x30 || pair->GetCount() != 2) continue;
          auto* type = dynamic_cast<TElASN1SimpleTag*>(pair->GetField(0));
          auto* value = dynamic_cast<TElASN1SimpleTag*>(pair->GetField(1));
          if (type && value && type->GetTagId() == 0x06 && value->GetTagId() == 0x04)
            info.GetOtherRevocationInfo().Add(type->GetContent(), value->GetContent());
        }
      }
    }
    return;
  }
}

// Picks the first certificate in the storage that has a private key. A missing storage counts as
// an empty one. The result is a plain pointer that outlives the local reference, so it relies on
// the storage still holding the certificate.
TElX509Certificate* TElPDFPublicKeySecurityHandler::SigningCertificate(bool required) const {
  for (int32_t i = 0; FCertStorage && i < FCertStorage->GetCount(); ++i) {
    TElCertificateRef c = FCertStorage->GetCertificate(i);
    if (c->GetPrivateKeyExists()) return c.get();
  }
  if (required) throw SigError(0xB0131, "No signing certificate found");
  return nullptr;
}

// Reads the signature dictionary and leaves the format, digest algorithm and certificates that the
// hashing and validating methods need, so it has to run before InitSignatureHash when a signature
// is verified.
void TElPDFPublicKeySecurityHandler::LoadCustomSignatureProps(TElPDFDictionary* d, int32_t) {
  try {
    FSignatureValue = GetDictString(d, "Contents", true);
    FSubFilter = GetDictName(d, "SubFilter", "", false);
    // Certificates from the Cert entry are added first, so index 0 is the first of them. The raw
    // RSA format relies on this and takes index 0 as the signer.
    FSignatureCertificates->Clear();
    TElPDFObject* cert = ResolvePDFObject(d->GetValue("Cert"));
    auto addCert = [&](TElPDFObject* o) {
      auto* s = dynamic_cast<TElPDFString*>(ResolvePDFObject(o));
      if (!s) return;
      TElX509Certificate c;
      c.LoadFromBuffer(s->GetValue());
      FSignatureCertificates->Add(&c, false);
    };
    // Cert may be one string or an array of strings. A dictionary that passes the array cast is
    // turned away here and then dropped by addCert, because it is no string.
    if (auto* list = dynamic_cast<TElPDFArray*>(cert); list && !dynamic_cast<TElPDFDictionary*>(list)) {
      for (int32_t i = 0; i < list->GetCount(); ++i) addCert(list->GetItem(i));
    } else if (cert) {
      addCert(cert);
    }
    // Another SubFilter matches neither branch and leaves the format and digest algorithm as they
    // were; ValidateSignature answers false for it.
    if (FSubFilter == "adbe.pkcs7.detached" || FSubFilter == "adbe.pkcs7.sha1") {
      FSignatureFormat = 1;
      FDetached = FSubFilter == "adbe.pkcs7.detached";
      // Contents is a fixed window filled up with zeros, so only the leading element goes to the
      // parser. A 3000-byte message in an 8192-byte window is loaded as 3000 bytes.
      const size_t n = FirstElementLength(FSignatureValue);
      if (n == 0) SigInvalidInfo();
      TElPKCS7Message msg;
      if (msg.LoadFromBuffer(FSignatureValue.data(), int64_t(n)) != 0 || msg.GetContentType() != pckSignedData ||
          !msg.GetSignedData())
        SigInvalidInfo();
      TElPKCS7SignedData* sd = msg.GetSignedData();
      TElMemoryCertStorage* carried = sd->GetCertificates();
      // Certificates carried in the message join those from the dictionary, so
      // GetSigningCertificate can search one storage for the signer.
      for (int32_t i = 0; i < carried->GetCount(); ++i) FSignatureCertificates->Add(carried->GetCertificate(i).get(), false);
      // The digest has to be known before the document is hashed, so it is taken from the first
      // signer; a message without signers falls back to SHA-1.
      FHashAlgorithm = sd->GetSignerCount() > 0 ? HashOfSignerOID(sd->GetSigner(0)->GetDigestAlgorithm()) : kSHA1;
    } else if (FSubFilter == "adbe.x509.rsa_sha1") {
      FSignatureFormat = 0;
      int32_t alg = kUnknownHash;
      ByteArray digest;
      // This format states its digest only inside the RSA block, so the block is opened with the
      // first certificate. With no certificate or no readable DigestInfo the algorithm stays
      // unknown.
      ByteArray raw = LeadingOctetString(FSignatureValue);
      if (FSignatureCertificates->GetCount() > 0)
        RSARecover(FSignatureCertificates->GetCertificate(0).get(), raw, alg, digest);
      FHashAlgorithm = alg;
    }
  } catch (const std::exception& e) {
    if (IsFatal(e)) throw;
    // An error that already has the expected code keeps its own text; other non-fatal ones, such
    // as those of the parsers, are replaced by the general one.
    if (auto* pe = dynamic_cast<const SigError*>(&e); pe && pe->GetCode() == PDF_ERROR_INVALID_HANDLER_INFO) throw;
    SigInvalidInfo();
  }
}

void TElPDFPublicKeySecurityHandler::SaveCustomSignatureProps(TElPDFDictionary* d) {
  SetDictName(d, "SubFilter", FSignatureFormat == 0   ? "adbe.x509.rsa_sha1"
                              : FSignatureFormat == 1 ? (FDetached ? "adbe.pkcs7.detached" : "adbe.pkcs7.sha1")
                                                      : "");
  // Only the raw RSA format needs a Cert entry, because a CMS message carries its certificates
  // itself.
  if (FSignatureFormat != 0) return;
  if (!FCertStorage || FCertStorage->GetCount() == 0) throw SigError(0xB0131, "No signing certificate found");
  // A single certificate is written as a plain string and not as an array;
  // LoadCustomSignatureProps accepts both forms.
  if (FCertStorage->GetCount() == 1) {
    SetDictString(d, "Cert", FCertStorage->GetCertificate(0)->GetCertificateBytes(), PDF_STRING_HEX);
    return;
  }
  // With several certificates and none that has a private key, the dictionary is left without a
  // Cert entry and no error is raised.
  TElX509Certificate* signer = SigningCertificate(false);
  if (!signer) return;
  auto* chain = new TElPDFArray(d->GetFile());
  std::vector<TElX509Certificate*> taken;
  for (TElX509Certificate* at = signer; at;) {
    // Meeting a certificate a second time means that the issuers form a loop, which would keep
    // this walk going forever.
    if (std::find(taken.begin(), taken.end(), at) != taken.end())
      throw SigError(0xB012E, "Invalid signing certificate chain");
    taken.push_back(at);
    AddArrayString(chain, at->GetCertificateBytes(), PDF_STRING_HEX);
    // A negative index means the issuer is not in the storage, and the chain ends there. The
    // signer is written first and its issuers follow, the order the loading side depends on.
    const int32_t issuer = FCertStorage->GetIssuerCertificate(at);
    at = issuer >= 0 ? FCertStorage->GetCertificate(issuer).get() : nullptr;
  }
  d->AddEntry("Cert", chain);
}

// Starts one pass over the signed byte ranges; UpdateSignatureHash feeds it and
// FinishSignatureHash ends it. Outside hash mode no digest is made and the bytes themselves are
// gathered in FCollectedData.
void TElPDFPublicKeySecurityHandler::InitSignatureHash() {
  if (!FHashMode) {
    FCollectedData.clear();
    return;
  }
  FHash.reset();
  // The field itself is changed, not just the local choice, so that ValidateRSASHA1 later compares
  // against the algorithm that was really used for hashing.
  if (!FSignatureValue.empty() && FHashAlgorithm == kUnknownHash && FSignatureFormat == 0) FHashAlgorithm = kSHA1;
  // For adbe.pkcs7.sha1 the ranges are hashed with SHA-1 whatever FHashAlgorithm says; that field
  // still names the digest the CMS signer uses over the 20-byte content.
  const int32_t alg = (FSignatureFormat == 1 && !FDetached) ? kSHA1 : FHashAlgorithm;
  FHash = TElHashFunction::CreateInManager(alg, {}, FCryptoProviderManager, nullptr);
}

bool TElPDFPublicKeySecurityHandler::UpdateSignatureHash(ByteSpan data) {
  if (FHashMode && FHash)
    FHash->UpdateBytes(data);
  else
    FCollectedData.insert(FCollectedData.end(), data.begin(), data.end());
  return true;
}

// Gives an empty digest when the bytes were gathered instead of hashed. The hash object is dropped
// after use, so a second call also gives an empty digest until InitSignatureHash runs again.
void TElPDFPublicKeySecurityHandler::FinishSignatureHash(ByteArray& digest) {
  digest.clear();
  if (!FHashMode || !FHash) return;
  digest = FHash->Finish();
  FHash.reset();
}

// The choice rests on the SubFilter read from the dictionary, not on FSignatureFormat, so
// LoadCustomSignatureProps must have run.
bool TElPDFPublicKeySecurityHandler::ValidateSignature(ByteSpan digest) {
  if (FSubFilter == "adbe.x509.rsa_sha1") return ValidateRSASHA1(digest);
  if (FSubFilter == "adbe.pkcs7.detached") return ValidatePKCS7(digest, true);
  if (FSubFilter == "adbe.pkcs7.sha1") return ValidatePKCS7(digest, false);
  return false;
}

bool TElPDFPublicKeySecurityHandler::ValidateRSASHA1(ByteSpan digest) {
  ByteArray raw = LeadingOctetString(FSignatureValue);
  if (raw.empty() && !FSignatureValue.empty())
    raw = LeadingOctetString(ByteSpan(FSignatureValue.data(), FSignatureValue.size() - 1));
  if (raw.empty()) return false;
  if (FSignatureCertificates->GetCount() == 0) throw SigError(0xB0132, "Signer certificate not found");
  // An algorithm without a known digest size is refused with an error, whereas a signature that
  // simply does not match gives false.
  if (RSADigestSize(FHashAlgorithm) <= 0) throw SigError(PDF_ERROR_UNSUPPORTED_DIGEST, "Hash algorithm not supported");
  if (IsBrokenDigest(FHashAlgorithm)) return false;
  // Only a DigestInfo of the handler's digest holding this digest counts: a
  // bare digest or another algorithm's DigestInfo is no signature over it.
  int32_t alg = kUnknownHash;
  ByteArray signedDigest;
  if (!RSARecover(FSignatureCertificates->GetCertificate(0).get(), raw, alg, signedDigest)) return false;
  // The sizes are compared first because std::equal reads as many bytes from digest as
  // signedDigest holds.
  return alg == FHashAlgorithm && signedDigest.size() == digest.size() &&
         std::equal(signedDigest.begin(), signedDigest.end(), digest.begin());
}

bool TElPDFPublicKeySecurityHandler::ValidatePKCS7(ByteSpan digest, bool detached) {
  // Results of an earlier validation are dropped, since ReadRevocationAttribute only adds to the
  // list.
  FRevocationInfo->Clear();
  FDetached = detached;
  const size_t n = FirstElementLength(FSignatureValue);
  if (n == 0) throw SigError(0xB012F, "Invalid PKCS#7 data");
  // The view points into FSignatureValue, which must stay unchanged while the verifier works, and
  // it leaves the padding out.
  const ByteSpan cms(FSignatureValue.data(), n);
  TElMessageVerifier verifier;
  verifier.SetCryptoProviderManager(FCryptoProviderManager);
  // Embedded certificates, message digests and time-stamps are checked.
  // The liberal mode is left off: it would take a bare digest in the RSA
  // block as a signature.
  verifier.SetVerificationOptions((1u << voUseEmbeddedCerts) | (1u << voUseLocalCerts) |
                                  (1u << voVerifyMessageDigests) | (1u << voVerifyTimestamps));
  // Emptied before the factory is set, so after the call the list holds only readers made for this
  // signature.
  FTimestamps.clear();
  verifier.SetTimestampFactory([this]() -> std::unique_ptr<TElMessageTimestampInfo> {
    const TElMessageTimestampFactory factory = GetMessageTimestampFactory();
    std::shared_ptr<TElMessageTimestampInfo> reader = factory ? factory() : nullptr;
    // Without a factory, or when the factory makes no reader, the verifier receives a null pointer
    // and nothing is recorded.
    if (!reader) return nullptr;
    FTimestamps.push_back(reader);
    return std::make_unique<TSharedTimestampReader>(reader);
  });
  bool valid = false;
  if (detached) {
    // The handler has already hashed the ranges, so the verifier must take the input as the digest
    // and not hash it again.
    verifier.SetInputIsHash(true);
    FValidationResult = verifier.VerifyDetached(digest, cms);
    valid = FValidationResult == 0;
    // With signed attributes the signature covers them only: one of them
    // must be the digest of the ranges.
    if (valid && verifier.GetAuthenticatedAttributes()->GetCount() > 0) {
      // Attribute values are stored as whole DER elements, so the digest is wrapped before
      // comparing: a 32-byte digest is matched as 04 20 followed by its bytes, 34 in all.
      const ByteArray expected = DerOctetString(digest);
      bool found = false;
      TElPKCS7Attributes* attrs = verifier.GetAuthenticatedAttributes();
      for (int32_t i = 0; i < attrs->GetCount() && !found; ++i) {
        if (OIDToStr(attrs->GetAttributeType(i)) != "1.2.840.113549.1.9.4") continue;
        const TElByteArrayList* values = attrs->GetValues(i);
        // Only the first value of the attribute counts. A mismatch does not end the search, so a
        // later attribute of the same type can still match.
        found = values && !values->empty() && values->front() == expected;
      }
      if (!found) {
        valid = false;
        // The verifier had reported success, so the stored result is replaced to agree with the
        // false return.
        FValidationResult = SB_MESSAGE_ERROR_INVALID_DIGEST;
      }
    }
  } else {
    ByteArray content;
    // Here the digest is the message's own content. The verifier hands that content back, and it
    // must equal the SHA-1 computed over the ranges, or the signature belongs to other bytes.
    FValidationResult = verifier.Verify(cms, content);
    valid = FValidationResult == 0 && content.size() == digest.size() &&
            std::equal(content.begin(), content.end(), digest.begin());
  }
  // From here on the fields are filled for a failed signature too, so revocation data and signer
  // identifiers do not by themselves mean that the signature is valid.
  FUsePSS = verifier.GetUsePSS();
  ReadRevocationAttribute(verifier.GetAuthenticatedAttributes());
  // Both are tested because FHashAlgorithm was read while loading and the other comes from the
  // verifier, and the two need not agree.
  if (IsBrokenDigest(FHashAlgorithm) || IsBrokenDigest(verifier.GetHashAlgorithm())) valid = false;
  FSignerIdentifiers.clear();
  // Cleared before the lookup, so a message whose signer certificate is not found cannot keep the
  // signer of an earlier one.
  FVerifiedSigner.clear();
  if (TElCertificateRef c = verifier.GetSignerCertificate(0)) FVerifiedSigner = ToByteArray(c->GetCertificateBytes());
  for (int32_t i = 0; i < verifier.GetSignerIssuerCount(); ++i) {
    // The verifier's identifiers go away with it at the end of this method, so
    // GetSigningCertificate needs copies of its own.
    auto copy = std::make_unique<TElPKCS7Issuer>();
    copy->Assign(verifier.GetSignerIssuer(i));
    FSignerIdentifiers.push_back(std::move(copy));
  }
  return valid;
}

// For CMS signatures this depends on what ValidatePKCS7 stored; before validation there are no
// signer identifiers and the result is null. The raw RSA format needs only the loaded
// certificates.
TElX509Certificate* TElPDFPublicKeySecurityHandler::GetSigningCertificate() {
  if (FSignatureFormat == 0)
    return FSignatureCertificates->GetCount() > 0 ? FSignatureCertificates->GetCertificate(0).get() : nullptr;
  // Of the certificates a signer identifier names, the only one, or the one
  // whose key verified the signature.
  for (auto& id : FSignerIdentifiers) {
    const std::vector<TElCertificateRef> found = CertificatesIdentifiedBy(FSignatureCertificates.get(), *id);
    // One match is taken as it stands. When several certificates fit the same identifier, only the
    // one whose bytes equal those of the verified signer is returned.
    if (found.size() == 1) return found.front().get();
    for (const TElCertificateRef& c : found)
      if (!FVerifiedSigner.empty() && std::ranges::equal(c->GetCertificateBytes(), FVerifiedSigner)) return c.get();
  }
  return nullptr;
}

// Shared by signing and by EstimateSignatureSize, so the estimate is made with the same
// certificates, digest and time-stamp client as the real signature.
void TElPDFPublicKeySecurityHandler::ConfigureSigner(TElMessageSigner& signer) const {
  signer.SetCryptoProviderManager(FCryptoProviderManager);
  // A definite length lets FirstElementLength find the end of the message in its zero-padded
  // window; with an indefinite one it would take the padding as part of the message.
  signer.SetUseUndefSize(false);
  signer.SetCertStorage(FCertStorage);
  signer.SetIncludeCertificates(true);
  signer.SetHashAlgorithm(FHashAlgorithm);
  signer.SetUsePSS(FUsePSS);
  signer.SetTSPClient(FTSPClient);
}

// Adds a time-stamp to the signature already held in FSignatureValue. Neither the document nor a
// signing key is used, so the signer gets only the provider manager and the time-stamp client. The
// result is handed over only on success, and contents is empty after an error.
void TElPDFPublicKeySecurityHandler::TimestampSignature(ByteArray& contents) {
  contents.clear();
  if (!FTSPClient) throw SigError(0xB0135, "TSP client component not found");
  const size_t n = FirstElementLength(FSignatureValue);
  if (n == 0) throw SigError(0xB012F, "Invalid PKCS#7 data");
  TElMessageSigner signer;
  signer.SetCryptoProviderManager(FCryptoProviderManager);
  signer.SetTSPClient(FTSPClient);
  ByteArray out;
  const int32_t r = signer.TimestampMessage(ByteSpan(FSignatureValue.data(), n), out);
  if (r != 0) RaiseSigningFailed(r, signer.GetErrorInfo());
  contents = std::move(out);
}

// The last step of signing, after FinishSignatureHash. What is returned goes into Contents: an
// OCTET STRING around the RSA value for format 0, a CMS message for format 1.
void TElPDFPublicKeySecurityHandler::SignHash(ByteArray& contents, ByteSpan digest) {
  contents.clear();
  if (FSignatureFormat == 0) {
    TElX509Certificate* cert = SigningCertificate(true);
    if (RSADigestSize(FHashAlgorithm) <= 0) throw SigError(PDF_ERROR_UNSUPPORTED_DIGEST, "Hash algorithm not supported");
    TElMessageSigner signer;
    signer.SetCryptoProviderManager(FCryptoProviderManager);
    ByteArray raw;
    // The digest's OID goes along with the digest because the verifying side accepts only a block
    // whose DigestInfo names the algorithm.
    if (!signer.SignRSA(cert, digest, GetOIDByHashAlgorithm(FHashAlgorithm), raw))
      RaiseSigningFailed(SB_MESSAGE_ERROR_RSA_SIGNING_FAILED, "");
    contents = DerOctetString(raw);
    return;
  }
  if (FSignatureFormat != 1) throw EElPDFSecurityHandlerError(0xB0134, "Unsupported signature type");
  // Called for its check alone: it throws when no certificate in the storage has a private key,
  // before any signing is started.
  SigningCertificate(true);
  TElMessageSigner signer;
  // Room for the signature time-stamp the signer adds.
  SetUpPKCS7Signer(signer, 131072);
  ByteArray out;
  int32_t r = 0;
  if (!FHashMode) {
    // Outside hash mode the digest argument is not used; the signer receives the gathered bytes
    // and hashes them itself.
    r = signer.Sign(FCollectedData, out, true);
  } else if (FDetached) {
    // The ranges' digest is the messageDigest; the content stays outside.
    signer.SetInputIsHash(true);
    r = signer.Sign(digest, out, true);
  } else {
    // adbe.pkcs7.sha1: the SHA-1 of the ranges is the encapsulated content.
    r = signer.Sign(digest, out, false);
  }
  if (r != 0) RaiseSigningFailed(r, signer.GetErrorInfo());
  contents = std::move(out);
}

void TElPDFPublicKeySecurityHandler::SetUpPKCS7Signer(TElMessageSigner& signer, int32_t extraSpace) {
  static const int32_t allowed[] = {0x7101, 0x7102, 0x7103, 0x7104, 0x7105, 0x7106, 0x7109, 0x710C};
  if (std::find(std::begin(allowed), std::end(allowed), FHashAlgorithm) == std::end(allowed))
    throw SigError(PDF_ERROR_UNSUPPORTED_DIGEST, "Hash algorithm not supported");
  ConfigureSigner(signer);
  // The enumerators are bit positions, so each option is shifted into the mask.
  signer.SetSigningOptions((1u << soInsertMessageDigests) | (FIgnoreTimestampFailure ? 1u << soIgnoreTimestampFailure : 0u));
  signer.SetExtraSpace(extraSpace);
  // The revocation data goes among the authenticated attributes, which the signature covers, so it
  // has to be added before signing starts.
  if (const ByteArray archival = EncodeRevocationAttribute(); !archival.empty()) {
    TElPKCS7Attributes* attrs = signer.GetAuthenticatedAttributes();
    // The old count is the index of the new slot, so attributes already present keep their places.
    const int32_t k = attrs->GetCount();
    attrs->SetCount(k + 1);
    attrs->SetAttributeType(k, OIDRevocationArchival());
    attrs->GetValues(k)->push_back(archival);
  }
}

// First half of a signature whose RSA operation is done elsewhere. It returns a value to put in
// Contents for now and a state holding the request; CompleteAsyncSign later combines that state
// with the answer.
void TElPDFPublicKeySecurityHandler::SignHashAsync(ByteArray& contents, ByteSpan digest, uint8_t method,
                                                   const TElDCParameters* params, ByteSpan extra,
                                                   std::unique_ptr<TElDCAsyncState>& state) {
  contents.clear();
  if (FSignatureFormat == 0) {
    if (RSADigestSize(FHashAlgorithm) <= 0) throw SigError(PDF_ERROR_UNSUPPORTED_DIGEST, "Hash algorithm not supported");
    // No signature exists yet, so contents becomes 261 zero bytes: the 4-byte header and 257 bytes
    // of content that EstimateSignatureSize assumes in two-step mode.
    FAsyncState = TElDCDefaultRequestFactory().CreatePKCS1SignRequest("MainOperation", digest, FHashAlgorithm,
                                                                     TElDCX509SignParameters(), false, extra, params);
    // The window the value completed later goes into.
    contents.assign(261, 0);
  } else if (FSignatureFormat == 1) {
    TElMessageSigner signer;
    // Method 1 reserves no extra room; other values reserve the same 131072 bytes as SignHash.
    SetUpPKCS7Signer(signer, method == 1 ? 0 : 131072);
    ByteSpan input = digest;
    bool detached = true;
    // Three cases as in SignHash: gathered bytes, a ready digest for a detached signature, or the
    // digest as the encapsulated content.
    if (!FHashMode) input = FCollectedData;
    else if (FDetached) signer.SetInputIsHash(true);
    else detached = false;
    int32_t size = 0;
    // The null buffer makes this a size query. The expected answer is the too-small error with the
    // size filled in, after which the call is repeated with a buffer of that size.
    int32_t r = signer.InitiateAsyncSign(input.data(), int32_t(input.size()), nullptr, size, detached, params,
                                         method == 1, extra, FAsyncState);
    if (r == SB_MESSAGE_ERROR_BUFFER_TOO_SMALL) {
      contents.assign(size_t(size), 0);
      r = signer.InitiateAsyncSign(input.data(), int32_t(input.size()), contents.data(), size, detached, params,
                                   method == 1, extra, FAsyncState);
    }
    // Catches a failure of either call; a too-small answer from the second one counts as a failure
    // as well.
    if (r != 0) RaiseSigningFailed(r, signer.GetErrorInfo());
    contents.resize(size_t(size));
  } else {
    throw EElPDFSecurityHandlerError(0xB0134, "Unsupported signature type");
  }
  // The caller receives its own copy, and FAsyncState keeps the handler's.
  state = FAsyncState ? std::make_unique<TElDCAsyncState>(*FAsyncState) : nullptr;
}

// The service's value must be an RSA signature over the requested digest
// under the signing certificate: the one given to this handler, else the
// one the answer names.
bool TElPDFPublicKeySecurityHandler::AnswerSignsRequest(const TElDCOperationRequestMessage& Request,
                                                        const TElDCOperationResponseMessage& Response) {
  // Both are declared out here because cert is a plain pointer into one of them and is still used
  // after the branches end.
  TElCertificateRef held;
  TElX509Certificate named;
  TElX509Certificate* cert = nullptr;
  if (FCertStorage && FCertStorage->GetCount() > 0) {
    // The first certificate is taken without asking for a private key, since the signature was
    // made outside this handler.
    held = FCertStorage->GetCertificate(0);
    cert = held.get();
  } else {
    const TElDCParameterList& params = Response.GetParameters();
    for (int32_t i = 0; i < params.GetCount() && !cert; ++i) {
      // The first parameter with this key decides. If its certificate cannot be read, the answer
      // is refused and no other one is tried.
      if (params.GetKey(i) != SB_DC_KEY_SIGNING_CERTIFICATE) continue;
      try {
        named.LoadFromBuffer(params.GetValue(i));
        cert = &named;
      } catch (const std::exception& e) {
        if (IsFatal(e)) throw;
        return false;
      }
    }
  }
  int32_t alg = kUnknownHash;
  ByteArray digest;
  // Without any certificate RSARecover gives false, so the answer is refused. Otherwise the digest
  // and its algorithm recovered from the signature must both equal those of the request, so an
  // answer made for another document does not pass.
  return RSARecover(cert, Response.GetResult(), alg, digest) && alg == HashOfSignerOID(Request.GetHashAlgorithm()) &&
         !IsBrokenDigest(alg) && digest == Request.GetSource();
}

// Second half of the remote signature begun by SignHashAsync. Format 0 needs only the service's
// answer from the state; format 1 also needs the message returned by the first step, into which
// the signature is put.
void TElPDFPublicKeySecurityHandler::CompleteAsyncSign(ByteArray& contents, ByteSpan preSignature,
                                                       const TElDCAsyncState& state) {
  contents.clear();
  if (FSignatureFormat == 0) {
    for (int32_t i = 0; i < state.GetMessageCount(); ++i) {
      const TElDCMessage* m = state.GetMessage(i);
      // The kind is checked first because the static_cast below does no check of its own.
      if (m->GetKind() != dmkOperationResponse) continue;
      const auto* response = static_cast<const TElDCOperationResponseMessage*>(m);
      const TElDCOperationRequestMessage* request = state.GetOriginalRequest(*response);
      // An answer without its request, or without a value, ends the search and leads to the
      // bad-state error after the loop.
      if (!request || response->GetResult().empty()) break;
      if (!AnswerSignsRequest(*request, *response)) throw EElCMSError(SB_CMS_ERROR_REMOTE_SIGNING_FAILED, "Remote signing failed");
      contents = DerOctetString(response->GetResult());
      return;
    }
    throw SigError(0xB013B, "Bad asynchronous operation state");
  }
  if (FSignatureFormat != 1) throw EElPDFSecurityHandlerError(0xB0134, "Unsupported signature type");
  TElMessageSigner signer;
  signer.SetCryptoProviderManager(FCryptoProviderManager);
  signer.SetTSPClient(FTSPClient);
  // The first step's message; the window's zero padding is not part of it.
  const size_t n = FirstElementLength(preSignature);
  // When no element length can be read, the whole input is passed on and the signer decides about
  // it.
  const ByteSpan input = n ? preSignature.first(n) : preSignature;
  int32_t size = 0;
  // The same size query and repeat as in SignHashAsync.
  int32_t r = signer.CompleteAsyncSign(input.data(), int32_t(input.size()), nullptr, size, state);
  if (r == SB_MESSAGE_ERROR_BUFFER_TOO_SMALL) {
    contents.assign(size_t(size), 0);
    r = signer.CompleteAsyncSign(input.data(), int32_t(input.size()), contents.data(), size, state);
  }
  if (r != 0) {
    // The buffer may already have its full size here, so it is emptied before the error is raised.
    contents.clear();
    RaiseSigningFailed(r, signer.GetErrorInfo());
  }
  contents.resize(size_t(size));
}

ByteArray TElPDFPublicKeySecurityHandler::GetAsyncSignData(const TElDCAsyncState& state) {
  return TElMessageSigner::ExtractAsyncData(state);
}

// Gives the size of the window to reserve in the document before signing. In two-step mode no
// certificate is needed; otherwise one with a private key must be present, or an error is raised.
int32_t TElPDFPublicKeySecurityHandler::EstimateSignatureSize(bool twoStep) {
  TElX509Certificate* cert = twoStep ? nullptr : SigningCertificate(true);
  if (FSignatureFormat == 0) {
    // The RSA value is as long as the key, plus one spare byte: 2048 bits give 256 + 1 = 257, and
    // the OCTET STRING header brings the window to 261.
    const int32_t n = twoStep || !cert ? 257 : cert->GetPublicKeySize() / 8 + 1;
    return int32_t(DerOctetString(ByteArray(size_t(n))).size());
  }
  if (FSignatureFormat != 1) return 0;
  // A signature over a 64-byte digest with every certificate of the
  // storage, and room for what the estimate cannot see.
  TElMessageSigner signer;
  ConfigureSigner(signer);
  // For a detached signature the 64 bytes stand for a digest; otherwise they are counted as
  // content inside the message.
  signer.SetInputIsHash(FDetached);
  // The signer's size query: no signature is made.
  const ByteArray input(64);
  int32_t size = 0;
  const int32_t r = signer.Sign(input.data(), int32_t(input.size()), nullptr, size, FDetached);
  // If the query gives no size, 8192 is used, so without revocation data the result is 8192 + 256
  // = 8448. The revocation attribute is added separately because ConfigureSigner does not put it
  // into the signer.
  return (r == SB_MESSAGE_ERROR_BUFFER_TOO_SMALL && size > 0 ? size : 8192) + 256 + RevocationAllowance();
}

void TElPDFPublicKeySecurityHandler::UpdateSignature(ByteArray& contents, bool& contentsChanged,
                                                     bool& documentChanged) {
  // The outputs are reset before the error, so a caller that catches it does not see old values.
  contents.clear();
  contentsChanged = documentChanged = false;
  throw SigError(0xB0133, "Unsupported feature");
}

bool TElPDFPublicKeySecurityHandler::GetSignerDescription(std::string& name, std::string& details,
                                                          std::string& algorithm) {
  // The certificate that would sign is preferred. Failing that, the first in the storage is
  // described, so a storage holding only public certificates still gives a name.
  TElX509Certificate* cert = SigningCertificate(false);
  if (!cert && FCertStorage && FCertStorage->GetCount() > 0) cert = FCertStorage->GetCertificate(0).get();
  if (!cert) {
    name = details = "Unknown Signer";
    algorithm = "Unknown Algorithm";
    // The placeholder texts also count as a result, so the return value does not tell whether a
    // certificate was found.
    return true;
  }
  const TName& s = cert->GetSubjectName();
  // The first of common name, organization and e-mail address that is not empty; if all three are
  // empty, so is the name.
  name = !s.CommonName.empty() ? s.CommonName : !s.Organization.empty() ? s.Organization : s.EMailAddress;
  details.clear();
  int entries = 0;
  for (auto [prefix, value] : {std::pair{"CN=", &s.CommonName}, std::pair{"C=", &s.Country},
                               std::pair{"O=", &s.Organization}, std::pair{"E=", &s.EMailAddress}}) {
    if (value->empty()) continue;
    // The line break goes before each entry but the first, so the text neither starts nor ends
    // with one.
    details += (details.empty() ? "" : "\r\n") + std::string(prefix) + *value;
    ++entries;
  }
  // Up to four entries: further subject attributes by their short names.
  const TElRelativeDistinguishedName& rdn = cert->GetSubjectRDN();
  static const std::pair<const char*, const char*> kShortNames[] = {
      {"2.5.4.7", "L"}, {"2.5.4.11", "OU"}, {"2.5.4.5", "SN"}, {"2.5.4.12", "T"}, {"2.5.4.4", "S"},
      {"2.5.4.42", "G"}, {"2.5.4.43", "I"}, {"2.5.4.41", "N"}, {"0.9.2342.19200300.100.1.25", "DC"}};
  // The limit counts the entries written above: with CN and O present, two more attributes fit, in
  // the order of the subject.
  for (int32_t i = 0; i < rdn.GetCount() && entries < 4; ++i) {
    const std::string oid = OIDToStr(rdn.GetOID(i));
    // The four written above (O included, which would stand twice).
    if (oid == "2.5.4.3" || oid == "2.5.4.6" || oid == "2.5.4.8" || oid == "2.5.4.10" ||
        oid == "1.2.840.113549.1.9.1")
      continue;
    const std::string value = GetRDNValueAsString(rdn, i);
    if (value.empty()) continue;
    // An attribute missing from the table keeps its dotted OID as the key.
    std::string key = oid;
    for (auto [dotted, name] : kShortNames)
      if (oid == dotted) key = name;
    details += (details.empty() ? "" : "\r\n") + key + "=" + value;
    ++entries;
  }
  // The key's own algorithm: an EC or DSA key is not described as RSA.
  const int32_t alg = cert->GetPublicKeyAlgorithm();
  const char* family = alg == SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION || alg == SB_CERT_ALGORITHM_ID_RSAPSS ? "RSA"
                       : alg == SB_CERT_ALGORITHM_EC                                                    ? "ECDSA"
                       : alg == SB_CERT_ALGORITHM_ID_DSA                                                ? "DSA"
                                                                                                        : "Unknown";
  // A 2048-bit RSA key gives "RSA/2048 bits".
  algorithm = std::string(family) + "/" + std::to_string(cert->GetPublicKeySize()) + " bits";
  return true;
}

}  // namespace ovik
