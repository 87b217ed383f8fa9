// Two-step signing of typed CMS signatures: the digest a first step asks
// for, signed by openssl, completes into a signature openssl verifies; an
// answer that is not a signature over the prepared data changes nothing.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "asn1/oid_tables.h"
#include "cms_test_util.h"
#include "pki/cms/signature/cms_message.h"
#include "crypto/front/hash_function.h"
#include "pki/dc/dc_request_factory.h"
#include "pki/x509/certificate.h"
#include "rtl/streams.h"

namespace cms_async_test {

using namespace ovik;
using cms_test::FixturePath;
using cms_test::RunTool;

using cms_test::CertFixture;
using cms_test::Quoted;

std::string Q(const std::string& Path) { return Quoted(Path); }

// Returning by value copies the bytes out of the local stream, so the caller can keep them after
// both the stream and the message are gone.
ByteArray Saved(TElSignedCMSMessage& Message) {
  TElMemoryStream out;
  Message.Save(&out);
  return out.Bytes();
}

// Temp("signed.der", d) asks for async_signed.der. The same name asks for the same file again, so
// a test should finish with one file before it reuses its name.
std::string Temp(const std::string& Name, ByteSpan Data) { return cms_test::TempFile("async_" + Name, Data); }

// Plays the remote signer for the "pkcs1sig" cases: it gets the digest and never the content.
// Options holds extra -pkeyopt arguments, which the PSS test needs.
ByteArray ServiceSign(const ByteArray& Digest, const std::string& Key, const std::string& Options = "") {
  return cms_test::PKeySign(Digest, Key, Options);
}

// Message 0 has to be the operation request, since the static_cast checks nothing. The result is a
// reference and not a copy, so State has to stay alive while it is used.
const TElDCOperationRequestMessage& RequestOf(const TElDCAsyncState& State) {
  return *static_cast<const TElDCOperationRequestMessage*>(State.GetMessage(0));
}

// State with a response around Value, signed-by certificate CertName.
TElDCAsyncState Answered(const TElDCAsyncState& State, const ByteArray& Value, const std::string& CertName,
                         int32_t Operation = SB_DC_OPERATION_PKCS1_SIGN) {
  // The reply goes onto a copy, so one first step can be answered many times; the refusal table
  // does so with *step.State.
  TElDCAsyncState s = State;
  auto r = std::make_unique<TElDCOperationResponseMessage>();
  r->SetID("R1");
  // The ID comes from the state passed in, which ties the reply to that state's request. A reply
  // built from another first step is therefore consistent in itself, yet does not belong to the
  // pre-signature under test.
  r->SetRequestID(RequestOf(State).GetID());
  r->SetOperation(Operation);
  r->SetResult(Value);
  // An empty name leaves the certificate parameter out. The whole-signature tests do this, because
  // their reply is a complete CMS message.
  if (!CertName.empty()) {
    auto c = CertFixture(CertName);
    r->GetParameters().Add(std::string(SB_DC_KEY_SIGNING_CERTIFICATE),
                           ByteArray(c->GetCertificateBinary(), c->GetCertificateBinary() + c->GetCertificateSize()));
  }
  s.AddMessage(std::move(r));
  return s;
}

// The fixture is read on the first call and shared from then on. The static keeps the array alive,
// so callers may pass its data() pointer on.
const ByteArray& Content() {
  static const ByteArray c = cms_test::Fixture("content.txt");
  return c;
}

// This is a byte search through the whole message, not a parse: it tells whether the OID occurs,
// not in which structure. The pre-signature must contain it and a completed message must not.
bool HasOperationAttribute(const ByteArray& Der) {
  const ByteArray oid = StrToOID("1.3.6.1.4.1.34850.1.1.1");
  return std::search(Der.begin(), Der.end(), oid.begin(), oid.end()) != Der.end();
}

// A first step over the content fixture; the pre-signature as saved.
struct FirstStep {
  // Filled at the end of the constructor, so it already contains what InitiateAsyncSign put into
  // the message.
  ByteArray PreSignature;
  std::unique_ptr<TElDCAsyncState> State;
  // Method 0 leads to the subtype "pkcs1sig" and 1 to "pkcs7sig" in the tests below. PSS also
  // selects another signer certificate, so the answering key has to be pss_signer.key.
  explicit FirstStep(bool PSS = false, int32_t Method = 0, bool Detached = false) {
    TElSignedCMSMessage m;
    m.CreateNew(Content().data(), int64_t(Content().size()));
    m.SetDetached(Detached);
    TElCMSSignature* s = m.GetSignature(m.AddSignature());
    // Set before the first step runs, because the request it creates already carries the signing
    // parameters that the PSS test reads back.
    s->SetUsePSS(PSS);
    auto cert = CertFixture(PSS ? "pss_signer.pem" : "signer.pem");
    State = s->InitiateAsyncSign(cert.get(), nullptr, nullptr, Method, BytesOf("user data"));
    // The message object dies with the constructor. Only these bytes and State reach the second
    // step, as if it ran in another process.
    PreSignature = Saved(m);
  }
  // Completes a fresh load of the pre-signature; the saved result.
  ByteArray Complete(const TElDCAsyncState& Reply, int32_t* Code = nullptr) {
    // Each call loads the pre-signature anew, so a refused answer cannot influence the next one
    // when a test loops over several replies.
    TElSignedCMSMessage m;
    TElMemoryStream in(PreSignature);
    m.Open(&in);
    try {
      m.GetSignature(0)->CompleteAsyncSign(Reply);
    } catch (const EElCMSError& e) {
      // A caller that passes Code expects a possible refusal and gets its number; without Code the
      // exception fails the test. Code is not written on success, so callers set it to 0
      // beforehand.
      if (Code) *Code = e.GetCode();
      else ADD_FAILURE() << e.what();
      // A refused answer must leave the loaded signature without a value. The empty array returned
      // next tells the caller that nothing was completed.
      EXPECT_TRUE(m.GetSignature(0)->GetSignatureValue().empty());
      return {};
    }
    return Saved(m);
  }
};

// The exit status decides; Why receives the printed text, with stderr merged in, for the failure
// message. No -content is passed, so this works only for messages that carry their content.
bool OpensslVerifies(const ByteArray& Der, std::string& Why) {
  int status = 0;
  Why = RunTool("openssl cms -verify -cades -binary -inform DER -in " + Q(Temp("signed.der", Der)) + " -CAfile " +
                    Q(FixturePath("ca.pem")) + " -purpose any -out /dev/null 2>&1",
                &status);
  return status == 0;
}

TEST(CMSAsyncSignTest, DigestAnsweredByOpensslVerifies) {
  FirstStep step;
  EXPECT_EQ(step.State->GetSubtype(), "pkcs1sig");
  // The bytes handed to InitiateAsyncSign come back out of the state, so a caller can carry its
  // own data across the two steps.
  EXPECT_EQ(TElCMSSignature::ExtractAsyncData(*step.State), BytesOf("user data"));
  EXPECT_TRUE(HasOperationAttribute(step.PreSignature));
  const ByteArray value = ServiceSign(RequestOf(*step.State).GetSource(), "signer.key");
  const ByteArray done = step.Complete(Answered(*step.State, value, "signer.pem"));
  std::string why;
  EXPECT_TRUE(OpensslVerifies(done, why)) << why;
  EXPECT_FALSE(HasOperationAttribute(done));
}

TEST(CMSAsyncSignTest, PSSDigestCarriesItsParameters) {
  FirstStep step(true);
  // The service signs with the settings the request names.
  TElDCX509SignParameters x;
  // Parsing has to succeed before the fields are used: the salt length passed to openssl below
  // comes from here, not from a constant in the test.
  ASSERT_TRUE(x.LoadFromBytes(RequestOf(*step.State).GetSignParameters()));
  EXPECT_TRUE(x.UsePSS && x.PSSParamsPresent);
  const ByteArray value =
      ServiceSign(RequestOf(*step.State).GetSource(), "pss_signer.key",
                  "-pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:" + std::to_string(x.SaltSize));
  const ByteArray done = step.Complete(Answered(*step.State, value, "pss_signer.pem"));
  std::string why;
  EXPECT_TRUE(OpensslVerifies(done, why)) << why;
  int status = 0;
  // Verification alone would not name the padding, so the printed structure is searched for the
  // PSS algorithm and its mask function.
  const std::string printed =
      RunTool("openssl cms -cmsout -print -inform DER -in " + Q(Temp("pss.der", done)) + " 2>&1", &status);
  EXPECT_NE(printed.find("rsassaPss"), std::string::npos);
  EXPECT_NE(printed.find(":mgf1"), std::string::npos) << printed;
}

TEST(CMSAsyncSignTest, AnswersThatAreNotOverThePreparedDataChangeNothing) {
  FirstStep step;
  // A reference into the request held by step.State; the copy made next can be altered without
  // touching it.
  const ByteArray& digest = RequestOf(*step.State).GetSource();
  ByteArray other = digest;
  // Flipping one bit keeps the length, so the service can still sign it and the refusal must come
  // from the signed data being different.
  other[0] ^= 1;
  FirstStep another;
  TElDCAsyncState withError = *step.State;
  auto err = std::make_unique<TElDCErrorMessage>();
  err->SetErrorMessage("Key locked");
  err->SetCode(7);
  withError.AddMessage(std::move(err));
  // This state and upper both carry a correct signature and differ only in the state type.
  // "custom" must be refused, while "STANDARD" must pass, so letter case does not matter.
  TElDCAsyncState wrongKind = Answered(*step.State, ServiceSign(digest, "signer.key"), "signer.pem");
  wrongKind.SetAsyncStateType("custom");
  TElDCAsyncState upper = Answered(*step.State, ServiceSign(digest, "signer.key"), "signer.pem");
  upper.SetAsyncStateType("STANDARD");
  struct Case {
    const char* what;
    TElDCAsyncState state;
    int32_t code;
  };
  // The expected codes separate three refusals: 0x20002 for a missing or unsuitable answer,
  // 0x20003 for an error message from the service, and 0x20001 for the state type. The last row
  // expects 0, meaning success.
  const Case cases[] = {
      {"value of another key", Answered(*step.State, ServiceSign(digest, "pss_signer.key"), "signer.pem"), 0x20002},
      {"value over other data", Answered(*step.State, ServiceSign(other, "signer.key"), "signer.pem"), 0x20002},
      // A valid signature by a certificate other than the one prepared for.
      {"other certificate", Answered(*step.State, ServiceSign(digest, "recipient.key"), "recipient.pem"), 0x20002},
      {"state of another signature",
       Answered(*another.State, ServiceSign(RequestOf(*another.State).GetSource(), "signer.key"), "signer.pem"),
       0x20002},
      {"no response", *step.State, 0x20002},
      {"error message", withError, 0x20003},
      {"wrong operation set", wrongKind, 0x20001},
      {"upper-case operation set", upper, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t code = 0;
    const ByteArray done = step.Complete(c.state, &code);
    EXPECT_EQ(code, c.code);
    // Checks both directions: a refusal gives no bytes, and the accepted row must give some.
    EXPECT_EQ(done.empty(), c.code != 0);
  }
}

// openssl cms -sign as the whole-signature service.
ByteArray ServiceSignMessage(const ByteArray& Content, const std::string& Cert, const std::string& Key) {
  // The parameter Content hides the function of the same name here, so the bytes signed are the
  // caller's.
  const std::string in = Temp("content.bin", Content), out = cms_test::TempPath("async_reply.der");
  int status = 0;
  RunTool("openssl cms -sign -cades -binary -nodetach -md sha256 -in " + Q(in) + " -signer " + Q(FixturePath(Cert)) +
              " -inkey " + Q(FixturePath(Key)) + " -outform DER -out " + Q(out) + " 2>&1",
          &status);
  EXPECT_EQ(status, 0);
  return cms_test::ReadFile(out);
}

TEST(CMSAsyncSignTest, WholeSignatureMustCoverTheLocalDigest) {
  FirstStep step(false, 1);
  EXPECT_EQ(step.State->GetSubtype(), "pkcs7sig");
  // For this form the request carries the plain digest of the content, which the test can compute
  // by itself.
  EXPECT_EQ(RequestOf(*step.State).GetSource(), TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA256, Content().data(), int32_t(Content().size())));
  const ByteArray reply = ServiceSignMessage(Content(), "signer.pem", "signer.key");
  const ByteArray done =
      step.Complete(Answered(*step.State, reply, "", SB_DC_OPERATION_PKCS7_SIGN));
  std::string why;
  EXPECT_TRUE(OpensslVerifies(done, why)) << why;
  EXPECT_FALSE(HasOperationAttribute(done));

  // Two bad replies follow: a sound signature over content one byte longer, and the first half of
  // the good reply, which is no complete message. Both must give 0x20002.
  ByteArray otherContent = Content();
  otherContent.push_back('!');
  ByteArray broken = reply;
  broken.resize(broken.size() / 2);
  for (const ByteArray& bad : {ServiceSignMessage(otherContent, "signer.pem", "signer.key"), broken}) {
    int32_t code = 0;
    EXPECT_TRUE(step.Complete(Answered(*step.State, bad, "", SB_DC_OPERATION_PKCS7_SIGN), &code).empty());
    EXPECT_EQ(code, 0x20002);
  }
}

// A detached message is completed without its content, over the digest the
// first step computed, as the message signer's form does; an answer over
// other data is still refused.
TEST(CMSAsyncSignTest, DetachedWholeSignatureCompletesWithoutTheContent) {
  // The third argument makes the message detached, so the saved pre-signature has no content to
  // hash again in the second step.
  FirstStep step(false, 1, true);
  EXPECT_EQ(step.State->GetSubtype(), "pkcs7sig");
  const ByteArray reply = ServiceSignMessage(Content(), "signer.pem", "signer.key");
  int32_t code = 0;
  const ByteArray done = step.Complete(Answered(*step.State, reply, "", SB_DC_OPERATION_PKCS7_SIGN), &code);
  ASSERT_FALSE(done.empty()) << std::hex << code;
  EXPECT_FALSE(HasOperationAttribute(done));
  int status = 0;
  // The completed message has no content inside, so openssl gets it through -content; the shared
  // helper does not do that.
  const std::string why =
      RunTool("openssl cms -verify -cades -binary -inform DER -in " + Q(Temp("detached.der", done)) + " -content " +
                  Q(FixturePath("content.txt")) + " -CAfile " + Q(FixturePath("ca.pem")) + " -purpose any -out /dev/null 2>&1",
              &status);
  EXPECT_EQ(status, 0) << why;
  ByteArray otherContent = Content();
  otherContent.push_back('!');
  code = 0;
  EXPECT_TRUE(step.Complete(Answered(*step.State, ServiceSignMessage(otherContent, "signer.pem", "signer.key"), "",
                                     SB_DC_OPERATION_PKCS7_SIGN),
                            &code)
                  .empty());
  EXPECT_EQ(code, 0x20002);
}

TEST(CMSAsyncSignTest, FirstStepChecks) {
  TElSignedCMSMessage m;
  m.CreateNew(Content().data(), int64_t(Content().size()));
  TElCMSSignature* s = m.GetSignature(m.AddSignature());
  TElDCParameters p;
  p.SetSigningMethod(2);
  // Signing method 2 is refused even though parameters are present.
  EXPECT_THROW(s->InitiateAsyncSign(&p, 0, {}), EElCMSError);
  // No certificate and no algorithm: nothing says what the service signs with.
  try {
    s->InitiateAsyncSign(nullptr, 0, {});
    ADD_FAILURE();
  } catch (const EElCMSError& e) {
    EXPECT_EQ(e.GetCode(), 9248);
  }
  p.SetSigningMethod(0);
  p.SetSignatureAlgorithm(SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION);
  // The second argument is 1 while p holds method 0. The expected subtype is the one that went
  // with 0 in the tests above, so the value in p decides.
  auto state = s->InitiateAsyncSign(&p, 1, {});
  EXPECT_EQ(state->GetSubtype(), "pkcs1sig");
  // The first step alone does not make the signature count as signed.
  EXPECT_TRUE(s->GetUnsigned());
}

// The probe's two-step and signed-and-enveloped commands against openssl
// and an asn1crypto + cryptography service and reader.
TEST(CMSAsyncSignTest, ProbeAgainstOpensslAndPython) {
  if (access(OVIK_PROBE_PATH, X_OK) != 0) GTEST_SKIP() << "ovik-probe not built";
  const std::string work = cms_test::TempPath("two_step");
  int status = 0;
  const std::string out = RunTool(Q(FixturePath("two_step_check.sh")) + " " + Q(OVIK_PROBE_PATH) + " " + Q(work) + " 2>&1",
                                  &status);
  RunTool("rm -rf " + Q(work));
  // The whole output must be this one line. As stderr is merged in, a stray warning fails the test
  // too.
  EXPECT_EQ(out, "ok\n");
  EXPECT_EQ(status, 0);
}

}  // namespace cms_async_test
