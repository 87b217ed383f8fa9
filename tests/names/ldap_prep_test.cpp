#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "names/ldap_prep.h"
#include "rtl/bytes.h"
#include "rtl/exceptions.h"

using namespace ovik;

namespace {

TEST(LdapPrep, EdgeCases) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Alice", "Alice"},                      // ASCII is left alone
      {"  a  b ", "  a  b "},
      {"", ""},
      {"\xC3\x89lise", " \xC3\xA9lise "},      // Élise
      {"\xC3\xA9lise", " \xC3\xA9lise "},
      {"e\xCC\x81lise", " \xC3\xA9lise "},     // combining acute composes
      {"\xC2\xA0", " "},                       // no-break space only
      {"ab\xC2\xAD" "cd\xC3\xA9", " abcd\xC3\xA9 "},  // soft hyphen removed
      {"\xEF\xAC\x81", " fi "},                // fi ligature
      {"ab\xE3\x80\x80" "cd", " ab  cd "},     // ideographic space
      {"\xEE\x80\x80", ""},                    // private use only
      {"x\xEE\x80\x80y\xC3\xA9", " xy\xC3\xA9 "},
      {"\xC4\xB0", " i "},                     // U+0130
      {"\xE2\x84\xAA", " k "},                 // Kelvin sign
      {"\xE2\x84\xA6", " \xCF\x89 "},          // Ohm sign
      {"\xEA\xB0\x80", " \xEA\xB0\x80 "},      // Hangul syllable stays composed
      {"\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", " \xEA\xB0\x81 "},  // jamo L V T compose
      {"\xC3\xA9   \xC3\xA9\t", " \xC3\xA9  \xC3\xA9 "},
      {"\xF0\x9D\x90\x80", " A "},             // U+1D400: lowercasing comes before NFKC
      {"\xED\xA0\x80\xED\xB0\x80", ""},        // surrogate pair (U+10000, unassigned in 3.2)
  };
  for (const auto& c : cases) EXPECT_EQ(PrepareLDAPString(c.in), c.out) << BinaryToHex(BytesOf(c.in));
}

TEST(LdapPrep, UnpairedSurrogateRaises) {
  for (const char* bad : {"\xC3\xA9\xED\xA0\x80", "\xC3\xA9\xED\xB0\x80x", "\xC3\xA9\xFF"}) {
    try {
      PrepareLDAPString(bad);
      ADD_FAILURE() << "no error for " << BinaryToHex(BytesOf(bad));
    } catch (const ERozozuRazivuzeError& e) {
      EXPECT_STREQ(e.what(), "Invalid code sequence");
    }
  }
  EXPECT_THROW(NormalizeNFKC(std::u32string(1, char32_t(0xDC00))), ERozozuRazivuzeError);
}

TEST(LdapPrep, LowerCaseAndNormalizationData) {
  EXPECT_EQ(UnicodeLowerCase("ABC\xC3\x89\xD0\x96\xE2\x85\xA0"), "abc\xC3\xA9\xD0\xB6\xE2\x85\xB0");
  // Mappings that came after Unicode 3.2 are not applied.
  EXPECT_EQ(UnicodeLowerCase("\xD3\x80\xE2\x84\xB2"), "\xD3\x80\xE2\x84\xB2");
  EXPECT_EQ(UnicodeLowerCase("a\xFF\xF0\x90\x90\x80"), "a\xFF\xF0\x90\x90\x80");

  TDecompositionProperty p = GetDecompositionProperty(0x00E9);
  EXPECT_EQ(p.DecompositionKind, 0);
  EXPECT_EQ(p.Mapping, U"e\u0301");
  EXPECT_EQ(GetDecompositionProperty(0x0301).CombiningClass, 230);
  EXPECT_EQ(GetDecompositionProperty(U'e').PairStarter, 1);
  EXPECT_GT(GetDecompositionProperty(0xFB01).DecompositionKind, 0);
  EXPECT_EQ(GetDecompositionProperty(0x10FFFD).DecompositionKind, -1);
  // Reordering by combining class: dot below (220) before acute (230).
  EXPECT_EQ(NormalizeNFKC(U"a\u0301\u0323"), U"\u1EA1\u0301");
}

// Every code point assigned in Unicode 3.2, alone and in context, against a
// Python oracle built on its own Unicode 3.2 database.
TEST(LdapPrep, MatchesPythonOracle) {
  std::string cmd = "/usr/bin/python3 " OVIK_TEST_DATA_DIR "/names/ldapprep_oracle.py";
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  ASSERT_TRUE(p);
  std::string line;
  char buf[4096];
  size_t total = 0, failures = 0;
  while (fgets(buf, sizeof buf, p.get())) {
    line.assign(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    std::string in = StringOf(HexToBinary(line.substr(0, tab)));
    std::string want = StringOf(HexToBinary(line.substr(tab + 1)));
    ++total;
    std::string got;
    try {
      got = PrepareLDAPString(in);
    } catch (const std::exception& e) {
      got = std::string("error: ") + e.what();
    }
    if (got != want && ++failures <= 20)
      ADD_FAILURE() << "input " << line.substr(0, tab) << ": got " << BinaryToHex(BytesOf(got)) << ", want "
                    << BinaryToHex(BytesOf(want));
  }
  EXPECT_EQ(failures, 0u);
  EXPECT_GT(total, 500000u);
}

}  // namespace
