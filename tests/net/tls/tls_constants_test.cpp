/*
 * Holds the cipher suite catalogue and the small TLS lookup functions to fixed expected values and
 * to what the OpenSSL and GnuTLS command line tools report. A peer's listing goes through
 * ReadListing, which cuts code point and name out of the lines with a regex and respells the name,
 * and then through CompareWithPeer, which looks the code points up in the catalogue. The remaining
 * tests use literal tables for row columns, length-prefixed vectors, alerts, groups, signature
 * schemes and digests, and ask OpenSSL for the finite-field primes. The tests share no state and
 * can run in any order.
 */
#include "net/tls/tls_constants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "../../support/run_tool.h"
#include "../../support/tls_peers.h"

namespace ovik {
namespace {

using ovik::test::RunTool;

// OpenSSL's standard (IANA) suite name in the engine's compact spelling:
// TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA -> ECDHE_RSA_AES128_SHA.
std::string CompactName(std::string s) {
  // Searches again from the start after every replacement, so a `to` that contained its own `from`
  // would loop forever. None of the pairs below does.
  auto rep = [&](const std::string& from, const std::string& to) {
    for (size_t p; (p = s.find(from)) != std::string::npos;) s.replace(p, from.size(), to);
  };
  // rfind with position 0 matches at the very start alone, so this is a prefix test.
  if (s.rfind("TLS_", 0) == 0) s.erase(0, 4);
  // Traced: RSA_WITH_3DES_EDE_CBC_SHA becomes RSA_3DES_EDE_CBC_SHA, then RSA_3DES_EDE_SHA, then
  // RSA_3DES_SHA. AES_128_CCM_8_SHA256 becomes AES128_CCM8_SHA256.
  rep("_WITH_", "_");
  rep("_CBC_", "_");
  rep("3DES_EDE_", "3DES_");
  rep("AES_128", "AES128");
  rep("AES_256", "AES256");
  rep("CAMELLIA_128", "CAMELLIA128");
  rep("CAMELLIA_256", "CAMELLIA256");
  rep("RC4_128", "RC4");
  rep("CCM_8", "CCM8");
  // The cast matters: toupper is undefined for a negative char.
  for (char& c : s) c = char(std::toupper(uint8_t(c)));
  return s;
}

// Applied to the catalogue's names before a comparison. CompactName upper-cases the peer's names
// too, so letter case cannot cause a mismatch.
std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(uint8_t(c)));
  return s;
}

// A peer's list of suites beside the catalogue: every code point both know
// carries the same name, and the peer knows none of our names under
// another code point. A peer's build lists what it has (one without
// finite-field DHE lists no DHE suite): the comparison covers what both
// know, and each peer's list covers suites the other one lacks.
struct TPeerSuite {
  uint8_t Hi, Lo;
  std::string Compact;  // in the engine's spelling
};

// Compares what both know (suites the catalogue has no row for, such as
// ARIA or the TLS 1.2 CCM ones, are passed over); returns how many code
// points both know.
int CompareWithPeer(const std::vector<TPeerSuite>& Listed) {
  std::set<std::string> seenNames;
  int matched = 0;
  for (const TPeerSuite& p : Listed) {
    const TSSLCipherSuiteRow* row = FindCipherSuiteByCode(p.Hi, p.Lo);
    if (row) {
      // The bytes are cast to int for the message because a stream would print a uint8_t as a
      // character. EXPECT rather than ASSERT lets the loop go on and report every differing name
      // in one run.
      EXPECT_EQ(Upper(GetCipherSuiteName(row->Index)), p.Compact) << int(p.Hi) << "," << int(p.Lo);
      // Counts a shared code point even when its names differ. The callers' minimum therefore
      // measures how much was compared, not how much agreed.
      ++matched;
    }
    seenNames.insert(p.Compact);
  }
  for (const auto& r : CipherSuiteRows()) {
    if (seenNames.count(Upper(GetCipherSuiteName(r.Index)))) {
      EXPECT_NE(FindCipherSuiteByCode(r.CodeHi, r.CodeLo), nullptr);
    }
  }
  return matched;
}

