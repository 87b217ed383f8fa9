/*
 * Maps OIDs and numeric ids to AlgorithmIdentifier classes and moves the common part of the
 * structure between bytes, tag tree and object. Bytes are parsed into a tree, its OID selects a
 * class through one static table, and LoadFromTag stores the OID before the subclass reads its
 * parameters. Saving runs in reverse: SaveToTag builds the tree with the help of SaveParameters,
 * and the byte-level methods serialise it. The same table answers InKind, by which the RSA classes
 * decide what OIDs they accept. The algid helpers at the top read and build tree nodes and report
 * errors by throwing.
 */
#include "crypto/algid/algorithm_identifier.h"

#include <vector>

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "crypto/algid/algid_internal.h"

namespace ovik {

const char* const SInvalidAlgorithmIdentifier = "Invalid algorithm identifier";
const char* const SUnknownAlgorithmIdentifier = "Unknown algorithm identifier";
const char* const SInvalidAlgorithmIdentifierParameters = "Invalid algorithm identifier parameters";
const char* const SUnsupportedAlgorithmParameters = "Unsupported algorithm parameters";

namespace algid {

// Does not return. Callers go straight on to use the pointer they have just tested, relying on the
// throw.
void Fail(const char* Message) { throw EElAlgorithmIdentifierError(Message, 0); }

// Gives nullptr for a null T, a null child, another tag id or a constructed element, so a lookup
// needs one test at the end. The form is checked before the cast because it decides which tag
// class the child is.
const TElASN1SimpleTag* SimpleAt(const TElASN1ConstrainedTag* T, int32_t I, uint8_t Id) {
  TElASN1CustomTag* f = T ? T->GetField(I) : nullptr;
  return f && f->CheckType(Id, false) ? static_cast<const TElASN1SimpleTag*>(f) : nullptr;
}

const TElASN1ConstrainedTag* ConsAt(const TElASN1ConstrainedTag* T, int32_t I, uint8_t Id) {
  TElASN1CustomTag* f = T ? T->GetField(I) : nullptr;
  return f && f->CheckType(Id, true) ? static_cast<const TElASN1ConstrainedTag*>(f) : nullptr;
}

// Unlike ConsAt, checks only that the child is constructed and leaves its tag id to the caller.
const TElASN1ConstrainedTag* ConsAny(const TElASN1ConstrainedTag* T, int32_t I) {
  TElASN1CustomTag* f = T ? T->GetField(I) : nullptr;
  return f && f->GetIsConstrained() ? static_cast<const TElASN1ConstrainedTag*>(f) : nullptr;
}

bool IsSimple(const TElASN1ConstrainedTag* T, int32_t I, uint8_t Id) { return SimpleAt(T, I, Id) != nullptr; }

// AddField appends a child, primitive for false, and returns its index. The child stays part of
// the tree under T, so the returned pointer serves for further filling and is not to be freed.
TElASN1SimpleTag* AddSimple(TElASN1ConstrainedTag* T, uint8_t Id, ByteSpan Content) {
  auto* s = static_cast<TElASN1SimpleTag*>(T->GetField(T->AddField(false)));
  s->SetTagId(Id);
  s->SetContent(Content);
  return s;
}

TElASN1ConstrainedTag* AddCons(TElASN1ConstrainedTag* T, uint8_t Id) {
  auto* c = static_cast<TElASN1ConstrainedTag*>(T->GetField(T->AddField(true)));
  c->SetTagId(Id);
  return c;
}

void AddNull(TElASN1ConstrainedTag* T) { AddSimple(T, 0x05, {}); }

void AddIntValue(TElASN1ConstrainedTag* T, int32_t Value) {
  auto* s = static_cast<TElASN1SimpleTag*>(T->GetField(T->AddField(false)));
  ASN1WriteIntegerValue(s, Value);
}

// Gives the content octets of the OID without tag and length, the same form that GetContent
// returns, so the two can be compared directly.
ByteArray O(const char* Dotted) { return StrToOID(Dotted); }

bool OIDIn(ByteSpan OID, std::initializer_list<const ByteArray*> Set) {
  // The size test has to come first, since this form of std::equal reads as many octets from OID
  // as o has.
  for (const ByteArray* o : Set)
    if (o->size() == OID.size() && std::equal(o->begin(), o->end(), OID.begin())) return true;
  return false;
}

}  // namespace algid

using namespace algid;

ByteArray ASN1ReadUnsignedInteger(const TElASN1SimpleTag* Tag) {
  ByteArray c = Tag->GetContent();
  // A positive INTEGER whose top bit is set carries a leading 00. Content 00 C1 comes back as C1,
  // 05 stays 05, and a lone 00 gives an empty array. Under another tag id the content is returned
  // unchanged.
  if (Tag->GetTagId() == 0x02 && !c.empty() && c[0] == 0) c.erase(c.begin());
  return c;
}

void ASN1WriteUnsignedInteger(TElASN1SimpleTag* Tag, ByteSpan Value) {
  ByteArray c;
  // Without the extra octet a value such as C1 05 would read as negative, so it is stored as 00 C1
  // 05. The tag id is tested here, so the caller must set it to 0x02 beforehand.
  if (!Value.empty() && Tag->GetTagId() == 0x02 && (Value[0] & 0x80)) c.push_back(0);
  c.insert(c.end(), Value.begin(), Value.end());
  Tag->SetContent(c);
}

// --- selection table ---------------------------------------------------------------

namespace {

using TKind = TAlgIdKind;

// Ties one OID to the class that handles it. The two flags restrict the factories; InKind does not
// look at them.
struct TSelector {
  TKind Kind;
  ByteArray OID;
  bool FromTag;    // selected by CreateFromTag
  bool FromOID;    // selected by CreateByAlgorithmOID
};

// The lambda runs once, on the first call, and the table is read-only afterwards. No OID appears
// in two rows, so the order of the rows does not affect the linear searches.
const std::vector<TSelector>& Selectors() {
  static const std::vector<TSelector> table = [] {
    std::vector<TSelector> t;
    auto add = [&](TKind k, const char* oid, bool fromTag = true, bool fromOID = true) {
      t.push_back({k, StrToOID(oid), fromTag, fromOID});
    };
    for (const char* o : {"1.2.840.113549.1.1.1", "2.5.8.1.1", "1.2.840.113549.1.1.2", "1.2.840.113549.1.1.4",
                          "1.2.840.113549.1.1.5", "1.3.14.3.2.29", "1.2.840.113549.1.1.14", "1.2.840.113549.1.1.11",
                          "1.2.840.113549.1.1.12", "1.2.840.113549.1.1.13", "1.3.36.3.3.1.2",
                          "2.16.840.1.101.3.4.3.13", "2.16.840.1.101.3.4.3.14", "2.16.840.1.101.3.4.3.15",
                          "2.16.840.1.101.3.4.3.16", "1.3.6.1.4.1.34850.2.2.3.3", "1.3.6.1.4.1.34850.2.2.3.4",
                          "1.3.6.1.4.1.34850.2.2.3.5", "1.3.6.1.4.1.34850.2.2.3.6"})
      add(kRSA, o);
    // The temporary string lasts until add returns, which is enough because the row keeps the
    // encoded octets. Under this arc 1 and 2 belong to DSA, 3 to 10 to RSA and 11 to 18 to ECDSA,
    // and the ranges must not overlap.
    for (int i = 3; i <= 10; ++i) add(kRSA, ("1.3.6.1.4.1.34850.2.2.4." + std::to_string(i)).c_str());
    // Recognised in a parsed SEQUENCE, but skipped by CreateByAlgorithmOID.
    add(kRSA, "1.2.840.113549.2.5", true, false);
    add(kPSS, "1.2.840.113549.1.1.10");
    add(kOAEP, "1.2.840.113549.1.1.7");
    for (const char* o : {"1.2.840.10040.4.1", "1.3.14.3.2.12", "1.2.840.10040.4.3", "1.3.14.3.2.13",
                          "2.16.840.1.101.3.4.3.1", "2.16.840.1.101.3.4.3.2", "2.16.840.1.101.3.4.3.5",
                          "2.16.840.1.101.3.4.3.6", "2.16.840.1.101.3.4.3.7", "2.16.840.1.101.3.4.3.8",
                          "1.3.6.1.4.1.34850.2.2.3.1", "1.3.6.1.4.1.34850.2.2.3.2", "1.3.6.1.4.1.34850.2.2.4.1",
                          "1.3.6.1.4.1.34850.2.2.4.2"})
      add(kDSA, o);
    add(kDH, "1.2.840.10046.2.1");
    add(kEC, "1.2.840.10045.2.1");
    for (const char* o : {"1.2.840.10045.4.1", "1.2.840.10045.4.2", "1.2.840.10045.4.3", "1.2.840.10045.4.3.1",
                          "1.2.840.10045.4.3.2", "1.2.840.10045.4.3.3", "1.2.840.10045.4.3.4"})
      add(kECDSA, o);
    // Under this arc 1 and 2 belong to DSA, 3 to 6 to RSA and 7 to 10 to ECDSA.
    for (int i = 7; i <= 10; ++i) add(kECDSA, ("1.3.6.1.4.1.34850.2.2.3." + std::to_string(i)).c_str());
    for (int i = 11; i <= 18; ++i) add(kECDSA, ("1.3.6.1.4.1.34850.2.2.4." + std::to_string(i)).c_str());
    // The reverse of the usual restriction: these can be created by OID but are skipped by
    // CreateFromTag.
    for (int i = 1; i <= 5; ++i) add(kECDSA, ("0.4.0.127.0.7.1.1.4.1." + std::to_string(i)).c_str(), false, true);
    add(kEdDSA, "1.3.101.100");
    add(kEdDSA, "1.3.101.101");
    add(kGOST3410, "1.2.643.2.2.20");
    add(kGOST3410, "1.2.643.2.2.19");
    add(kGOST3411, "1.2.643.2.2.4");
    add(kGOST3411, "1.2.643.2.2.3");
    return t;
  }();
  return table;
}

std::unique_ptr<TElAlgorithmIdentifier> Make(TKind Kind) {
  switch (Kind) {
    case kRSA: return std::make_unique<TElRSAAlgorithmIdentifier>();
    case kPSS: return std::make_unique<TElRSAPSSAlgorithmIdentifier>();
    case kOAEP: return std::make_unique<TElRSAOAEPAlgorithmIdentifier>();
    case kDSA: return std::make_unique<TElDSAAlgorithmIdentifier>();
    case kDH: return std::make_unique<TElDHAlgorithmIdentifier>();
    case kEC: return std::make_unique<TElECAlgorithmIdentifier>();
    case kECDSA: return std::make_unique<TElECDSAAlgorithmIdentifier>();
    case kEdDSA: return std::make_unique<TElEdDSAAlgorithmIdentifier>();
    case kGOST3410: return std::make_unique<TElGOST3410AlgorithmIdentifier>();
    case kGOST3411: return std::make_unique<TElGOST3411WithGOST3410AlgorithmIdentifier>();
  }
  // A kind without a case ends up here, and the factories use the result without a null test. A
  // new kind therefore needs a case above as well as rows in the table.
  return nullptr;
}

// Skips rows not meant for the calling factory, so an OID may be known to one and unknown to the
// other. Without a match it throws and does not return null.
std::unique_ptr<TElAlgorithmIdentifier> Select(ByteSpan OID, bool ByTag) {
  for (const TSelector& s : Selectors()) {
    if (!(ByTag ? s.FromTag : s.FromOID)) continue;
    if (s.OID.size() == OID.size() && std::equal(s.OID.begin(), s.OID.end(), OID.begin())) return Make(s.Kind);
  }
  Fail(SUnknownAlgorithmIdentifier);
}

// Checks what all classes have in common: one or two elements, the first an OID. A second element
// is left to LoadParameters.
const TElASN1SimpleTag* CheckStructure(const TElASN1ConstrainedTag* Tag) {
  if (!Tag || Tag->GetCount() < 1 || Tag->GetCount() > 2) Fail(SInvalidAlgorithmIdentifier);
  const TElASN1SimpleTag* oid = SimpleAt(Tag, 0, 0x06);
  if (!oid) Fail(SInvalidAlgorithmIdentifier);
  return oid;
}

// The public-key table is asked before the signature table. If both come back empty, the empty
// result matches no selector row, and CreateByAlgorithm throws SUnknownAlgorithmIdentifier.
ByteArray OIDForId(int32_t Id) {
  ByteArray oid = GetOIDByPKAlgorithm(Id);
  if (oid.empty()) oid = GetOIDBySigAlgorithm(Id);
  return oid;
}

}  // namespace

bool algid::InKind(TAlgIdKind Kind, ByteSpan OID) {
  for (const TSelector& s : Selectors())
    if (s.Kind == Kind && s.OID.size() == OID.size() && std::equal(s.OID.begin(), s.OID.end(), OID.begin()))
      return true;
  return false;
}

// --- base class -----------------------------------------------------------------------

TElAlgorithmIdentifier::TElAlgorithmIdentifier() : FAlgorithm(SB_ALGORITHM_UNKNOWN) {}

// The OID picks the class, then LoadFromTag repeats the structure check because it can also be
// called on its own. If loading throws, the unique_ptr frees the new object.
std::unique_ptr<TElAlgorithmIdentifier> TElAlgorithmIdentifier::CreateFromTag(const TElASN1ConstrainedTag* Tag) {
  const TElASN1SimpleTag* oid = CheckStructure(Tag);
  auto r = Select(oid->GetContent(), true);
  r->LoadFromTag(Tag);
  return r;
}

std::unique_ptr<TElAlgorithmIdentifier> TElAlgorithmIdentifier::CreateFromBuffer(const void* Buffer, int32_t Size) {
  auto tag = TElASN1ConstrainedTag::CreateInstance();
  bool ok = false;
  try {
    ok = Buffer && Size > 0 && tag->LoadFromBuffer(Buffer, Size);
  } catch (const std::exception& e) {
    // Ordinary parse errors become SInvalidAlgorithmIdentifier below, while fatal exceptions go on
    // to the caller unchanged.
    if (IsFatalException(e)) throw;
    ok = false;
  }
  // The instance acts as a container of top-level elements, so the SEQUENCE is its child 0. A
  // second element beside it is refused.
  if (!ok || tag->GetCount() != 1 || !tag->GetField(0)->GetIsConstrained()) Fail(SInvalidAlgorithmIdentifier);
  return CreateFromTag(static_cast<const TElASN1ConstrainedTag*>(tag->GetField(0)));
}

std::unique_ptr<TElAlgorithmIdentifier> TElAlgorithmIdentifier::CreateByAlgorithmOID(ByteSpan OID) {
  auto r = Select(OID, false);
  // The call is virtual, so an RSA object also derives its hash here. Parameters keep the values
  // the constructor gave them.
  r->SetAlgorithmOID(OID);
  return r;
}

std::unique_ptr<TElAlgorithmIdentifier> TElAlgorithmIdentifier::CreateByAlgorithm(int32_t Id) {
  return CreateByAlgorithmOID(OIDForId(Id));
}

// The default for a class without its own reader: the NULL has to be present, and absent
// parameters are refused.
void TElAlgorithmIdentifier::LoadParameters(const TElASN1ConstrainedTag* Tag) {
  if (Tag->GetCount() != 2 || !IsSimple(Tag, 1, 0x05)) Fail(SInvalidAlgorithmIdentifierParameters);
}

void TElAlgorithmIdentifier::SaveParameters(TElASN1ConstrainedTag* Tag) const { AddNull(Tag); }

bool TElAlgorithmIdentifier::CheckAlgorithmOID(ByteSpan) const { return false; }

void TElAlgorithmIdentifier::SetAlgorithm(int32_t Id) { SetAlgorithmOID(OIDForId(Id)); }

// An OID the class does not accept is ignored without an error, so a caller that needs one has to
// test CheckAlgorithmOID first, as LoadFromTag does. Id and OID are replaced together.
void TElAlgorithmIdentifier::SetAlgorithmOID(ByteSpan OID) {
  if (!CheckAlgorithmOID(OID)) return;
  int32_t id = GetPKAlgorithmByOID(OID);
  if (id == SB_ALGORITHM_UNKNOWN) id = GetSigAlgorithmByOID(OID);
  FAlgorithm = id;
  FAlgorithmOID.assign(OID.begin(), OID.end());
}

int32_t TElAlgorithmIdentifier::GetSignatureHashAlgorithm() const { return SB_ALGORITHM_UNKNOWN; }

void TElAlgorithmIdentifier::Assign(const TElAlgorithmIdentifier* Source) {
  // The RSA classes call this method first and depend on it to stop a null source.
  if (!Source) Fail(SInvalidAlgorithmIdentifier);
  FAlgorithmOID = Source->FAlgorithmOID;
  FAlgorithm = Source->FAlgorithm;
}

// The OID decides the class of the copy, and the virtual Assign then brings over the subclass
// fields.
std::unique_ptr<TElAlgorithmIdentifier> TElAlgorithmIdentifier::Clone() const {
  auto r = CreateByAlgorithmOID(FAlgorithmOID);
  r->Assign(this);
  return r;
}

bool TElAlgorithmIdentifier::IsEqual(const TElAlgorithmIdentifier* Other) const {
  if (!Other) return false;
  // Compares encodings and not fields, so objects that would be written alike are equal. This can
  // throw, for example for a PSS object whose MGF is not SB_CERT_MGF1_ID.
  ByteArray a = SaveToBytes(), b = Other->SaveToBytes();
  return !a.empty() && a == b;
}

bool TElAlgorithmIdentifier::CheckAlgorithm(int32_t Id) const {
  ByteArray oid = GetOIDByAlgorithm(Id);
  if (oid.empty()) oid = GetOIDBySigAlgorithm(Id);
  return CheckAlgorithmOID(oid);
}

// Fills an existing object, so unlike with CreateFromBuffer the OID must be one that this class
// accepts. The first top-level element is the one read.
void TElAlgorithmIdentifier::LoadFromBuffer(const void* Buffer, int32_t Size) {
  auto tag = TElASN1ConstrainedTag::CreateInstance();
  bool ok = false;
  try {
    ok = Buffer && Size > 0 && tag->LoadFromBuffer(Buffer, Size);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
  }
  if (!ok || tag->GetCount() < 1 || !tag->GetField(0)->GetIsConstrained()) Fail(SInvalidAlgorithmIdentifier);
  LoadFromTag(static_cast<const TElASN1ConstrainedTag*>(tag->GetField(0)));
}

bool TElAlgorithmIdentifier::SaveToBuffer(void* Buffer, int32_t& Size) const {
  auto tag = TElASN1ConstrainedTag::CreateInstance();
  SaveToTag(tag.get());
  // The tag interface takes a 64-bit size by reference, so the caller's 32-bit value is widened
  // for the call and the result copied back.
  int64_t size = Size;
  bool ok = tag->SaveToBuffer(Buffer, size);
  Size = int32_t(size);
  return ok;
}

ByteArray TElAlgorithmIdentifier::SaveToBytes() const {
  auto tag = TElASN1ConstrainedTag::CreateInstance();
  SaveToTag(tag.get());
  return tag->SaveToBytes();
}

void TElAlgorithmIdentifier::LoadFromTag(const TElASN1ConstrainedTag* Tag) {
  const TElASN1SimpleTag* oid = CheckStructure(Tag);
  ByteArray o = oid->GetContent();
  // Needed because SetAlgorithmOID would drop a foreign OID silently, and the parameters would
  // then be read under the old algorithm.
  if (!CheckAlgorithmOID(o)) Fail(SUnknownAlgorithmIdentifier);
  SetAlgorithmOID(o);
  LoadParameters(Tag);
}

void TElAlgorithmIdentifier::SaveToTag(TElASN1ConstrainedTag* Tag) const {
  // Clearing first allows a used tag to be passed in. Here Tag itself becomes the SEQUENCE,
  // whereas on loading from a buffer the root is a container around it.
  Tag->Clear();
  Tag->SetTagId(0x30);
  AddSimple(Tag, 0x06, FAlgorithmOID);
  SaveParameters(Tag);
}

ByteArray TElAlgorithmIdentifier::WriteParameters() const {
  auto tag = TElASN1ConstrainedTag::CreateInstance();
  SaveToTag(tag.get());
  // SaveParameters is free to add nothing, and then there is no element to return.
  if (tag->GetCount() < 2) return {};
  int64_t size = 0;
  TElASN1CustomTag* p = tag->GetField(1);
  // A null buffer only asks for the size; the second call fills the array. The result includes tag
  // and length, so an RSA object gives the two octets 05 00.
  p->SaveToBuffer(nullptr, size);
  ByteArray out(static_cast<size_t>(size));
  p->SaveToBuffer(out.data(), size);
  out.resize(size_t(size));
  return out;
}

}  // namespace ovik
