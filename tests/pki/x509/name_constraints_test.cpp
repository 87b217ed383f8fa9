// The name-constraint check on crafted names.
#include <gtest/gtest.h>

#include "pki/x509/extensions.h"

namespace {

using namespace ovik;

void AddName(TElGeneralNames& Names, const std::string& Spec) {
  TElGeneralName* n = Names.GetName(Names.Add());
  std::string kind = Spec.substr(0, Spec.find(':')), value = Spec.substr(Spec.find(':') + 1);
  if (kind == "DNS") {
    n->NameType = gnDNSName;
    n->DNSName = value;
  } else if (kind == "email") {
    n->NameType = gnRFC822Name;
    n->RFC822Name = value;
  } else if (kind == "URI") {
    n->NameType = gnUniformResourceIdentifier;
    n->UniformResourceIdentifier = value;
  } else if (kind == "IP") {
    n->NameType = gnIPAddress;
    n->IpAddressBytes = HexToBinary(value);
  }
}

// Appends one subtree to the permitted or the excluded list, using AddName to read the text.
void AddSubtree(TElNameConstraintsExtension& NC, bool Permitted, const std::string& Spec) {
  TElGeneralNames tmp;
  AddName(tmp, Spec);
  int32_t n = Permitted ? NC.GetPermittedCount() : NC.GetExcludedCount();
  // The old count n is also the index of the new last entry, so it has to be read before the list
  // grows.
  Permitted ? NC.SetPermittedCount(n + 1) : NC.SetExcludedCount(n + 1);
  TElNameConstraint* c = Permitted ? NC.GetPermittedSubtree(n) : NC.GetExcludedSubtree(n);
  c->Base->Assign(tmp.GetName(0));
}

struct Case {
  const char* Name;
  std::vector<std::string> Permitted, Excluded, AltNames;
  bool Permits;
};

TEST(NameConstraints, EveryNameIsChecked) {
  // A name must avoid the excluded subtrees and, if its kind has permitted ones, lie inside one of
  // them; a single failing name refuses the whole set. "notevil.com" ends in "evil.com" but has no
  // dot before it, so it is not a subdomain.
  const Case cases[] = {
      {"one name outside the permitted subtree", {"DNS:.example"}, {}, {"DNS:ok.example", "DNS:evil.test"}, false},
      {"all names inside", {"DNS:.example"}, {}, {"DNS:ok.example", "DNS:a.b.example"}, true},
      {"kinds without a permitted subtree are free", {"DNS:.example"}, {}, {"DNS:ok.example", "email:x@evil.test"}, true},
      {"second kind constrained too", {"DNS:.example", "email:.example"}, {}, {"DNS:ok.example", "email:x@evil.test"}, false},
      {"no names of the constrained kind", {"DNS:.example"}, {}, {"email:x@evil.test"}, true},
      {"excluded in any letter case", {}, {"DNS:evil.com"}, {"DNS:EVIL.com"}, false},
      {"excluded subdomain", {}, {"DNS:evil.com"}, {"DNS:www.Evil.Com"}, false},
      {"excluded needs a label boundary", {}, {"DNS:evil.com"}, {"DNS:notevil.com"}, true},
      {"excluded wins over permitted", {"DNS:.example"}, {"DNS:bad.example"}, {"DNS:bad.example"}, false},
      {"permitted in any letter case", {"DNS:example.org"}, {}, {"DNS:WWW.Example.ORG"}, true},
      {"excluded among several names", {}, {"DNS:evil.com"}, {"DNS:good.org", "DNS:evil.com"}, false},
      {"e-mail domain excluded, any case", {}, {"email:evil.com"}, {"email:x@EVIL.COM"}, false},
      {"IP outside", {"IP:C0000200FFFFFF00"}, {}, {"IP:C6336401"}, false},
      {"IP inside", {"IP:C0000200FFFFFF00"}, {}, {"IP:C0000207"}, true},
      {"URI host outside", {"URI:.example"}, {}, {"URI:https://www.example/", "URI:https://evil.test/"}, false},
  };
  for (const Case& c : cases) {
    TElNameConstraintsExtension nc;
    for (const auto& s : c.Permitted) AddSubtree(nc, true, s);
    for (const auto& s : c.Excluded) AddSubtree(nc, false, s);
    TElGeneralNames alt;
    for (const auto& s : c.AltNames) AddName(alt, s);
    // The subject stays empty, so the alternative names alone decide the result.
    TElRelativeDistinguishedName subject;
    EXPECT_EQ(nc.PermitsNames(subject, &alt), c.Permits) << c.Name;
  }
}

TEST(NameConstraints, SubjectNamesAreChecked) {
  static const ByteArray kO = {0x55, 0x04, 0x0A}, kCN = {0x55, 0x04, 0x03};
  static const ByteArray kMail = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01};
  TElNameConstraintsExtension nc;
  nc.SetPermittedCount(1);
  TElGeneralName* base = nc.GetPermittedSubtree(0)->Base.get();
  base->NameType = gnDirectoryName;
  // The base is a PrintableString and the subjects below use UTF8String, so a match requires
  // comparing values and not encoded bytes.
  base->DirectoryName->Add(kO, BytesOf("Good"), 0x13);  // PrintableString
  AddSubtree(nc, false, "email:evil.test");

