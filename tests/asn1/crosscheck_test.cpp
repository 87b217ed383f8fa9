// Cross-checks against independent tools: openssl and Python's email.utils.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>
#include <set>
#include <string>

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "asn1/tag_tree.h"
#include "asn1/time_texts.h"
#include "rtl/streams.h"
#include "rtl/text.h"
#include "../support/run_tool.h"
#include "../support/trust_store.h"

namespace fs = std::filesystem;

namespace ovik {
namespace {

// Runs a shell command; returns its standard output and sets rc.
std::string Shell(const std::string& cmd, int& rc) {
  return ovik::test::RunTool(cmd, &rc);
}

struct TempDir {
  fs::path Path;
  TempDir() {
    char tmpl[] = "/tmp/ovik-asn1-XXXXXX";
    Path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(Path); }
};

ByteArray RoundTrip(const ByteArray& in) {
  TElASN1ConstrainedTag tree;
  if (!tree.LoadFromBuffer(in)) return {};
  tree.SetWriteHeader(false);
  return tree.SaveToBytes();
}

void ExpectRoundTrip(const ByteArray& der, const std::string& what) {
  EXPECT_EQ(RoundTrip(der), der) << what;
  // Read-only loads lend contents from the input and give the same bytes.
  TElASN1ConstrainedTag ro;
  ASSERT_TRUE(ro.LoadFromBufferEx(der.data(), int64_t(der.size()), true)) << what;
  ro.SetWriteHeader(false);
  EXPECT_EQ(ro.SaveToBytes(), der) << what;
}

TEST(CrossCheck, TrustStoreCertificatesRoundTripByteForByte) {
  TempDir tmp;
  std::string t = tmp.Path.string();
  std::string bundle = ovik::test::TrustStoreBundle();
  int rc = 0;
  // Every certificate of the store, DER-encoded by openssl in one run (a
  // certificates-only PKCS#7), plus a few converted one by one with openssl x509.
  Shell("openssl crl2pkcs7 -nocrl -certfile " + bundle + " -outform DER -out " + t + "/all.p7b", rc);
  ASSERT_EQ(rc, 0);
  std::vector<std::string> pems = ovik::test::SplitTrustStore(t);
  pems.resize(6);
  ovik::test::RunPerFile("openssl x509 -in {} -outform DER -out {}.der", pems);
  ByteArray p7 = ReadFileBytes(t + "/all.p7b");
  ExpectRoundTrip(p7, "the PKCS#7 bundle");
  // ContentInfo { OID, [0] { SignedData { version, digests, content, [0] certificates ... } } }
  TElASN1ConstrainedTag tree;
  ASSERT_TRUE(tree.LoadFromBuffer(p7));
  auto* ci = static_cast<TElASN1ConstrainedTag*>(tree.GetField(0));
  auto* sd = static_cast<TElASN1ConstrainedTag*>(static_cast<TElASN1ConstrainedTag*>(ci->GetField(1))->GetField(0));
  auto* certs = static_cast<TElASN1ConstrainedTag*>(sd->GetField(3));
  ASSERT_TRUE(certs->CheckType(0xA0, true));
  EXPECT_GT(certs->GetCount(), 10);
  for (int32_t i = 0; i < certs->GetCount(); ++i) {
    auto* c = certs->GetField(i);
    ByteArray der(p7.begin() + c->GetOffset(), p7.begin() + c->GetOffset() + c->GetTotalSize());
    ExpectRoundTrip(der, "certificate " + std::to_string(i));
  }
  size_t single = 0;
  for (const auto& e : fs::directory_iterator(tmp.Path))
    if (e.path().extension() == ".der") {
      ExpectRoundTrip(ReadFileBytes(e.path().string()), e.path().string());
      ++single;
    }
  EXPECT_GT(single, 0u);
}

TEST(CrossCheck, ProbeRoundTripsTheFixturesAndAFreshStreamedCms) {
  TempDir tmp;
  int rc = 0;
  std::string dir = std::string(OVIK_TEST_DATA_DIR) + "/asn1";
  std::string probe = OVIK_PROBE_PATH;
  if (!fs::exists(probe)) GTEST_SKIP() << "ovik-probe is not built";
  std::vector<std::string> files = {dir + "/cert_ec.der", dir + "/cms_stream.ber"};
  // A streamed CMS made now by openssl, with the fixture's certificate and a new key pair.
  std::string t = tmp.Path.string();
  Shell("cd " + t +
            " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=x "
            "-keyout k.pem -out c.pem 2>/dev/null && head -c 100000 /dev/urandom > m.bin && "
            "openssl cms -sign -stream -outform DER -in m.bin -signer c.pem -inkey k.pem -out fresh.ber",
        rc);
  ASSERT_EQ(rc, 0);
  files.push_back(t + "/fresh.ber");
  for (const auto& f : files) {
    ByteArray in = ReadFileBytes(f);
    if (f.find(".ber") != std::string::npos) { ASSERT_EQ(in[1], 0x80) << "not indefinite-length BER: " << f; }
    Shell(probe + " asn1 roundtrip " + f + " > " + t + "/out && cmp -s " + f + " " + t + "/out", rc);
    EXPECT_EQ(rc, 0) << f;
  }
  // The dump lists every element, one line each.
  std::string dump = Shell(probe + " asn1 dump " + dir + "/cert_ec.der", rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(dump.substr(0, dump.find('\n')), "       0:d=1  hl=4 l=     458 cons:  SEQUENCE");
  Shell(probe + " asn1 roundtrip /dev/null 2>/dev/null; test $? -eq 0", rc);
  EXPECT_EQ(rc, 0);  // empty input: no elements
  Shell("printf '\\x30\\x88\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff' > " + t + "/bad && " + probe +
            " asn1 roundtrip " + t + "/bad 2>/dev/null",
        rc);
  EXPECT_NE(rc, 0);
}

// Every OID of the tables, in dotted form.
std::set<std::string> TableOids() {
  std::set<ByteArray> oids;
  auto add = [&](const ByteArray& o) {
    if (!o.empty()) oids.insert(o);
  };
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < 96; ++i) ids.push_back(i);
  for (int32_t i = 513; i <= 520; ++i) ids.push_back(i);
  for (int32_t i = 0x7000; i < 0x7600; ++i) ids.push_back(i);
  for (int32_t id : ids) {
    add(GetOIDByAlgorithm(id));
    add(GetOIDBySigAlgorithm(id));
    add(GetOIDByPKAlgorithm(id));
    add(GetOIDByHashAlgorithm(id));
    add(GetOIDByPBEAlgorithm(id));
  }
  const TElOIDAlgorithmList* list = GetGlobalOIDAlgorithmList();
  for (int32_t i = 0; i < list->GetCount(); ++i) add(list->GetOID(i));
  for (const char* extra : {"2.5.8.1.1", "1.3.14.3.2.12", "1.3.14.3.2.13"}) add(StrToOID(extra));
  std::set<std::string> texts;
  for (const auto& o : oids) {
    std::string s = OIDToStr(o);
    if (!s.empty() && o.size() > 1) texts.insert(s);  // pseudo-OIDs and the one-octet 00 are not OIDs
  }
  return texts;
}

TEST(CrossCheck, OidsAgreeWithOpenssl) {
  TempDir tmp;
  std::set<std::string> texts = TableOids();
  ASSERT_GT(texts.size(), 150u);
  std::string conf = "asn1=SEQUENCE:seq\n[seq]\n";
  int n = 0;
  for (const auto& t : texts) conf += "o" + std::to_string(n++) + "=OID:" + t + "\n";
  std::ofstream(tmp.Path / "oids.cnf") << conf;
  int rc = 0;
  Shell("openssl asn1parse -genconf " + (tmp.Path / "oids.cnf").string() + " -out " +
            (tmp.Path / "oids.der").string() + " -noout",
        rc);
  ASSERT_EQ(rc, 0);
  TElASN1ConstrainedTag tree;
  ASSERT_TRUE(tree.LoadFromBuffer(ReadFileBytes((tmp.Path / "oids.der").string())));
  auto* seq = static_cast<TElASN1ConstrainedTag*>(tree.GetField(0));
  ASSERT_EQ(seq->GetCount(), int32_t(texts.size()));
  std::string probe = OVIK_PROBE_PATH;
  bool haveProbe = fs::exists(probe);
  int i = 0;
  for (const auto& t : texts) {
    ByteArray theirs = static_cast<TElASN1SimpleTag*>(seq->GetField(i++))->GetContent();
    EXPECT_EQ(BinaryToHexLower(StrToOID(t)), BinaryToHexLower(theirs)) << t;
    // The probe runs the same conversion: a sample keeps the run short.
    if (haveProbe && i % 16 == 1) {
      std::string out = Shell(probe + " oid " + t, rc);
      EXPECT_EQ(out, BinaryToHexLower(theirs) + "\n") << t;
    }
  }
  if (haveProbe) {
    Shell(probe + " oid 1.2.x 2>/dev/null", rc);
    EXPECT_EQ(WEXITSTATUS(rc), 1);
  }
}

TEST(CrossCheck, LongArcsPrintAsOpensslPrintsThem) {
  TempDir tmp;
  // Arcs of growing size with varied digits, up to the 586 octets OpenSSL prints.
  std::vector<ByteArray> oids;
  for (size_t n : {2, 9, 10, 37, 100, 301, 585}) {
    ByteArray o{uint8_t(n % 2 ? 0x2A : 0x81)};
    if (n % 2 == 0) o.push_back(0x05);  // under arc 2: first subidentifier 0x85 = 2.53
    for (size_t i = 0; i + 1 < n; ++i) o.push_back(uint8_t(0x80 | ((i * 37 + n) & 0x7F)));
    o.push_back(uint8_t(n & 0x7F));
    oids.push_back(o);
  }
  std::vector<ByteArray> elements;
  for (const auto& o : oids) elements.push_back(WriteOID(o));
  ByteArray der = WriteArraySequence(elements);
  std::string file = (tmp.Path / "long.der").string();
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(der.data()), std::streamsize(der.size()));
  int rc = 0;
  std::string out = Shell("openssl asn1parse -inform DER -in " + file, rc);
  ASSERT_EQ(rc, 0);
  std::vector<std::string> theirs;
  const std::string mark = "OBJECT            :";
  for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1))
    theirs.push_back(out.substr(at + mark.size(), out.find('\n', at) - at - mark.size()));
  ASSERT_EQ(theirs.size(), oids.size());
  for (size_t i = 0; i < oids.size(); ++i) EXPECT_EQ(OIDToStr(oids[i]), theirs[i]) << oids[i].size();
}

