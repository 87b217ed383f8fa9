// Tokens and replies made by `openssl ts -reply`: the probe's reading
// against what `openssl ts -reply -text` prints, the signature check, the
// signer lookup, replies and truncated input.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "asn1/oid_tables.h"
#include "crypto/front/hash_function.h"
#include "pki/cms/pkcs7/pkcs7_message.h"
#include "../../support/run_tool.h"
#include "pki/tsp/tsp_client.h"
#include "tsp_test_support.h"

namespace {

using namespace ovik;
using namespace tsp_test;
using ovik::test::RunTool;

// The reply reader of the client, without a transport.
class ProbeClient : public TElCustomTSPClient {
public:
  int32_t Timestamp(ByteSpan, TSBPKIStatus&, int32_t&, ByteArray&) override { return TSP_NOT_CONFIGURED; }
};

std::string Trim(std::string s) {
  s.erase(0, s.find_first_not_of(' '));
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '.')) s.pop_back();
  return s;
}

// "0x01F4" as "500".
std::string HexToDecimal(const std::string& Hex) { return std::to_string(std::stoul(Hex.substr(2), nullptr, 16)); }

// "Dec 14 20:05:12.985 2026 GMT" as "20261214200512.985Z".
std::string OpensslTime(const std::string& Text) {
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::istringstream in(Text);
  std::string mon, day, time, year;
  in >> mon >> day >> time >> year;
  int m = int(std::find(std::begin(months), std::end(months), mon) - std::begin(months)) + 1;
  time.erase(std::remove(time.begin(), time.end(), ':'), time.end());
  char buf[16];
  snprintf(buf, sizeof buf, "%02d%02d", m, std::stoi(day));
  return year + buf + time + "Z";
}

// The probe's lines for a token or reply, built from openssl's text.
std::string ExpectedFromOpenssl(const std::string& File, bool TokenIn) {
  std::string text = RunTool("openssl ts -reply -in '" + DataPath(File) + "'" + (TokenIn ? " -token_in" : "") +
                             " -text 2>/dev/null");
  std::istringstream in(text);
  std::string line, out, imprint;
  bool inImprint = false;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    auto value = [&](const std::string& key) { return Trim(t.substr(key.size())); };
    auto hexOrNone = [&](const std::string& v) { return v == "unspecified" ? std::string("none") : v.substr(2); };
    if (inImprint && t.size() > 7 && t[4] == ' ' && t[5] == '-') {
      for (size_t i = 7; i + 1 < t.size() && i < 7 + 16 * 3; i += 3) imprint += t.substr(i, 2);
      continue;
    }
    if (inImprint) {
      std::transform(imprint.begin(), imprint.end(), imprint.begin(), ::toupper);
      out += "imprint=" + imprint + "\n";
      inImprint = false;
    }
    if (t.rfind("Status: ", 0) == 0 && !TokenIn) {
      out += std::string("status=") + (value("Status: ") == "Granted" ? "0" : "2") + "\n";
    } else if (t.rfind("Status description: ", 0) == 0 && value("Status description: ") != "unspecified") {
      out += "statusText=" + value("Status description: ") + ".\n";
    } else if (t.rfind("Serial number: ", 0) == 0) {
      out += "serial=" + hexOrNone(value("Serial number: ")) + "\n";
    } else if (t.rfind("Time stamp: ", 0) == 0) {
      out += "genTime=" + OpensslTime(value("Time stamp: ")) + "\n";
    } else if (t.rfind("Policy OID: ", 0) == 0) {
      out += "policy=" + value("Policy OID: ") + "\n";
    } else if (t.rfind("Hash Algorithm: ", 0) == 0) {
      out += "hashAlgorithm=" + value("Hash Algorithm: ") + "\n";
    } else if (t == "Message data:") {
      inImprint = true;
    } else if (t.rfind("TSA: ", 0) == 0) {
      std::string v = value("TSA: ");
      out += "tsa=" + (v == "unspecified" ? std::string("none") : v) + "\n";
    } else if (t.rfind("Nonce: ", 0) == 0) {
      out += "nonce=" + hexOrNone(value("Nonce: ")) + "\n";
    } else if (t.rfind("Accuracy: ", 0) == 0) {
      std::string v = value("Accuracy: ");
      if (v == "unspecified") {
        out += "accuracy=none\n";
      } else {
        std::istringstream a(v);
        std::string s, ms, us, word;
        a >> s >> word >> ms >> word >> us;
        out += "accuracy=" + HexToDecimal(s) + " seconds, " + HexToDecimal(ms) + " millis, " + HexToDecimal(us) +
               " micros\n";
      }
    }
  }
  return out;
}