// The suites of a peer's listing: the lines Re matches, with the name in
// group Name (which Compact spells the engine's way) and the code point's
// bytes in the two other groups of the three. Every line must match when
// Strict.
std::vector<TPeerSuite> ReadListing(const std::string& Out, const std::regex& Re, int Name, bool Strict,
                                    std::string (*Compact)(std::string)) {
  // The code point's high byte comes before its low byte in both layouts, so the two groups left
  // over by Name are taken in order. Name 3 (OpenSSL, name last) gives hi 1 and lo 2; Name 1
  // (GnuTLS, name first) gives hi 2 and lo 3.
  const int hi = Name == 1 ? 2 : 1, lo = Name == 3 ? 2 : 3;
  std::istringstream lines(Out);
  std::string line;
  std::vector<TPeerSuite> listed;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, Re)) {
      // With Strict even an empty line counts as a failure, which suits a listing made of suites
      // alone. Without it, headings and other sections of the output are dropped silently.
      if (Strict) ADD_FAILURE() << line;
      continue;
    }
    // The regexes capture exactly two hex digits per byte, so stoi cannot fail here and its result
    // fits a uint8_t.
    listed.push_back(
        {uint8_t(std::stoi(m[hi], nullptr, 16)), uint8_t(std::stoi(m[lo], nullptr, 16)), Compact(m[Name])});
  }
  return listed;
}

TEST(TlsSuites, CodePointsAndNamesAgreeWithOpenSSL) {
  int status = 0;
  // -V prints the code point and -stdname the IANA name. ALL leaves out the suites without
  // encryption, which COMPLEMENTOFALL brings back, and security level 0 keeps weak ones from being
  // filtered. TLS 1.3 suites are not governed by that cipher string and have to be named through
  // -ciphersuites.
  std::string out = RunTool(
      test::PeerTool("openssl") +
          " ciphers -V -stdname -ciphersuites "
          "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:"
          "TLS_AES_128_CCM_SHA256:TLS_AES_128_CCM_8_SHA256 'ALL:COMPLEMENTOFALL:@SECLEVEL=0' 2>/dev/null",
      &status);
  // OpenSSL is required here: a failing tool fails the test, whereas the GnuTLS test below skips.
  ASSERT_EQ(status, 0);
  const auto listed =
      ReadListing(out, std::regex(R"(^\s*0x([0-9A-F]{2}),0x([0-9A-F]{2}) - (\S+) )"), 3, true, CompactName);
  // At least the TLS 1.3, ECDHE, RSA and PSK suites every build keeps: a
  // listing read wrong would compare nothing.
  EXPECT_GE(CompareWithPeer(listed), 40);
}

// GnuTLS spells suites its own way: TLS_DHE_RSA_AES_128_CBC_SHA1,
// TLS_RSA_ARCFOUR_128_MD5, TLS_ECDHE_RSA_CHACHA20_POLY1305 (no hash named).
std::string GnuTLSCompactName(std::string s) {
  // Has to precede CompactName, whose RC4_128 rule does not know the ARCFOUR spelling. 11 is the
  // length of "ARCFOUR_128". TLS_RSA_ARCFOUR_128_MD5 turns into TLS_RSA_RC4_MD5 here and
  // RSA_RC4_MD5 in the next step.
  for (size_t p; (p = s.find("ARCFOUR_128")) != std::string::npos;) s.replace(p, 11, "RC4");
  s = CompactName(s);
  // Dropping the last character turns a final _SHA1 into _SHA, the catalogue's spelling.
  if (s.size() > 5 && s.compare(s.size() - 5, 5, "_SHA1") == 0) s.pop_back();
  // Adds the hash where the name stops at the cipher: ECDHE_RSA_CHACHA20_POLY1305 gains _SHA256.
  // The TLS 1.3 name already ends in _SHA256, does not match, and so is not given a second one.
  if (s.size() > 17 && s.compare(s.size() - 17, 17, "CHACHA20_POLY1305") == 0) s += "_SHA256";
  return s;
}

