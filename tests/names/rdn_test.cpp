#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "asn1/tag_tree.h"
#include "names/rdn.h"
#include "rtl/text.h"
#include "../support/run_tool.h"
#include "../support/trust_store.h"

using namespace ovik;

namespace {

const ByteArray kCN = {0x55, 0x04, 0x03};
const ByteArray kO = {0x55, 0x04, 0x0A};

ByteArray B(std::string_view s) { return BytesOf(s); }

void AddCN(TElRelativeDistinguishedName& n, std::string_view v, uint8_t tag = 0x13) { n.Add(kCN, B(v), tag); }

TEST(DistinguishedName, ComparisonsOfEntries) {
  TElRelativeDistinguishedName empty1, empty2, one;
  AddCN(one, "x");
  EXPECT_TRUE(empty1.IsEqual(empty2));
  EXPECT_TRUE(empty1.IsEqualAsStrings(empty2));
  EXPECT_TRUE(empty1.IsSubsetOf(one));
  EXPECT_TRUE(empty1.IsSubsetOfAsStrings(one));
  EXPECT_FALSE(one.IsSubsetOf(empty1));

  TElRelativeDistinguishedName printable, utf8;
  AddCN(printable, "ACME", 0x13);
  AddCN(utf8, "ACME", 0x0C);
  EXPECT_FALSE(printable.IsEqual(utf8));
  EXPECT_TRUE(printable.IsEqualAsStrings(utf8));

  // ASCII text is compared exactly; other text after preparation.
  TElRelativeDistinguishedName alice, alice2, elise, elise2;
  AddCN(alice, "Alice");
  AddCN(alice2, "alice");
  AddCN(elise, "\xC3\x89lise", 0x0C);
  elise2.Add(kCN, ByteArray{0x00, 0xE9, 0x00, 'l', 0x00, 'i', 0x00, 's', 0x00, 'e'}, 0x1E);  // BMPString
  EXPECT_FALSE(alice.IsEqualAsStrings(alice2));
  EXPECT_TRUE(elise.IsEqualAsStrings(elise2));
  EXPECT_EQ(GetPreparedRDNValue(elise, 0), " \xC3\xA9lise ");

  // Entry order does not matter.
  TElRelativeDistinguishedName ab, ba;
  AddCN(ab, "a");
  ab.Add(kO, B("b"), 0x13);
  ba.Add(kO, B("b"), 0x13);
  AddCN(ba, "a");
  EXPECT_TRUE(ab.IsEqual(ba));
  EXPECT_TRUE(ba.IsEqualAsStrings(ab));
}

// Each entry of the other name serves as a partner once, so equality is
// symmetric with repeated entries.
TEST(DistinguishedName, EqualityIsSymmetricWithRepeatedEntries) {
  TElRelativeDistinguishedName aa, ab;
  AddCN(aa, "a");
  AddCN(aa, "a");
  AddCN(ab, "a");
  AddCN(ab, "b");
  EXPECT_FALSE(aa.IsEqual(ab));
  EXPECT_FALSE(ab.IsEqual(aa));
  EXPECT_FALSE(aa.IsEqualAsStrings(ab));
  EXPECT_FALSE(ab.IsEqualAsStrings(aa));
  TElRelativeDistinguishedName aa2;
  AddCN(aa2, "a");
  AddCN(aa2, "a");
  EXPECT_TRUE(aa.IsEqual(aa2));
  EXPECT_TRUE(aa2.IsEqualAsStrings(aa));
  // Containment keeps its set meaning.
  EXPECT_TRUE(aa.IsSubsetOf(ab));
  EXPECT_FALSE(ab.IsSubsetOf(aa));
}

TEST(DistinguishedName, PreparedTextCacheFollowsValueAndTag) {
  TElRelativeDistinguishedName n, m;
  AddCN(n, "\xC3\x89lise", 0x0C);
  AddCN(m, "\xC3\xA9lise", 0x0C);
  EXPECT_TRUE(n.IsEqualAsStrings(m));
  n.SetValue(0, B("\xC3\x89mile"));
  EXPECT_FALSE(n.IsEqualAsStrings(m));
  n.SetValue(0, B("\xC3\xA9lise"));
  n.SetTag(0, 0x04);  // now read as Latin-1: different text
  EXPECT_FALSE(n.IsEqualAsStrings(m));

  // An unpaired surrogate in a BMPString cannot be prepared.
  TElRelativeDistinguishedName bad;
  bad.Add(kCN, ByteArray{0x00, 0xE9, 0xD8, 0x00}, 0x1E);
  try {
    GetPreparedRDNValue(bad, 0);
    ADD_FAILURE() << "no error";
  } catch (const ERozozuRazivuzeError& e) {
    EXPECT_STREQ(e.what(), "Invalid code sequence");
  }
}

// The prepared texts are filled on first use, and one name (the subject of
// a stored certificate) is compared from several threads at once: each round
// starts on fresh names, so the threads race to fill the same caches.
TEST(DistinguishedName, TextComparisonsFromSeveralThreads) {
  const ByteArray bmpCN = {0x00, 0xC9, 0x00, 'l', 0x00, 'i', 0x00, 's', 0x00, 'e'};
  const ByteArray bmpO = {0x00, 'O', 0x00, 'v', 0x00, 'i', 0x00, 'k'};
  std::atomic<int> equal{0}, keys{0};
  for (int round = 0; round < 50; ++round) {
    TElRelativeDistinguishedName utf8, bmp;
    AddCN(utf8, "\xC3\x89lise", 0x0C);
    utf8.Add(kO, B("Ovik"), 0x13);
    bmp.Add(kCN, bmpCN, 0x1E);
    bmp.Add(kO, bmpO, 0x1E);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        equal += utf8.IsEqualAsStrings(bmp) && bmp.IsEqualAsStrings(utf8);
        keys += utf8.ComparisonKey(0) == bmp.ComparisonKey(0) && utf8.ComparisonKey(1) == bmp.ComparisonKey(1);
      });
    go = true;
    for (std::thread& t : threads) t.join();
  }
  EXPECT_EQ(equal.load(), 200);
  EXPECT_EQ(keys.load(), 200);
}