// The probe's output without its result lines, which are checked apart.
std::string ProbeFields(const std::string& Out) {
  std::istringstream in(Out);
  std::string line, fields;
  while (std::getline(in, line))
    if (line.rfind("result=", 0) != 0 && line.rfind("parseResult=", 0) != 0) fields += line + "\n";
  return fields;
}

std::string ProbeLine(const std::string& Out, const std::string& Key) {
  size_t at = Out.find("\n" + Key + "=");
  if (Out.rfind(Key + "=", 0) == 0) at = 0; else if (at != std::string::npos) ++at;
  if (at == std::string::npos) return "";
  at += Key.size() + 1;
  return Out.substr(at, Out.find('\n', at) - at);
}

TEST(TSPTokenOpenssl, ProbeReadsWhatOpensslPrints) {
  struct Case {
    const char* File;
    bool TokenIn;
    const char* Result;
    const char* ParseResult;
  } cases[] = {
      {"reply_nonce.tsr", false, "0", "0"},
      {"reply_nononce.tsr", false, "0", "0"},
      {"token_nonce.der", true, "0", "0"},
      // No certificates were asked for: read, although its signer is
      // unknown, but not taken, as nothing verified it.
      {"token_nocert.der", true, "200C", "2002"},
      {"reply_rejected.tsr", false, "14005", ""},
  };
  for (const Case& c : cases) {
    int status = 0;
    std::string out = RunTool(std::string(OVIK_PROBE_PATH) + " tsp info '" + DataPath(c.File) + "'", &status);
    EXPECT_EQ(ProbeFields(out), ExpectedFromOpenssl(c.File, c.TokenIn)) << c.File;
    EXPECT_EQ(ProbeLine(out, "result"), c.Result) << c.File;
    EXPECT_EQ(ProbeLine(out, "parseResult"), c.ParseResult) << c.File;
  }
}

// The token with the last octet of its signature changed.
ByteArray FlipSignature(const ByteArray& Token) {
  TElPKCS7Message msg;
  EXPECT_EQ(msg.LoadFromBuffer(Token), 0);
  const ByteArray& sig = msg.GetSignedData()->GetSigner(0)->GetEncryptedDigest();
  auto at = std::search(Token.begin(), Token.end(), sig.begin(), sig.end());
  EXPECT_NE(at, Token.end());
  ByteArray bad = Token;
  bad[size_t(at - Token.begin()) + sig.size() - 1] ^= 0x01;
  return bad;
}

TEST(TSPTokenOpenssl, BadSignatureIsNeverTakenForGood) {
  const ByteArray good = ReadFile("token_nonce.der");
  const ByteArray bad = FlipSignature(good);
  {
    TElClientTSPInfo info;
    ASSERT_EQ(info.ParseCMS(good), 0);
    EXPECT_EQ(info.GetParseResult(), 0);
  }
  TElClientTSPInfo info;
  const int32_t refused = info.ParseCMS(bad);
  EXPECT_NE(refused, 0);
  EXPECT_EQ(info.GetParseResult(), refused);
  EXPECT_TRUE(info.GetSerialNumber().empty());

  // Asked to read it anyway: the fields are there, the verdict stays.
  info.SetIgnoreBadSignature(true);
  EXPECT_EQ(info.ParseCMS(bad), 0);
  EXPECT_EQ(info.GetSerialNumber(), ByteArray({0x01, 0xF6}));
  EXPECT_EQ(info.GetParseResult(), refused);

  // A client that asked for certificates, reading the bad token as a reply.
  ProbeClient client;
  TSBPKIStatus status;
  int32_t failure;
  ByteArray token;
  std::string text;
  EXPECT_NE(client.ProcessReply(bad, status, failure, token, text), 0);
  EXPECT_NE(client.GetTSPInfo()->GetParseResult(), 0);
}