TEST(TlsSuites, CodePointsAndNamesAgreeWithGnuTLS) {
  int status = 0;
  const std::string out = RunTool(test::PeerTool("gnutls-cli") + " --list 2>/dev/null", &status);
  if (status != 0) GTEST_SKIP() << "gnutls-cli is not installed here";
  // GOST suites are not in the catalogue.
  const auto listed = ReadListing(out, std::regex(R"(^(TLS_(?!GOST)\S+)\s+0x([0-9a-f]{2}), 0x([0-9a-f]{2})\s)"), 1,
                                  false, GnuTLSCompactName);
  // GnuTLS lists every suite it knows, whatever its priorities allow:
  // the DHE ones too.
  EXPECT_GE(CompareWithPeer(listed), 100) << out.substr(0, 400);
}

// Indexes run from 0 to 241 with four gaps, 5, 6, 8 and 10, which gives 242 - 4 = 238 rows. Code
// that walks indexes instead of rows must expect a null row at the gaps.
TEST(TlsSuites, CatalogueShape) {
  auto rows = CipherSuiteRows();
  ASSERT_EQ(rows.size(), 238u);
  std::set<uint16_t> codes;
  for (const auto& r : rows) {
    // insert reports false for a value already present, so two rows with the same code point fail
    // here.
    EXPECT_TRUE(codes.insert(r.Code()).second) << int(r.Index);
    // Compares addresses, not contents: both lookups must return the very row in the table. This
    // also needs `rows` to be a view of the table, since a copy would have other addresses.
    EXPECT_EQ(FindCipherSuiteByIndex(r.Index), &r);
    EXPECT_EQ(FindCipherSuiteByCode(r.CodeHi, r.CodeLo), &r);
  }
  for (int ssl2 : {5, 6, 8, 10}) EXPECT_EQ(FindCipherSuiteByIndex(ssl2), nullptr);
  EXPECT_EQ(FindCipherSuiteByIndex(242), nullptr);
  // Code point 0,0 is a real row at index 0, so neither value can serve as a "not found" marker.
  EXPECT_EQ(FindCipherSuiteByCode(0, 0)->Index, 0);
  EXPECT_EQ(GetCipherSuiteName(0), "NULL_NULL_NULL");
  EXPECT_EQ(GetCipherSuiteName(241), "AES128_CCM8_SHA256");
  // Name lookup does not throw on a bad index, below or above the range; it answers "Unknown".
  EXPECT_EQ(GetCipherSuiteName(-1), "Unknown");
  EXPECT_EQ(GetCipherSuiteName(242), "Unknown");
}