TEST(DistinguishedName, ValuesThatAreNotTextCompareByTheirOctets) {
  struct Case {
    uint8_t Tag;
    const char* Hex;
  } cases[] = {
      {0x0C, "C3"},        // UTF-8 cut short
      {0x0C, "41FF42"},    // an octet UTF-8 never uses
      {0x0C, "EDA080"},    // an encoded surrogate
      {0x0C, "C0AF"},      // an overlong form
      {0x1E, "00E9D800"},  // unpaired surrogate
      {0x1C, "00110000"},  // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    ByteArray v = HexToBinary(c.Hex);
    TElRelativeDistinguishedName broken, same, repaired, otherTag;
    for (auto* n : {&broken, &same, &repaired, &otherTag}) n->Add(kO, B("Org"), 0x13);
    broken.Add(kCN, v, c.Tag);
    same.Add(kCN, v, c.Tag);
    repaired.Add(kCN, B(GetRDNValueAsString(broken, 1)), 0x0C);  // the display text, U+FFFD and all
    otherTag.Add(kCN, v, 0x04);
    bool r = true;
    EXPECT_NO_THROW(r = broken.IsEqualAsStrings(same)) << c.Hex;
    EXPECT_TRUE(r) << c.Hex;
    EXPECT_NO_THROW(r = same.IsSubsetOfAsStrings(broken)) << c.Hex;
    EXPECT_TRUE(r) << c.Hex;
    for (auto* n : {&repaired, &otherTag}) {
      EXPECT_NO_THROW(r = broken.IsEqualAsStrings(*n)) << c.Hex;
      EXPECT_FALSE(r) << c.Hex;
      EXPECT_NO_THROW(r = n->IsSubsetOfAsStrings(broken)) << c.Hex;
      EXPECT_FALSE(r) << c.Hex;
    }
    // A lookup over a storage still finds the name it is after.
    std::vector<const TElRelativeDistinguishedName*> storage{&broken, &otherTag};
    int found = -1;
    for (size_t i = 0; i < storage.size() && found < 0; ++i) {
      bool hit = false;
      EXPECT_NO_THROW(hit = otherTag.IsEqualAsStrings(*storage[i])) << c.Hex;
      if (hit) found = int(i);
    }
    EXPECT_EQ(found, 1) << c.Hex;
  }
}

