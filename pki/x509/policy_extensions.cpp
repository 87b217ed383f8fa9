/*
 * Converts two certificate extensions, certificate policies and policy mappings, between DER and
 * editable lists of objects. SetValue hands the bytes to the base class, parses FValue into a
 * temporary tag tree and copies what it recognises into policies, qualifiers, notices or mappings.
 * The TElExtensionWriter methods go the other way and build fresh DER from those objects, so edits
 * made in between appear in the output. ResizeList and ListItem give the lists common resizing and
 * bounds rules.
 */
#include "pki/x509/policy_extensions.h"

#include "asn1/der_writers.h"
#include "asn1/tag_tree.h"
#include "pki/x509/extension_der.h"
#include "pki/x509/extensions.h"
#include "rtl/text.h"

namespace ovik {

using namespace x509der;

namespace {

const ByteArray kPolicies = {0x55, 0x1D, 0x20};
const ByteArray kMappings = {0x55, 0x1D, 0x21};
const ByteArray kCPS = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x02, 0x01};
const ByteArray kUNotice = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x02, 0x02};

// Grows or shrinks at the end, so entries that stay keep their address and content: going from 3
// to 5 keeps three and appends two default-built ones. New slots are filled at once, which lets
// callers use an entry straight after raising the count.
template <class T>
void ResizeList(std::vector<std::unique_ptr<T>>& List, int32_t Count) {
  // Without this clamp a negative count would keep the first loop popping an already empty vector.
  if (Count < 0) Count = 0;
  while (int32_t(List.size()) > Count) List.pop_back();
  while (int32_t(List.size()) < Count) List.push_back(std::make_unique<T>());
}

// The pointer is borrowed and the list stays the owner. With three entries, 0 to 2 are valid,
// while 3 or -1 throws.
template <class T>
T* ListItem(const std::vector<std::unique_ptr<T>>& List, int32_t Index) {
  if (Index < 0 || size_t(Index) >= List.size()) throw EElCertificateError("List index out of bounds");
  return List[size_t(Index)].get();
}

// True for empty text too. Bytes of a non-ASCII UTF-8 character are 0x80 or above, so a single one
// is enough to fail the test.
bool IsVisibleText(std::string_view Text) {
  for (unsigned char ch : Text)
    if (ch < 0x20 || ch > 0x7E) return false;
  return true;
}

// DisplayText in the type it was read with when that type holds the text,
// else in Default while the text fits it, else UTF8String so that no
// character is lost.
ByteArray WriteDisplayText(std::string_view Text, uint8_t ReadTag, uint8_t Default) {
  // ReadTag 0 matches no case, so "Acme" with Default 0x16 becomes an IA5String, while text with
  // an accented letter becomes a UTF8String even if it was read as 0x1A.
  switch (ReadTag) {
    case 0x0C: return WriteUTF8String(Text);
    case 0x1E: return WritePrimitive(0x1E, Utf8ToUtf16BE(Text));
    case 0x16:
    case 0x1A:
      if (IsVisibleText(Text)) return WritePrimitive(ReadTag, BytesOf(Text));
      break;
  }
  return IsVisibleText(Text) ? WritePrimitive(Default, BytesOf(Text)) : WriteUTF8String(Text);
}

void ReadUserNotice(TElASN1ConstrainedTag* Seq, TElUserNotice& Notice) {
  int32_t p = 0;
  if (auto* ref = AsConstructed(Seq->GetField(0), 0x30)) {
    // p is the index of the explicit text: 1 when a reference sequence comes first, 0 when the
    // notice starts with the text itself.
    p = 1;
    TElASN1CustomTag* org = ref->GetField(0);
    TElASN1ConstrainedTag* numbers = AsConstructed(ref->GetField(1), 0x30);
    // The count is tested before org is used, since a shorter sequence may lack that field. A
    // reference of another shape is passed over, yet p stays 1 so the text after it is still read.
    if (ref->GetCount() == 2 && numbers &&
        (org->CheckType(0x0C, false) || org->CheckType(0x16, false) || org->CheckType(0x1A, false))) {
      Notice.Organization = ASN1ReadString(Content(org), org->GetTagId());
      Notice.OrganizationTag = org->GetTagId();
      for (int32_t i = 0; i < numbers->GetCount(); ++i)
        if (numbers->GetField(i)->CheckType(0x02, false))
          Notice.NoticeNumbers.push_back(int32_t(ASN1ReadInteger(static_cast<TElASN1SimpleTag*>(numbers->GetField(i)))));
    }
  }
  if (TElASN1CustomTag* text = Seq->GetField(p); text && !text->GetIsConstrained()) {
    Notice.ExplicitText = ASN1ReadString(Content(text), text->GetTagId());
    Notice.ExplicitTextTag = text->GetTagId();
  }
}

}  // namespace

