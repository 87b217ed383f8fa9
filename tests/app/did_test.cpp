// Document identifiers: text forms, the strict parser and the check,
// against openssl and basenc.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/did.h"
#include "asn1/oid_tables.h"
#include "components/pki/records/certificate_facade.h"
#include "rtl/bytes.h"
#include "rtl/exceptions.h"
#include "rtl/streams.h"
#include "tests/support/run_tool.h"

namespace ovik {
namespace {

ByteArray Text(const std::string& s) { return BytesOf(s); }

TEST(DId, TextFormsParseBackToTheDigest) {
  ByteArray data = BytesOf("certificate bytes");
  ByteArray did = MakeDIdSHA256(data);
  // The digest starts at octet 19: 2 octets of outer SEQUENCE header, 15 of algorithm identifier
  // and 2 of OCTET STRING header. SHA-256 and SHA-512 share this layout because their identifiers
  // are equally long.
  ByteArray digest(did.begin() + 19, did.end());
  TElMemoryStream mem(data);
  ByteArray der512 = MakeFileDId("", &mem);
  std::string url = Base64UrlEncode(der512, false);
  ASSERT_EQ(url.size(), 111u);
  ByteArray digest512(der512.begin() + 19, der512.end());
  struct Case {
    std::string text;
    ByteArray digest;
    int32_t alg;
  } cases[] = {
      {CertDIdText(data), digest, SB_ALGORITHM_DGST_SHA256},
      {url, digest512, SB_ALGORITHM_DGST_SHA512},
      {Base64Encode(der512, true), digest512, SB_ALGORITHM_DGST_SHA512},
      {StringOf(did), digest, SB_ALGORITHM_DGST_SHA256},
      {"MF" + std::string(40, 'A') + "*", {}, SB_ALGORITHM_UNKNOWN},
      {"short", {}, SB_ALGORITHM_UNKNOWN},
      {"X" + std::string(40, 'A'), {}, SB_ALGORITHM_UNKNOWN},
      // Long-form length where the short form is due: not DER.
      {std::string("\x30\x81\x31", 3) + StringOf(ByteSpan(did).subspan(2)), {}, SB_ALGORITHM_UNKNOWN},
      // Trailing bytes after the DigestInfo.
      {StringOf(did) + "x", {}, SB_ALGORITHM_UNKNOWN},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts at 0 so that the comparison with SB_ALGORITHM_UNKNOWN shows whether the parser sets
    // it on refusal too.
    int32_t alg = 0;
    EXPECT_EQ(ParseDId(Text(c.text), alg), c.digest);
    EXPECT_EQ(alg, c.alg);
  }
}

// Input that is no identifier at all yields an empty digest, as in the table above; well-formed
// DER with the wrong content raises an exception instead. Each sample breaks one thing.
TEST(DId, MalformedDigestInfoRaisesItsText) {
  // 16-byte digests keep every text above the 19-byte minimum.
  ByteArray three = HexToBinary("302F300906052B0E03021A05000410" "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA" "0410" "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
  // The digest carries tag 0C, a character string, where an OCTET STRING with tag 04 belongs.
  ByteArray notOctets = HexToBinary("301D300906052B0E03021A05000C10" "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
  // The algorithm's parameter is the BOOLEAN 01 01 FF, not the NULL 05 00.
  ByteArray badAlg = HexToBinary("301E300A06052B0E03021A0101FF0410" "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
  // The structure is right here and only the object identifier names no known digest, so the error
  // comes from the algorithm lookup.
  ByteArray unknown = HexToBinary("301E300A06062B060104010105000410" "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
  int32_t alg = 0;
  auto msg = [&](const ByteArray& der) -> std::string {
    try {
      ParseDId(der, alg);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  };
  EXPECT_EQ(msg(three), "Error DId Hash <> 2 field ");
  EXPECT_EQ(msg(notOctets), "Error DId Hash SEQUENCE <> seq algo and oct hash");
  EXPECT_EQ(msg(badAlg), "Error DId Hash Algorithm Identifier ");
  EXPECT_EQ(msg(unknown), "Failed to get hash algorithm (unsupported).");
}

TEST(DId, CheckAgreesWithOpensslAndRefusesWeakDigests) {
  std::string path = ::testing::TempDir() + "did_check.bin";
  std::ofstream(path) << "document content";
  std::string sha512 = test::Chomp(test::RunTool("openssl dgst -sha512 -binary " + path + " | basenc --base16 -w0"));
  std::string md5 = test::Chomp(test::RunTool("openssl dgst -md5 -binary " + path + " | basenc --base16 -w0"));
  std::string sha1 = test::Chomp(test::RunTool("openssl dgst -sha1 -binary " + path + " | basenc --base16 -w0"));
  // basenc prints upper-case hexadecimal, so this is the whole DigestInfo as hexadecimal text,
  // another form that CheckDId reads.
  std::string good = "3051300D060960864801650304020305000440" + sha512;
  TElFileStream f(path, fmOpenRead);
  EXPECT_TRUE(CheckDId(Text(good), &f));
  std::string changed = good;
  // Picks a digit that surely differs from the last one, whatever the digest happens to be.
  changed.back() = changed.back() == '0' ? '1' : '0';
  EXPECT_FALSE(CheckDId(Text(changed), &f));
  // Both weak digests below are correct for this file, so a false result can only come from the
  // algorithm being refused.
  EXPECT_FALSE(CheckDId(Text("3020300C06082A864886F70D020505000410" + md5), &f));
  EXPECT_FALSE(CheckDId(Text("3021300906052B0E03021A05000414" + sha1), &f));
  EXPECT_EQ(FileDIdBase64Url(path, nullptr).substr(0, 2), "MF");
  std::remove(path.c_str());
}

TEST(DId, HexAndBase64UrlConversions) {
  // Blanks, colons, dashes, tabs and line ends between digits are skipped, and the single digit
  // left at the end is dropped. Text that is not hexadecimal does not raise: "zz" gives one zero
  // octet.
  EXPECT_EQ(HexToBytes("30 31:0d-0A\tff\r\n1"), HexToBinary("3031" "0D0AFF"));
  EXPECT_EQ(HexToBytes("zz"), ByteArray{0});
  EXPECT_EQ(Base64UrlToBase64("ab-_"), "ab+/");
  // Padding follows from the length modulo 4: 3 characters need one "=", 2 need two. A remainder
  // of 1, as with "abcde", cannot come from whole octets and throws.
  EXPECT_EQ(Base64UrlToBase64("abc"), "abc=");
  EXPECT_EQ(Base64UrlToBase64("ab"), "ab==");
  EXPECT_THROW(Base64UrlToBase64("abcde"), Exception);
}

// A ZIP made by Python: mimetype first, stored, with or without an extra field.
ByteArray PyAsic(const std::string& mime, bool extra, const std::vector<std::string>& names) {
  std::string path = ::testing::TempDir() + "asic_probe.zip";
  std::string script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\nzi=zipfile.ZipInfo('mimetype')\n";
  // The media type normally sits at offset 38, after the 30-octet local header and the 8 letters
  // of "mimetype". Four octets of extra field push it to 42, where a reader looking at the fixed
  // place does not find it.
  if (extra) script += "zi.extra=b'\\xfe\\xca\\x00\\x00'\n";
  script += "z.writestr(zi,'" + mime + "')\n";
  for (auto& n : names) script += "z.writestr('" + n + "','x')\n";
  script += "z.close()\n";
  std::string py = path + ".py";
  WriteFileBytes(py, BytesOf(script));
  int status = -1;
  test::RunTool("/usr/bin/python3 " + py + " " + path, &status);
  // EXPECT and not ASSERT, because this function returns a value.
  EXPECT_EQ(status, 0);
  ByteArray zip = ReadFileBytes(path);
  std::remove(path.c_str());
  std::remove(py.c_str());
  return zip;
}

// The first two rows are decided by the media type and the others by the names, where only a
// META-INF folder at the root counts.
TEST(DId, ASiCIsToldByItsMimetypeOrItsSignatures) {
  const std::string e = "application/vnd.etsi.asic-e+zip", sType = "application/vnd.etsi.asic-s+zip";
  struct Case {
    std::string mime;
    bool extra;
    std::vector<std::string> names;
    bool asic, asicS;
  } cases[] = {
      {sType, false, {"doc.pdf", "META-INF/signature.xml"}, true, true},
      {e, false, {"a.txt", "b.txt", "META-INF/signatures.xml"}, true, false},
      // The extra field moves the media type: the signature files decide.
      {e, true, {"a.txt", "b.txt", "META-INF/signature.p7s"}, true, false},
      // ASiC-S by layout means two root entries; mimetype counts as one.
      {e, true, {"a.txt", "META-INF/timestamp.tst"}, true, false},
      {e, true, {"a.txt", "META-INF/signatures.xml"}, false, false},
      {e, true, {"a.txt", "sub/META-INF/signature.p7s"}, false, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.names.back());
    TElMemoryStream s(PyAsic(c.mime, c.extra, c.names));
    // Starts as the opposite of the expected answer, so a call that leaves it untouched fails the
    // row.
    bool isS = !c.asicS;
    EXPECT_EQ(IsASiCStream(s, isS), c.asic);
    EXPECT_EQ(isS, c.asicS);
  }
}

// Certificates made by python3-cryptography with the statements each row
// names (tests/data/app/qc_certs.py).
TEST(DId, CertificateSummaryTellsLevelValidityAndIdentity) {
  const std::string dir = ::testing::TempDir() + "qc_" + std::to_string(::getpid()) + "/";
  std::filesystem::create_directories(dir);
  int status = -1;
  const std::string out =
      test::RunTool("/usr/bin/python3 " + std::string(OVIK_TEST_DATA_DIR) + "/app/qc_certs.py " + dir, &status);
  ASSERT_EQ(status, 0) << out;
  struct Case {
    const char* Name;
    const char* Start;
  } cases[] = {{"zev", "ZEV S("},
               {"adesqc", "AdES-QC S("},
               {"es", "ES S("},
               {"qeseal", "QESeal S("},
               {"adesealqc", "AdESeal-QC S("},
               {"eseal", "ESeal S("},
               {"web", "Web S("},
               {"esigntype", "ZEV S("},
               {"tsa", "AdES-QC TimeStamp S("},
               {"expired", "Expired !!! ZEV S("},
               {"notyet", "Not Valid ZEV S("}};
  // Each name is also part of the certificate's subject, so "Ann zev" in the summary proves that
  // the right certificate was described.
  for (const Case& c : cases) {
    const std::string file = dir + c.Name + ".der";
    TsbxCertificate cert(file);
    const std::string s = CertificateSummary(&cert);
    // rfind from position 0 matches only at the very start, so "Expired !!! ZEV S(" cannot pass as
    // "ZEV S(".
    EXPECT_EQ(s.rfind(c.Start, 0), 0u) << s;
    EXPECT_NE(s.find(std::string("Ann ") + c.Name), std::string::npos) << s;
    EXPECT_NE(s.find(" 256Bits) DId: "), std::string::npos) << s;
    const std::string sha = test::Chomp(test::RunTool("sha256sum " + file + " | cut -c1-64"));
    // The summary ends with the SHA-256 of the DER file as 64 upper-case digits; sha256sum prints
    // lower case.
    EXPECT_EQ(s.substr(s.size() - 64), UpperCase(sha)) << s;
  }
  EXPECT_EQ(CertificateSummary(nullptr), "");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ovik