// The comparison of trust decisions (RFC 5280 7.1): RDNs in order, the
// attributes of one RDN as a set, string values after full preparation,
// other values by tag and octets. The name pairs that openssl also judges
// are in the validator's tests; these are the shapes DER encoders do not
// write, built entry by entry.
TEST(DistinguishedName, SameNameForTrust) {
  // Each entry: OID (O or CN), value, tag, group.
  struct Entry {
    const ByteArray* OID;
    const char* Value;
    uint8_t Tag;
    int32_t Group;
  };
  auto make = [](TElRelativeDistinguishedName& N, std::initializer_list<Entry> Entries) {
    for (const Entry& e : Entries) N.SetGroup(N.Add(*e.OID, B(e.Value), e.Tag), e.Group);
  };
  const struct {
    const char* what;
    std::initializer_list<Entry> a, b;
    bool same, looseEqual;
  } rows[] = {
      {"the same", {{&kO, "Org", 0x13, 0}, {&kCN, "Int", 0x13, 1}}, {{&kO, "Org", 0x13, 0}, {&kCN, "Int", 0x13, 1}},
       true, true},
      {"ASCII letter case", {{&kO, "ORG", 0x13, 0}, {&kCN, "int", 0x13, 1}}, {{&kO, "Org", 0x13, 0}, {&kCN, "Int", 0x0C, 1}},
       true, false},
      {"inner and outer spaces", {{&kO, "  Org ", 0x0C, 0}, {&kCN, "In   t", 0x13, 1}},
       {{&kO, "Org", 0x13, 0}, {&kCN, "In t", 0x13, 1}}, true, false},
      {"RDNs in another order", {{&kCN, "Int", 0x13, 0}, {&kO, "Org", 0x13, 1}},
       {{&kO, "Org", 0x13, 0}, {&kCN, "Int", 0x13, 1}}, false, true},
      {"one multi-valued RDN against two", {{&kO, "Org", 0x13, 0}, {&kCN, "Int", 0x13, 0}},
       {{&kO, "Org", 0x13, 0}, {&kCN, "Int", 0x13, 1}}, false, true},
      {"a multi-valued RDN's attributes in another order", {{&kCN, "Int", 0x13, 0}, {&kO, "Org", 0x13, 0}},
       {{&kO, "Org", 0x13, 0}, {&kCN, "int", 0x0C, 0}}, true, false},
      {"the same attributes grouped otherwise", {{&kO, "A", 0x13, 0}, {&kO, "B", 0x13, 0}, {&kCN, "C", 0x13, 1}},
       {{&kO, "A", 0x13, 0}, {&kO, "B", 0x13, 1}, {&kCN, "C", 0x13, 1}}, false, true},
      {"a repeated attribute", {{&kCN, "a", 0x13, 0}, {&kCN, "a", 0x13, 0}}, {{&kCN, "a", 0x13, 0}, {&kCN, "b", 0x13, 0}},
       false, false},
      {"values that are no strings differ by octets", {{&kCN, "Int", 0x04, 0}}, {{&kCN, "int", 0x04, 0}}, false, false},
      {"a value that is no string against a string", {{&kCN, "Int", 0x04, 0}}, {{&kCN, "Int", 0x13, 0}}, false, true},
      {"an RDN more", {{&kO, "Org", 0x13, 0}}, {{&kO, "Org", 0x13, 0}, {&kCN, "Int", 0x13, 1}}, false, false},
      {"two empty names", {}, {}, true, true},
      // RFC 4518 2.2 maps a soft hyphen to nothing; 2.4 prohibits private
      // use, U+FFFD and unassigned code points: such a value does not
      // prepare and is the same only as its own octets.
      {"a soft hyphen", {{&kCN, "In\xC2\xADt", 0x0C, 0}}, {{&kCN, "Int", 0x13, 0}}, true, false},
      {"a private use code point", {{&kCN, "Int\xEE\x80\x80", 0x0C, 0}}, {{&kCN, "Int", 0x0C, 0}}, false, false},
      {"U+FFFD", {{&kCN, "\xEF\xBF\xBDInt", 0x0C, 0}}, {{&kCN, "Int", 0x13, 0}}, false, false},
      {"an unassigned code point", {{&kCN, "Int\xCD\xB8", 0x0C, 0}}, {{&kCN, "Int", 0x0C, 0}}, false, false},
      {"a prohibited code point, letter case", {{&kCN, "INT\xEE\x80\x80", 0x0C, 0}},
       {{&kCN, "int\xEE\x80\x80", 0x0C, 0}}, false, true},
      {"a prohibited code point, the same octets", {{&kCN, "Int\xEE\x80\x80", 0x0C, 0}},
       {{&kCN, "Int\xEE\x80\x80", 0x0C, 0}}, true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TElRelativeDistinguishedName a, b;
    make(a, row.a);
    make(b, row.b);
    EXPECT_EQ(IsSameName(a, b), row.same);
    EXPECT_EQ(IsSameName(b, a), row.same);
    // The text comparison that finds candidates takes neither order nor
    // grouping into account.
    EXPECT_EQ(a.IsEqualAsStrings(b), row.looseEqual);
  }
  // A subtree of names: the base's RDNs are the first RDNs of the name.
  TElRelativeDistinguishedName name, base, reversed;
  make(name, {{&kO, "Org", 0x13, 0}, {&kCN, "Int", 0x13, 1}});
  make(base, {{&kO, "ORG", 0x0C, 0}});
  make(reversed, {{&kCN, "Int", 0x13, 0}});
  EXPECT_TRUE(NameBeginsWith(name, base));
  EXPECT_FALSE(NameBeginsWith(name, reversed));
  EXPECT_FALSE(NameBeginsWith(base, name));
  // Subtrees of names keep matching with prohibited code points removed.
  TElRelativeDistinguishedName marked;
  make(marked, {{&kO, "Org\xEE\x80\x80", 0x0C, 0}, {&kCN, "Int", 0x13, 1}});
  EXPECT_TRUE(NameBeginsWith(marked, base));
}

TEST(DistinguishedName, EntriesAndAccessors) {
  TElRelativeDistinguishedName n;
  EXPECT_EQ(n.Add(kCN, B("x"), 0), 0);
  EXPECT_EQ(n.GetTag(0), 0x04);  // tag 0 is stored as OCTET STRING
  n.SetGroup(0, 7);
  n.SetCount(3);
  EXPECT_EQ(n.GetTag(2), 0x04);
  EXPECT_EQ(n.GetGroup(1), 8);
  EXPECT_EQ(n.GetGroup(2), 9);
  EXPECT_TRUE(n.GetOID(2).empty());
  EXPECT_EQ(n.IndexOfOID(kO), -1);
  EXPECT_TRUE(n.GetValueByOID(kO).empty());
  EXPECT_THROW(n.GetValue(3), EListError);
  EXPECT_THROW(n.GetValue(-1), EListError);
  n.SetCount(1);
  AddCN(n, "y", 0x0C);
  std::vector<ByteArray> values{B("junk")};
  n.GetValuesByOID(kCN, &values);
  EXPECT_EQ(values, (std::vector<ByteArray>{B("x"), B("y")}));
  EXPECT_EQ(n.GetStringByOID(kCN), "x");

  TElRelativeDistinguishedName copy;
  copy.Assign(&n);
  EXPECT_TRUE(copy.IsEqual(n));
  n.AppendTo(&copy);
  EXPECT_EQ(copy.GetCount(), 4);
  EXPECT_EQ(copy.GetGroup(2), n.GetGroup(0));
  try {
    copy.Assign(nullptr);
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Can not assign nil to TElRelativeDistinguishedName");
  }
}

TEST(DistinguishedName, DerGroupingAndStructureErrors) {
  // SEQUENCE { SET { CN=a, O=bbb }, SET { CN=c } }
  ByteArray der = HexToBinary("3024311630080603550403130161300A060355040A1303626262310A30080603550403130163");
  TElRelativeDistinguishedName n;
  ASSERT_TRUE(n.LoadFromBuffer(der));
  ASSERT_EQ(n.GetCount(), 3);
  EXPECT_EQ(n.GetGroup(0), 0);
  EXPECT_EQ(n.GetGroup(1), 0);
  EXPECT_EQ(n.GetGroup(2), 1);
  EXPECT_EQ(n.GetValue(1), B("bbb"));
  EXPECT_EQ(n.SaveToBuffer(), der);

  // Groups 0, 1, 0: only adjacent entries share a SET.
  n.SetGroup(1, 1);
  n.SetGroup(2, 0);
  TElASN1ConstrainedTag tag;
  n.SaveToTag(&tag);
  EXPECT_EQ(tag.GetCount(), 3);
  EXPECT_EQ(TElRelativeDistinguishedName().SaveToBuffer(), HexToBinary("3000"));

  // A constructed value keeps its inner encoding and tag.
  ByteArray cons = HexToBinary("300E310C300A06035504033003020101");
  TElRelativeDistinguishedName c;
  ASSERT_TRUE(c.LoadFromBuffer(cons));
  EXPECT_EQ(c.GetTag(0), 0x30);
  EXPECT_EQ(c.GetValue(0), HexToBinary("020101"));
  EXPECT_EQ(c.SaveToBuffer(), cons);

  TElRelativeDistinguishedName e;
  EXPECT_FALSE(e.LoadFromBuffer(ByteArray{}));
  EXPECT_FALSE(e.LoadFromBuffer(HexToBinary("020101")));
  EXPECT_FALSE(e.LoadFromBuffer(HexToBinary("30053003020101")));       // SEQUENCE instead of SET
  EXPECT_FALSE(e.LoadFromBuffer(HexToBinary("3009310730050603550403")));  // value missing
  // SET holding a SEQUENCE of three elements.
  ByteArray three = HexToBinary("300F310D300B06035504031301610101FF");
  e.Add(kCN, B("old"));
  EXPECT_FALSE(e.LoadFromBuffer(three));
  EXPECT_EQ(e.GetCount(), 0);
  // Truncated input.
  EXPECT_FALSE(e.LoadFromBuffer(ByteSpan(der).first(der.size() - 1)));
  // A context tag is accepted only with the top check relaxed.
  ByteArray implicit = der;
  implicit[0] = 0xA4;
  EXPECT_FALSE(e.LoadFromBuffer(implicit));
  EXPECT_TRUE(e.LoadFromBuffer(implicit, true));
  EXPECT_EQ(e.GetCount(), 3);
}

TEST(DistinguishedName, TextConversion) {
  struct Case {
    const char* text;
    const char* back;  // RDNToString of the result
  } cases[] = {
      {"/CN=a\\/b/O=x", "/CN=a\\/b/O=x"},
      {"/cn=John", "/CN=John"},
      {"/CN=x/FOO=y", "/CN=x"},
      {"/1.2.3.4=#0C03616263", "/1.2.3.4=#0C03616263"},
      {"/E=a@b.example/SN=123/serialNumber=4", "/E=a@b.example/SN=123/SN=4"},
      {"/CN=\\#1/O=\\20sp\\20", "/CN=\\#1/O=\\20sp\\20"},
      {"/O=a\\2Cb\\3D", "/O=a\\,b\\="},
      {"CN=a\\\\/O=b", "/CN=a\\\\\\/O\\=b"},  // a separator after a backslash does not cut
      {"/CN=", "/CN="},
      {"  /  /CN=x  ", "/CN=x"},
  };
  for (const auto& c : cases) {
    TElRelativeDistinguishedName n;
    EXPECT_TRUE(StringToRDN(n, c.text, true)) << c.text;
    EXPECT_EQ(RDNToString(n), c.back) << c.text;
  }

  TElRelativeDistinguishedName n;
  ASSERT_TRUE(StringToRDN(n, "/CN=John/CN=J\xC3\xBCrgen/CN=/E=a@b.example/CN=t\\09x/1.2.5=ab", true));
  ASSERT_EQ(n.GetCount(), 6);
  EXPECT_EQ(n.GetTag(0), 0x13);
  EXPECT_EQ(n.GetTag(1), 0x0C);
  EXPECT_EQ(n.GetValue(1), B("J\xC3\xBCrgen"));
  EXPECT_EQ(n.GetTag(2), 0x13);
  EXPECT_TRUE(n.GetValue(2).empty());
  EXPECT_EQ(n.GetTag(3), 0x13);
  EXPECT_EQ(n.GetTag(4), 0x04);
  EXPECT_EQ(n.GetValue(4), B("t\tx"));
  EXPECT_EQ(n.GetTag(5), 0x04);
  EXPECT_EQ(n.GetGroup(5), 5);

  EXPECT_FALSE(StringToRDN(n, "/CN=x/1.2.3.4=#3000", true));  // constructed element
  EXPECT_EQ(n.GetCount(), 1);  // entries before the error stay
  EXPECT_FALSE(StringToRDN(n, "/1.2.3.4=#0C0361", true));      // element cut short
  EXPECT_FALSE(StringToRDN(n, "/1.2.3.4=#0C0Z", true));        // not hexadecimal
  EXPECT_FALSE(StringToRDN(n, "/FOO=#0C03616263", true));      // no dotted OID
  EXPECT_FALSE(StringToRDN(n, "/FOO=y", false));
  TElRDNConverter conv;
  try {
    conv.LoadFromString(n, "/1.2.3.4=#3000", true);
    ADD_FAILURE();
  } catch (const EElRelativeDistinguishedNameError& e) {
    EXPECT_STREQ(e.what(), "Wrong RDN value format");
  }
  EXPECT_THROW(conv.LoadFromString(n, "/FOO=y", false), EElOIDError);

  // Separator settings of the chain validator's log texts.
  ASSERT_TRUE(StringToRDN(n, "/C=SK/O=A,B/CN= x", true));
  conv.SetSeparator(",");
  conv.SetInsertSeparatorPrefix(false);
  EXPECT_EQ(conv.SaveToString(n), "C=SK,O=A\\,B,CN=\\20x");
  EXPECT_EQ(RDNToString(n), "/C=SK/O=A\\,B/CN=\\20x");
  conv.AddKey("OrgId", HexToBinary("550461"));
  EXPECT_EQ(conv.GetOIDByKey("orgid"), HexToBinary("550461"));
  EXPECT_TRUE(conv.GetOIDByKey("nope").empty());
}

// --- the committed trust store against openssl -----------------------------

ByteArray PemToDer(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string s = ss.str();
  size_t b = s.find("-----BEGIN CERTIFICATE-----");
  size_t e = s.find("-----END CERTIFICATE-----");
  if (b == std::string::npos || e == std::string::npos) return {};
  b += 27;
  return Base64DecodeTolerant(s.substr(b, e - b));
}

// The system's text escapes more characters than openssl's compat form,
// which only escapes "/"; undo the extra escapes before comparing.
std::string UndoExtraEscapes(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && std::string_view("\"+,;<=>\\#").find(s[i + 1]) != std::string::npos) {
      out += s[++i];
      continue;
    }
    if (s.compare(i, 3, "\\20") == 0) {
      out += ' ';
      i += 2;
      continue;
    }
    out += s[i];
  }
  return out;
}