TEST(CrossCheck, OpensslReadsAWrittenSeventyThousandOctetExtension) {
  TempDir tmp;
  // Extension ::= SEQUENCE { extnID, critical, extnValue OCTET STRING } with a 70,000-octet value.
  ByteArray value = WriteOctetString(ByteArray(69995, 0x41));  // 70,000 octets
  ByteArray ext = WriteArraySequence({WriteOID(StrToOID("1.3.6.1.4.1.34850.9.9")), WriteBoolean(false),
                                      WriteOctetString(value)});
  ByteArray exts = WriteArraySequence({ext, ext});
  WriteFileBytes((tmp.Path / "ext.der").string(), exts);
  int rc = 0;
  std::string out = Shell("openssl asn1parse -inform DER -in " + (tmp.Path / "ext.der").string(), rc);
  ASSERT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("hl=5 l=70020 cons: SEQUENCE"), std::string::npos) << out.substr(0, 400);
  EXPECT_NE(out.find("l=70000 prim: OCTET STRING"), std::string::npos) << out.substr(0, 400);
  EXPECT_EQ(RoundTrip(exts), exts);
}

TEST(CrossCheck, TimeTextsAgreeWithOpenssl) {
  TempDir tmp;
  std::vector<TDateTime> times;
  for (int64_t s : {0LL, 951782400LL, 1709622489LL, 2147483647LL, 2524607999LL, 4102444800LL, -631152000LL})
    times.push_back(UnixTimeToDateTime(s));
  std::string conf = "asn1=SEQUENCE:seq\n[seq]\n";
  int n = 0;
  for (TDateTime t : times) {
    conf += "g" + std::to_string(n++) + "=GENTIME:" + DateTimeToGeneralizedTime(t) + "\n";
    int y, mo, d;
    DecodeDate(t, y, mo, d);
    if (y >= 1950 && y < 2050) conf += "u" + std::to_string(n++) + "=UTCTIME:" + DateTimeToUTCTime(t) + "\n";
  }
  std::ofstream(tmp.Path / "t.cnf") << conf;
  int rc = 0;
  Shell("openssl asn1parse -genconf " + (tmp.Path / "t.cnf").string() + " -out " + (tmp.Path / "t.der").string() +
            " -noout",
        rc);
  ASSERT_EQ(rc, 0);
  TElASN1ConstrainedTag tree;
  ASSERT_TRUE(tree.LoadFromBuffer(ReadFileBytes((tmp.Path / "t.der").string())));
  auto* seq = static_cast<TElASN1ConstrainedTag*>(tree.GetField(0));
  int k = 0;
  for (TDateTime t : times) {
    auto* g = static_cast<TElASN1SimpleTag*>(seq->GetField(k++));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->GetTagId(), 0x18);
    EXPECT_EQ(g->SaveToBytes(), WriteGeneralizedTime(t));
    EXPECT_EQ(DateTimeToMSecs(GeneralizedTimeToDateTime(StringOf(g->GetContent()))), DateTimeToMSecs(t));
    int y, mo, d;
    DecodeDate(t, y, mo, d);
    if (y >= 1950 && y < 2050) {
      auto* u = static_cast<TElASN1SimpleTag*>(seq->GetField(k++));
      EXPECT_EQ(u->GetTagId(), 0x17);
      EXPECT_EQ(DateTimeToMSecs(UTCTimeToDateTime(StringOf(u->GetContent()))), DateTimeToMSecs(t));
    }
  }
}

