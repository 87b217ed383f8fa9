#include "pki/cms/cades/cms_revocation_refs.h"

#include "asn1/der_writers.h"
#include "asn1/time_texts.h"
#include "pki/cms/cades/cms_der.h"
#include "pki/cms/cades/cms_errors.h"
#include "pki/ocsp/ocsp_response.h"
#include "pki/x509/crl.h"
#include "pki/x509/crl_extensions.h"
#include "pki/x509/crl_storage.h"

namespace ovik {

using cmsder::DERElement;

namespace {

[[noreturn]] void InvalidRefs() {
  RaiseCMSError(SB_CMS_ERROR_INVALID_REVOCATION_REFS, "Invalid revocation references");
}

// The text of a DER time: ASCII digits and a closing Z.
bool TimeText(const DERElement& Element, uint8_t Tag, std::string& Text) {
  if (Element.Tag != Tag || Element.Content.empty() || Element.Content.back() != 'Z') return false;
  for (uint8_t c : Element.Content)
    if (c >= 0x80) return false;
  Text = StringOf(Element.Content);
  return true;
}

// The items of [Tag] { SEQUENCE { SEQUENCE OF item } } into List; a reference
// that fails to read is dropped.
template <class T>
void ReadRefList(const DERElement& Wrapper, std::vector<std::unique_ptr<T>>& List) {
  std::vector<DERElement> outer, middle, items;
  if (!cmsder::Children(Wrapper, outer) || outer.size() != 1 ||
      !cmsder::ChildrenOf(outer[0], cmsder::kSequence, middle) || middle.size() != 1 ||
      !cmsder::ChildrenOf(middle[0], cmsder::kSequence, items))
    return;
  for (const DERElement& e : items) {
    if (e.Tag != cmsder::kSequence) continue;
    auto ref = std::make_unique<T>();
    if (TryReadEntry([&] { ref->LoadFromTag(e); })) List.push_back(std::move(ref));
  }
}

template <class T>
ByteArray WriteRefList(uint8_t Tag, const std::vector<std::unique_ptr<T>>& List, bool Enabled) {
  ByteArrayList items;
  if (Enabled)
    for (auto& r : List) items.push_back(r->SaveToTag());
  return WriteConstructedFromArray(Tag, {WriteArraySequence({WriteArraySequence(items)})});
}

}  // namespace

// --- CrlIdentifier ------------------------------------------------------------------

void TElCMSCRLIdentifier::Clear() {
  FIssuer.Clear();
  FIssuedTime = 0;
  FCRLNumber = -1;
}

ByteArray TElCMSCRLIdentifier::SaveToTag() const {
  ByteArrayList parts{FIssuer.SaveToBuffer(), WriteUTCTime(DateTimeToUTCTime(FIssuedTime))};
  if (FCRLNumber >= 0) parts.push_back(WriteIntegerValue(FCRLNumber));
  return WriteArraySequence(parts);
}

void TElCMSCRLIdentifier::LoadFromTag(const DERElement& Tag) {
  Clear();
  std::vector<DERElement> f;
  std::string time;
  if (!cmsder::ChildrenOf(Tag, cmsder::kSequence, f) || f.size() < 2 || f.size() > 3 ||
      f[0].Tag != cmsder::kSequence || !TimeText(f[1], cmsder::kUTCTime, time) || !FIssuer.LoadFromBuffer(f[0].Encoding))
    RaiseCMSError(SB_CMS_ERROR_INVALID_CRL_ID, "Invalid CRL Identifier");
  FIssuedTime = UTCTimeToDateTime(time);
  if (f.size() == 3 && f[2].Tag == cmsder::kInteger) {
    int32_t number = -1;
    if (!cmsder::ReadInt32(f[2].Content, number)) RaiseCMSError(SB_CMS_ERROR_INVALID_CRL_ID, "Invalid CRL Identifier");
    FCRLNumber = number;
  }
}

// --- CrlValidatedID -----------------------------------------------------------------

TElCMSCRLValidatedID::TElCMSCRLValidatedID() { FHash.Clear(); }

void TElCMSCRLValidatedID::SetFromCRL(const TElAbstractCRL& CRL, int32_t HashAlgorithm) {
  FHash.SetAlgorithm(HashAlgorithm);
  FHash.SetAlgorithmParams({});
  FHash.SetHashValue(cmsder::HashOf(HashAlgorithm, CRL.GetCRLBinary()));
  FIdentifier.GetIssuer().Assign(&CRL.GetIssuer());
  FIdentifier.SetIssuedTime(CRL.GetThisUpdate());
  const TElCRLExtensions& ext = CRL.GetExtensions();
  FIdentifier.SetCRLNumber((ext.GetPresent() & crlCRLNumber) ? ext.GetCRLNumber().GetNumberAsInteger() : -1);
}

ByteArray TElCMSCRLValidatedID::SaveToTag() const {
  ByteArrayList parts{FHash.SaveToTag()};
  if (FIdentifier.GetIssuer().GetCount() > 0) parts.push_back(FIdentifier.SaveToTag());
  return WriteArraySequence(parts);
}

void TElCMSCRLValidatedID::LoadFromTag(const DERElement& Tag) {
  std::vector<DERElement> f;
  if (!cmsder::ChildrenOf(Tag, cmsder::kSequence, f) || f.empty() || f.size() > 2)
    RaiseCMSError(SB_CMS_ERROR_INVALID_CRL_ID, "Invalid CRL validated ID");
  FHash.LoadFromTag(f[0]);
  if (f.size() == 2 && f[1].Tag == cmsder::kSequence) FIdentifier.LoadFromTag(f[1]);
}

// --- OcspIdentifier -----------------------------------------------------------------

TElCMSOCSPIdentifier::TElCMSOCSPIdentifier() : FResponderID(std::make_unique<TElOCSPResponderID>()) {}
TElCMSOCSPIdentifier::~TElCMSOCSPIdentifier() = default;

void TElCMSOCSPIdentifier::Clear() {
  FResponderID->Clear();
  FProducedAt = 0;
}

ByteArray TElCMSOCSPIdentifier::SaveToTag() const {
  ByteArray responder = !FResponderID->GetKeyHash().empty()
                            ? WriteConstructedFromArray(0xA2, {WriteOctetString(FResponderID->GetKeyHash())})
                            : WriteConstructedFromArray(0xA1, {FResponderID->GetName().SaveToBuffer()});
  return WriteArraySequence({responder, WriteGeneralizedTime(FProducedAt)});
}

void TElCMSOCSPIdentifier::LoadFromTag(const DERElement& Tag) {
  Clear();
  std::vector<DERElement> f, responder;
  std::string time;
  if (!cmsder::ChildrenOf(Tag, cmsder::kSequence, f) || f.size() != 2 || !cmsder::Children(f[0], responder) ||
      !TimeText(f[1], cmsder::kGeneralizedTime, time))
    RaiseCMSError(SB_CMS_ERROR_INVALID_OCSP_ID, "Invalid OCSP Identifier");
  if (f[0].Tag == 0xA1 && responder.size() == 1 && responder[0].Tag == cmsder::kSequence) {
    if (!FResponderID->GetName().LoadFromBuffer(responder[0].Encoding))
      RaiseCMSError(SB_CMS_ERROR_INVALID_OCSP_ID, "Invalid OCSP Identifier");
  } else if (f[0].Tag == 0xA2 && responder.size() == 1 && responder[0].Tag == cmsder::kOctetString) {
    FResponderID->SetKeyHash(responder[0].Content);
  }
  FProducedAt = GeneralizedTimeToDateTime(time);
}

// --- OcspResponsesID ----------------------------------------------------------------

void TElCMSOCSPResponsesID::Clear() {
  FIdentifier.Clear();
  FHash.Clear();
}

void TElCMSOCSPResponsesID::SetFromOCSPResponse(const TElOCSPResponse& Response, int32_t HashAlgorithm) {
  TElOCSPResponderID& id = FIdentifier.GetResponderID();
  id.GetName().Assign(&Response.GetResponderID().GetName());
  id.SetKeyHash(Response.GetResponderID().GetKeyHash());
  FIdentifier.SetProducedAt(Response.GetProducedAt());
  FHash.SetHashValue(cmsder::HashOf(HashAlgorithm, Response.GetData()));
  FHash.SetAlgorithm(HashAlgorithm);
  FHash.SetAlgorithmParams({});
}

ByteArray TElCMSOCSPResponsesID::SaveToTag() const {
  return WriteArraySequence({FIdentifier.SaveToTag(), FHash.SaveToTag()});
}

void TElCMSOCSPResponsesID::LoadFromTag(const DERElement& Tag) {
  Clear();
  std::vector<DERElement> f;
  if (!cmsder::ChildrenOf(Tag, cmsder::kSequence, f) || f.empty() || f.size() > 2 || f[0].Tag != cmsder::kSequence)
    RaiseCMSError(SB_CMS_ERROR_INVALID_OCSP_ID, "Invalid OCSP responses ID");
  FIdentifier.LoadFromTag(f[0]);
  if (f.size() == 2 && (f[1].Tag == cmsder::kSequence || f[1].Tag == cmsder::kOctetString)) FHash.LoadFromTag(f[1]);
}

// --- CrlOcspRef ---------------------------------------------------------------------

int32_t TElCMSRevocationRef::AddCRLRef() {
  return CMSListAdd(FCRLRefs);
}

int32_t TElCMSRevocationRef::AddOCSPRef() {
  return CMSListAdd(FOCSPRefs);
}

void TElCMSRevocationRef::RemoveCRLRef(int32_t Index) {
  CMSListRemove(FCRLRefs, Index);
}

void TElCMSRevocationRef::RemoveOCSPRef(int32_t Index) {
  CMSListRemove(FOCSPRefs, Index);
}

TElCMSCRLValidatedID* TElCMSRevocationRef::GetCRLRef(int32_t Index) const { return CMSListAt(FCRLRefs, Index); }
TElCMSOCSPResponsesID* TElCMSRevocationRef::GetOCSPRef(int32_t Index) const { return CMSListAt(FOCSPRefs, Index); }

void TElCMSRevocationRef::AddRevocationData(TElCustomCRLStorage* CRLs,
                                            const std::vector<const TElOCSPResponse*>& Responses,
                                            int32_t HashAlgorithm) {
  if (CRLs)
    for (int32_t i = 0; i < CRLs->GetCount(); ++i) {
      TElCRLRef crl = CRLs->GetCRL(i);
      GetCRLRef(AddCRLRef())->SetFromCRL(*crl, HashAlgorithm);
    }
  for (const TElOCSPResponse* r : Responses)
    if (r) GetOCSPRef(AddOCSPRef())->SetFromOCSPResponse(*r, HashAlgorithm);
}

ByteArray TElCMSRevocationRef::SaveToTag(bool IncludeEmptyLists, uint8_t PreferredRefKind) const {
  bool crlEnabled = PreferredRefKind == 0 || PreferredRefKind == 1 || FOCSPRefs.empty();
  bool ocspEnabled = PreferredRefKind == 0 || PreferredRefKind == 2 || FCRLRefs.empty();
  ByteArrayList parts;
  if ((crlEnabled && !FCRLRefs.empty()) || IncludeEmptyLists) parts.push_back(WriteRefList(0xA0, FCRLRefs, crlEnabled));
  if ((ocspEnabled && !FOCSPRefs.empty()) || IncludeEmptyLists)
    parts.push_back(WriteRefList(0xA1, FOCSPRefs, ocspEnabled));
  if (PreferredRefKind == 0 && !FOtherRevRefType.empty())
    parts.push_back(WriteConstructedFromArray(0xA2, {WriteArraySequence({WriteOID(FOtherRevRefType), FOtherRevRefs})}));
  return WriteArraySequence(parts);
}

void TElCMSRevocationRef::LoadFromTag(const DERElement& Tag) {
  std::vector<DERElement> f;
  if (!cmsder::ChildrenOf(Tag, cmsder::kSequence, f) || f.size() > 3) InvalidRefs();
  size_t pos = 0;
  if (pos < f.size() && f[pos].Tag == 0xA0) ReadRefList(f[pos++], FCRLRefs);
  if (pos < f.size() && f[pos].Tag == 0xA1) ReadRefList(f[pos++], FOCSPRefs);
  std::vector<DERElement> w, other;
  if (pos < f.size() && cmsder::ChildrenOf(f[pos], 0xA2, w) && w.size() == 1 &&
      cmsder::ChildrenOf(w[0], cmsder::kSequence, other) && other.size() == 2 && other[0].Tag == cmsder::kOID) {
    FOtherRevRefType = ToByteArray(other[0].Content);
    FOtherRevRefs = ToByteArray(other[1].Encoding);
  }
}

// --- the attribute ------------------------------------------------------------------

ByteArray TElCMSRevocationRefs::GetOID() const { return ToByteArray(SB_OID_CMS_REVOCATION_REFS); }

int32_t TElCMSRevocationRefs::AddRevocationRef() {
  FModified = true;
  return CMSListAdd(FRefs);
}

void TElCMSRevocationRefs::ClearRevocationRefs() {
  FRefs.clear();
  FModified = true;
}

TElCMSRevocationRef* TElCMSRevocationRefs::GetRevocationRef(int32_t Index) const { return CMSListAt(FRefs, Index); }

void TElCMSRevocationRefs::SetValue(ByteSpan Value) {
  ClearRevocationRefs();
  ReadValue(Value);
}

ByteArray TElCMSRevocationRefs::Encode() {
  ByteArrayList refs;
  for (auto& r : FRefs) refs.push_back(r->SaveToTag(FIncludeEmptyLists, FPreferredRefKind));
  return WriteArraySequence(refs);
}

void TElCMSRevocationRefs::Parse(ByteSpan Value) {
  DERElement top;
  std::vector<DERElement> f;
  if (!cmsder::ParseSingle(Value, top) || !cmsder::ChildrenOf(top, cmsder::kSequence, f)) InvalidRefs();
  for (const DERElement& e : f) {
    if (!cmsder::IsConstructed(e)) continue;
    FRefs.push_back(std::make_unique<TElCMSRevocationRef>());
    FRefs.back()->LoadFromTag(e);
  }
}

}  // namespace ovik
