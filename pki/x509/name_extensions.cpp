#include "pki/x509/name_extensions.h"

#include "asn1/der_writers.h"
#include "asn1/tag_tree.h"
#include "pki/x509/extension_der.h"
#include "pki/x509/extensions.h"
#include "rtl/text.h"

namespace ovik {

using namespace x509der;

namespace {

const ByteArray kSAN = {0x55, 0x1D, 0x11};
const ByteArray kIAN = {0x55, 0x1D, 0x12};
const ByteArray kNameConstraints = {0x55, 0x1D, 0x1E};
const ByteArray kEmailAddress = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01};

// True when Name ends with Suffix, ignoring the case of ASCII letters.
bool EndsWithNoCase(std::string_view Name, std::string_view Suffix) {
  return Name.size() >= Suffix.size() && SameText(Name.substr(Name.size() - Suffix.size()), Suffix);
}

// A host against a URI or e-mail domain constraint: ".d" admits the
// subdomains of d, anything else that host alone.
bool MatchesHost(std::string_view Constraint, std::string_view Host) {
  if (!Constraint.empty() && Constraint[0] == '.') return EndsWithNoCase(Host, Constraint);
  return SameText(Constraint, Host);
}

}  // namespace

// --- alternative names ------------------------------------------------------------

TElAlternativeNameExtension::TElAlternativeNameExtension(bool IssuerAltName)
    : Content(std::make_unique<TElGeneralNames>()), FIssuerAltName(IssuerAltName) {}

void TElAlternativeNameExtension::Clear() { Content = std::make_unique<TElGeneralNames>(); }

ByteArray TElAlternativeNameExtension::GetOID() const {
  if (!FOID.empty()) return FOID;
  return FIssuerAltName ? kIAN : kSAN;
}

void TElAlternativeNameExtension::SetOID(ByteSpan Value) {
  ByteArray oid = ToByteArray(Value);
  if (oid == kSAN || oid == kIAN) FOID = std::move(oid);
}

void TElAlternativeNameExtension::SetValue(ByteSpan Value) {
  TElCustomExtension::SetValue(Value);
  TElASN1ConstrainedTag tree;
  TElASN1ConstrainedTag* seq = AsConstructed(ParseOne(tree, FValue), 0x30);
  if (!seq) return RaiseIfCritical();
  Content->LoadFromTag(seq, false);
}

ByteArray TElAlternativeNameExtension::GetValue() const {
  return FValue.empty() ? EncodeGeneralNames(*Content) : FValue;
}

ByteArray TElExtensionWriter::WriteSubjectAltName() {
  const auto& e = FExtensions->SubjectAlternativeName;
  return WriteExtension(kSAN, e.GetCritical(), EncodeGeneralNames(*e.Content));
}

ByteArray TElExtensionWriter::WriteIssuerAltName() {
  const auto& e = FExtensions->IssuerAlternativeName;
  return WriteExtension(kIAN, e.GetCritical(), EncodeGeneralNames(*e.Content));
}

// --- name constraints: model and reading ----------------------------------------------

TElNameConstraint::TElNameConstraint() : Base(std::make_unique<TElGeneralName>()) {}

ByteArray TElNameConstraint::EncodeBase() const {
  ByteArray own = EncodeGeneralName(*Base);
  if (!own.empty()) return own;
  return Base->NameType == gnUnknown ? FBaseOctets : ByteArray();
}

void TElNameConstraintsExtension::Clear() {
  FPermitted.clear();
  FExcluded.clear();
}

ByteArray TElNameConstraintsExtension::GetOID() const { return kNameConstraints; }

void TElNameConstraintsExtension::Resize(std::vector<std::unique_ptr<TElNameConstraint>>& List, int32_t Count) {
  if (Count < 0) Count = 0;
  while (int32_t(List.size()) > Count) List.pop_back();
  while (int32_t(List.size()) < Count) List.push_back(std::make_unique<TElNameConstraint>());
}

TElNameConstraint* TElNameConstraintsExtension::GetPermittedSubtree(int32_t Index) const {
  if (Index < 0 || Index >= GetPermittedCount()) throw EElCertificateError("List index out of bounds");
  return FPermitted[size_t(Index)].get();
}

TElNameConstraint* TElNameConstraintsExtension::GetExcludedSubtree(int32_t Index) const {
  if (Index < 0 || Index >= GetExcludedCount()) throw EElCertificateError("List index out of bounds");
  return FExcluded[size_t(Index)].get();
}

void TElNameConstraintsExtension::SetPermittedCount(int32_t Count) { Resize(FPermitted, Count); }
void TElNameConstraintsExtension::SetExcludedCount(int32_t Count) { Resize(FExcluded, Count); }