// Keys in which the two texts differ.
std::string ToOpenSSLKeys(const std::string& s) {
  static const std::pair<const char*, const char*> kMap[] = {
      {"/E=", "/emailAddress="}, {"/SN=", "/serialNumber="}, {"/S=", "/SN="},
      {"/G=", "/GN="},           {"/T=", "/title="},         {"/I=", "/initials="},
      {"/N=", "/name="},         {"/2.5.4.97=", "/organizationIdentifier="}};
  std::string out = s;
  for (const auto& [from, to] : kMap) out = StringReplaceAll(out, from, to);
  return out;
}

TEST(DistinguishedName, TrustStoreMatchesOpenSSL) {
  char dir[] = "/tmp/ovik-rdn-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::vector<std::string> files = ovik::test::SplitTrustStore(dir);
  ASSERT_GT(files.size(), 40u);
  const bool probe = access(OVIK_PROBE_PATH, X_OK) == 0;
  // openssl for every file from one shell, the probe in one process.
  const std::vector<std::string> subjects = ovik::test::RunPerFile("openssl x509 -noout -subject -nameopt compat -in {}", files);
  std::vector<ovik::test::ProbeCase> runs;
  size_t compared = 0, reencoded = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& file = files[i];
    ByteArray der = PemToDer(file);
    ASSERT_FALSE(der.empty()) << file;
    TElASN1ConstrainedTag tree;
    ASSERT_TRUE(tree.LoadFromBuffer(der)) << file;
    auto* tbs = static_cast<TElASN1ConstrainedTag*>(static_cast<TElASN1ConstrainedTag*>(tree.GetField(0))->GetField(0));
    int first = tbs->GetField(0)->CheckType(0xA0, true) ? 1 : 0;
    for (int which : {first + 2, first + 4}) {  // issuer and subject
      auto* nameTag = static_cast<TElASN1ConstrainedTag*>(tbs->GetField(which));
      ByteArray original = nameTag->SaveToBytes();
      TElRelativeDistinguishedName n;
      ASSERT_TRUE(n.LoadFromBuffer(original)) << file;
      EXPECT_EQ(BinaryToHex(n.SaveToBuffer()), BinaryToHex(original)) << file;
      ++reencoded;
    }
    const std::string derPath = file + ".der";
    std::ofstream(derPath, std::ios::binary).write(reinterpret_cast<const char*>(der.data()), std::streamsize(der.size()));
    runs.push_back({{"rdn", derPath}, file + ".rdn"});
  }
  std::vector<int> rc(files.size(), 0);
  if (probe) rc = ovik::test::ProbeBatch(runs);
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& file = files[i];
    std::string want = ovik::test::Chomp(subjects[i]);
    ASSERT_EQ(want.compare(0, 8, "subject="), 0) << want;
    want.erase(0, 8);
    if (want.find("\\x") != std::string::npos) continue;  // not an ASCII name
    std::string got;
    if (probe) {
      EXPECT_EQ(rc[i], 0) << file;
      got = ovik::test::Chomp(ovik::test::ReadText(runs[i].out));
    } else {
      ByteArray der = PemToDer(file);
      TElASN1ConstrainedTag tree;
      tree.LoadFromBuffer(der);
      auto* tbs = static_cast<TElASN1ConstrainedTag*>(static_cast<TElASN1ConstrainedTag*>(tree.GetField(0))->GetField(0));
      int first = tbs->GetField(0)->CheckType(0xA0, true) ? 1 : 0;
      TElRelativeDistinguishedName n;
      n.LoadFromBuffer(static_cast<TElASN1ConstrainedTag*>(tbs->GetField(first + 4))->SaveToBytes());
      got = RDNToString(n);
    }
    if (got.find("=#") != std::string::npos && got.find("/2.5.4.97=#0C") != std::string::npos) {
      // organizationIdentifier is not a registered key: written as DER hex.
      continue;
    }
    EXPECT_EQ(ToOpenSSLKeys(UndoExtraEscapes(got)), want) << file;
    ++compared;
  }
  ovik::test::RunTool(std::string("rm -rf ") + dir);
  EXPECT_GT(compared, files.size() * 9 / 10);
  EXPECT_EQ(reencoded, files.size() * 2);
}

}  // namespace
