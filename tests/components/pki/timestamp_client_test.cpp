#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "components/pki/timestamp_client.h"
#include "pki/tsp/tsp_info.h"
#include "pki/x509/cert_storage.h"
#include "support/run_tool.h"
#include "tests/net/socket/loopback_peers.h"

namespace {

using namespace ovik;

const std::string kTSPDir = std::string(OVIK_TEST_DATA_DIR) + "/pki/tsp";

TEST(TimestampClient, ErrorTexts) {
  struct Row {
    int32_t Code;
    TSBPKIStatus Status;
    int32_t Info;
    const char* StatusText;
    const char* Text;
  };
  // The rows show the layout rules: codes are padded to five hex digits (0x200C becomes 0x0200C),
  // an empty status text drops the "Status" part, and an unknown status or failure number falls
  // back to "Unknown" or to its hex value. Code 0x14803 names its own failure, "Bad Algorithm",
  // although Info is 0.
  const Row rows[] = {
      {0x14004, psRejection, 25, "", "Result Code: 0x14004, Server Result: Rejection, Failure Info: System Failure"},
      {0x14803, psGranted, 0, "x", "Result Code: 0x14803, Server Result: Granted, Failure Info: Bad Algorithm, Status: x"},
      {0x200C, TSBPKIStatus(9), 3, "",
       "Result Code: 0x0200C, Server Result: Unknown, Failure Info: 0x00003"},
      {0x14005, psKeyUpdateWarning, 17, "",
       "Result Code: 0x14005, Server Result: Key Update Warning, Failure Info: Additional Info Not Available"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(CTimestampClientInt::GetErrorText(r.Code, r.Status, r.Info, r.StatusText), r.Text);
}

TEST(TimestampClient, SetupChoosesTheHash) {
  struct Row {
    const char *Name, *Alt;
    int32_t Default, Expected;
  };
  // A hash name in either text field outranks the number in Default. With both names empty the
  // number is used if it is a known hash, and 0x7104 otherwise, as for 0 and 0x7FFF.
  const Row rows[] = {{"", "", 0, 0x7104},        {"", "", 0x7FFF, 0x7104},     {"SHA384", "", 0x7106, 0x7105},
                      {"", "SHA512", 0x7105, 0x7106}, {"", "", 0x7105, 0x7105}};
  for (const Row& r : rows) {
    CTimestampClientInt c;
    c.Setup("http://tsa.example/", r.Name, r.Alt, r.Default);
    EXPECT_EQ(c.GetHashAlgorithm(), r.Expected) << r.Name << "/" << r.Alt << "/" << r.Default;
  }
  CTimestampClientInt v;
  // The address outranks the arguments: halg=SHA512 wins over the SHA256 passed beside it. Scheme
  // and flag values are read without regard to case, and includecerts is false when the address
  // does not give it.
  v.Setup("VIRTUAL://ts?halg=SHA512&reqpolicy=1.2.3.4&hashonly=TRUE", "SHA256", "", 0);
  EXPECT_FALSE(v.IsNetworkAddress());
  EXPECT_EQ(v.GetHashAlgorithm(), 0x7106);
  EXPECT_FALSE(v.GetIncludeCertificates());
  EXPECT_TRUE(v.GetHashOnlyNeeded());
  // The policy is kept as bare identifier content without tag or length: 1.2 folds into 1 * 40 + 2
  // = 42 = 0x2A, then 3 and 4 follow as one byte each.
  EXPECT_EQ(v.GetReqPolicy(), (ByteArray{0x2A, 0x03, 0x04}));
  try {
    v.ParseVirtualSettings("http://tsa.example/", true);
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Unsupported timestamp type");
  }
}

// A virtual authority answered by openssl from the committed TSA; Own
// answers the request it was given, else a request for other data.
class VirtualTSA {
public:
  explicit VirtualTSA(CTimestampClientInt& Client) {
    // The process id keeps parallel test processes apart, but two instances alive in one process
    // would share the directory, and the first destructor would delete it for both.
    FDir = std::filesystem::temp_directory_path() / ("ovik_vtsa_" + std::to_string(getpid()));
    std::filesystem::create_directories(FDir);
    FCA.Add(LoadPem(kTSPDir + "/ca.pem").get(), false);
    Client.SetTrustedCertificates(&FCA);
    // The handler holds this object's address, so the object must stay alive and in place for as
    // long as the client may call Timestamp.
    Client.OnTimestampNeeded = [this](TObject*, TElStream* Request, TElStream* Reply, bool& Succeeded) {
      ++Calls;
      ByteArray q(size_t(Request->GetSize()));
      Request->Read(q.data(), int64_t(q.size()));
      const std::string query = (FDir / "q.tsq").string(), reply = (FDir / "r.tsr").string();
      std::ofstream(query, std::ios::binary).write(reinterpret_cast<const char*>(q.data()), std::streamsize(q.size()));
      // Replaces the client's query with one for data.txt, so the authority issues a well-formed
      // reply about the wrong digest.
      if (!Own) test::RunTool("openssl ts -query -data " + kTSPDir + "/data.txt -sha256 -cert -out " + query);
      // The serial file is written anew for each reply and lies in the temporary directory, so no
      // run depends on the number an earlier one left.
      std::ofstream((FDir / "serial").string()) << "0101\n";
      test::RunTool("cd " + kTSPDir + " && TSA_SERIAL=" + (FDir / "serial").string() +
                    " openssl ts -reply -config tsa.cnf -section tsa_bare -queryfile " + query + " -out " + reply +
                    " 2>/dev/null");
      std::ifstream in(reply, std::ios::binary);
      ByteArray r((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      Reply->Write(r.data(), int64_t(r.size()));
      // An empty reply means openssl wrote nothing, which is passed on as failure rather than as
      // an empty answer.
      Succeeded = !r.empty();
    };
  }
  ~VirtualTSA() { std::filesystem::remove_all(FDir); }
  static std::shared_ptr<TElX509Certificate> LoadPem(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    ByteArray b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto c = std::make_shared<TElX509Certificate>();
    std::string text(b.begin(), b.end());
    // The Base64 body lies between the end of the BEGIN line and the END mark, line breaks
    // included; only the first certificate in the file is read.
    const size_t from = text.find('\n', text.find("-----BEGIN")), to = text.find("-----END");
    c->LoadFromBuffer(Base64DecodeTolerant(text.substr(from, to - from)));
    return c;
  }

  bool Own = true;
  int Calls = 0;

private:
  std::filesystem::path FDir;
  TElMemoryCertStorage FCA;
};

TEST(TimestampClient, VirtualReplyAcceptedOnlyForItsOwnRequest) {
  const ByteArray digest = ByteArray(32, 0x5A);
  for (bool own : {true, false}) {
    CTimestampClientInt c;
    c.Setup("virtual://ts?includecerts=true", "", "", 0);
    VirtualTSA tsa(c);
    tsa.Own = own;
    // A count of 0 still makes one attempt, as the single call counted below shows.
    c.SetAttemptCount(0);
    TSBPKIStatus status;
    int32_t info = 0;
    ByteArray token;
    const int32_t result = c.Timestamp(digest, status, info, token);
    EXPECT_EQ(tsa.Calls, 1);
    // With own false the handler still reports success, so the refusal must come from the client
    // comparing the reply with its request.
    EXPECT_EQ(result == 0, own) << std::hex << result;
    EXPECT_EQ(!token.empty(), own);
  }
}

TEST(TimestampClient, EveryAttemptIsReported) {
  CTimestampClientInt c;
  c.Setup("virtual://ts?halg=SHA384", "", "", 0);
  // The address asks for SHA384 and this sets 0x7104, so the two disagree and each attempt ends in
  // the settings error expected below. All three attempts are still made.
  c.SetHashAlgorithm(0x7104);
  c.SetAttemptCount(3);
  int before = 0;
  std::vector<std::pair<int32_t, std::string>> errors;
  c.OnBeforeTimestamp = [&](TObject*) { ++before; };
  c.OnTSPError = [&](TObject*, int32_t Code, TSBPKIStatus, int32_t, const std::string& Text) {
    errors.emplace_back(Code, Text);
  };
  TSBPKIStatus status;
  int32_t info = 0;
  ByteArray token;
  EXPECT_EQ(c.Timestamp(ByteArray(32, 1), status, info, token), 0x14004);
  EXPECT_EQ(before, 3);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[2].first, 0x14004);
  EXPECT_EQ(errors[2].second, "Invalid virtual timestamp settings (failed to override hash algorithm)");
  EXPECT_EQ(status, psRejection);
  EXPECT_EQ(info, 25);

  // A TSA that does not answer at all (a port this test took and gave back):
  // each attempt is a transport failure.
  const std::string refused = "127.0.0.1:" + std::to_string(net_test::FreePort());
  CTimestampClientInt closed;
  closed.Setup("http://" + refused + "/", "", "", 0);
  closed.SetAttemptCount(2);
  before = 0;
  errors.clear();
  closed.OnBeforeTimestamp = [&](TObject*) { ++before; };
  // The copied handler still writes to the same errors vector, which is why that is cleared before
  // each run.
  closed.OnTSPError = c.OnTSPError;
  EXPECT_EQ(closed.Timestamp(ByteArray(32, 1), status, info, token), 0x14004);
  EXPECT_EQ(before, 2);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1].first, 0x14004);
  EXPECT_EQ(errors[1].second,
            "No answer from the time-stamping service at http://" + refused + "/: Connection failed due to error 10061");
  // The service's user name and password in its address are not shown.
  closed.Setup("http://tsa-user:tsa-secret@" + refused + "/ts?a@b", "", "", 0);
  closed.SetAttemptCount(1);
  errors.clear();
  EXPECT_EQ(closed.Timestamp(ByteArray(32, 1), status, info, token), 0x14004);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].second,
            "No answer from the time-stamping service at http://" + refused +
                "/ts?a@b: Connection failed due to error 10061");
  // The expected text has 76 characters, so taking 78 would reveal anything appended to it. The
  // status and info are those the failed call above left.
  EXPECT_EQ(CTimestampClientInt::GetErrorText(0x14004, status, info, "").substr(0, 78),
            "Result Code: 0x14004, Server Result: Rejection, Failure Info: System Failure");