// A SignedData is a token only when its content type says TSTInfo: the same
// TSTInfo signed by the same TSA as plain data is refused.
TEST(TSPTokenOpenssl, ContentTypeMustBeTSTInfo) {
  char dir[] = "/tmp/ovik_tsptype_XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string d = dir;
  auto resign = [&](const std::string& Out, const std::string& TypeOption) {
    const std::string status =
        RunTool("openssl cms -verify -noverify -inform DER -in '" + DataPath("token_nonce.der") + "' -out '" + d +
                "/tst.der' 2>/dev/null && openssl cms -sign -binary -nodetach -nosmimecap -md sha256 " + TypeOption +
                " -in '" + d + "/tst.der' -signer '" + DataPath("tsa.pem") + "' -inkey '" + DataPath("tsa.key") +
                "' -outform DER -out '" + d + "/" + Out + "' 2>&1; echo $?");
    EXPECT_EQ(status, "0\n") << Out;
    std::ifstream f(d + "/" + Out, std::ios::binary);
    return ByteArray(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  };
  const ByteArray asToken = resign("token.der", "-econtent_type id-smime-ct-TSTInfo");
  const ByteArray asData = resign("data.der", "");
  const ByteArray asOther = resign("other.der", "-econtent_type 1.2.3.4");
  std::filesystem::remove_all(d);

  struct Case {
    const char* Name;
    const ByteArray* Token;
    int32_t Expected;
  } cases[] = {
      {"id-ct-TSTInfo", &asToken, 0},
      {"id-data", &asData, TSP_TOKEN_NOT_TSTINFO},
      {"1.2.3.4", &asOther, TSP_TOKEN_NOT_TSTINFO},
  };
  for (const Case& c : cases) {
    TElClientTSPInfo info;
    EXPECT_EQ(info.ParseCMS(*c.Token), c.Expected) << c.Name;
    EXPECT_EQ(info.GetParseResult(), c.Expected) << c.Name;
    EXPECT_EQ(info.GetSerialNumber().empty(), c.Expected != 0) << c.Name;
  }
  // Nor does the client take it as a reply.
  ProbeClient client;
  TSBPKIStatus status;
  int32_t failure;
  ByteArray token;
  std::string text;
  EXPECT_EQ(client.ProcessReply(asData, status, failure, token, text), TSP_BAD_REPLY);
  EXPECT_TRUE(token.empty());
}

TEST(TSPTokenOpenssl, SignerLookup) {
  auto tsa = LoadCert("tsa.pem");
  struct Case {
    const char* File;
    bool ByKeyId;
  } cases[] = {{"token_nonce.der", false}, {"token_keyid.der", true}};
  for (const Case& c : cases) {
    TElClientTSPInfo info;
    ASSERT_EQ(info.ParseCMS(ReadFile(c.File)), 0) << c.File;
    EXPECT_EQ(info.GetParseResult(), 0) << c.File;
    ASSERT_NE(info.GetSignerID(), nullptr);
    EXPECT_EQ(info.GetSignerID()->GetIdentifierKind(), c.ByKeyId ? sikSubjectKeyIdentifier : sikIssuerAndSerialNumber);
    if (c.ByKeyId) {
      EXPECT_FALSE(info.GetSignerSubjectKeyIdentifier().empty());
    } else {
      EXPECT_EQ(info.GetSignerIssuerRDN(), "/C=AM/O=Ovik Test/CN=TSP Test CA");
      EXPECT_EQ(info.GetSignerSerialNumber(), ByteArray({0x0A, 0x1B, 0x2C}));
    }
    TElCertificateRef signer = info.GetSignerCertificate();
    ASSERT_NE(signer, nullptr) << c.File;
    EXPECT_EQ(signer->GetSerialNumber(), tsa->GetSerialNumber()) << c.File;
    // The same TSTInfo either way.
    EXPECT_EQ(info.GetSerialNumber(), ByteArray({0x01, 0xF6})) << c.File;
  }

  // A token without certificates: its signer is found in the caller's storage.
  TElClientTSPInfo info;
  EXPECT_EQ(info.ParseCMS(ReadFile("token_nocert.der")), 0);
  EXPECT_EQ(info.GetSignerCertificate(), nullptr);
  TElMemoryCertStorage storage;
  storage.Add(LoadCert("ca.pem").get());
  storage.Add(tsa.get());
  TElCertificateRef found = info.GetSignerCertificateFrom(&storage);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->GetSerialNumber(), tsa->GetSerialNumber());

  // A client that asked for certificates does not read it.
  ProbeClient client;
  EXPECT_EQ(client.GetTSPInfo()->ParseCMS(ReadFile("token_nocert.der")), 0x2002);
  client.SetIncludeCertificates(false);
  EXPECT_EQ(client.GetTSPInfo()->ParseCMS(ReadFile("token_nocert.der")), 0);
}