TEST(TlsSuites, RowColumns) {
  struct Case {
    int index;
    uint16_t code;
    bool exportable;
    TSBEncryptAlgorithm ea;
    TSBDigestAlgorithm da;
    TSBKeyExchangeAlgorithm ka;
    TSBSignatureAlgorithm sa;
    // Lengths are in bytes. In these rows mac is the hash length for the TLS 1.3 suites (32 or 48)
    // but 0 for the older GCM and ChaCha20 ones; the older GCM rows have a 4-byte IV against 12
    // for TLS 1.3. The exportable RC4 row has a 5-byte key. prf is 0x7105 for the SHA-384 rows and
    // 0x7104 for the others, the MD5 and SHA ones included.
    int mac, key, iv, prf;
  } cases[] = {
      {237, 0x1301, false, eaAES128GCM, daSHA256, kaNULL, saNull, 32, 16, 12, 0x7104},
      {238, 0x1302, false, eaAES256GCM, daSHA384, kaNULL, saNull, 48, 32, 12, 0x7105},
      {239, 0x1303, false, eaChaCha20Poly1305, daSHA256, kaNULL, saNull, 32, 32, 12, 0x7104},
      {240, 0x1304, false, eaAES128CCM, daSHA256, kaNULL, saNull, 32, 16, 12, 0x7104},
      {241, 0x1305, false, eaAES128CCM8, daSHA256, kaNULL, saNull, 32, 16, 12, 0x7104},
      {0, 0x0000, true, eaNULL, daNULL, kaNULL, saAnonymous, 0, 0, 0, 0x7104},
      {36, 0x0003, true, eaRC4, daMD5, kaRSA, saAnonymous, 16, 5, 0, 0x7104},
      {11, 0x000A, false, ea3DES, daSHA, kaRSA, saAnonymous, 20, 24, 8, 0x7104},
      {146, 0xC030, false, eaAES256GCM, daSHA384, kaECDHE_RSA, saRSA, 0, 32, 4, 0x7105},
      {231, 0xCCA9, false, eaChaCha20Poly1305, daSHA256, kaECDHE_ECDSA, saECDSA, 0, 32, 12, 0x7104},
      {78, 0xC01E, false, eaAES128, daSHA, kaSRP, saRSA, 20, 16, 16, 0x7104},
      {103, 0xC015, false, eaNULL, daSHA, kaECDH_anon, saNull, 20, 0, 0, 0x7104},
      {198, 0xC085, false, eaCamellia256GCM, daSHA384, kaDHanon, saAnonymous, 0, 32, 4, 0x7105},
      {228, 0xC03A, false, eaNULL, daSHA256, kaECDHE_PSK, saAnonymous, 32, 0, 0, 0x7104},
      {68, 0x0096, false, eaSeed, daSHA, kaRSA, saAnonymous, 20, 16, 16, 0x7104},
  };
  for (const auto& c : cases) {
    const TSSLCipherSuiteRow* r = FindCipherSuiteByIndex(c.index);
    // Must be an ASSERT, as the lines below dereference r.
    ASSERT_NE(r, nullptr) << c.index;
    EXPECT_EQ(r->Code(), c.code) << c.index;
    EXPECT_EQ(r->Exportable, c.exportable) << c.index;
    EXPECT_EQ(r->Cipher, c.ea) << c.index;
    EXPECT_EQ(r->Digest, c.da) << c.index;
    EXPECT_EQ(r->KeyExchange, c.ka) << c.index;
    EXPECT_EQ(r->Signature, c.sa) << c.index;
    EXPECT_EQ(r->MACLength, c.mac) << c.index;
    EXPECT_EQ(r->KeyLength, c.key) << c.index;
    EXPECT_EQ(r->IVLength, c.iv) << c.index;
    EXPECT_EQ(r->PRFHash, c.prf) << c.index;
  }
}

// A vector is a big-endian length of `width` bytes followed by that many bytes of body.
// "0201020304" with width 1 has length 2 and body 0102; the trailing 0304 is left alone and
// consumed is 1 + 2 = 3. "00000401" with width 3 announces 4 bytes but holds 1, so it fails.
// Widths 0 and 4 are refused whatever the data.
TEST(TlsVector, ReadTLSVector) {
  struct Case {
    const char* hex;
    int width;
    const char* body;  // nullptr: fails with message
    const char* message;
  } cases[] = {
      {"0000", 2, "", nullptr},
      {"0201020304", 1, "0102", nullptr},
      {"000003aabbcc", 3, "AABBCC", nullptr},
      {"00000401", 3, nullptr, "Bad Int32 value"},
      {"00", 2, nullptr, "Bad Int32 value"},
      {"", 1, nullptr, "Bad Int32 value"},
      {"0000000000", 4, nullptr, "Value out of supported bounds"},
      {"00", 0, nullptr, "Value out of supported bounds"},
  };
  for (const auto& c : cases) {
    ByteArray in = HexToBinary(c.hex);
    // No successful read can yield -7, so finding it again after an exception shows that a failed
    // read leaves the caller's count untouched.
    int32_t consumed = -7;
    if (c.body) {
      ByteArray body = ReadTLSVector(in, c.width, consumed);
      EXPECT_EQ(BinaryToHex(body), c.body) << c.hex;
      EXPECT_EQ(consumed, int32_t(c.width + body.size())) << c.hex;
    } else {
      try {
        ReadTLSVector(in, c.width, consumed);
        ADD_FAILURE() << c.hex;
      } catch (const EElSSLError& e) {
        EXPECT_STREQ(e.what(), c.message) << c.hex;
        EXPECT_EQ(consumed, -7);
      }
    }
  }
}

