#include "names/general_names.h"

#include "asn1/der_writers.h"
#include "asn1/tag_tree.h"
#include "rtl/text.h"

namespace ovik {

namespace {

// id-on-permanentIdentifier, 1.3.6.1.5.5.7.8.3
const ByteArray kPermanentIdentifierOID = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x08, 0x03};

std::string OctetsToText(ByteSpan b) {
  return Latin1ToUtf8(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

ByteArray SimpleContent(TElASN1CustomTag* t) { return static_cast<TElASN1SimpleTag*>(t)->GetContent(); }

// Parses an other name's value as an RFC 4043 PermanentIdentifier; false
// when it is not one SEQUENCE.
bool ReadPermanentIdentifier(ByteSpan value, TElPermanentIdentifier& p) {
  p.IdentifierValue.clear();
  p.Assigner.clear();
  TElASN1ConstrainedTag tree;
  if (value.empty() || !tree.LoadFromBuffer(value) || tree.GetCount() != 1 ||
      !tree.GetField(0)->CheckType(0x30, true))
    return false;
  auto* seq = static_cast<TElASN1ConstrainedTag*>(tree.GetField(0));
  int32_t pos = 0;
  if (TElASN1CustomTag* f = seq->GetField(pos); f && f->CheckType(0x0C, false)) {
    p.IdentifierValue = SimpleContent(f);
    ++pos;
  }
  if (TElASN1CustomTag* f = seq->GetField(pos); f && f->CheckType(0x06, false)) p.Assigner = SimpleContent(f);
  return true;
}

// One field of an EDIPartyName: [n] EXPLICIT DirectoryString (a tagged
// CHOICE is always explicit), or the primitive [n] with the bare octets that
// older writers produced.
bool ReadEdiText(TElASN1CustomTag* f, uint8_t n, std::string& text) {
  if (!f) return false;
  if (f->CheckType(0xA0 | n, true)) {
    auto* c = static_cast<TElASN1ConstrainedTag*>(f);
    TElASN1CustomTag* s = c->GetField(0);
    if (c->GetCount() != 1 || s->GetIsConstrained()) return false;
    text = ASN1ReadString(SimpleContent(s), s->GetTagId());
    return true;
  }
  if (f->CheckType(0x80 | n, false)) {
    text = OctetsToText(SimpleContent(f));
    return true;
  }
  return false;
}

// [n] EXPLICIT DirectoryString holding a UTF8String.
ByteArray WriteEdiText(uint8_t n, const std::string& text) {
  return WritePrimitive(0xA0 | n, WriteUTF8String(text));
}

bool ParseHexGroup(std::string_view s, uint16_t& v) {
  if (s.empty() || s.size() > 4) return false;
  uint32_t n = 0;
  for (char c : s) {
    int d = HexDigitValue(c);
    if (d < 0) return false;
    n = n * 16 + uint32_t(d);
  }
  v = uint16_t(n);
  return true;
}

}  // namespace

std::string IPAddressToString(ByteSpan b) {
  if (b.size() == 4) return Format("%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  if (b.size() == 16) {
    std::string s;
    for (size_t i = 0; i < 16; i += 2) {
      if (i) s += ':';
      s += Format("%02x%02x", b[i], b[i + 1]);
    }
    return s;
  }
  return {};
}

ByteArray StringToIPAddress(std::string_view text) {
  if (text.find(':') != std::string_view::npos) {
    StringArray parts = SplitString(text, ':');
    size_t n = parts.size();
    if (n < 3 || n > 8) return {};
    ByteArray out(16, 0);
    // Forward pass up to the first empty part ("::").
    size_t fwd = 0, octet = 0;
    bool gap = false;
    for (; fwd < n; ++fwd) {
      if (parts[fwd].empty()) {
        gap = true;
        break;
      }
      uint16_t v;
      if (!ParseHexGroup(parts[fwd], v)) return {};
      out[octet] = uint8_t(v >> 8);
      out[octet + 1] = uint8_t(v);
      octet += 2;
    }
    if (!gap) return out;
    // Backward pass from the end; empty parts are allowed only where "::"
    // touches the start or the end of the text.
    size_t back = n - 1, tail = 16;
    while (back > fwd) {
      const std::string& p = parts[back];
      if (p.empty()) {
        if (back == 1 || back == n - 1) break;
        return {};
      }
      uint16_t v;
      if (!ParseHexGroup(p, v) || tail < octet + 2) return {};
      out[tail - 2] = uint8_t(v >> 8);
      out[tail - 1] = uint8_t(v);
      tail -= 2;
      --back;
    }
    return out;
  }
  StringArray parts = SplitString(text, '.');
  ByteArray out;
  for (const std::string& p : parts) {
    if (p.empty()) continue;
    int32_t v;
    if (out.size() == 4 || !TryStrToInt(p, v) || v < 0 || v > 255) return {};
    out.push_back(uint8_t(v));
  }
  return out.size() == 4 ? out : ByteArray();
}

// --- TElGeneralName ----------------------------------------------------------

TElGeneralName::TElGeneralName()
    : DirectoryName(std::make_unique<TElRelativeDistinguishedName>()),
      EdiPartyName(std::make_unique<TElEDIPartyName>()),
      OtherName(std::make_unique<TElOtherName>()),
      PermanentIdentifier(std::make_unique<TElPermanentIdentifier>()) {}

TElGeneralName::~TElGeneralName() = default;

bool TElGeneralName::LoadFromTag(TElASN1CustomTag* Tag) {
  NameType = gnUnknown;
  if (!Tag) return false;
  if (Tag->CheckType(0xA0, true)) {
    auto* c = static_cast<TElASN1ConstrainedTag*>(Tag);
    if (c->GetCount() != 2 || !c->GetField(0)->CheckType(0x06, false) || !c->GetField(1)->CheckType(0xA0, true))
      return false;
    OtherName->OID = SimpleContent(c->GetField(0));
    TElASN1CustomTag* v = c->GetField(1);
    bool wh = v->GetWriteHeader();
    v->SetWriteHeader(false);
    OtherName->Value = v->SaveToBytes();
    v->SetWriteHeader(wh);
    NameType = gnOtherName;
    FUnparsedPermanentIdentifier = false;
    if (OtherName->OID == kPermanentIdentifierOID) {
      FUnparsedPermanentIdentifier = !ReadPermanentIdentifier(OtherName->Value, *PermanentIdentifier);
      NameType = gnPermanentIdentifier;
    }
    return true;
  }
  if (Tag->CheckType(0x81, false)) {
    RFC822Name = OctetsToText(SimpleContent(Tag));
    NameType = gnRFC822Name;
    return true;
  }
  if (Tag->CheckType(0x82, false)) {
    DNSName = OctetsToText(SimpleContent(Tag));
    NameType = gnDNSName;
    return true;
  }
  if (Tag->CheckType(0xA3, true)) return true;  // x400Address is not read
  if (Tag->CheckType(0xA4, true)) {
    auto* c = static_cast<TElASN1ConstrainedTag*>(Tag);
    if (c->GetCount() == 1 && c->GetField(0)->CheckType(0x30, true))
      DirectoryName->LoadFromTag(static_cast<TElASN1ConstrainedTag*>(c->GetField(0)), true);
    NameType = gnDirectoryName;
    return true;
  }
  if (Tag->CheckType(0xA5, true)) {
    auto* c = static_cast<TElASN1ConstrainedTag*>(Tag);
    int32_t p = 0;
    if (ReadEdiText(c->GetField(0), 0, EdiPartyName->NameAssigner))
      p = 1;
    else
      EdiPartyName->NameAssigner.clear();
    ReadEdiText(c->GetField(p), 1, EdiPartyName->PartyName);
    NameType = gnEdiPartyName;
    return true;
  }
  if (Tag->CheckType(0x86, false)) {
    UniformResourceIdentifier = OctetsToText(SimpleContent(Tag));
    NameType = gnUniformResourceIdentifier;
    return true;
  }
  if (Tag->CheckType(0x87, false)) {
    IpAddressBytes = SimpleContent(Tag);
    IpAddress = IPAddressToString(IpAddressBytes);
    NameType = gnIPAddress;
    return true;
  }
  if (Tag->CheckType(0x88, false)) {
    RegisteredID = SimpleContent(Tag);
    NameType = gnRegisteredID;
    return true;
  }
  return false;
}

bool TElGeneralName::SaveToTag(TElASN1SimpleTag* Tag) {
  // A value that did not parse as a permanent identifier is written back
  // as it was read rather than as an empty SEQUENCE.
  bool keepValue = FUnparsedPermanentIdentifier && PermanentIdentifier->IdentifierValue.empty() &&
                   PermanentIdentifier->Assigner.empty() && OtherName->OID == kPermanentIdentifierOID;
  if (NameType == gnPermanentIdentifier && keepValue) {
    NameType = gnOtherName;
  } else if (NameType == gnPermanentIdentifier) {
    ByteArray inner;
    if (!PermanentIdentifier->IdentifierValue.empty()) {
      ByteArray e = WritePrimitive(0x0C, PermanentIdentifier->IdentifierValue);
      inner.insert(inner.end(), e.begin(), e.end());
    }
    if (!PermanentIdentifier->Assigner.empty()) {
      ByteArray e = WritePrimitive(0x06, PermanentIdentifier->Assigner);
      inner.insert(inner.end(), e.begin(), e.end());
    }
    OtherName->OID = kPermanentIdentifierOID;
    OtherName->Value = WritePrimitive(0x30, inner);
    NameType = gnOtherName;
  }
  uint8_t id;
  ByteArray content;
  switch (NameType) {
    case gnRFC822Name:
      id = 0x81;
      content = BytesOf(RFC822Name);
      break;
    case gnDNSName:
      id = 0x82;
      content = BytesOf(DNSName);
      break;
    case gnUniformResourceIdentifier:
      id = 0x86;
      content = BytesOf(UniformResourceIdentifier);
      break;
    case gnDirectoryName:
      id = 0xA4;
      content = DirectoryName->SaveToBuffer();
      break;
    case gnEdiPartyName: {
      id = 0xA5;
      if (!EdiPartyName->NameAssigner.empty()) content = WriteEdiText(0, EdiPartyName->NameAssigner);
      ByteArray party = WriteEdiText(1, EdiPartyName->PartyName);
      content.insert(content.end(), party.begin(), party.end());
      break;
    }
    case gnIPAddress:
      id = 0x87;
      content = AddressOctets();
      break;
    case gnRegisteredID:
      id = 0x88;
      content = RegisteredID;
      break;
    case gnOtherName: {
      id = 0xA0;
      content = WritePrimitive(0x06, OtherName->OID);
      ByteArray v = WritePrimitive(0xA0, OtherName->Value);
      content.insert(content.end(), v.begin(), v.end());
      break;
    }
    default:
      return false;
  }
  // A constructed choice is written through a primitive element carrying
  // the constructed identifier and the encoded children as its content.
  Tag->SetTagId(id);
  Tag->SetContent(content);
  return true;
}

ByteArray TElGeneralName::AddressOctets() const {
  return IpAddressBytes.empty() ? StringToIPAddress(IpAddress) : IpAddressBytes;
}

bool TElGeneralName::IsEmpty() const {
  return RFC822Name.empty() && DNSName.empty() && DirectoryName->GetCount() == 0 &&
         EdiPartyName->NameAssigner.empty() && EdiPartyName->PartyName.empty() &&
         UniformResourceIdentifier.empty() && IpAddress.empty() && IpAddressBytes.empty() &&
         RegisteredID.empty();
}

bool TElGeneralName::IsEqual(const TElGeneralName& Other) const {
  if (IsEmpty() != Other.IsEmpty() || NameType != Other.NameType) return false;
  switch (NameType) {
    case gnRFC822Name:
      return RFC822Name == Other.RFC822Name;
    case gnDNSName:
      return DNSName == Other.DNSName;
    case gnUniformResourceIdentifier:
      return UniformResourceIdentifier == Other.UniformResourceIdentifier;
    case gnIPAddress:
      // By octets: address-and-mask values of name constraints have no text.
      return AddressOctets() == Other.AddressOctets();
    case gnDirectoryName:
      return DirectoryName->IsEqual(*Other.DirectoryName);
    case gnEdiPartyName:
      return EdiPartyName->NameAssigner == Other.EdiPartyName->NameAssigner &&
             EdiPartyName->PartyName == Other.EdiPartyName->PartyName;
    case gnRegisteredID:
      return RegisteredID == Other.RegisteredID;
    case gnOtherName:
      return OtherName->OID == Other.OtherName->OID && OtherName->Value == Other.OtherName->Value;
    case gnPermanentIdentifier:
      return PermanentIdentifier->IdentifierValue == Other.PermanentIdentifier->IdentifierValue &&
             PermanentIdentifier->Assigner == Other.PermanentIdentifier->Assigner;
    default:
      return false;
  }
}

void TElGeneralName::Assign(const TElGeneralName* Source) {
  if (!Source) throw EElCertificateError("Invalid type cast");
  if (Source == this) return;
  RFC822Name = Source->RFC822Name;
  DNSName = Source->DNSName;
  DirectoryName->Assign(Source->DirectoryName.get());
  *EdiPartyName = *Source->EdiPartyName;
  UniformResourceIdentifier = Source->UniformResourceIdentifier;
  IpAddress = Source->IpAddress;
  IpAddressBytes = Source->IpAddressBytes;
  RegisteredID = Source->RegisteredID;
  *OtherName = *Source->OtherName;
  *PermanentIdentifier = *Source->PermanentIdentifier;
  NameType = Source->NameType;
  FUnparsedPermanentIdentifier = Source->FUnparsedPermanentIdentifier;
}

void TElGeneralName::AssignTo(TElGeneralName* Dest) const {
  if (!Dest) throw EElCertificateError("Invalid type cast");
  Dest->Assign(this);
}

// --- TElGeneralNames ---------------------------------------------------------

TElGeneralName* TElGeneralNames::GetName(int32_t Index) const {
  if (Index < 0 || Index >= GetCount()) throw EListError(Format("List index out of bounds (%d)", int(Index)));
  return FNames[size_t(Index)].get();
}

int32_t TElGeneralNames::Add() {
  FNames.push_back(std::make_unique<TElGeneralName>());
  return GetCount() - 1;
}

void TElGeneralNames::Remove(int32_t Index) {
  if (Index < 0 || Index >= GetCount()) throw EElCertificateError("List index out of bounds");
  FNames.erase(FNames.begin() + Index);
}

int32_t TElGeneralNames::FindNameByType(TSBGeneralName Kind, int32_t StartIndex) const {
  for (int32_t i = std::max(StartIndex, 0); i < GetCount(); ++i)
    if (FNames[size_t(i)]->NameType == Kind) return i;
  return -1;
}

bool TElGeneralNames::LoadFromTag(TElASN1ConstrainedTag* Tag, bool AllowRDN) {
  Clear();
  if (!Tag) return false;
  bool result = true;
  for (int32_t i = 0; i < Tag->GetCount(); ++i) {
    TElASN1CustomTag* child = Tag->GetField(i);
    TElGeneralName* name = GetName(Add());
    if (name->LoadFromTag(child)) continue;
    if (AllowRDN && child->CheckType(0x30, true)) {
      name->DirectoryName->LoadFromTag(static_cast<TElASN1ConstrainedTag*>(child), false);
      name->NameType = gnDirectoryName;
      continue;
    }
    FNames.pop_back();
    result = false;
  }
  return result;
}

bool TElGeneralNames::SaveToTag(TElASN1ConstrainedTag* Tag) const {
  for (const auto& name : FNames) {
    int32_t idx = Tag->AddField(false);
    if (!name->SaveToTag(static_cast<TElASN1SimpleTag*>(Tag->GetField(idx)))) Tag->RemoveField(idx);
  }
  Tag->SetTagId(0x30);
  return true;
}

bool TElGeneralNames::Contains(const TElGeneralNames& Other) const {
  for (const auto& o : Other.FNames) {
    bool found = false;
    for (const auto& n : FNames)
      if (o->IsEqual(*n)) {
        found = true;
        break;
      }
    if (!found) return false;
  }
  return true;
}

bool TElGeneralNames::HasCommon(const TElGeneralNames& Other) const {
  for (const auto& n : FNames)
    for (const auto& o : Other.FNames)
      if (n->IsEqual(*o)) return true;
  return false;
}

bool TElGeneralNames::IsEqual(const TElGeneralNames& Other) const {
  return GetCount() == Other.GetCount() && Contains(Other) && Other.Contains(*this);
}

bool IsSameGeneralName(const TElGeneralName& A, const TElGeneralName& B) {
  if (A.NameType == gnDirectoryName && B.NameType == gnDirectoryName && A.DirectoryName && B.DirectoryName)
    return A.DirectoryName->GetCount() > 0 && B.DirectoryName->GetCount() > 0 &&
           IsSameName(*A.DirectoryName, *B.DirectoryName);
  return A.IsEqual(B);
}

bool ShareGeneralName(const TElGeneralNames& A, const TElGeneralNames& B) {
  for (int32_t i = 0; i < A.GetCount(); ++i)
    for (int32_t j = 0; j < B.GetCount(); ++j)
      if (IsSameGeneralName(*A.GetName(i), *B.GetName(j))) return true;
  return false;
}

bool TElGeneralNames::HasEmailAddress(std::string_view Address) const {
  std::string want = LowerCase(Address);
  for (int32_t i = FindNameByType(gnRFC822Name, 0); i >= 0; i = FindNameByType(gnRFC822Name, i + 1))
    if (LowerCase(FNames[size_t(i)]->RFC822Name) == want) return true;
  return false;
}

void TElGeneralNames::Assign(const TElGeneralNames* Source) {
  if (!Source) throw EElCertificateError("Invalid type cast");
  if (Source == this) return;
  Clear();
  for (const auto& n : Source->FNames) GetName(Add())->Assign(n.get());
}

void TElGeneralNames::AssignTo(TElGeneralNames* Dest) const {
  if (!Dest) throw EElCertificateError("Invalid type cast");
  Dest->Assign(this);
}

}  // namespace ovik