TEST(CrossCheck, Rfc822DatesAgreeWithPythonEmailUtils) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 missing";
  TempDir tmp;
  std::vector<int64_t> stamps = {0, 784111777, 951782400, 1709622489, 1700000000, 2147483647, 4102444799};
  std::string ours;
  for (int64_t s : stamps) ours += DateTimeToRFC822(UnixTimeToDateTime(s)) + "\n";
  std::ofstream(tmp.Path / "ours.txt") << ours;
  // Python reads our texts and writes its own forms of the same instants.
  std::ofstream(tmp.Path / "check.py") << R"(import sys, email.utils
for line in open(sys.argv[1]):
    line = line.strip()
    ts = int(email.utils.parsedate_to_datetime(line).timestamp())
    print(ts, email.utils.formatdate(ts), '|', email.utils.formatdate(ts, usegmt=True), '|',
          email.utils.formatdate(ts, localtime=False).replace('-0000', '+0530'))
)";
  int rc = 0;
  std::string out = Shell("/usr/bin/python3 " + (tmp.Path / "check.py").string() + " " +
                              (tmp.Path / "ours.txt").string(),
                          rc);
  ASSERT_EQ(rc, 0);
  StringArray lines = SplitString(out, '\n');
  for (size_t i = 0; i < stamps.size(); ++i) {
    ASSERT_LT(i, lines.size());
    std::string line = lines[i];
    size_t sp = line.find(' ');
    EXPECT_EQ(StrToInt64(line.substr(0, sp)), stamps[i]) << ours;
    StringArray forms = SplitString(line.substr(sp + 1), '|');
    ASSERT_EQ(forms.size(), 3u);
    EXPECT_EQ(DateTimeToUnixTime(RFC822ToDateTime(Trim(forms[0]))), stamps[i]) << forms[0];
    EXPECT_EQ(DateTimeToUnixTime(RFC822ToDateTime(Trim(forms[1]))), stamps[i]) << forms[1];
    // Same clock reading written in +0530: 5 h 30 min earlier in UTC.
    EXPECT_EQ(DateTimeToUnixTime(RFC822ToDateTime(Trim(forms[2]))), stamps[i] - 19800) << forms[2];
  }
}

}  // namespace
}  // namespace ovik
