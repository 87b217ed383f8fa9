// The checks of the message verifier beyond each signer's signature:
// message digests, countersignatures, signature time-stamps, and the MAC of
// authenticated data.
#include <algorithm>

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "crypto/front/hash_function.h"
#include "pki/cms/message/message_verifier.h"
#include "pki/cms/pkcs7/pkcs7_message.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "rtl/streams.h"

namespace ovik {

namespace {

// The OID is converted once, on the first call, and then shared by reference. C++ makes the
// initialization of a local static thread-safe, so verifiers on several threads can call this and
// the two accessors below.
const ByteArray& OIDMessageDigest() {
  static const ByteArray oid = StrToOID("1.2.840.113549.1.9.4");
  return oid;
}
const ByteArray& OIDCountersignature() {
  static const ByteArray oid = StrToOID("1.2.840.113549.1.9.6");
  return oid;
}
const ByteArray& OIDSignatureTimeStamp() {
  static const ByteArray oid = StrToOID("1.2.840.113549.1.9.16.2.14");
  return oid;
}

// The one element Bytes hold, nullptr when they hold anything else.
std::unique_ptr<TElASN1ConstrainedTag> ParseSingle(ByteSpan Bytes) {
  // The caller gets the holder, not the element, and reads the element with GetField(0). The
  // holder has to stay alive as long as that pointer is used. Trailing bytes that parse as a
  // second element make the count 2 and give nullptr.
  auto tag = std::make_unique<TElASN1ConstrainedTag>();
  if (!tag->LoadFromBuffer(Bytes) || tag->GetCount() != 1) return nullptr;
  return tag;
}

// Content octets of the first value of the first messageDigest attribute;
// false when there is none.
bool FirstMessageDigest(const TElPKCS7Attributes* Attrs, ByteArray& Value) {
  const int32_t i = Attrs->IndexOf(OIDMessageDigest());
  if (i < 0) return false;
  const TElByteArrayList* values = Attrs->GetValues(i);
  uint8_t tag = 0;
  // An attribute that is present but has no value gives true with an empty Value, so a true result
  // alone doesn't mean there is a digest to compare.
  Value = values && !values->empty() ? ASN1StripTagHeader(values->front(), tag) : ByteArray();
  return true;
}

}  // namespace

// Hands Code back so that a caller can record and return a failure in one expression. An index
// outside the result table changes nothing.
int32_t TElMessageVerifier::SignerFailed(int32_t Index, int32_t Code) {
  if (Index >= 0 && size_t(Index) < FSignerResults.size()) FSignerResults[size_t(Index)] = Code;
  return Code;
}

int32_t TElMessageVerifier::VerifyMessageDigests(TElPKCS7SignedData* SD, TElStream* Data, int64_t Start,
                                                 int64_t Size) {
  // With the option off, no signer's result is touched and the content isn't read.
  if (!Option(voVerifyMessageDigests)) return 0;
  TElMemoryStream empty;
  // Content that is absent is checked as zero bytes, so a signer must then carry the digest of
  // empty input.
  if (!Data) Data = &empty;
  // Zero stands for everything from Start to the end of the stream, not for empty content.
  if (Size == 0) Size = Data->GetSize() - Start;
  int32_t result = 0;
  // The digest check of one signer: 0 or its failure.
  auto check = [&](TElPKCS7Signer* s) -> int32_t {
    TElPKCS7Attributes* attrs = s->GetAuthenticatedAttributes();
    // Signers may use different digest algorithms, so the content is read again from Start for
    // each one.
    Data->SetPosition(Start);
    ByteArray digest;
    try {
      if (FInputIsHash) {
        // The input already is the digest. A short read raises, and the handler below turns that
        // into this signer's failure code instead of comparing a truncated value.
        digest = Data->ReadBytes(Size);
        if (int64_t(digest.size()) != Size) throw EReadError("Stream read error");
      } else {
        auto h = TElHashFunction::CreateByOIDInManager(s->GetDigestAlgorithm(), {}, GetCryptoProviderManager(),
                                                       nullptr);
        int64_t read = 0;
        // In this mode encoded content is hashed without its outer SEQUENCE header. Subtracting
        // 0x7E from a long-form length octet gives the header size: 0x82 announces two length
        // octets, so 0x82 - 0x7E = 4 bytes are skipped and 8 of the 12 head bytes are hashed.
        if (Option(voMsCtlMode) && SD->GetContentIsEncoding()) {
          ByteArray head = Data->ReadBytes(std::min<int64_t>(12, Size));
          read = int64_t(head.size());
          size_t skip = 0;
          if (head.size() == 12 && head[0] == 0x30 && head[1] >= 0x81 && head[1] <= 0x85) skip = head[1] - 0x7E;
          h->Update(head.data() + skip, int32_t(head.size() - skip));
        }
        // The head has already been consumed from the stream, skipped bytes included, so only the
        // rest is due: with Size 100 and a 12-byte head, 88 bytes.
        h->UpdateStream(*Data, Size - read);
        digest = h->Finish();
      }
    } catch (const std::exception& e) {
      // Fatal exceptions must not be turned into a verification result, so they pass through.
      if (IsFatalException(e)) throw;
      // A signer whose content digest cannot be taken is not verified.
      if (result == 0) SetErrorInfo(ExceptionMessage(e));
      return SB_MESSAGE_ERROR_INVALID_SIGNATURE_ALGORITHM;
    }
    // The attribute being absent is left to the loop below, which reports it with its own code.
    // Only an attribute that is present but fails the single-digest rule ends here.
    if (attrs->IndexOf(OIDMessageDigest()) >= 0 && !SignerHasOneMessageDigest(*s))
      return SB_MESSAGE_ERROR_INVALID_DIGEST;
    bool found = false;
    for (int32_t k = 0; k < attrs->GetCount(); ++k) {
      if (attrs->GetAttributeType(k) != OIDMessageDigest()) continue;
      found = true;
      const TElByteArrayList* values = attrs->GetValues(k);
      const ByteArray value = values && !values->empty() ? values->front() : ByteArray();
      // The raw value must be exactly one DER OCTET STRING around the digest. A 32-byte digest
      // needs 34 bytes starting 04 20. The bound of 0x80 keeps the length in its one-octet form,
      // and the size test comes first so that the indexing stays inside the value.
      const bool fits = value.size() == digest.size() + 2 && digest.size() < 0x80 && value[0] == 0x04 &&
                        value[1] == digest.size() && std::equal(digest.begin(), digest.end(), value.begin() + 2);
      if (!fits) return SB_MESSAGE_ERROR_INVALID_DIGEST;
    }
    return found ? 0 : SB_MESSAGE_ERROR_NO_MESSAGE_DIGEST;
  };
  // Every signer whose signature held gets the result of its own digest;
  // the first failure is the message's, and no later signer makes up for it.
  for (int32_t i = 0; i < SD->GetSignerCount(); ++i) {
    // A signer that already failed keeps its earlier code, which a digest result would otherwise
    // overwrite.
    if (size_t(i) < FSignerResults.size() && FSignerResults[size_t(i)] != 0) continue;
    TElPKCS7Signer* s = SD->GetSigner(i);
    // Without signed attributes there is no messageDigest to compare; in CMS such a signature
    // covers the content digest directly.
    if (s->GetAuthenticatedAttributes()->GetCount() == 0) continue;
    const int32_t r = check(s);
    if (r != 0) SignerFailed(i, r);
    if (result == 0) result = r;
  }
  return result;
}

// Works in two passes: parse every countersignature and publish its identifier and attributes,
// then verify each one against the signature value of Signer. Any failure makes the overall result
// SB_MESSAGE_ERROR_BAD_COUNTERSIGNATURE, while FCSResults keeps the specific code.
int32_t TElMessageVerifier::VerifyCountersignaturesOf(TElPKCS7Signer* Signer) {
  int32_t result = 0;
  std::vector<std::unique_ptr<TElPKCS7Signer>> read;
  TElPKCS7Attributes* unsignedAttrs = Signer->GetUnauthenticatedAttributes();
  for (int32_t i = 0; i < unsignedAttrs->GetCount(); ++i) {
    if (unsignedAttrs->GetAttributeType(i) != OIDCountersignature()) continue;
    const TElByteArrayList* values = unsignedAttrs->GetValues(i);
    for (size_t v = 0; values && v < values->size(); ++v) {
      auto tag = ParseSingle((*values)[v]);
      auto cs = std::make_unique<TElPKCS7Signer>();
      if (!tag || !tag->GetField(0)->CheckType(0x30, true) || ProcessSignerInfo(tag->GetField(0), cs.get()) != 0) {
        // An unreadable value ends only its own attribute. Nothing is pushed for it, so the
        // identifier, attribute and result lists stay aligned, and countersignatures already read
        // are still verified.
        result = SB_MESSAGE_ERROR_BAD_COUNTERSIGNATURE;
        break;
      }
      FCSCertIDs.push_back(std::make_unique<TElPKCS7FakedIssuer>());
      FCSCertIDs.back()->Assign(cs->GetIssuer());
      auto attrs = std::make_unique<TElPKCS7Attributes>();
      cs->GetAuthenticatedAttributes()->AppendTo(attrs.get());
      cs->GetUnauthenticatedAttributes()->AppendTo(attrs.get());
      FCSAttributes.push_back(std::move(attrs));
      read.push_back(std::move(cs));
    }
  }
  // The lists can already hold entries from other signers, so this signer's results start at the
  // current end: with 2 present and 3 read, they take indexes 2 to 4.
  const size_t base = FCSResults.size();
  FCSResults.resize(base + read.size(), 0);
  for (size_t k = 0; k < read.size(); ++k) {
    TElPKCS7Signer* cs = read[k].get();
    int32_t& entry = FCSResults[base + k];
    // A countersignature signs the signature octets of its parent, not the message content, and
    // uses its own digest algorithm.
    const ByteArray digest = CalculateDigest(TElMessageInput::FromBuffer(Signer->GetEncryptedDigest()),
                                             GetHashAlgorithmByOID(cs->GetDigestAlgorithm()), false);
    if (digest.empty()) {
      entry = SB_MESSAGE_ERROR_INVALID_SIGNATURE_ALGORITHM;
    } else {
      entry = VerifySigner(cs, digest, false);
      // When signed attributes are present, the messageDigest among them is what ties the
      // countersignature to the parent signature, so it must equal the digest just taken.
      if (entry == 0 && cs->GetAuthenticatedAttributes()->GetCount() > 0) {
        ByteArray value;
        if (!FirstMessageDigest(cs->GetAuthenticatedAttributes(), value) || value != digest)
          entry = SB_MESSAGE_ERROR_INVALID_DIGEST;
      }
    }
    if (entry != 0 && result == 0) result = SB_MESSAGE_ERROR_BAD_COUNTERSIGNATURE;
  }
  return result;
}

int32_t TElMessageVerifier::CheckTimestampImprint(const TElMessageTimestampInfo& Info, const TElPKCS7Signer* Signer) {
  auto tag = ParseSingle(Info.GetMessageImprint());
  if (!tag) return SB_MESSAGE_ERROR_BAD_TIMESTAMP;
  // The imprint has to be a SEQUENCE of exactly an algorithm identifier and an OCTET STRING. The
  // shape is settled here because the static_cast below relies on field 1 being a primitive tag.
  auto* seq = dynamic_cast<TElASN1ConstrainedTag*>(tag->GetField(0));
  if (!seq || !seq->CheckType(0x30, true) || seq->GetCount() != 2 || !seq->GetField(0)->CheckType(0x30, true) ||
      !seq->GetField(1)->CheckType(0x04, false))
    return SB_MESSAGE_ERROR_BAD_TIMESTAMP;
  ByteArray oid, params;
  const int32_t r = ProcessAlgorithmIdentifier(seq->GetField(0), oid, params, false);
  if (r != 0) return r;
  // An algorithm no provider supports raises here; the caller's guard turns
  // that into its own code.
  auto h = TElHashFunction::CreateByOIDInManager(oid, {}, GetCryptoProviderManager(), nullptr);
  // A signature time-stamp covers the signature value, so that is what gets hashed, with the
  // algorithm named by the token.
  h->UpdateBytes(Signer->GetEncryptedDigest());
  const ByteArray hash = h->Finish();
  const ByteArray imprint = static_cast<TElASN1SimpleTag*>(seq->GetField(1))->GetContent();
  return imprint == hash ? 0 : SB_MESSAGE_ERROR_BAD_TIMESTAMP;
}

int32_t TElMessageVerifier::VerifyTimestamps(TElPKCS7Signer* Signer) {
  int32_t result = 0;
  TElPKCS7Attributes* attrs = Signer->GetUnauthenticatedAttributes();
  for (int32_t i = 0; i < attrs->GetCount(); ++i) {
    if (attrs->GetAttributeType(i) != OIDSignatureTimeStamp()) continue;
    const TElByteArrayList* values = attrs->GetValues(i);
    if (!values || values->empty()) continue;
    // A reader set on this verifier takes precedence over the process-wide one. Having neither
    // raises instead of letting the time-stamp go unchecked.
    TElMessageTimestampFactory factory = FTimestampFactory ? FTimestampFactory : GetMessageTimestampFactory();
    if (!factory) throw EElMessageError("No time-stamp reader is available");
    std::unique_ptr<TElMessageTimestampInfo> info = factory();
    if (!info) throw EElMessageError("No time-stamp reader is available");
    const ByteArray& value = values->front();
    int32_t code = info->ParseCMS(value);
    if (code != 0) {
      // A whole TimeStampResp (status, token) where a token was expected:
      // a ContentInfo never has this shape, so its token is read instead.
      auto tag = ParseSingle(value);
      auto* seq = tag ? dynamic_cast<TElASN1ConstrainedTag*>(tag->GetField(0)) : nullptr;
      if (seq && seq->CheckType(0x30, true) && seq->GetCount() == 2 && seq->GetField(0)->CheckType(0x30, true) &&
          seq->GetField(1)->CheckType(0x30, true))
        code = info->ParseCMS(seq->GetField(1)->SaveToBytes());
    }
    if (code == 0) code = CheckTimestampImprint(*info, Signer);
    // The first failure is the one returned, but later time-stamps are still read. A failed one is
    // listed too, so GetTimestamp can show what was found.
    if (code != 0 && result == 0) result = code;
    FTimestamps.push_back(std::move(info));
  }
  return result;
}

// Expects a certificate storage to be set; VerifyAuthenticatedData checks that before calling. The
// certificate and recipient are always assigned together, so the key is decrypted with the
// recipient entry that the certificate matched.
int32_t TElMessageVerifier::DecryptMACKey(TElPKCS7AuthenticatedData* AD, SecureBytes& Key) {
  TElCertificateRef cert;
  TElPKCS7Recipient* recipient = nullptr;
  for (int32_t i = 0; i < AD->GetRecipientCount(); ++i) {
    TElPKCS7Recipient* r = AD->GetRecipient(i);
    for (int32_t k = 0; k < GetCertStorage()->GetCount(); ++k) {
      TElCertificateRef c = GetCertStorage()->GetCertificate(k);
      if (CertCorresponds(c.get(), r->GetIssuer())) {
        cert = c;
        recipient = r;
        break;
      }
    }
    // A match without a private key can't decrypt anything, so the search goes on to the next
    // recipient.
    if (cert && cert->GetPrivateKeyExists()) break;
  }
  if (!cert || !cert->GetPrivateKeyExists()) return SB_MESSAGE_ERROR_NO_CERTIFICATE;
  return DecryptKey(cert.get(), recipient, Key) ? 0 : SB_MESSAGE_ERROR_KEY_DECRYPTION_FAILED;
}

int32_t TElMessageVerifier::VerifyAuthenticatedData(TElPKCS7Message& Msg, TElStream* Data, TElStream* Output) {
  FIsMacMessage = true;
  TElPKCS7AuthenticatedData* ad = Msg.GetAuthenticatedData();
  if (!GetCertStorage() || GetCertStorage()->GetCount() == 0) return SB_MESSAGE_ERROR_NO_CERTIFICATE;
  std::vector<const TElPKCS7Issuer*> ids;
  for (int32_t i = 0; i < ad->GetRecipientCount(); ++i) ids.push_back(ad->GetRecipient(i)->GetIssuer());
  // Identifiers are collected before the key lookup, so they stay readable even when no
  // certificate fits.
  CollectCertIDs(ids);
  if (ad->GetRecipientCount() == 0) return SB_MESSAGE_ERROR_INVALID_FORMAT;
  SecureBytes key;
  int32_t result = DecryptMACKey(ad, key);
  if (result != 0) return result;
  ad->GetAuthenticatedAttributes()->AppendTo(FAttributes.get());
  ad->GetAuthenticatedAttributes()->AppendTo(FAuthenticatedAttributes.get());
  ad->GetUnauthenticatedAttributes()->AppendTo(FAttributes.get());
  ad->GetUnauthenticatedAttributes()->AppendTo(FUnauthenticatedAttributes.get());
  FMacAlgorithm = GetAlgorithmByOID(ad->GetMacAlgorithm());

  // Declared outside the block below because content refers to it until the last digest is taken.
  // Detached data runs from the stream's current position to its end.
  TElASN1DataSource region;
  TElMessageInput content = TElMessageInput::FromAuthenticatedData(ad);
  if (Data) {
    const int64_t pos = Data->GetPosition();
    region.InitStream(Data, pos, Data->GetSize() - pos);
    content = TElMessageInput::FromSource(&region);
  }
  bool compared = false;
  try {
    ByteArray mac;
    // Without authenticated attributes the MAC covers the content itself. With them it covers
    // their encoding, and the messageDigest attribute then links the content, so both comparisons
    // must hold.
    if (ad->GetAuthenticatedAttributes()->GetCount() == 0) {
      if (!CalculateMAC(content, key, FMacAlgorithm, mac, true)) return SB_MESSAGE_ERROR_INVALID_SIGNATURE_ALGORITHM;
      // Sizes are compared first, then the bytes in constant time, so the timing doesn't show how
      // many leading bytes matched.
      result = mac.size() == ad->GetMac().size() && ConstantTimeEqual(mac, ad->GetMac()) ? 0
                                                                                          : SB_MESSAGE_ERROR_INVALID_MAC;
      compared = true;
    } else {
      ad->RecalculateAuthenticatedAttributes();
      if (!CalculateMAC(TElMessageInput::FromBuffer(ad->GetEncodedAuthenticatedAttributes()), key, FMacAlgorithm,
                        mac, false))
        return SB_MESSAGE_ERROR_INVALID_SIGNATURE_ALGORITHM;
      if (mac.size() != ad->GetMac().size() || !ConstantTimeEqual(mac, ad->GetMac())) {
        result = SB_MESSAGE_ERROR_INVALID_MAC;
        compared = true;
      } else {
        FHashAlgorithm = GetHashAlgorithmByOID(ad->GetDigestAlgorithm());
        const ByteArray digest = CalculateDigest(content, FHashAlgorithm, true);
        compared = true;
        ByteArray value;
        if (digest.empty())
          result = SB_MESSAGE_ERROR_INVALID_SIGNATURE_ALGORITHM;
        else
          result = FirstMessageDigest(ad->GetAuthenticatedAttributes(), value) && !value.empty() && value == digest
                       ? 0
                       : SB_MESSAGE_ERROR_INVALID_DIGEST;
      }
    }
    SecureZero(mac.data(), mac.size());
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    SetErrorInfo(ExceptionMessage(e));
    return SB_MESSAGE_ERROR_INTERNAL;
  }
  // Reached after a failed comparison as well, so the result code, not the presence of output,
  // tells whether the content was authenticated. Detached content is not copied, as the caller
  // already has it.
  if (compared && !Data && Output) CopyContent(TElMessageInput::FromAuthenticatedData(ad), Output);
  return result;
}

}  // namespace ovik
