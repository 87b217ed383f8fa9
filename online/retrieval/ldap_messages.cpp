#include "online/retrieval/ldap_messages.h"

#include "asn1/der_writers.h"
#include "rtl/text.h"

namespace ovik {

namespace {

const TElASN1SimpleTag& Primitive(const TElASN1CustomTag* Tag) {
  if (!Tag || Tag->GetIsConstrained()) RaiseLDAPWrongContent();
  return *static_cast<const TElASN1SimpleTag*>(Tag);
}

const TElASN1ConstrainedTag& Constructed(const TElASN1CustomTag* Tag) {
  if (!Tag || !Tag->GetIsConstrained()) RaiseLDAPWrongContent();
  return *static_cast<const TElASN1ConstrainedTag*>(Tag);
}

// Received texts: one character per octet.
std::string OctetText(const TElASN1CustomTag* Tag) {
  const ByteArray c = Primitive(Tag).GetContent();
  return Latin1ToUtf8(std::string_view(reinterpret_cast<const char*>(c.data()), c.size()));
}

int32_t IntegerValue(const TElASN1CustomTag* Tag) {
  const ByteArray c = Primitive(Tag).GetContent();
  if (c.empty() || c.size() > 4) RaiseLDAPWrongContent();
  int32_t v = int8_t(c[0]);
  for (size_t i = 1; i < c.size(); ++i) v = int32_t(uint32_t(v) << 8 | c[i]);
  return v;
}

ByteArray Utf8Octets(const std::string& Text) { return ByteArray(Text.begin(), Text.end()); }

void AddInteger(TElASN1ConstrainedTag& Container, uint8_t Tag, int32_t Value) {
  auto* t = static_cast<TElASN1SimpleTag*>(Container.GetField(Container.AddField(false)));
  ASN1WriteIntegerValue(t, Value);
  t->SetTagId(Tag);
}

}  // namespace

template <typename F>
void TElLDAPMessage::Step(F&& Body) {
  try {
    Body();
  } catch (const EElLDAPSFilterError&) {
    throw;
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    throw EElLDAPSClientError(SB_LDAP_ERROR_INTERNAL, Format("Internal error: %s", e.what()));
  }
}

// --- messages -------------------------------------------------------------------

TElLDAPMessage::TElLDAPMessage() : FElementTree(std::make_unique<TElASN1ConstrainedTag>()) {}

TElLDAPMessage::TElLDAPMessage(int32_t MessageID, int32_t OperationTag)
    : FMessageID(MessageID), FOperationTag(OperationTag), FElementTree(std::make_unique<TElASN1ConstrainedTag>()) {
  TElASN1ConstrainedTag& seq = LDAPAddConstructed(*FElementTree, 0x30);
  AddInteger(seq, 0x02, MessageID);
}

TElLDAPMessage::~TElLDAPMessage() = default;

TElASN1ConstrainedTag& TElLDAPMessage::AddProtocolOp(uint8_t Tag) {
  TElASN1ConstrainedTag& op =
      LDAPAddConstructed(*static_cast<TElASN1ConstrainedTag*>(FElementTree->GetField(0)), Tag);
  FProtocolOp = &op;
  return op;
}

const TElASN1ConstrainedTag& TElLDAPMessage::ConstructedOp() const { return Constructed(FProtocolOp); }

void TElLDAPMessage::SaveToBuffer(void* Buffer, int32_t& Size) const {
  const TElASN1CustomTag* seq = FElementTree->GetCount() > 0 ? FElementTree->GetField(0) : nullptr;
  int64_t needed = 0;
  if (seq) seq->SaveToBuffer(nullptr, needed);
  if (!Buffer || Size < needed) {
    Size = int32_t(needed);
    return;
  }
  int64_t size = Size;
  seq->SaveToBuffer(Buffer, size);
  Size = int32_t(size);
}

ByteArray TElLDAPMessage::SaveToBytes() const {
  int32_t size = 0;
  SaveToBuffer(nullptr, size);
  ByteArray out(size_t(size), 0);
  SaveToBuffer(out.data(), size);
  out.resize(size_t(size));
  return out;
}

void TElLDAPMessage::LoadFromBuffer(const void* Buffer, int32_t Size) {
  if (!Buffer || Size <= 0 || Size > kMaxLDAPMessageSize || !FElementTree->LoadFromBuffer(Buffer, Size))
    RaiseLDAPWrongContent();
  ParseMessage();
}

void TElLDAPMessage::ParseMessage() {
  Step([&] {
    if (FElementTree->GetCount() != 1) RaiseLDAPWrongContent();
    const TElASN1ConstrainedTag& seq = Constructed(FElementTree->GetField(0));
    if (seq.GetTagId() != 0x30 || seq.GetCount() < 2 || seq.GetCount() > 3) RaiseLDAPWrongContent();
    FMessageID = IntegerValue(seq.GetField(0));
    FProtocolOp = seq.GetField(1);
    FOperationTag = FProtocolOp->GetTagId();
  });
}

TElLDAPSimpleBindMessage::TElLDAPSimpleBindMessage(int32_t MessageID, const std::string& Name,
                                                   const std::string& Password)
    : TElLDAPMessage(MessageID, 0x60) {
  Step([&] {
    TElASN1ConstrainedTag& op = AddProtocolOp(0x60);
    AddInteger(op, 0x02, 3);
    LDAPAddPrimitive(op, 0x04, Utf8Octets(Name));
    LDAPAddPrimitive(op, 0x80, Utf8Octets(Password));
  });
}

TElLDAPSASLBindMessage::TElLDAPSASLBindMessage(int32_t MessageID, const std::string& Name,
                                               const std::string& Mechanism, ByteSpan Credentials,
                                               bool HasCredentials)
    : TElLDAPMessage(MessageID, 0x60) {
  Step([&] {
    TElASN1ConstrainedTag& op = AddProtocolOp(0x60);
    AddInteger(op, 0x02, 3);
    LDAPAddPrimitive(op, 0x04, Utf8Octets(Name));
    TElASN1ConstrainedTag& sasl = LDAPAddConstructed(op, 0xA3);
    LDAPAddPrimitive(sasl, 0x04, LDAPDescriptionOctets(Mechanism));
    if (HasCredentials) LDAPAddPrimitive(sasl, 0x04, Credentials);
  });
}

TElLDAPUnbindMessage::TElLDAPUnbindMessage(int32_t MessageID) : TElLDAPMessage(MessageID, 0x42) {
  Step([&] {
    auto& seq = *static_cast<TElASN1ConstrainedTag*>(FElementTree->GetField(0));
    LDAPAddPrimitive(seq, 0x42, ByteArray());
    FProtocolOp = seq.GetField(seq.GetCount() - 1);
  });
}

TElLDAPSearchMessage::TElLDAPSearchMessage(int32_t MessageID, const std::string& BaseDN, TSBLDAPScope Scope,
                                           const std::string& Filter, const std::vector<std::string>& Attributes,
                                           bool TypesOnly)
    : TElLDAPMessage(MessageID, 0x63) {
  Step([&] {
    TElASN1ConstrainedTag& op = AddProtocolOp(0x63);
    LDAPAddPrimitive(op, 0x04, Utf8Octets(BaseDN));
    AddInteger(op, 0x0A, Scope);
    AddInteger(op, 0x0A, 0);  // never dereference aliases
    AddInteger(op, 0x02, 0);
    AddInteger(op, 0x02, 0);
    const uint8_t typesOnly = TypesOnly ? 0xFF : 0x00;
    LDAPAddPrimitive(op, 0x01, ByteSpan(&typesOnly, 1));
    FFilterTag = &LDAPAddConstructed(op, 0xA0);
    if (Filter != "---") ParseFilter(*FFilterTag, Filter.empty() ? "(objectclass=*)" : Filter);
    TElASN1ConstrainedTag& list = LDAPAddConstructed(op, 0x30);
    for (const std::string& a : Attributes) LDAPAddPrimitive(list, 0x04, LDAPDescriptionOctets(a));
  });
}

TElLDAPModifyMessage::TElLDAPModifyMessage(int32_t MessageID, const std::string& DN,
                                           const std::vector<TElLDAPPartialAttribute*>& Changes)
    : TElLDAPMessage(MessageID, Changes.empty() || Changes[0]->Operation != 0 ? 0x66 : 0x68) {
  Step([&] {
    TElASN1ConstrainedTag& op = AddProtocolOp(uint8_t(FOperationTag));
    LDAPAddPrimitive(op, 0x04, Utf8Octets(DN));
    TElASN1ConstrainedTag& list = LDAPAddConstructed(op, 0x30);
    for (const TElLDAPPartialAttribute* change : Changes) {
      if (change->Operation > 3) throw EElLDAPSClientError(SB_LDAP_ERROR_INTERNAL, "Unknown modify operation");
      TElASN1ConstrainedTag* target = &list;
      if (change->Operation != 0) {
        target = &LDAPAddConstructed(list, 0x30);
        AddInteger(*target, 0x0A, change->Operation - 1);
      }
      TElASN1ConstrainedTag& attribute = LDAPAddConstructed(*target, 0x30);
      LDAPAddPrimitive(attribute, 0x04, LDAPDescriptionOctets(change->GetAttributeType()));
      TElASN1ConstrainedTag& values = LDAPAddConstructed(attribute, 0x31);
      for (int32_t i = 0; i < change->GetValueCount(); ++i)
        LDAPAddPrimitive(values, 0x04, change->GetValue(i)->GetValue());
    }
  });
}

// --- parts of responses -----------------------------------------------------------

TElLDAPPartialAttribute::TElLDAPPartialAttribute(const TElASN1CustomTag* Element) {
  const TElASN1ConstrainedTag& seq = Constructed(Element);
  if (seq.GetTagId() != 0x30 || seq.GetCount() != 2) RaiseLDAPWrongContent();
  const TElASN1ConstrainedTag& set = Constructed(seq.GetField(1));
  if (set.GetTagId() != 0x31) RaiseLDAPWrongContent();
  FAttributeType = OctetText(seq.GetField(0));
  const size_t binary = FAttributeType.find(";binary");
  FHasBinaryOption = binary != std::string::npos && binary >= 1;
  for (int32_t i = 0; i < set.GetCount(); ++i)
    FValues.push_back(std::make_unique<TElLDAPAttributeValue>(Primitive(set.GetField(i)).GetContent()));
}

TElLDAPAttributeValue* TElLDAPPartialAttribute::GetValue(int32_t Index) const {
  return Index >= 0 && Index < GetValueCount() ? FValues[size_t(Index)].get() : nullptr;
}

TElLDAPResult::TElLDAPResult(const TElASN1ConstrainedTag& ProtocolOp) {
  if (ProtocolOp.GetCount() < 3) RaiseLDAPWrongContent();
  FResultCode = IntegerValue(ProtocolOp.GetField(0));
  FMatchedDN = OctetText(ProtocolOp.GetField(1));
  FDiagnosticMessage = OctetText(ProtocolOp.GetField(2));
  if (ProtocolOp.GetCount() >= 4 && ProtocolOp.GetField(3)->GetIsConstrained() &&
      ProtocolOp.GetField(3)->GetTagId() == 0xA3) {
    FHasReferral = true;
    const TElASN1ConstrainedTag& referral = Constructed(ProtocolOp.GetField(3));
    for (int32_t i = 0; i < referral.GetCount(); ++i) FReferral.push_back(OctetText(referral.GetField(i)));
  }
}

// --- responses --------------------------------------------------------------------

TElLDAPResultMessage::TElLDAPResultMessage(const void* Buffer, int32_t Size) {
  LoadFromBuffer(Buffer, Size);
  Step([&] { FResult = std::make_unique<TElLDAPResult>(ConstructedOp()); });
}

TElLDAPBindResponseMessage::TElLDAPBindResponseMessage(const void* Buffer, int32_t Size) {
  LoadFromBuffer(Buffer, Size);
  if (FOperationTag != 0x61) RaiseLDAPWrongContent();
  Step([&] {
    const TElASN1ConstrainedTag& op = ConstructedOp();
    FResult = std::make_unique<TElLDAPResult>(op);
    const int32_t at = FResult->GetHasReferral() ? 4 : 3;
    if (at < op.GetCount() && !op.GetField(at)->GetIsConstrained() && op.GetField(at)->GetTagId() == 0x87)
      FServerSaslCreds = OctetText(op.GetField(at));
  });
}

TElLDAPSearchEntryMessage::TElLDAPSearchEntryMessage(const void* Buffer, int32_t Size) {
  LoadFromBuffer(Buffer, Size);
  Step([&] {
    if (FOperationTag != 0x64) RaiseLDAPWrongContent();
    const TElASN1ConstrainedTag& op = ConstructedOp();
    if (op.GetCount() != 2) RaiseLDAPWrongContent();
    FObjectName = OctetText(op.GetField(0));
    const TElASN1ConstrainedTag& list = Constructed(op.GetField(1));
    for (int32_t i = 0; i < list.GetCount(); ++i) {
      Step([&] { FAttributes.push_back(std::make_unique<TElLDAPPartialAttribute>(list.GetField(i))); });
    }
  });
}

TElLDAPPartialAttribute* TElLDAPSearchEntryMessage::GetAttribute(int32_t Index) const {
  return Index >= 0 && Index < GetAttributeCount() ? FAttributes[size_t(Index)].get() : nullptr;
}

TElLDAPPartialAttribute* TElLDAPSearchEntryMessage::GetAttributeByName(const std::string& Name) const {
  const std::string wanted = LowerCase(Name);
  for (const auto& a : FAttributes)
    if (LowerCase(a->GetAttributeType()) == wanted) return a.get();
  return nullptr;
}

TElLDAPSearchReferenceMessage::TElLDAPSearchReferenceMessage(const void* Buffer, int32_t Size) {
  LoadFromBuffer(Buffer, Size);
  if (FOperationTag != 0x73) RaiseLDAPWrongContent();
  Step([&] {
    const TElASN1ConstrainedTag& op = ConstructedOp();
    for (int32_t i = 0; i < op.GetCount(); ++i) FURIs.push_back(OctetText(op.GetField(i)));
  });
}

}  // namespace ovik