// A negative count empties the list; added numbers start at zero.
void TElUserNotice::SetNoticeNumbersCount(int32_t Count) { NoticeNumbers.resize(size_t(Count < 0 ? 0 : Count)); }

int32_t TElUserNotice::GetNoticeNumber(int32_t Index) const {
  if (Index < 0 || Index >= GetNoticeNumbersCount()) throw EElCertificateError("List index out of bounds");
  return NoticeNumbers[size_t(Index)];
}

void TElUserNotice::SetNoticeNumber(int32_t Index, int32_t Value) {
  if (Index < 0 || Index >= GetNoticeNumbersCount()) throw EElCertificateError("List index out of bounds");
  NoticeNumbers[size_t(Index)] = Value;
}

TElSinglePolicyQualifier* TElSinglePolicyInformation::GetQualifier(int32_t Index) const {
  return ListItem(FQualifiers, Index);
}
void TElSinglePolicyInformation::SetQualifierCount(int32_t Count) { ResizeList(FQualifiers, Count); }

ByteArray TElCertificatePoliciesExtension::GetOID() const { return kPolicies; }
TElSinglePolicyInformation* TElCertificatePoliciesExtension::GetPolicyInformation(int32_t Index) const {
  return ListItem(FPolicies, Index);
}
void TElCertificatePoliciesExtension::SetCount(int32_t Count) { ResizeList(FPolicies, Count); }

void TElCertificatePoliciesExtension::SetValue(ByteSpan Value) {
  TElCustomExtension::SetValue(Value);
  TElASN1ConstrainedTag tree;
  TElASN1ConstrainedTag* seq = AsConstructed(ParseOne(tree, FValue), 0x30);
  if (!seq) return RaiseIfCritical();
  for (int32_t i = 0; i < seq->GetCount(); ++i) {
    TElASN1ConstrainedTag* info = AsConstructed(seq->GetField(i), 0x30);
    if (!info) {
      RaiseIfCritical();
      continue;
    }
    ByteArray oid;
    if (!PrimitiveContent(info->GetField(0), 0x06, oid)) continue;
    auto policy = std::make_unique<TElSinglePolicyInformation>();
    policy->PolicyIdentifier = std::move(oid);
    if (auto* quals = AsConstructed(info->GetField(1), 0x30)) {
      for (int32_t q = 0; q < quals->GetCount(); ++q) {
        TElASN1ConstrainedTag* qual = AsConstructed(quals->GetField(q), 0x30);
        ByteArray qid;
        if (!qual || !PrimitiveContent(qual->GetField(0), 0x06, qid) || !qual->GetField(1)) continue;
        TElASN1CustomTag* data = qual->GetField(1);
        // A qualifier entry is created once its id and data type both match, so other kinds leave
        // no empty entry behind.
        if (qid == kCPS && data->CheckType(0x16, false)) {
          policy->SetQualifierCount(policy->GetQualifierCount() + 1);
          policy->GetQualifier(policy->GetQualifierCount() - 1)->CPSURI = StringOf(Content(data));
        } else if (auto* notice = qid == kUNotice ? AsConstructed(data, 0x30) : nullptr) {
          policy->SetQualifierCount(policy->GetQualifierCount() + 1);
          ReadUserNotice(notice, *policy->GetQualifier(policy->GetQualifierCount() - 1)->UserNotice);
        }
      }
    }
    // The policy joins the list when complete; an exception while it is being read leaves no
    // half-filled entry.
    FPolicies.push_back(std::move(policy));
  }
}