  TElRelativeDistinguishedName good;  // same value as UTF8String
  good.Add(kO, BytesOf("Good"), 0x0C);
  good.Add(kCN, BytesOf("leaf"), 0x0C);
  // Null alternative names are accepted; the subject is then checked alone.
  EXPECT_TRUE(nc.PermitsNames(good, nullptr));
  TElRelativeDistinguishedName evil;
  evil.Add(kO, BytesOf("Evil"), 0x0C);
  EXPECT_FALSE(nc.PermitsNames(evil, nullptr));
  // E-mail attributes of the subject are held to the e-mail subtrees.
  good.Add(kMail, BytesOf("a@evil.test"), 0x16);
  EXPECT_FALSE(nc.PermitsNames(good, nullptr));
}

// A directory-name subtree holds the names that begin with its RDNs, in
// order; attributes found elsewhere in the name do not count.
TEST(NameConstraints, DirectoryNamesMatchByLeadingRDNs) {
  static const ByteArray kC = {0x55, 0x04, 0x06}, kO = {0x55, 0x04, 0x0A}, kOU = {0x55, 0x04, 0x0B},
                         kCN = {0x55, 0x04, 0x03};
  // Entries with the same Group number form one RDN; different numbers make separate RDNs. Each
  // entry points to one of the static identifiers above.
  struct Entry {
    const ByteArray* OID;
    const char* Value;
    int32_t Group;
  };
  auto make = [](TElRelativeDistinguishedName& n, std::initializer_list<Entry> entries) {
    // Add returns the index of the new entry, which SetGroup then uses to place it in its RDN.
    for (const Entry& e : entries) n.SetGroup(n.Add(*e.OID, BytesOf(e.Value), 0x0C), e.Group);
  };
  TElRelativeDistinguishedName base;
  make(base, {{&kC, "SK", 0}, {&kO, "Good", 1}});
  // The base is two RDNs, C=SK then O=Good. The multi-valued row has the same two attributes, but
  // both in group 0, so its single RDN equals neither of them.
  const struct {
    const char* What;
    std::initializer_list<Entry> Name;
    bool Match;
  } cases[] = {
      {"same RDNs", {{&kC, "SK", 0}, {&kO, "Good", 1}}, true},
      {"longer name", {{&kC, "SK", 0}, {&kO, "Good", 1}, {&kCN, "leaf", 2}}, true},
      {"attributes out of order", {{&kO, "Good", 0}, {&kC, "SK", 1}, {&kCN, "leaf", 2}}, false},
      {"attributes after other RDNs", {{&kC, "XX", 0}, {&kO, "Evil", 1}, {&kC, "SK", 2}, {&kO, "Good", 3}}, false},
      {"an RDN between", {{&kC, "SK", 0}, {&kOU, "Unit", 1}, {&kO, "Good", 2}}, false},
      {"shorter name", {{&kC, "SK", 0}}, false},
      {"multi-valued RDN against two RDNs", {{&kC, "SK", 0}, {&kO, "Good", 0}}, false},
  };
  for (const auto& c : cases) {
    TElRelativeDistinguishedName name;
    make(name, c.Name);
    EXPECT_EQ(TElNameConstraintsExtension::MatchesDirectoryName(name, base), c.Match) << c.What;
  }
  // Multi-valued RDNs match as sets.
  TElRelativeDistinguishedName mbase, mname;
  make(mbase, {{&kC, "SK", 0}, {&kO, "Good", 0}});
  // Group 0 holds the same two attributes as the base in the other order, and the CN in group 1 is
  // a trailing RDN that does not matter.
  make(mname, {{&kO, "Good", 0}, {&kC, "SK", 0}, {&kCN, "leaf", 1}});
  EXPECT_TRUE(TElNameConstraintsExtension::MatchesDirectoryName(mname, mbase));
  TElRelativeDistinguishedName empty;
  // A base without RDNs is a prefix of any name, so it matches.
  EXPECT_TRUE(TElNameConstraintsExtension::MatchesDirectoryName(mname, empty));
}

