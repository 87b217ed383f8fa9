/*
 * Converts CMS attributes about the signer and the signed content between DER and editable fields,
 * and keeps a small cache of content digests. For the single-value attributes, Parse checks the
 * structure and fills the fields, and Encode builds the DER from them again. Commitment types are
 * the exception: they span several values and go through GetValues and SetValues. For the signing
 * certificate and the signer attributes, FVersion must be right before a value is read, since it
 * picks the layout and isn't taken from the bytes.
 */
#include "pki/cms/cades/cms_signed_attributes.h"

#include <algorithm>

#include "asn1/der_writers.h"
#include "asn1/tag_tree.h"
#include "pki/cms/cades/cms_der.h"
#include "pki/cms/cades/cms_errors.h"
#include "pki/x509/extension_der.h"
#include "rtl/text.h"

namespace ovik {

using cmsder::DERElement;

namespace {

constexpr size_t kMaxPostalAddressLines = 6;

// The order is the index order of FFlags, so entry 0 belongs to FFlags[0]; both must change
// together.
const uint8_t* const kCommitmentOIDs[6] = {SB_OID_CMS_PROOF_OF_ORIGIN,   SB_OID_CMS_PROOF_OF_RECEIPT,
                                           SB_OID_CMS_PROOF_OF_DELIVERY, SB_OID_CMS_PROOF_OF_SENDER,
                                           SB_OID_CMS_PROOF_OF_APPROVAL, SB_OID_CMS_PROOF_OF_CREATION};
// One size serves all six entries, since the table keeps bare pointers. An OID of another length
// would be cut or overrun by CommitmentOID.
constexpr size_t kCommitmentOIDSize = sizeof(SB_OID_CMS_PROOF_OF_ORIGIN);

ByteSpan CommitmentOID(int Index) { return ByteSpan(kCommitmentOIDs[Index], kCommitmentOIDSize); }

// The value as one SEQUENCE and its elements; false when it is something else.
bool ReadTopSequence(ByteSpan Value, std::vector<DERElement>& Fields) {
  DERElement top;
  return cmsder::ParseSingle(Value, top) && cmsder::ChildrenOf(top, cmsder::kSequence, Fields);
}

ByteArray EncodeAttributes(const TElPKCS7Attributes& Attributes) {
  TElASN1ConstrainedTag tag;
  SaveAttributes(&tag, &Attributes, cmsder::kSequence);
  return tag.SaveToBytes();
}

// A SEQUENCE OF Attribute element into Attributes; false when it is malformed.
bool DecodeAttributes(const DERElement& Element, TElPKCS7Attributes& Attributes) {
  TElASN1ConstrainedTag tree;
  TElASN1CustomTag* tag = x509der::ParseOne(tree, Element.Encoding);
  return tag && ProcessAttributes(tag, &Attributes) == 0;
}

}  // namespace

// --- content hints ------------------------------------------------------------------

ByteArray TElCMSContentHints::GetOID() const { return ToByteArray(SB_OID_CMS_CONTENT_HINTS); }

void TElCMSContentHints::SetContentDescription(const std::string& Value) {
  FContentDescription = Value;
  FModified = true;
}

void TElCMSContentHints::SetContentType(ByteSpan OID) {
  FContentType.assign(OID.begin(), OID.end());
  FModified = true;
}

void TElCMSContentHints::SetValue(ByteSpan Value) {
  // The fields are emptied first because Parse returns early or skips what it doesn't find, and
  // old text would show through.
  FContentDescription.clear();
  FContentType.clear();
  ReadValue(Value);
}

ByteArray TElCMSContentHints::Encode() {
  ByteArrayList parts;
  if (!FContentDescription.empty()) parts.push_back(WriteUTF8String(FContentDescription));
  parts.push_back(WriteOID(FContentType));
  return WriteArraySequence(parts);
}

void TElCMSContentHints::Parse(ByteSpan Value) {
  DERElement top;
  // A value that is no DER at all reads as empty hints.
  if (!cmsder::ParseSingle(Value, top)) return;
  std::vector<DERElement> f;
  if (!cmsder::ChildrenOf(top, cmsder::kSequence, f))
    RaiseCMSError(SB_CMS_ERROR_INVALID_CONTENT_HINTS, "Invalid content hints");
  size_t pos = 0;
  // Moving pos only when a description was taken lets the OID be found in either place: index 1
  // after a UTF8String, index 0 without one.
  if (!f.empty() && f[0].Tag == cmsder::kUTF8String) FContentDescription = cmsder::ReadText(f[pos++]);
  if (pos < f.size() && f[pos].Tag == cmsder::kOID) FContentType = ToByteArray(f[pos].Content);
}

// --- content reference --------------------------------------------------------------

ByteArray TElCMSContentReference::GetOID() const { return ToByteArray(SB_OID_CMS_CONTENT_REFERENCE); }

void TElCMSContentReference::SetContentType(ByteSpan Value) {
  FContentType.assign(Value.begin(), Value.end());
  FModified = true;
}

void TElCMSContentReference::SetSignedContentIdentifier(ByteSpan Value) {
  FSignedContentIdentifier.assign(Value.begin(), Value.end());
  FModified = true;
}

void TElCMSContentReference::SetOriginatorSignatureValue(ByteSpan Value) {
  FOriginatorSignatureValue.assign(Value.begin(), Value.end());
  FModified = true;
}

ByteArray TElCMSContentReference::Encode() {
  return WriteArraySequence({WriteOID(FContentType), WriteOctetString(FSignedContentIdentifier),
                             WriteOctetString(FOriginatorSignatureValue)});
}

void TElCMSContentReference::Parse(ByteSpan Value) {
  std::vector<DERElement> f;
  // All three parts are mandatory and checked before any field is assigned, so a value that raises
  // here leaves the fields as they were.
  if (!ReadTopSequence(Value, f) || f.size() != 3 || f[0].Tag != cmsder::kOID ||
      f[1].Tag != cmsder::kOctetString || f[2].Tag != cmsder::kOctetString)
    RaiseCMSError(SB_CMS_ERROR_INVALID_CONTENT_REFERENCE, "Invalid content reference");
  FContentType = ToByteArray(f[0].Content);
  FSignedContentIdentifier = ToByteArray(f[1].Content);
  FOriginatorSignatureValue = ToByteArray(f[2].Content);
}

// --- commitment type indication -----------------------------------------------------

ByteArray TElCMSCommitmentTypeIndication::GetOID() const {
  return ToByteArray(SB_OID_CMS_COMMITMENT_TYPE_INDICATION);
}

ByteArray TElCMSCommitmentTypeIndication::GetValue() {
  // A commitment attribute has one value for each type, so a single value can't stand for it. The
  // raise also ends a function that has no return statement.
  RaiseCMSError(0, "This method is not implemented. Use GetValues instead.");
}

void TElCMSCommitmentTypeIndication::SetValue(ByteSpan) {
  RaiseCMSError(0, "This method is not implemented. Use SetValues instead.");
}

// Index runs from 0 to 5 in the order of kCommitmentOIDs.
void TElCMSCommitmentTypeIndication::SetFlag(int Index, bool Value) {
  FFlags[Index] = Value;
  FModified = true;
}

void TElCMSCommitmentTypeIndication::Clear() {
  std::fill(std::begin(FFlags), std::end(FFlags), false);
  FCustomCommitmentTypes.clear();
  FModified = true;
}

// Appends to Values without clearing it: set flags in table order, then the custom types, each as
// a SEQUENCE with just the OID. With flags 0 and 4 and one custom type, three values are added.
void TElCMSCommitmentTypeIndication::GetValues(std::vector<ByteArray>& Values) const {
  for (int i = 0; i < 6; ++i)
    if (FFlags[i]) Values.push_back(WriteArraySequence({WriteOID(CommitmentOID(i))}));
  for (const ByteArray& oid : FCustomCommitmentTypes) Values.push_back(WriteArraySequence({WriteOID(oid)}));
}

void TElCMSCommitmentTypeIndication::SetValues(const std::vector<ByteArray>& Values) {
  Clear();
  for (const ByteArray& value : Values) {
    std::vector<DERElement> f;
    // Values of another shape are passed over without an error. Elements after the OID aren't
    // kept, so GetValues won't write them again.
    if (!ReadTopSequence(value, f) || f.empty() || f[0].Tag != cmsder::kOID) continue;
    ByteSpan oid = f[0].Content;
    int known = -1;
    // The loop stops at the first match; known stays -1 for an OID outside the table, which then
    // goes to the custom list. A known type given twice sets one flag, a custom one given twice is
    // stored twice.
    for (int i = 0; i < 6 && known < 0; ++i)
      if (std::ranges::equal(oid, CommitmentOID(i))) known = i;
    if (known >= 0)
      FFlags[known] = true;
    else
      FCustomCommitmentTypes.push_back(ToByteArray(oid));
  }
}

// --- DirectoryString ----------------------------------------------------------------

ByteArray TElASN1DirectoryString::SaveToBuffer() const {
  switch (FKind) {
    case dskTeletex:
    case dskPrintable: {
      uint8_t tag = FKind == dskTeletex ? cmsder::kTeletexString : cmsder::kPrintableString;
      // A text that the chosen type can't carry is written as UTF8String instead of losing
      // characters; FKind itself isn't changed.
      if (cmsder::FitsStringType(FValue, tag)) return WritePrimitive(tag, BytesOf(FValue));
      return WriteUTF8String(FValue);
    }
    case dskUniversal: {
      ByteArray content;
      // Four octets for each code point, highest first: U+20AC gives 00 00 20 AC.
      for (char32_t c : Utf8ToUtf32(FValue))
        for (int shift = 24; shift >= 0; shift -= 8) content.push_back(uint8_t(uint32_t(c) >> shift));
      return WritePrimitive(cmsder::kUniversalString, content);
    }
    case dskUTF8:
      return WriteUTF8String(FValue);
    case dskBMP:
      return WritePrimitive(cmsder::kBMPString, Utf8ToUtf16BE(FValue));
  }
  return {};
}

bool TElASN1DirectoryString::LoadFromBuffer(ByteSpan Value) {
  DERElement e;
  if (!cmsder::ParseSingle(Value, e)) {
    // A failed parse drops the old text but leaves FKind as it was.
    FValue.clear();
    return false;
  }
  return LoadFromTag(e);
}

bool TElASN1DirectoryString::LoadFromTag(const DERElement& Tag) {
  FValue.clear();
  if (cmsder::IsConstructed(Tag)) return false;
  FValue = cmsder::ReadText(Tag);
  switch (Tag.Tag) {
    case cmsder::kUTF8String: FKind = dskUTF8; break;
    case cmsder::kTeletexString: FKind = dskTeletex; break;
    case cmsder::kUniversalString: FKind = dskUniversal; break;
    case cmsder::kBMPString: FKind = dskBMP; break;
    // Any other primitive tag counts as Printable. An IA5String "a_b" is therefore written back as
    // UTF8String, because the underscore isn't a PrintableString character.
    default: FKind = dskPrintable; break;
  }
  return true;
}

// --- signer location ----------------------------------------------------------------

TElCMSSignerLocation::TElCMSSignerLocation()
    : FCountryName(std::make_unique<TElASN1DirectoryString>()),
      FLocalityName(std::make_unique<TElASN1DirectoryString>()) {}

ByteArray TElCMSSignerLocation::GetOID() const { return ToByteArray(SB_OID_CMS_SIGNER_LOCATION); }

void TElCMSSignerLocation::Clear() {
  FCountryName->SetValue("");
  FLocalityName->SetValue("");
  FPostalAddress.clear();
  FModified = true;
}

int32_t TElCMSSignerLocation::AddPostalAddressLine() {
  FModified = true;
  return CMSListAdd(FPostalAddress);
}

void TElCMSSignerLocation::ClearPostalAddress() {
  FPostalAddress.clear();
  FModified = true;
}

TElASN1DirectoryString* TElCMSSignerLocation::GetPostalAddressLine(int32_t Index) const {
  return CMSListAt(FPostalAddress, Index);
}

void TElCMSSignerLocation::SetValue(ByteSpan Value) {
  Clear();
  ReadValue(Value);
}

ByteArray TElCMSSignerLocation::Encode() {
  ByteArrayList parts;
  if (!FCountryName->GetValue().empty()) parts.push_back(WriteConstructedFromArray(0xA0, {FCountryName->SaveToBuffer()}));
  if (!FLocalityName->GetValue().empty())
    parts.push_back(WriteConstructedFromArray(0xA1, {FLocalityName->SaveToBuffer()}));
  if (!FPostalAddress.empty()) {
    ByteArrayList lines;
    // PostalAddress holds at most six lines.
    for (size_t i = 0; i < FPostalAddress.size() && i < kMaxPostalAddressLines; ++i)
      lines.push_back(FPostalAddress[i]->SaveToBuffer());
    parts.push_back(WriteConstructedFromArray(0xA2, {WriteArraySequence(lines)}));
  }
  return WriteArraySequence(parts);
}

void TElCMSSignerLocation::Parse(ByteSpan Value) {
  std::vector<DERElement> f;
  if (!ReadTopSequence(Value, f) || f.size() > 3)
    RaiseCMSError(SB_CMS_ERROR_INVALID_SIGNER_LOCATION, "Invalid signer location");
  size_t pos = 0;
  // Reads one optional name and moves pos only if it took the element. With just a [1] element,
  // the country call leaves pos at 0 and the locality call then takes it.
  auto readName = [&](uint8_t Tag, TElASN1DirectoryString& Name) {
    if (pos >= f.size()) return;
    std::vector<DERElement> inner;
    if (cmsder::ChildrenOf(f[pos], Tag, inner)) {
      if (inner.size() == 1 && !cmsder::IsConstructed(inner[0])) Name.LoadFromTag(inner[0]);
      ++pos;
      return;
    }
    // An untagged DirectoryString.
    uint8_t t = f[pos].Tag;
    if (t == cmsder::kUTF8String || t == cmsder::kPrintableString || t == cmsder::kUniversalString ||
        t == cmsder::kBMPString) {
      Name.LoadFromTag(f[pos]);
      ++pos;
    }
  };
  readName(0xA0, *FCountryName);
  readName(0xA1, *FLocalityName);
  if (pos >= f.size()) return;
  std::vector<DERElement> wrapper, lines;
  // The address may come as [2] around a SEQUENCE or as the bare SEQUENCE. Any other element ends
  // the read without an error.
  bool found = cmsder::ChildrenOf(f[pos], 0xA2, wrapper)
                   ? wrapper.size() == 1 && cmsder::ChildrenOf(wrapper[0], cmsder::kSequence, lines)
                   : cmsder::ChildrenOf(f[pos], cmsder::kSequence, lines);
  if (!found) return;
  for (const DERElement& line : lines) {
    if (cmsder::IsConstructed(line)) continue;
    // Lines beyond the sixth are kept here although Encode stops at six: eight lines read give
    // eight objects but six written.
    FPostalAddress.push_back(std::make_unique<TElASN1DirectoryString>());
    FPostalAddress.back()->LoadFromTag(line);
  }
}

// --- signing certificate ------------------------------------------------------------

ByteArray TElCMSSigningCertificate::GetOID() const {
  // Any version but 0 uses the V2 OID; KindOfVersion then separates 2 from the rest.
  return FVersion == 0 ? ToByteArray(SB_OID_CMS_SIGNING_CERTIFICATE) : ToByteArray(SB_OID_CMS_SIGNING_CERTIFICATE_V2);
}

TSBCMSCertIDKind TElCMSSigningCertificate::KindOfVersion() const noexcept {
  return FVersion == 0 ? ckESSCertID : FVersion == 2 ? ckESSCertIDv2 : ckOtherCertID;
}

int32_t TElCMSSigningCertificate::AddCertID() {
  FModified = true;
  return CMSListAdd(FCertIDs);
}

void TElCMSSigningCertificate::RemoveCertID(int32_t Index) {
  CMSListRemove(FCertIDs, Index);
  FModified = true;
}

void TElCMSSigningCertificate::ClearCertIDs() {
  FCertIDs.clear();
  FModified = true;
}

TElCMSSignerIdentifier* TElCMSSigningCertificate::GetCertID(int32_t Index) const {
  return CMSListAt(FCertIDs, Index);
}

bool TElCMSSigningCertificate::MatchesCertificate(const TElX509Certificate& Certificate) const {
  // Only the first identifier is compared, because that entry names the signer's own certificate
  // and later ones name others, such as its issuers. An empty list matches nothing.
  return !FCertIDs.empty() && FCertIDs[0]->MatchesCertificate(Certificate);
}

void TElCMSSigningCertificate::SetValue(ByteSpan Value) {
  ClearCertIDs();
  ReadValue(Value);
}

ByteArray TElCMSSigningCertificate::Encode() {
  ByteArrayList ids;
  for (auto& id : FCertIDs) {
    // AddCertID doesn't set a kind, so it is stamped here; this also brings every entry to the
    // form that matches GetOID.
    id->SetKind(KindOfVersion());
    ids.push_back(id->SaveToBuffer());
  }
  return WriteArraySequence({WriteArraySequence(ids)});
}

void TElCMSSigningCertificate::Parse(ByteSpan Value) {
  std::vector<DERElement> f, ids;
  // A second element is accepted, but its content isn't kept.
  if (!ReadTopSequence(Value, f) || f.empty() || f.size() > 2 || !cmsder::ChildrenOf(f[0], cmsder::kSequence, ids))
    RaiseCMSError(SB_CMS_ERROR_INVALID_SIGNING_CERTIFICATE, "Invalid signing certificate");
  for (const DERElement& e : ids) {
    auto id = std::make_unique<TElCMSSignerIdentifier>();
    // The kind isn't taken from the bytes but from FVersion, and is set before the load.
    id->SetKind(KindOfVersion());
    if (TryReadEntry([&] { id->LoadFromBuffer(e.Encoding); })) FCertIDs.push_back(std::move(id));
  }
}

// --- signer attributes --------------------------------------------------------------

TElCMSSignerAttributes::TElCMSSignerAttributes()
    : FClaimedAttributes(std::make_unique<TElPKCS7Attributes>()),
      FSignedAssertions(std::make_unique<TElPKCS7Attributes>()) {}

ByteArray TElCMSSignerAttributes::GetOID() const {
  return FVersion == 1 ? ToByteArray(SB_OID_CMS_SIGNER_ATTRIBUTES_V2) : ToByteArray(SB_OID_CMS_SIGNER_ATTRIBUTES);
}

void TElCMSSignerAttributes::Clear() {
  FCertifiedAttributes.clear();
  FOtherAttrCertType.clear();
  FClaimedAttributes->Clear();
  FSignedAssertions->Clear();
}

void TElCMSSignerAttributes::SetValue(ByteSpan Value) {
  Clear();
  ReadValue(Value);
}

ByteArray TElCMSSignerAttributes::Encode() {
  if (FVersion != 1) {
    // This form holds one choice, so certified attributes hide claimed ones when both are set.
    // Without certified ones the claimed list is written even if it is empty.
    if (!FCertifiedAttributes.empty()) return WriteArraySequence({WriteConstructedFromArray(0xA1, {FCertifiedAttributes})});
    return WriteArraySequence({WriteConstructedFromArray(0xA0, {EncodeAttributes(*FClaimedAttributes)})});
  }
  ByteArrayList parts;
  if (FClaimedAttributes->GetCount() > 0)
    parts.push_back(WriteConstructedFromArray(0xA0, {EncodeAttributes(*FClaimedAttributes)}));
  // The certificate sits in a SEQUENCE of one, tagged [0] when FOtherAttrCertType is empty and [1]
  // with that OID in front otherwise; Parse reads only the first entry in return.
  if (!FCertifiedAttributes.empty()) {
    ByteArray certificate =
        FOtherAttrCertType.empty()
            ? WriteConstructedFromArray(0xA0, {FCertifiedAttributes})
            : WriteConstructedFromArray(0xA1, {WriteArraySequence({WriteOID(FOtherAttrCertType), FCertifiedAttributes})});
    parts.push_back(WriteConstructedFromArray(0xA1, {WriteArraySequence({certificate})}));
  }
  if (FSignedAssertions->GetCount() > 0)
    parts.push_back(WriteConstructedFromArray(0xA2, {EncodeAttributes(*FSignedAssertions)}));
  return WriteArraySequence(parts);
}

void TElCMSSignerAttributes::Parse(ByteSpan Value) {
  auto invalid = [] { RaiseCMSError(SB_CMS_ERROR_INVALID_SIGNER_ATTRIBUTES, "Invalid signer attributes"); };
  std::vector<DERElement> f, inner;
  if (!ReadTopSequence(Value, f)) invalid();
  if (FVersion != 1) {
    if (f.size() != 1) invalid();
    if (cmsder::ChildrenOf(f[0], 0xA0, inner)) {
      if (inner.size() != 1 || inner[0].Tag != cmsder::kSequence || !DecodeAttributes(inner[0], *FClaimedAttributes))
        invalid();
    } else if (cmsder::ChildrenOf(f[0], 0xA1, inner) && inner.size() == 1) {
      // Kept as encoded bytes rather than decoded, so Encode can put them back unchanged.
      FCertifiedAttributes = ToByteArray(inner[0].Encoding);
    } else {
      invalid();
    }
    return;
  }
  // The three parts are optional but ordered. pos moves past a part only when its tag is present,
  // so a value with just [2] passes the first two tests at pos 0 and is read by the last.
  size_t pos = 0;
  if (pos < f.size() && cmsder::ChildrenOf(f[pos], 0xA0, inner)) {
    // Content of another shape is skipped without an error; only a SEQUENCE that fails to decode
    // raises.
    if (inner.size() == 1 && inner[0].Tag == cmsder::kSequence && !DecodeAttributes(inner[0], *FClaimedAttributes))
      invalid();
    ++pos;
  }
  if (pos < f.size() && cmsder::ChildrenOf(f[pos], 0xA1, inner)) {
    std::vector<DERElement> certs, body;
    if (inner.size() == 1 && cmsder::ChildrenOf(inner[0], cmsder::kSequence, certs) && !certs.empty()) {
      const DERElement& cert = certs[0];
      if (cmsder::ChildrenOf(cert, 0xA0, body) && !body.empty()) {
        FCertifiedAttributes = ToByteArray(body[0].Encoding);
      } else if (cmsder::ChildrenOf(cert, 0xA1, body) && !body.empty()) {
        std::vector<DERElement> other;
        if (cmsder::ChildrenOf(body[0], cmsder::kSequence, other) && !other.empty() && other[0].Tag == cmsder::kOID) {
          // FOtherAttrCertType marks the [1] form for Encode, which wraps the certificate with
          // this OID again.
          FOtherAttrCertType = ToByteArray(other[0].Content);
          if (other.size() > 1) FCertifiedAttributes = ToByteArray(other[1].Encoding);
        }
      }
    }
    ++pos;
  }
  if (pos < f.size() && cmsder::ChildrenOf(f[pos], 0xA2, inner) && inner.size() == 1 &&
      inner[0].Tag == cmsder::kSequence && !DecodeAttributes(inner[0], *FSignedAssertions))
    invalid();
}

// --- content hash cache -------------------------------------------------------------

ByteArray TElCMSContentHash::GetHash(int32_t Algorithm) const {
  auto it = std::find(FAlgorithms.begin(), FAlgorithms.end(), Algorithm);
  // An unknown algorithm gives an empty array, the same result as a stored empty digest.
  return it == FAlgorithms.end() ? ByteArray() : FDigests[size_t(it - FAlgorithms.begin())];
}

// FAlgorithms and FDigests are parallel: the digest at an index belongs to the algorithm at the
// same index, so both grow and empty together. A second digest for an algorithm replaces the
// first, and the list keeps one entry for each.
void TElCMSContentHash::SetHash(int32_t Algorithm, ByteSpan Digest) {
  auto it = std::find(FAlgorithms.begin(), FAlgorithms.end(), Algorithm);
  if (it != FAlgorithms.end()) {
    FDigests[size_t(it - FAlgorithms.begin())].assign(Digest.begin(), Digest.end());
    return;
  }
  FAlgorithms.push_back(Algorithm);
  FDigests.emplace_back(Digest.begin(), Digest.end());
}

void TElCMSContentHash::Clear() {
  FAlgorithms.clear();
  FDigests.clear();
}

}  // namespace ovik