void TElNameConstraintsExtension::ReadSubtrees(TElASN1ConstrainedTag* List,
                                               std::vector<std::unique_ptr<TElNameConstraint>>& Out) {
  for (int32_t i = 0; i < List->GetCount(); ++i) {
    TElASN1ConstrainedTag* seq = AsConstructed(List->GetField(i), 0x30);
    if (!seq) {
      RaiseIfCritical();
      continue;
    }
    auto c = std::make_unique<TElNameConstraint>();
    TElASN1CustomTag* base = seq->GetField(0);
    // A subtree needs a readable base; a kind left unknown would constrain nothing.
    if (!base || !c->Base->LoadFromTag(base)) {
      c->Base->NameType = gnUnknown;
      RaiseIfCritical();
    } else {
      c->FBaseOctets = base->SaveToBytes();
    }
    int32_t p = 1;
    if (TElASN1CustomTag* f = seq->GetField(p); f && f->CheckType(0x80, false)) {
      c->Minimum = int32_t(ASN1ReadInteger(static_cast<TElASN1SimpleTag*>(f)));
      ++p;
    }
    if (TElASN1CustomTag* f = seq->GetField(p); f && f->CheckType(0x81, false))
      c->Maximum = int32_t(ASN1ReadInteger(static_cast<TElASN1SimpleTag*>(f)));
    Out.push_back(std::move(c));
  }
}

void TElNameConstraintsExtension::SetValue(ByteSpan Value) {
  TElCustomExtension::SetValue(Value);
  TElASN1ConstrainedTag tree;
  TElASN1ConstrainedTag* seq = AsConstructed(ParseOne(tree, FValue), 0x30);
  if (!seq) return RaiseIfCritical();
  int32_t p = 0;
  if (auto* permitted = AsConstructed(seq->GetField(p), 0xA0)) {
    ReadSubtrees(permitted, FPermitted);
    ++p;
  }
  if (auto* excluded = AsConstructed(seq->GetField(p), 0xA1)) {
    ReadSubtrees(excluded, FExcluded);
    ++p;
  }
  // Anything else in the SEQUENCE is a constraint that went unread.
  if (p != seq->GetCount()) RaiseIfCritical();
}

ByteArray TElExtensionWriter::WriteNameConstraints() {
  const auto& e = FExtensions->NameConstraints;
  auto subtrees = [](const TElNameConstraintsExtension& ext, bool permitted, uint8_t tagId) {
    ByteArrayList items;
    int32_t n = permitted ? ext.GetPermittedCount() : ext.GetExcludedCount();
    for (int32_t i = 0; i < n; ++i) {
      const TElNameConstraint* c = permitted ? ext.GetPermittedSubtree(i) : ext.GetExcludedSubtree(i);
      ByteArray base = c->EncodeBase();
      if (base.empty()) continue;  // a subtree cannot go without its base
      // minimum 0 is the DEFAULT and a maximum of 0 stands for none.
      ByteArray min = c->Minimum != 0 ? WriteIntegerValue(c->Minimum, 0x80) : ByteArray();
      ByteArray max = c->Maximum != 0 ? WriteIntegerValue(c->Maximum, 0x81) : ByteArray();
      items.push_back(WriteListSequence({base, min, max}));
    }
    return items.empty() ? ByteArray() : WriteConstructedFromList(tagId, items);
  };
  ByteArray value = WriteListSequence({subtrees(e, true, 0xA0), subtrees(e, false, 0xA1)});
  return WriteExtension(kNameConstraints, e.GetCritical(), value);
}

// --- name constraints: the check ------------------------------------------------------

bool TElNameConstraintsExtension::MatchesEmail(std::string_view Constraint, std::string_view Address) {
  if (Constraint.find('@') != std::string_view::npos) return SameText(Constraint, Address);
  // The domain follows the last at sign: a quoted local part may hold one.
  size_t at = Address.rfind('@');
  if (at == std::string_view::npos) return false;
  return MatchesHost(Constraint, Address.substr(at + 1));
}

bool TElNameConstraintsExtension::MatchesDNS(std::string_view Constraint, std::string_view Name) {
  // Any name made by adding labels on the left lies in the subtree; a
  // leading full stop admits only such longer names (and itself).
  if (Constraint.empty()) return true;
  if (!EndsWithNoCase(Name, Constraint)) return false;
  if (Name.size() == Constraint.size()) return true;
  return Constraint[0] == '.' || Name[Name.size() - Constraint.size() - 1] == '.';
}