TEST(TlsAlerts, Mappings) {
  // An alert has two numberings, the code on the wire and the engine's own index. Wire code 116
  // reads as an internal error, just as 80 does.
  EXPECT_EQ(AlertDescriptionToAlert(116), SB_ALERT_INTERNAL_ERROR);
  EXPECT_EQ(AlertDescriptionToAlert(80), SB_ALERT_INTERNAL_ERROR);
  EXPECT_EQ(AlertDescriptionToAlert(47), SB_ALERT_ILLEGAL_PARAMETER);
  EXPECT_EQ(AlertDescriptionToAlert(114), SB_ALERT_BAD_CERTIFICATE_HASH_VALUE);
  // Index 25 and the out-of-range index 32 both go out as 80. Since 80 reads back as a different
  // index, 25 cannot survive the round trip and the loop below leaves it out.
  EXPECT_EQ(AlertToAlertDescription(25), 80);
  EXPECT_EQ(AlertToAlertDescription(32), 80);
  EXPECT_EQ(AlertToAlertDescription(26), 86);
  // The error code is not the index plus a constant: 0 gives 0x12818 while 24 gives 0x1281A. An
  // invalid index gets 0x12819.
  EXPECT_EQ(AlertToErrorCode(0), 0x12818);
  EXPECT_EQ(AlertToErrorCode(24), 0x1281A);
  EXPECT_EQ(AlertToErrorCode(25), 0x1281B);
  EXPECT_EQ(AlertToErrorCode(-1), 0x12819);
  // Every wire code but the one shared with index 25 maps back to its index.
  for (int32_t a = 0; a < 32; ++a)
    if (a != 25) {
      EXPECT_EQ(AlertDescriptionToAlert(AlertToAlertDescription(a)), a);
    }
  EXPECT_TRUE(IsCertificateErrorCode(0x1200C));
  EXPECT_TRUE(IsCertificateErrorCode(0x1281E));
  EXPECT_FALSE(IsCertificateErrorCode(0x1280D));
  struct {
    // A bit mask, so several reasons can be set together and still yield one alert. Zero does not
    // mean "no alert": it gives the bad certificate one.
    uint32_t reasons;
    int32_t alert;
  } reasons[] = {{0, SB_ALERT_BAD_CERTIFICATE},
                 {1u << 1 | 1u << 3, SB_ALERT_CERTIFICATE_REVOKED},
                 {1u << 2, SB_ALERT_CERTIFICATE_EXPIRED},
                 {1u << 4 | 1u << 5, SB_ALERT_BAD_CERTIFICATE},
                 {1u << 6, SB_ALERT_UNKNOWN_CA},
                 {1u << 8, SB_ALERT_CERTIFICATE_UNKNOWN},
                 {1u << 0, SB_ALERT_CERTIFICATE_UNKNOWN}};
  for (const auto& r : reasons) EXPECT_EQ(ValidationReasonsToAlert(r.reasons), r.alert) << r.reasons;
}

TEST(TlsGroups, Table) {
  EXPECT_EQ(GetNamedGroupBits(29), 128);
  EXPECT_EQ(GetNamedGroupName(29), "X25519");
  EXPECT_EQ(GetNamedGroupBits(30), 448);
  EXPECT_EQ(GetNamedGroupName(31), "UNKNOWN");
  EXPECT_EQ(GetNamedGroupBits(31), 0);
  // 0x6200 is the answer for "no curve". An unknown group (31) and a finite-field group (256) both
  // get it.
  EXPECT_EQ(NamedGroupToCurve(31), 0x6200);
  EXPECT_EQ(NamedGroupToCurve(23), 0x620D);
  EXPECT_EQ(NamedGroupToCurve(256), 0x6200);
  EXPECT_EQ(CurveToNamedGroup(0x624D), 28);
  EXPECT_EQ(CurveToNamedGroup(0x6201), 1);
  // The reverse lookup has no "none" result: 0x6200 gives group 1, the same as 0x6201. Check for
  // 0x6200 before converting back.
  EXPECT_EQ(CurveToNamedGroup(0x6200), 1);
  for (int g = 1; g <= 30; ++g) EXPECT_EQ(CurveToNamedGroup(NamedGroupToCurve(g)), g);
}