TEST(TSPTokenOpenssl, ImprintOfTheStampedData) {
  TElClientTSPInfo info;
  ASSERT_EQ(info.ParseCMS(ReadFile("token_nonce.der")), 0);
  ByteArray data = ReadFile("data.txt");
  auto sha256 = [](const ByteArray& d) {
    return TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA256, d.data(), int32_t(d.size()));
  };
  ByteArray digest = sha256(data);
  EXPECT_TRUE(TElTSPClass::CheckMessageImprint(SB_ALGORITHM_DGST_SHA256, digest, info.GetMessageImprint()));
  data.push_back('!');
  EXPECT_FALSE(TElTSPClass::CheckMessageImprint(SB_ALGORITHM_DGST_SHA256, sha256(data), info.GetMessageImprint()));
  EXPECT_FALSE(TElTSPClass::CheckMessageImprint(SB_ALGORITHM_DGST_SHA384, digest, info.GetMessageImprint()));
}

TEST(TSPTokenOpenssl, RepliesAndTheirForms) {
  ProbeClient client;
  TSBPKIStatus status;
  int32_t failure;
  ByteArray token;
  std::string text;

  const ByteArray reply = ReadFile("reply_nonce.tsr");
  ASSERT_EQ(client.ProcessReply(reply, status, failure, token, text), 0);
  EXPECT_EQ(status, psGranted);
  ASSERT_FALSE(token.empty());
  EXPECT_TRUE(std::equal(token.rbegin(), token.rend(), reply.rbegin()));  // the reply's last element
  EXPECT_FALSE(client.GetTSPInfo()->GetReplyNonce().empty());
  const ByteArray serial = client.GetTSPInfo()->GetSerialNumber();

  // Base64 text reads as its binary form.
  std::string b64 = Base64Encode(reply);
  ByteArray b64Bytes(b64.begin(), b64.end());
  ASSERT_EQ(client.ProcessReply(b64Bytes, status, failure, token, text), 0);
  EXPECT_EQ(client.GetTSPInfo()->GetSerialNumber(), serial);
  // PEM is no reply form.
  std::string pem = "-----BEGIN TSA RESPONSE-----\n" + b64 + "\n-----END TSA RESPONSE-----\n";
  EXPECT_EQ(client.ProcessReply(ByteArray(pem.begin(), pem.end()), status, failure, token, text), TSP_BAD_REPLY);

  ASSERT_EQ(client.ProcessReply(ReadFile("reply_rejected.tsr"), status, failure, token, text), TSP_NOT_GRANTED);
  EXPECT_EQ(status, psRejection);
  EXPECT_EQ(text, "Message digest algorithm is not supported.");
  EXPECT_EQ(failure, 0x0780);  // badAlg: unused-bits octet 7, then 0x80
  EXPECT_TRUE(token.empty());

  ByteArray trailing = reply;
  trailing.push_back(0);
  EXPECT_EQ(client.ProcessReply(trailing, status, failure, token, text), TSP_BAD_REPLY);
}

TEST(TSPTokenOpenssl, TruncatedInputIsAnErrorNeverACrash) {
  const ByteArray token = ReadFile("token_nonce.der");
  TElClientTSPInfo reference;
  ASSERT_EQ(reference.ParseCMS(token), 0);
  // The TSTInfo the token signs.
  TElPKCS7Message msg;
  ASSERT_EQ(msg.LoadFromBuffer(token), 0);
  const ByteArray tstInfo = msg.GetSignedData()->GetContent();
  ASSERT_EQ(reference.ParseCMSEx(tstInfo, true), 0);

  TElClientTSPInfo info;
  for (size_t n = 0; n < token.size(); ++n)
    EXPECT_NE(info.ParseCMS(ByteSpan(token.data(), n)), 0) << n;
  for (size_t n = 0; n < tstInfo.size(); ++n)
    EXPECT_EQ(info.ParseCMSEx(ByteSpan(tstInfo.data(), n), true), -1) << n;
  // Any octet changed: read or refused, nothing else.
  for (size_t n = 0; n < tstInfo.size(); ++n) {
    for (uint8_t bit : {0x01, 0x80}) {
      ByteArray changed = tstInfo;
      changed[n] ^= bit;
      const int32_t result = info.ParseCMSEx(changed, true);
      EXPECT_TRUE(result == 0 || result == -1) << n;
    }
  }
}

}  // namespace
