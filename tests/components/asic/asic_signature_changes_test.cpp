/*
 * These tests change the signature of an existing CAdES container, by upgrading its level or
 * adding time-stamps, and then judge the output with a separate verifier and, in one test, with
 * openssl. The fixture builds a signed container over two files, runs a worker on it through
 * ChangeSignatureOnePass, and reads the resulting bytes back into a small verdict. Time-stamp
 * requests never leave the machine: the signer subclass overrides the request hook and answers
 * with a local openssl call. Request, reply and serial number pass through files in the fixture's
 * temporary directory, so that directory must outlive each processor.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "components/asic/asic_signer.h"
#include "components/asic/asic_verifier.h"
#include "components/pki/error_code.h"
#include "components/pki/records/certificate_record.h"
#include "containers/asic/asic_test_util.h"
#include "pki/cms/signature/cms_message.h"
#include "pki/cms/signature/cms_signature.h"
#include "pki/cms/signature/cms_timestamp.h"
#include "rtl/bytes.h"

namespace ovik {
namespace {

// A signer whose virtual time-stamp server is openssl ts -reply with the
// test authority.
class StampingProcessor : public CASiCSigner {
public:
  // Both authorities are trusted, the one behind the time-stamps and the one in the general test
  // data, in the same pair that Verify uses. The virtual server address only has to be non-empty
  // for time-stamping to be allowed; the override below gives the answer.
  explicit StampingProcessor(const asictest::TempDir& Dir) : CASiCSigner(nullptr, nullptr), FDir(Dir) {
    asictest::WriteFile(Dir / "serial", asictest::Bytes("4001\n"));
    Trusted.AddOwnedElement(std::make_unique<CCertificate>(asictest::TspDir() + "/ca.pem"));
    Trusted.AddOwnedElement(std::make_unique<CCertificate>(asictest::DataDir() + "/ca.pem"));
    SetTrustedCertificates(&Trusted);
    SetOfflineMode(true);
    SetRevocationCheck(0);
    SetTimestampServer("virtual://test?includecerts=true");
  }
  // Request and reply are hex text on this interface but DER on disk, so each is converted on its
  // way through openssl. The counter goes up before openssl runs, so it counts requests made,
  // whatever their outcome.
  void DoTimestampRequest(const std::string&, const std::string& Request, std::string& Response,
                          bool& SuppressDefault) override {
    ++Requests;
    asictest::WriteFile(FDir / "req.tsq", HexToBinary(Request));
    asictest::Status("cd '" + asictest::TspDir() + "' && TSA_SERIAL='" + FDir / "serial" +
                     "' openssl ts -reply -config tsa.cnf -section tsa_full -queryfile '" + FDir / "req.tsq" +
                     "' -out '" + FDir / "reply.tsr" + "' 2>/dev/null");
    Response = BinaryToHex(asictest::ReadFile(FDir / "reply.tsr"));
    SuppressDefault = true;
  }
  // A member rather than a local of the constructor, so the pointer given to
  // SetTrustedCertificates does not dangle once construction ends.
  CCertificateCollection Trusted;
  int32_t Requests = 0;

private:
  // Held by reference and not owned.
  const asictest::TempDir& FDir;
};

struct ChangesTest : ::testing::Test {
  asictest::TempDir dir;
  asictest::Signer signer;
  // Initialised from signer, so it has to stay declared after it.
  ByteArray bes = asictest::MakeCAdESContainer(signer, {{"a.txt", "one"}, {"b.txt", "two"}});

  // One pass over bes with the worker, the output as bytes.
  ByteArray Change(const std::function<void(StampingProcessor&)>& Worker, const ByteArray& In) {
    StampingProcessor p(dir);
    p.SetInputBytes(In);
    // The first argument and the index used inside the workers both name signature 0, the only one
    // in bes.
    p.ChangeSignatureOnePass(0, [&] { Worker(p); });
    return p.GetOutputBytes();
  }
  // The verifier's record of the first signature, with both authorities trusted.
  struct Verdict {
    int32_t Result, Level, Timestamps;
    bool Valid;
  };
  // Plain values are copied into the Verdict because the signature record belongs to the verifier,
  // which is gone when this returns. Valid needs both a good overall result and a non-empty
  // validated signing time.
  Verdict Verify(const ByteArray& In) {
    CASiCVerifier v(nullptr, nullptr);
    CCertificateCollection trusted;
    trusted.AddOwnedElement(std::make_unique<CCertificate>(asictest::TspDir() + "/ca.pem"));
    trusted.AddOwnedElement(std::make_unique<CCertificate>(asictest::DataDir() + "/ca.pem"));
    v.SetTrustedCertificates(&trusted);
    v.SetOfflineMode(true);
    v.SetRevocationCheck(0);
    v.SetInputBytes(In);
    v.Do_Verify();
    CASiCSignature* s = v.GetASiCSignatures()->GetSignature(0);
    return {s->GetSignatureValidationResult(), s->GetLevel(), v.GetTimestamps()->GetCount(),
            v.GetAllSignaturesValid() && !s->GetValidatedSigningTime().empty()};
  }
};

TEST_F(ChangesTest, UpgradeToTimestampedAddsATokenOpenSSLAccepts) {
  const ByteArray t = Change([](StampingProcessor& p) { p.UpgradeSignature(0, aslExtendedT); }, bes);
  const Verdict v = Verify(t);
  EXPECT_EQ(v.Result, 0);
  EXPECT_EQ(v.Timestamps, 1);
  EXPECT_TRUE(v.Valid);

  // The token covers the signature value, as openssl checks it.
  TElSignedCMSMessage m;
  TElMemoryStream sig(asictest::EntryData(t, "META-INF/signature.p7s"));
  m.Open(&sig);
  ASSERT_EQ(m.GetSignatureCount(), 1);
  TElCMSSignature* s = m.GetSignature(0);
  ASSERT_EQ(s->GetTimestampCount(), 1);
  asictest::WriteFile(dir / "token.der", s->GetTimestamp(0)->GetEncoded());
  asictest::WriteFile(dir / "value.bin", s->GetSignatureValue());
  // With -token_in openssl reads a bare token instead of a whole response. It hashes value.bin
  // itself and compares that with the imprint in the token, so a token made over other bytes would
  // fail here.
  EXPECT_EQ(asictest::Status("openssl ts -verify -data '" + dir / "value.bin" + "' -in '" +
                             dir / "token.der" + "' -token_in -CAfile '" + asictest::TspDir() +
                             "/ca.pem' >/dev/null 2>&1"),
            0);

  // A second signature time-stamp is added beside the first.
  const ByteArray tt = Change([](StampingProcessor& p) { p.TimestampSignature(0, 3); }, t);
  EXPECT_EQ(Verify(tt).Timestamps, 2);
  EXPECT_EQ(Verify(tt).Result, 0);
}

// Only a signature without its signature time-stamp asks for one on the
// way to C.
TEST_F(ChangesTest, UpgradeToCStampsOnlyWhatIsNotStampedYet) {
  const ByteArray t = Change([](StampingProcessor& p) { p.UpgradeSignature(0, aslExtendedT); }, bes);
  // The input t already carries its time-stamp, so going to C makes 0 requests; bes has none and
  // makes 1. Either way the output holds exactly one.
  for (const auto& [input, requests] : {std::pair<const ByteArray*, int32_t>{&t, 0}, {&bes, 1}}) {
    StampingProcessor p(dir);
    p.SetInputBytes(*input);
    p.Do_Upgrade(0, aslC);
    EXPECT_EQ(p.Requests, requests);
    EXPECT_EQ(Verify(p.GetOutputBytes()).Timestamps, 1);
  }
}

TEST_F(ChangesTest, UpgradeToBaselineLTA) {
  const ByteArray lta = Change([](StampingProcessor& p) { p.UpgradeSignature(0, aslBaselineLTA); }, bes);
  const Verdict v = Verify(lta);
  EXPECT_EQ(v.Result, 0);
  // The level is the one the verifier reads from the finished container, not the one that was
  // asked for.
  EXPECT_EQ(v.Level, aslBaselineLTA);
  EXPECT_TRUE(v.Valid);
}

TEST_F(ChangesTest, RefusedChanges) {
  // A Code of 0 marks a case where only the message is compared. The last case uses index 1 while
  // bes holds a single signature at index 0.
  const struct {
    std::function<void(StampingProcessor&)> Worker;
    int32_t Code;
    const char* Message;
  } kCases[] = {
      {[](StampingProcessor& p) { p.UpgradeSignature(0, aslExtendedBES); }, 0x100001, "Unsupported signature level"},
      {[](StampingProcessor& p) { p.UpgradeSignature(0, aslBaselineB); }, 0x100001, "Unsupported signature level"},
      {[](StampingProcessor& p) { p.AddXAdESValidationDataRefs(0); }, 0, "Operation failed"},
      {[](StampingProcessor& p) { p.TimestampSignature(0, 2); }, 0x100002, "Invalid timestamp type"},
      {[](StampingProcessor& p) { p.UpgradeSignature(1, aslExtendedT); }, 0, "Index out of bounds"},
  };
  for (const auto& c : kCases) {
    StampingProcessor p(dir);
    p.SetInputBytes(bes);
    std::string msg;
    const int32_t code = test::ErrorCodeOf([&] { p.ChangeSignatureOnePass(0, [&] { c.Worker(p); }); }, &msg);
    if (c.Code) { EXPECT_EQ(code, c.Code) << c.Message; }
    EXPECT_NE(msg.find(c.Message), std::string::npos) << msg;
    // A refused change leaves neither output bytes nor an open container behind, although the
    // input had been set.
    EXPECT_TRUE(p.GetOutputBytes().empty()) << c.Message;
    EXPECT_EQ(p.GetContainer(), nullptr);
  }
}

// The signer's frame: one change per edit session, and no time-stamp
// without a server, refused before the input is read.
TEST_F(ChangesTest, SignerChangesOncePerSessionAndNeedAServer) {
  StampingProcessor p(dir);
  p.SetInputBytes(bes);
  p.Do_Open();
  p.Do_Timestamp(0, 3);
  // Each second change is tried in the same open session, and the refusal is the same whether it
  // upgrades, time-stamps or signs.
  for (const std::function<void()>& second : std::vector<std::function<void()>>{
           [&] { p.Do_Upgrade(0, aslExtendedT); }, [&] { p.Do_Timestamp(0, 3); }, [&] { p.Do_Sign(); }}) {
    std::string msg;
    EXPECT_EQ(test::ErrorCodeOf(second, &msg), 0x1000007);
    EXPECT_NE(msg.find("The document has already been signed once during this session"), std::string::npos) << msg;
  }
  p.Do_Close(true);
  // One time-stamp, so the three refused calls added nothing to what the first had done.
  EXPECT_EQ(Verify(p.GetOutputBytes()).Timestamps, 1);

  StampingProcessor q(dir);
  q.SetTimestampServer("");
  // These three bytes are no container. Getting the missing-server error rather than a format
  // error shows that the server is checked first.
  q.SetInputBytes(ByteArray{1, 2, 3});
  std::string msg;
  EXPECT_EQ(test::ErrorCodeOf([&] { q.Do_Timestamp(0, 3); }, &msg), 0x100002);
  EXPECT_EQ(msg.find("No timestamp server specified"), 0u) << msg;
  EXPECT_EQ(q.GetContainer(), nullptr);
  // One pass: the new token reaches the output.
  StampingProcessor r(dir);
  r.SetInputBytes(bes);
  r.Do_Timestamp(0, 3);
  EXPECT_EQ(Verify(r.GetOutputBytes()).Timestamps, 1);
}

}  // namespace
}  // namespace ovik