TEST(TlsGroups, FFDHEPrimesEqualOpenSSL) {
  for (int g = 256; g <= 260; ++g) {
    // The size picks the OpenSSL group name as well: 2048 bits for group 256 asks for ffdhe2048.
    int bits = GetFFDHEBits(g);
    std::string cmd = "openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe" + std::to_string(bits) +
                      " 2>/dev/null | openssl asn1parse 2>/dev/null";
    std::string out = RunTool(cmd);
    std::smatch m;
    // The first INTEGER of the DH parameters is the prime; the generator comes after it. m holds
    // iterators into `out`, so the string has to stay alive and unchanged while m is read.
    ASSERT_TRUE(std::regex_search(out, m, std::regex("INTEGER\\s*:([0-9A-F]+)"))) << out;
    EXPECT_EQ(BinaryToHex(GetFFDHEPrime(g)), m[1].str()) << g;
    EXPECT_EQ(GetFFDHEPrime(g).size() * 8, size_t(bits));
  }
  // Numbers just outside 256 to 260 give an empty prime rather than an exception, so callers have
  // to test for emptiness.
  EXPECT_TRUE(GetFFDHEPrime(255).empty());
  EXPECT_TRUE(GetFFDHEPrime(261).empty());
}

TEST(TlsSignatureSchemes, RsaPssPssGoesOutUnderRfc8446Codes) {
  const auto& s = SB_TLS13_SIGNATURE_SCHEMES;
  auto has = [&](uint16_t v) { return std::find(s.begin(), s.end(), v) != s.end(); };
  EXPECT_TRUE(has(0x0809));
  EXPECT_TRUE(has(0x080A));
  EXPECT_TRUE(has(0x080B));
  // 0x0810 and 0x0811 must not be offered, although DecodeSignatureScheme still understands them
  // when a peer sends them.
  EXPECT_FALSE(has(0x0810));
  EXPECT_FALSE(has(0x0811));
  // TLS reads this list in order of preference, so the position matters: the ECDSA with SHA-1
  // scheme has to stay last.
  EXPECT_EQ(s.front(), 0x0401);
  EXPECT_EQ(s.back(), 0x0203);
}

TEST(TlsMisc, DigestsAndSrtp) {
  // The two enumerations do not cover each other. A hash without a digest counterpart becomes
  // daNULL, and daNULL becomes 0x7FFF, so the round trip is checked for the five digests below.
  EXPECT_EQ(HashAlgorithmToDigestAlgorithm(0x7103), daNULL);
  EXPECT_EQ(DigestAlgorithmToHashAlgorithm(daNULL), 0x7FFF);
  for (auto d : {daMD5, daSHA, daSHA256, daSHA384, daSHA512})
    EXPECT_EQ(HashAlgorithmToDigestAlgorithm(DigestAlgorithmToHashAlgorithm(d)), d);
  EXPECT_EQ(GetSRTPProfileName(2), "SRTP_AES128_CM_HMAC_SHA1_32");
  EXPECT_EQ(GetSRTPProfileName(3), "");
  // Entry n holds n + 1 copies of the nth letter, counting A as 0: entry 8 is nine times I. SSL
  // 3.0 key derivation mixes in these strings, so their length matters as much as the letter.
  EXPECT_EQ(StringOf(SB_SSL3_SALTS[8]), "IIIIIIIII");
}

}  // namespace
}  // namespace ovik