// Directory strings match after full string preparation: letter case and
// insignificant spaces neither escape an excluded subtree nor leave a
// permitted one (openssl verify agrees on every row).
TEST(NameConstraints, DirectoryStringsIgnoreCaseAndSpacing) {
  static const ByteArray kC = {0x55, 0x04, 0x06}, kO = {0x55, 0x04, 0x0A}, kCN = {0x55, 0x04, 0x03};
  // Runs of spaces and outer spaces are folded, but a space between words is not dropped: "Evil
  // Org" equals "Evil Org", while "EvilOrg" does not.
  const struct {
    const char *C, *O;
    bool InSubtree;
  } cases[] = {
      {"SK", "Evil Org", true},   {"SK", "EVIL ORG", true},  {"SK", "evil org", true},
      {"SK", "Evil  Org", true},  {"SK", " Evil Org", true}, {"sk", "Evil Org", true},
      {"SK", "Evil Org ", true},  {"SK", "EvilOrg", false},  {"SK", "Evil Org2", false},
      {"CZ", "Evil Org", false},
  };
  // The same rows run against one subtree used first as excluded, then as permitted, so every row
  // is checked in both directions.
  for (bool excluded : {true, false}) {
    TElNameConstraintsExtension nc;
    excluded ? nc.SetExcludedCount(1) : nc.SetPermittedCount(1);
    TElGeneralName* base = (excluded ? nc.GetExcludedSubtree(0) : nc.GetPermittedSubtree(0))->Base.get();
    base->NameType = gnDirectoryName;
    base->DirectoryName->Add(kC, BytesOf("SK"), 0x13);
    base->DirectoryName->Add(kO, BytesOf("Evil Org"), 0x0C);
    for (const auto& c : cases) {
      TElRelativeDistinguishedName leaf;
      leaf.Add(kC, BytesOf(c.C), 0x13);
      leaf.Add(kO, BytesOf(c.O), 0x0C);
      leaf.Add(kCN, BytesOf("leaf"), 0x0C);
      // Being in the subtree has opposite effects in the two passes. For "EVIL ORG" the excluded
      // pass expects true != true, that is a refusal, and the permitted pass true != false, that
      // is acceptance.
      EXPECT_EQ(nc.PermitsNames(leaf, nullptr), c.InSubtree != excluded)
          << (excluded ? "excluded" : "permitted") << " C=" << c.C << " O='" << c.O << "'";
    }
  }
}

TEST(NameConstraints, MinimumAndMaximumAdmitNothing) {
  TElNameConstraintsExtension nc;
  AddSubtree(nc, true, "DNS:.example");
  TElGeneralNames alt;
  AddName(alt, "DNS:ok.example");
  TElRelativeDistinguishedName subject;
  // The name has to pass before Maximum is set; otherwise the refusal below would prove nothing
  // about Maximum.
  ASSERT_TRUE(nc.PermitsNames(subject, &alt));
  // A permitted subtree with a maximum holds no name, but it still constrains its kind, so the DNS
  // name is left without a subtree that admits it.
  nc.GetPermittedSubtree(0)->Maximum = 2;
  EXPECT_FALSE(nc.PermitsNames(subject, &alt));
}

TEST(NameConstraints, Matchers) {
  // A constraint without a leading dot covers the host and its subdomains, one with a leading dot
  // only the subdomains, and an empty one matches any name.
  struct DnsCase {
    const char* Constraint;
    const char* Name;
    bool Match;
  } dns[] = {
      {"example.com", "example.com", true},  {"example.com", "EXAMPLE.COM", true}, {"example.com", "a.Example.com", true},
      {"example.com", "badexample.com", false}, {".example.com", "a.example.com", true},
      {".example.com", "example.com", false}, {"", "anything", true},
  };
  for (const auto& c : dns)
    EXPECT_EQ(TElNameConstraintsExtension::MatchesDNS(c.Constraint, c.Name), c.Match) << c.Constraint << " " << c.Name;
  // A constraint with a mailbox is compared as a whole address, here ignoring letter case on both
  // sides of the @.
  EXPECT_TRUE(TElNameConstraintsExtension::MatchesEmail("Ann@Example.com", "ann@example.COM"));
  EXPECT_TRUE(TElNameConstraintsExtension::MatchesEmail(".example.com", "a@mail.EXAMPLE.com"));
  // The leading dot asks for a subdomain, so mail.example.com matches and example.com itself does
  // not.
  EXPECT_FALSE(TElNameConstraintsExtension::MatchesEmail(".example.com", "a@example.com"));
  // The quoted local part contains an @ of its own; the domain starts after the last one and is
  // evil.test.
  EXPECT_FALSE(TElNameConstraintsExtension::MatchesEmail("example.com", "\"a@example.com\"@evil.test"));
  EXPECT_TRUE(TElNameConstraintsExtension::MatchesURI(".example", "https://u:p@www.example:8443/x?y"));
  // The brackets around an IPv6 host are not part of the compared value.
  EXPECT_TRUE(TElNameConstraintsExtension::MatchesURI("2001:db8::1", "http://[2001:db8::1]/"));
  // The host itself would match, but "http" is not a numeric port, so the URI is treated as no
  // match.
  EXPECT_FALSE(TElNameConstraintsExtension::MatchesURI("host.example", "http://host.example:http/"));
}

}  // namespace
