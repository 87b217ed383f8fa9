/*
 * Converts two CMS attributes between DER and editable fields: the policy a signature was made
 * under, and the store that carries the policy document or points to it. SetValue clears the
 * fields and hands the bytes to the inherited ReadValue, Parse fills the fields, and Encode builds
 * the DER from them again. A policy holds a hash and a list of qualifiers, each of which reads and
 * writes its own element. A malformed policy raises, while a qualifier that can't be loaded is
 * left out.
 */
#include "pki/cms/cades/cms_signature_policy.h"

#include <algorithm>

#include "asn1/der_writers.h"
#include "pki/cms/cades/cms_der.h"
#include "pki/cms/cades/cms_errors.h"

namespace ovik {

using cmsder::DERElement;

namespace {

// Must not return: callers index into element lists right after the check that calls this, relying
// on the sizes just tested.
[[noreturn]] void InvalidQualifier() {
  RaiseCMSError(SB_CMS_ERROR_INVALID_POLICY_QUALIFIER, "Invalid policy qualifier");
}

[[noreturn]] void InvalidPolicy() {
  RaiseCMSError(SB_CMS_ERROR_INVALID_SIGNATURE_POLICY, "Invalid signature policy");
}

bool SameOID(ByteSpan A, ByteSpan B) { return std::ranges::equal(A, B); }

}  // namespace

// --- qualifier ----------------------------------------------------------------------

void TElCMSSigPolicyQualifier::Clear() {
  FQualifierOID.clear();
  FKind = spqkOther;
  FSPURI.clear();
  FExplicitText.clear();
  FOrganization.clear();
  FNoticeNumbers.clear();
  FRawValue.clear();
  FUseUTF8 = false;
}

int32_t TElCMSSigPolicyQualifier::AddNoticeNumber() {
  FNoticeNumbers.push_back(0);
  return int32_t(FNoticeNumbers.size()) - 1;
}

void TElCMSSigPolicyQualifier::SetNoticeNumber(int32_t Index, int32_t Value) {
  CheckCMSListIndex(Index, FNoticeNumbers.size());
  FNoticeNumbers[size_t(Index)] = Value;
}

int32_t TElCMSSigPolicyQualifier::GetNoticeNumber(int32_t Index) const {
  CheckCMSListIndex(Index, FNoticeNumbers.size());
  return FNoticeNumbers[size_t(Index)];
}

ByteArray TElCMSSigPolicyQualifier::SaveToTag() const {
  // FKind alone picks the form. For the two known kinds the OID written is the constant, and
  // FQualifierOID is used only for spqkOther.
  if (FKind == spqkSPURI)
    return WriteArraySequence({WriteOID(SB_OID_CMS_SPURI_QUALIFIER),
                               cmsder::WriteRestrictedString(cmsder::kIA5String, FSPURI,
                                                             SB_CMS_ERROR_INVALID_POLICY_QUALIFIER,
                                                             "SPURI is not IA5 text")});
  if (FKind == spqkUserNotice) {
    // Both texts take the same DisplayText form.
    bool utf8 = FUseUTF8 || !cmsder::FitsStringType(FOrganization, cmsder::kVisibleString) ||
                !cmsder::FitsStringType(FExplicitText, cmsder::kVisibleString);
    // One character outside VisibleString in either text moves both to UTF8String: organization
    // "Café" with notice "See terms" gives two UTF8Strings even when FUseUTF8 is false.
    auto displayText = [&](const std::string& Text) {
      return WritePrimitive(utf8 ? cmsder::kUTF8String : cmsder::kVisibleString, BytesOf(Text));
    };
    ByteArrayList notice;
    // The numbers sit beside the organization in one SEQUENCE, so numbers alone still need an
    // organization: with none set and numbers 1 and 2, an empty text is written before them.
    if (!FOrganization.empty() || !FNoticeNumbers.empty()) {
      ByteArrayList numbers;
      for (int32_t n : FNoticeNumbers) numbers.push_back(WriteIntegerValue(n));
      notice.push_back(WriteArraySequence({displayText(FOrganization), WriteArraySequence(numbers)}));
    }
    if (!FExplicitText.empty()) notice.push_back(displayText(FExplicitText));
    return WriteArraySequence({WriteOID(SB_OID_CMS_USER_NOTICE_QUALIFIER), WriteArraySequence(notice)});
  }
  // FRawValue goes out as it is, so it must be a complete element with tag and length, the way
  // LoadFromTag stores it.
  return WriteArraySequence({WriteOID(FQualifierOID), FRawValue});
}

void TElCMSSigPolicyQualifier::LoadFromTag(const DERElement& Tag) {
  Clear();
  std::vector<DERElement> f;
  if (!cmsder::ChildrenOf(Tag, cmsder::kSequence, f) || f.size() != 2 || f[0].Tag != cmsder::kOID) InvalidQualifier();
  FQualifierOID = ToByteArray(f[0].Content);
  if (SameOID(FQualifierOID, SB_OID_CMS_SPURI_QUALIFIER)) {
    if (f[1].Tag != cmsder::kIA5String) InvalidQualifier();
    FSPURI = cmsder::ReadText(f[1]);
    FKind = spqkSPURI;
    return;
  }
  if (SameOID(FQualifierOID, SB_OID_CMS_USER_NOTICE_QUALIFIER)) {
    std::vector<DERElement> notice;
    if (!cmsder::ChildrenOf(f[1], cmsder::kSequence, notice)) InvalidQualifier();
    size_t pos = 0;
    // Both parts of a notice are optional and told apart by form: a constructed first element is
    // the organization with its numbers, a primitive one is already the explicit text.
    if (!notice.empty() && cmsder::IsConstructed(notice[0])) {
      std::vector<DERElement> ref, numbers;
      if (!cmsder::ChildrenOf(notice[0], cmsder::kSequence, ref) || ref.size() != 2 ||
          cmsder::IsConstructed(ref[0]) || !cmsder::ChildrenOf(ref[1], cmsder::kSequence, numbers))
        InvalidQualifier();
      FUseUTF8 = ref[0].Tag == cmsder::kUTF8String;
      FOrganization = cmsder::ReadText(ref[0]);
      for (const DERElement& n : numbers) {
        // Elements that aren't INTEGERs are skipped, but an INTEGER that ReadInt32 can't deliver
        // fails the whole qualifier.
        if (n.Tag != cmsder::kInteger) continue;
        int32_t v = 0;
        if (!cmsder::ReadInt32(n.Content, v)) InvalidQualifier();
        FNoticeNumbers.push_back(v);
      }
      pos = 1;
    }
    if (pos < notice.size() && !cmsder::IsConstructed(notice[pos])) {
      // The explicit text has the last word on FUseUTF8. An organization read as UTF8String may
      // thus leave the flag false, and SaveToTag tests both texts again before it uses
      // VisibleString.
      FUseUTF8 = notice[pos].Tag == cmsder::kUTF8String;
      FExplicitText = cmsder::ReadText(notice[pos]);
    }
    FKind = spqkUserNotice;
    return;
  }
  FRawValue = ToByteArray(f[1].Encoding);
  FKind = spqkOther;
}

// --- signature policy ---------------------------------------------------------------

TElCMSSignaturePolicy::TElCMSSignaturePolicy() : FPolicyHash(std::make_unique<TElCMSHash>()) {}

ByteArray TElCMSSignaturePolicy::GetOID() const { return ToByteArray(SB_OID_CMS_SIGNATURE_POLICY); }

void TElCMSSignaturePolicy::Clear() {
  FQualifiers.clear();
  FPolicyIdentifier.clear();
  FImplied = false;
  FPolicyHash->Clear();
  FModified = true;
}

void TElCMSSignaturePolicy::SetPolicyIdentifier(ByteSpan OID) {
  FPolicyIdentifier.assign(OID.begin(), OID.end());
  FModified = true;
}

int32_t TElCMSSignaturePolicy::AddPolicyQualifier() {
  FModified = true;
  return CMSListAdd(FQualifiers);
}

void TElCMSSignaturePolicy::RemovePolicyQualifier(int32_t Index) {
  CMSListRemove(FQualifiers, Index);
  FModified = true;
}

void TElCMSSignaturePolicy::ClearPolicyQualifiers() {
  FQualifiers.clear();
  FModified = true;
}

TElCMSSigPolicyQualifier* TElCMSSignaturePolicy::GetPolicyQualifier(int32_t Index) const {
  return CMSListAt(FQualifiers, Index);
}

void TElCMSSignaturePolicy::SetValue(ByteSpan Value) {
  // Clear has to come first because Parse appends qualifiers and leaves fields it doesn't meet
  // alone: two old qualifiers plus one in the new value would otherwise make three.
  Clear();
  ReadValue(Value);
}

ByteArray TElCMSSignaturePolicy::Encode() {
  // An implied policy is a bare NULL, whatever the other fields hold; Clear resets the flag.
  if (FImplied) return WriteNULL();
  ByteArrayList parts{WriteOID(FPolicyIdentifier), FPolicyHash->SaveToTag()};
  if (!FQualifiers.empty()) {
    ByteArrayList qualifiers;
    for (auto& q : FQualifiers) qualifiers.push_back(q->SaveToTag());
    parts.push_back(WriteArraySequence(qualifiers));
  }
  return WriteArraySequence(parts);
}

void TElCMSSignaturePolicy::Parse(ByteSpan Value) {
  DERElement top;
  if (!cmsder::ParseSingle(Value, top)) InvalidPolicy();
  if (top.Tag == cmsder::kNull) {
    if (!top.Content.empty()) InvalidPolicy();
    FImplied = true;
    return;
  }
  std::vector<DERElement> f;
  if (!cmsder::ChildrenOf(top, cmsder::kSequence, f) || f.size() < 2 || f.size() > 3 || f[0].Tag != cmsder::kOID ||
      f[1].Tag != cmsder::kSequence)
    InvalidPolicy();
  FPolicyIdentifier = ToByteArray(f[0].Content);
  FPolicyHash->LoadFromTag(f[1]);
  if (f.size() < 3) return;
  std::vector<DERElement> qualifiers;
  if (!cmsder::ChildrenOf(f[2], cmsder::kSequence, qualifiers)) InvalidPolicy();
  // This pass covers the whole list before any qualifier is loaded: an entry that isn't a SEQUENCE
  // fails the policy.
  for (const DERElement& e : qualifiers)
    if (e.Tag != cmsder::kSequence) InvalidPolicy();
  for (const DERElement& e : qualifiers) {
    auto q = std::make_unique<TElCMSSigPolicyQualifier>();
    // An entry that fails to load is dropped alone. Of three qualifiers whose second has an SPURI
    // of the wrong string type, the first and third stay, and a later Encode writes those two.
    if (TryReadEntry([&] { q->LoadFromTag(e); })) FQualifiers.push_back(std::move(q));
  }
}

// --- signature policy store ---------------------------------------------------------

ByteArray TElCMSSignaturePolicyStore::GetOID() const { return ToByteArray(SB_OID_CMS_SIGNATURE_POLICY_STORE); }

void TElCMSSignaturePolicyStore::Clear() {
  FSPDocSpecOID.clear();
  FSPDocSpecURI.clear();
  FSPDocument.clear();
  FSPDocLocalURI.clear();
  FUseLocalURI = false;
}

void TElCMSSignaturePolicyStore::SetValue(ByteSpan Value) {
  Clear();
  ReadValue(Value);
}

ByteArray TElCMSSignaturePolicyStore::Encode() {
  static constexpr const char* kMessage = "Signature policy store URI is not IA5 text";
  // The OID wins when both it and the URI are set; the URI is then neither checked nor written.
  ByteArray spec = !FSPDocSpecOID.empty() ? WriteOID(FSPDocSpecOID)
                                          : cmsder::WriteRestrictedString(cmsder::kIA5String, FSPDocSpecURI,
                                                                          SB_CMS_ERROR_INVALID_POLICY_STORE, kMessage);
  // FUseLocalURI decides, not which field is filled: a local URI set without the flag isn't
  // written, and the embedded document goes out instead.
  ByteArray document = FUseLocalURI ? cmsder::WriteRestrictedString(cmsder::kIA5String, FSPDocLocalURI,
                                                                     SB_CMS_ERROR_INVALID_POLICY_STORE, kMessage)
                                    : WriteOctetString(FSPDocument);
  return WriteArraySequence({spec, document});
}

void TElCMSSignaturePolicyStore::Parse(ByteSpan Value) {
  DERElement top;
  // A value that is no DER at all leaves the store empty.
  if (!cmsder::ParseSingle(Value, top)) return;
  std::vector<DERElement> f;
  if (!cmsder::ChildrenOf(top, cmsder::kSequence, f) || f.size() != 2 || cmsder::IsConstructed(f[0]) ||
      cmsder::IsConstructed(f[1]))
    RaiseCMSError(SB_CMS_ERROR_INVALID_POLICY_STORE, "Invalid Signature Policy Store");
  if (f[0].Tag == cmsder::kOID)
    FSPDocSpecOID = ToByteArray(f[0].Content);
  else if (f[0].Tag == cmsder::kIA5String)
    FSPDocSpecURI = StringOf(f[0].Content);
  // Anything primitive other than an OCTET STRING is read as the local URI, and the flag is set so
  // that Encode writes the same choice.
  if (f[1].Tag == cmsder::kOctetString) {
    FSPDocument = ToByteArray(f[1].Content);
  } else {
    FSPDocLocalURI = StringOf(f[1].Content);
    FUseLocalURI = true;
  }
}

}  // namespace ovik
