// Probe commands of the name classes.
#include <memory>
#include <string>

#include "asn1/oid_tables.h"
#include "asn1/tag_tree.h"
#include "names/general_names.h"
#include "names/ldap_prep.h"
#include "names/rdn.h"
#include "probe.h"
#include "rtl/text.h"

namespace {

using namespace ovik;
using ovik::probe::Args;

// The tbsCertificate of a DER certificate; the tree keeps it alive.
TElASN1ConstrainedTag* TbsCertificate(TElASN1ConstrainedTag& tree, const ByteArray& der) {
  // The file must hold exactly one top-level SEQUENCE. Any other shape gives null, which the
  // callers report; nothing is thrown from here for a wrong structure.
  if (!tree.LoadFromBuffer(der) || tree.GetCount() != 1 || !tree.GetField(0)->CheckType(0x30, true))
    return nullptr;
  auto* cert = static_cast<TElASN1ConstrainedTag*>(tree.GetField(0));
  TElASN1CustomTag* tbs = cert->GetField(0);
  return tbs && tbs->CheckType(0x30, true) ? static_cast<TElASN1ConstrainedTag*>(tbs) : nullptr;
}

// Subject is the sixth field, the fifth without the [0] version.
TElASN1ConstrainedTag* Subject(TElASN1ConstrainedTag* tbs) {
  // With the version present the fields are version, serial, signature, issuer, validity, subject,
  // so the subject has index 1 + 4 = 5. Version 1 certificates leave the version out, and the
  // index is 4.
  int32_t first = tbs->GetField(0) && tbs->GetField(0)->CheckType(0xA0, true) ? 1 : 0;
  TElASN1CustomTag* s = tbs->GetField(first + 4);
  return s && s->CheckType(0x30, true) ? static_cast<TElASN1ConstrainedTag*>(s) : nullptr;
}

int RunRdn(const Args& args) {
  if (args.size() != 1) return ovik::probe::Usage("rdn FILE");
  TElASN1ConstrainedTag tree;
  TElASN1ConstrainedTag* tbs = TbsCertificate(tree, ovik::probe::ReadFileArg(args[0]));
  // A null tbs skips the lookup, so a broken certificate and an unreadable subject end in the same
  // message below.
  TElASN1ConstrainedTag* subject = tbs ? Subject(tbs) : nullptr;
  TElRelativeDistinguishedName name;
  if (!subject || !name.LoadFromTag(subject)) {
    std::fprintf(stderr, "not a certificate with a readable subject\n");
    return 1;
  }
  ovik::probe::PrintLine(RDNToString(name));
  return 0;
}

// One line of text per name, with a prefix for its kind. The cases that follow a pointer rely on
// the member belonging to NameType being set.
std::string Describe(const TElGeneralName& n) {
  switch (n.NameType) {
    case gnRFC822Name: return "email:" + n.RFC822Name;
    case gnDNSName: return "DNS:" + n.DNSName;
    case gnUniformResourceIdentifier: return "URI:" + n.UniformResourceIdentifier;
    // The text form of the address is preferred; when it is empty, the raw bytes are shown in hex.
    case gnIPAddress: return "IP:" + (n.IpAddress.empty() ? BinaryToHex(n.IpAddressBytes) : n.IpAddress);
    case gnRegisteredID: return "RID:" + OIDToStr(n.RegisteredID);
    case gnDirectoryName: return "DirName:" + RDNToString(*n.DirectoryName);
    case gnEdiPartyName: return "EdiPartyName:" + n.EdiPartyName->NameAssigner + ";" + n.EdiPartyName->PartyName;
    case gnOtherName:
      return "othername:" + OIDToStr(n.OtherName->OID) + ";" + BinaryToHex(n.OtherName->Value);
    case gnPermanentIdentifier:
      return "permanentIdentifier:" + StringOf(n.PermanentIdentifier->IdentifierValue) + ";" +
             OIDToStr(n.PermanentIdentifier->Assigner);
    default: return "unknown:";
  }
}

int RunGn(const Args& args) {
  if (args.size() != 1) return ovik::probe::Usage("gn FILE");
  TElASN1ConstrainedTag tree;
  TElASN1ConstrainedTag* tbs = TbsCertificate(tree, ovik::probe::ReadFileArg(args[0]));
  if (!tbs) {
    std::fprintf(stderr, "not a certificate\n");
    return 1;
  }
  static const ByteArray kSAN = {0x55, 0x1D, 0x11};
  TElASN1CustomTag* last = tbs->GetField(tbs->GetCount() - 1);
  // Extensions are the last field of the tbsCertificate, under [3]. A certificate without them is
  // valid input: nothing is printed and the exit code is 0.
  if (!last || !last->CheckType(0xA3, true)) return 0;
  auto* wrap = static_cast<TElASN1ConstrainedTag*>(last);
  if (wrap->GetCount() != 1 || !wrap->GetField(0)->CheckType(0x30, true)) return 0;
  auto* exts = static_cast<TElASN1ConstrainedTag*>(wrap->GetField(0));
  for (int32_t i = 0; i < exts->GetCount(); ++i) {
    auto* ext = dynamic_cast<TElASN1ConstrainedTag*>(exts->GetField(i));
    if (!ext || ext->GetCount() < 2 || !ext->GetField(0)->CheckType(0x06, false)) continue;
    if (static_cast<TElASN1SimpleTag*>(ext->GetField(0))->GetContent() != kSAN) continue;
    // An extension is an OID, an optional critical flag and an OCTET STRING. Taking the last field
    // finds the value in both layouts, at index 1 or 2.
    TElASN1CustomTag* value = ext->GetField(ext->GetCount() - 1);
    if (!value->CheckType(0x04, false)) continue;
    TElASN1ConstrainedTag inner;
    // The OCTET STRING wraps a DER encoding of its own, so its content is parsed into a second
    // tree.
    if (!inner.LoadFromBuffer(static_cast<TElASN1SimpleTag*>(value)->GetContent()) || inner.GetCount() != 1 ||
        !inner.GetField(0)->CheckType(0x30, true)) {
      std::fprintf(stderr, "malformed subject alternative names\n");
      return 1;
    }
    TElGeneralNames names;
    bool ok = names.LoadFromTag(static_cast<TElASN1ConstrainedTag*>(inner.GetField(0)));
    // Names that could be read are printed even when LoadFromTag reports a failure; the error and
    // exit code 1 follow after them.
    for (int32_t k = 0; k < names.GetCount(); ++k) ovik::probe::PrintLine(Describe(*names.GetName(k)));
    if (!ok) {
      std::fprintf(stderr, "some names could not be read\n");
      return 1;
    }
  }
  return 0;
}

int RunLdapPrep(const Args& args) {
  // The text must be a single argument, so one with spaces has to be quoted in the shell.
  if (args.size() != 1) return ovik::probe::Usage("ldapprep TEXT");
  ovik::probe::PrintLine(PrepareLDAPString(args[0]));
  return 0;
}

ovik::probe::ProbeCommand cmdRdn("rdn", "rdn FILE", RunRdn);
ovik::probe::ProbeCommand cmdGn("gn", "gn FILE", RunGn);
ovik::probe::ProbeCommand cmdLdapPrep("ldapprep", "ldapprep TEXT", RunLdapPrep);

}  // namespace