// A qualifier yields one item at most: CPSURI wins when it is set and the notice is then ignored,
// and a qualifier with neither is left out.
ByteArray TElExtensionWriter::WritePolicyInformation(TElSinglePolicyInformation& Policy) {
  ByteArrayList quals;
  for (int32_t i = 0; i < Policy.GetQualifierCount(); ++i) {
    const TElSinglePolicyQualifier* q = Policy.GetQualifier(i);
    const TElUserNotice& n = *q->UserNotice;
    if (!q->CPSURI.empty()) {
      quals.push_back(WriteListSequence({WriteOID(kCPS), WriteIA5StringText(q->CPSURI)}));
    } else if (!n.Organization.empty() || !n.ExplicitText.empty() || !n.NoticeNumbers.empty()) {
      // Both parts of a notice are optional; an empty one is left out.
      ByteArray ref;
      // Numbers without an organization still need the reference. The organization is then written
      // as an empty string, which keeps the sequence at the two fields that ReadUserNotice asks
      // for.
      if (!n.Organization.empty() || !n.NoticeNumbers.empty()) {
        ByteArrayList numbers;
        for (int32_t v : n.NoticeNumbers) numbers.push_back(WriteIntegerValue(v));
        ByteArray org = WriteDisplayText(n.Organization, n.OrganizationTag, 0x16);
        ref = WriteListSequence({org, WriteListSequence(numbers)});
      }
      ByteArray text = n.ExplicitText.empty() ? ByteArray() : WriteDisplayText(n.ExplicitText, n.ExplicitTextTag, 0x1A);
      quals.push_back(WriteListSequence({WriteOID(kUNotice), WriteListSequence({ref, text})}));
    }
  }
  // With no qualifiers the sequence is omitted altogether instead of being written empty.
  ByteArray qualifiers = quals.empty() ? ByteArray() : WriteListSequence(quals);
  return WriteListSequence({WriteOID(Policy.PolicyIdentifier), qualifiers});
}

ByteArray TElExtensionWriter::WriteCertificatePolicies() {
  auto& e = FExtensions->CertificatePolicies;
  ByteArrayList items;
  for (int32_t i = 0; i < e.GetCount(); ++i) items.push_back(WritePolicyInformation(*e.GetPolicyInformation(i)));
  return WriteExtension(kPolicies, e.GetCritical(), WriteListSequence(items));
}

ByteArray TElPolicyMappingsExtension::GetOID() const { return kMappings; }
TElPolicyMapping* TElPolicyMappingsExtension::GetPolicy(int32_t Index) const { return ListItem(FMappings, Index); }
void TElPolicyMappingsExtension::SetCount(int32_t Count) { ResizeList(FMappings, Count); }

void TElPolicyMappingsExtension::SetValue(ByteSpan Value) {
  TElCustomExtension::SetValue(Value);
  TElASN1ConstrainedTag tree;
  TElASN1ConstrainedTag* seq = AsConstructed(ParseOne(tree, FValue), 0x30);
  if (!seq) return RaiseIfCritical();
  for (int32_t i = 0; i < seq->GetCount(); ++i) {
    TElASN1ConstrainedTag* pair = AsConstructed(seq->GetField(i), 0x30);
    auto m = std::make_unique<TElPolicyMapping>();
    // Both sides must be OIDs and nothing may follow them. m may already hold the first OID when
    // the second fails, but it is then discarded with this iteration.
    if (!pair || pair->GetCount() != 2 || !PrimitiveContent(pair->GetField(0), 0x06, m->IssuerDomainPolicy) ||
        !PrimitiveContent(pair->GetField(1), 0x06, m->SubjectDomainPolicy)) {
      RaiseIfCritical();
      continue;
    }
    FMappings.push_back(std::move(m));
  }
}

ByteArray TElExtensionWriter::WritePolicyMappings() {
  const auto& e = FExtensions->PolicyMappings;
  ByteArrayList items;
  for (int32_t i = 0; i < e.GetCount(); ++i)
    items.push_back(WriteListSequence({WriteOID(e.GetPolicy(i)->IssuerDomainPolicy),
                                       WriteOID(e.GetPolicy(i)->SubjectDomainPolicy)}));
  return WriteExtension(kMappings, e.GetCritical(), WriteListSequence(items));
}

}  // namespace ovik