bool ExtractURIHost(std::string_view URI, std::string& Host) {
  Host.clear();
  size_t scheme = URI.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return false;
  std::string_view auth = URI.substr(scheme + 3);
  auth = auth.substr(0, auth.find_first_of("/?#"));
  if (size_t at = auth.rfind('@'); at != std::string_view::npos) auth = auth.substr(at + 1);
  std::string_view port;
  if (!auth.empty() && auth[0] == '[') {
    size_t close = auth.find(']');
    if (close == std::string_view::npos) return false;
    Host = std::string(auth.substr(1, close - 1));
    std::string_view rest = auth.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return false;
    port = rest.empty() ? rest : rest.substr(1);
  } else {
    size_t colon = auth.find(':');
    Host = std::string(auth.substr(0, colon));
    if (colon != std::string_view::npos) port = auth.substr(colon + 1);
  }
  for (char ch : port)
    if (ch < '0' || ch > '9') {
      Host.clear();
      return false;
    }
  return true;
}

bool TElNameConstraintsExtension::MatchesURI(std::string_view Constraint, std::string_view URI) {
  std::string host;
  if (!ExtractURIHost(URI, host) || host.empty()) return false;
  return MatchesHost(Constraint, host);
}


// RFC 5280 4.2.1.10: the name lies in the subtree when the base's RDNs are
// the first RDNs of the name, in order.
bool TElNameConstraintsExtension::MatchesDirectoryName(const TElRelativeDistinguishedName& Name,
                                                       const TElRelativeDistinguishedName& Base) {
  return NameBeginsWith(Name, Base);
}

bool TElNameConstraintsExtension::MatchesIPAddress(ByteSpan Address, ByteSpan Base) {
  if (!((Base.size() == 8 && Address.size() == 4) || (Base.size() == 32 && Address.size() == 16))) return false;
  size_t n = Address.size();
  for (size_t i = 0; i < n; ++i)
    if ((Base[i] & Base[n + i]) != (Address[i] & Base[n + i])) return false;
  return true;
}

bool TElNameConstraintsExtension::MatchesName(const TElGeneralName& Name, const TElGeneralName& Base) {
  if (Name.NameType != Base.NameType) return false;
  switch (Base.NameType) {
    case gnRFC822Name: return MatchesEmail(Base.RFC822Name, Name.RFC822Name);
    case gnDNSName: return MatchesDNS(Base.DNSName, Name.DNSName);
    case gnUniformResourceIdentifier: return MatchesURI(Base.UniformResourceIdentifier, Name.UniformResourceIdentifier);
    case gnDirectoryName: return MatchesDirectoryName(*Name.DirectoryName, *Base.DirectoryName);
    case gnIPAddress: {
      ByteArray addr = Name.IpAddressBytes.empty() ? StringToIPAddress(Name.IpAddress) : Name.IpAddressBytes;
      return MatchesIPAddress(addr, Base.IpAddressBytes);
    }
    default: return false;
  }
}

bool TElNameConstraintsExtension::PermitsNames(const TElRelativeDistinguishedName& SubjectName,
                                               const TElGeneralNames* AltNames) const {
  try {
    // RFC 5280 fixes minimum at 0 and maximum as absent; other values
    // cannot be evaluated, so they admit nothing.
    for (const auto* list : {&FPermitted, &FExcluded})
      for (const auto& c : *list)
        if (c->Minimum != 0 || c->Maximum != 0) return false;

    auto permits = [this](const TElGeneralName& name) {
      for (const auto& c : FExcluded)
        if (MatchesName(name, *c->Base)) return false;
      bool constrained = false;
      for (const auto& c : FPermitted) {
        if (c->Base->NameType != name.NameType) continue;
        constrained = true;
        if (MatchesName(name, *c->Base)) return true;
      }
      return !constrained;
    };

    if (SubjectName.GetCount() > 0) {
      TElGeneralName dn;
      dn.NameType = gnDirectoryName;
      dn.DirectoryName->Assign(&SubjectName);
      if (!permits(dn)) return false;
    }
    // E-mail addresses in the subject are held to the rfc822Name subtrees too.
    for (int32_t i = 0; i < SubjectName.GetCount(); ++i) {
      if (SubjectName.GetOID(i) != kEmailAddress) continue;
      TElGeneralName mail;
      mail.NameType = gnRFC822Name;
      mail.RFC822Name = GetRDNValueAsString(SubjectName, i);
      if (!permits(mail)) return false;
    }
    if (AltNames)
      for (int32_t i = 0; i < AltNames->GetCount(); ++i)
        if (!permits(*AltNames->GetName(i))) return false;
    return true;
  } catch (...) {
    DefaultExceptionHandler();
    return false;  // a name that cannot be compared is not admitted
  }
}

}  // namespace ovik