  CTimestampClientInt empty;
  empty.SetAttemptCount(5);
  before = 0;
  empty.OnBeforeTimestamp = [&](TObject*) { ++before; };
  // Without Setup there is no address, and this failure is not repeated: one attempt is made
  // although five are allowed.
  EXPECT_EQ(empty.Timestamp(ByteArray(32, 1), status, info, token), 0x14803);
  EXPECT_EQ(before, 1);
}

// After a network exchange the client's own TSPInfo holds the token, as it
// does after a virtual reply.
TEST(TimestampClient, NetworkTokenIsReadIntoTSPInfo) {
  if (test::RunTool("openssl version >/dev/null 2>&1 && echo ok") != "ok\n") GTEST_SKIP() << "no openssl";
  const int port = net_test::FreePort();
  net_test::ChildProcess server(
      {"/usr/bin/python3", std::string(OVIK_SOURCE_DIR) + "/tests/online/tsp/tsa_server.py", std::to_string(port),
       kTSPDir + "/"});
  // The child process needs time to open its port; a request sent earlier would end as a refused
  // connection.
  ASSERT_TRUE(net_test::WaitListening(port));
  TElMemoryCertStorage ca;
  ca.Add(VirtualTSA::LoadPem(kTSPDir + "/ca.pem").get(), false);
  CTimestampClientInt c;
  c.Setup("http://127.0.0.1:" + std::to_string(port) + "/ok", "", "", 0);
  c.SetTrustedCertificates(&ca);
  const ByteArray digest(32, 0x5A);
  TSBPKIStatus status;
  int32_t info = 0;
  ByteArray token;
  ASSERT_EQ(c.Timestamp(digest, status, info, token), 0);
  TElClientTSPInfo* tsp = c.GetTSPInfo();
  EXPECT_EQ(tsp->GetCMS(), token);
  EXPECT_EQ(tsp->GetParseResult(), 0);
  EXPECT_EQ(tsp->GetHashedMessage(), digest);
  EXPECT_NE(tsp->GetTime(), 0);
  TElCertificateRef signer = tsp->GetSignerCertificate();
  ASSERT_TRUE(signer);
  const auto tsa = VirtualTSA::LoadPem(kTSPDir + "/tsa.pem");
  // The signer must be the authority's own certificate byte for byte, not the one in ca that was
  // given as trusted.
  EXPECT_TRUE(std::ranges::equal(signer->GetCertificateBytes(), tsa->GetCertificateBytes()));
}

}  // namespace
