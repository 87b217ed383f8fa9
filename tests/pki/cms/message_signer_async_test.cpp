// Two-step signing of the message signer: first steps answered by openssl
// complete into messages openssl verifies; answers that are not over the
// local data, bad two-step headers and unknown documents are refused.
#include <gtest/gtest.h>

#include <string>

#include "asn1/oid_tables.h"
#include "cms_test_util.h"
#include "pki/cms/message/message_signer.h"
#include "pki/cms/message/message_verifier.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "rtl/streams.h"

namespace message_signer_async_test {

using namespace ovik;
using cms_test::FixturePath;
using cms_test::RunTool;

using cms_test::CertFixture;
using cms_test::PKeySign;

// RunTool takes one shell command string, so each path spliced into it is quoted here first.
std::string Q(const std::string& Path) { return cms_test::Quoted(Path); }

std::string Temp(const std::string& Name, ByteSpan Data) { return cms_test::TempFile("msgasync_" + Name, Data); }

// Returns an owned copy, so the bytes do not depend on the certificate handle, which is released
// on return.
ByteArray CertDER(const std::string& Name) {
  auto c = CertFixture(Name);
  return ByteArray(c->GetCertificateBinary(), c->GetCertificateBinary() + c->GetCertificateSize());
}

// Read from disk once, on first use; pointers into it stay valid for the rest of the run.
const ByteArray& Content() {
  static const ByteArray c = cms_test::Fixture("content.txt");
  return c;
}

// Plays the remote service for whole-signature requests. Without -nodetach openssl leaves the
// content out of the message, so the signer has to put it back for an attached result. Extra goes
// into the command unquoted and must already be shell-ready.
ByteArray CmsSign(const ByteArray& Data, const std::string& Extra = "") {
  const std::string in = Temp("content.bin", Data), out = cms_test::TempPath("msgasync_reply.der");
  int status = 0;
  // With -binary the input is signed byte for byte; otherwise openssl converts line ends and the
  // digest no longer matches Content().
  RunTool("openssl cms -sign -binary -md sha256 -in " + Q(in) + " -signer " + Q(FixturePath("signer.pem")) +
              " -inkey " + Q(FixturePath("signer.key")) + " " + Extra + " -outform DER -out " + Q(out) + " 2>&1",
          &status);
  // ASSERT_EQ needs a void function, so a failed run marks the test as failed here and still goes
  // on to read the output.
  EXPECT_EQ(status, 0);
  return cms_test::ReadFile(out);
}

// The cast is unchecked: use it only on states made by InitiateAsyncSign, whose first message is
// the operation request. The reference is valid no longer than State's message.
const TElDCOperationRequestMessage& RequestOf(const TElDCAsyncState& State) {
  return *static_cast<const TElDCOperationRequestMessage*>(State.GetMessage(0));
}

// The local state with the service's answer taken in.
TElDCAsyncState Answered(const TElDCAsyncState& State, const ByteArray& Result, int32_t Operation,
                         const std::string& SigningCert = "signer.pem") {
  // Works on copies, so one state can be answered several times with different values, as the
  // refusal tests do.
  TElDCAsyncState reply = State;
  auto r = std::make_unique<TElDCOperationResponseMessage>();
  r->SetID("R");
  // The answer is tied to its request by the request's own ID, not by its position in the state.
  r->SetRequestID(RequestOf(State).GetID());
  r->SetOperation(Operation);
  r->SetResult(Result);
  // An empty name leaves the certificate out. Whole signatures are accepted without it; a bare
  // signature value is refused with 0x2002.
  if (!SigningCert.empty()) r->GetParameters().Add(std::string(SB_DC_KEY_SIGNING_CERTIFICATE), CertDER(SigningCert));
  reply.AddMessage(std::move(r));
  TElDCAsyncState local = State;
  local.TakeAnswers(reply);
  return local;
}

// A signer ready to use with its own storage. Certs is declared before S so that it is destroyed
// after it, since S is given a pointer to it. Tests build a second one to show that completion
// depends on the first-step bytes and the state, not on the object that began.
struct Signer {
  TElMemoryCertStorage Certs;
  TElMessageSigner S;
  explicit Signer(const std::string& CertName = "signer.pem") {
    auto c = CertFixture(CertName);
    Certs.Add(c.get(), false);
    S.SetCertStorage(&Certs);
    TElPKCS7Attributes* a = S.GetAuthenticatedAttributes();
    // One signed attribute, the content type with the value id-data; CMS requires it as soon as a
    // message has signed attributes.
    a->SetCount(1);
    a->SetAttributeType(0, StrToOID("1.2.840.113549.1.9.3"));
    a->GetValues(0)->push_back(WriteOID(StrToOID("1.2.840.113549.1.7.1")));
  }
  // Runs the first step by the size protocol: a call with a null buffer asks for the size, a
  // second one writes. PKCS7 true asks the service for a whole signature, false for a signature
  // value over a digest.
  int32_t Begin(bool PKCS7, bool Detached, ByteArray& Out, std::unique_ptr<TElDCAsyncState>& State,
                const TElDCParameters* Params = nullptr) {
    int32_t size = 0;
    int32_t rc = S.InitiateAsyncSign(Content().data(), int32_t(Content().size()), nullptr, size, Detached, Params,
                                     PKCS7, {}, State);
    // Any other code ends the step here: either a real error, or 0 when there is nothing to write.
    // Out is empty in both cases.
    if (rc != SB_MESSAGE_ERROR_BUFFER_TOO_SMALL) {
      Out.clear();
      return rc;
    }
    Out.assign(size_t(size), 0);
    rc = S.InitiateAsyncSign(Content().data(), int32_t(Content().size()), Out.data(), size, Detached, Params, PKCS7,
                             {}, State);
    // The size asked for may exceed what was written, so the array is cut to the size the second
    // call reports.
    Out.resize(rc == 0 ? size_t(size) : 0);
    return rc;
  }
  // Completes through the stream form. An empty In is passed as a null stream, which makes the
  // signer look for the document in its pending document store.
  int32_t End(const ByteArray& In, const TElDCAsyncState& State, ByteArray& Out) {
    TElMemoryStream out;
    TElMemoryStream in(In);
    int32_t none = 0;
    const int32_t rc = S.CompleteAsyncSign(nullptr, 0, nullptr, none, In.empty() ? nullptr : &in, &out, 0, State);
    // Copied whatever the result is, so tests can check that a refused answer wrote nothing.
    Out = out.Bytes();
    return rc;
  }
};

// Returns 0 only if openssl accepts the message and the content it writes out equals content.txt.
// With Detached the content is handed to openssl, since the message has none; -purpose any keeps
// the certificate's key usage out of the verdict.
int OpensslVerify(const ByteArray& Message, bool Detached, std::string& Why) {
  int status = 0;
  Why = RunTool("openssl cms -verify -binary -inform DER -in " + Q(Temp("m.der", Message)) + " -CAfile " +
                    Q(FixturePath("ca.pem")) + " -purpose any" +
                    (Detached ? " -content " + Q(FixturePath("content.txt")) : "") + " -out " +
                    Q(cms_test::TempPath("msgasync_v.out")) + " 2>&1 && cmp " +
                    Q(cms_test::TempPath("msgasync_v.out")) + " " + Q(FixturePath("content.txt")),
                &status);
  return status;
}

// The request's source is signed by openssl with the matching key, and the value is built into a
// full message by a different signer object.
TEST(MessageSignerAsyncTest, DigestAnsweredByOpensslVerifies) {
  for (bool pss : {false, true}) {
    SCOPED_TRACE(pss ? "PSS" : "PKCS#1 v1.5");
    Signer s;
    s.S.SetUsePSS(pss);
    ByteArray first;
    std::unique_ptr<TElDCAsyncState> state;
    ASSERT_EQ(s.Begin(false, false, first, state), 0);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->GetSubtype(), "pkcs1sig");
    // The salt is as long as the digest, so the PSS parameters the signer writes must state that
    // same length for openssl to accept the message.
    const ByteArray value = PKeySign(RequestOf(*state).GetSource(), "signer.key",
                                     pss ? "-pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:digest" : "");
    Signer second;
    second.S.SetUsePSS(pss);
    ByteArray done;
    ASSERT_EQ(second.End(first, Answered(*state, value, SB_DC_OPERATION_PKCS1_SIGN), done), 0)
        << second.S.GetErrorInfo();
    std::string why;
    EXPECT_EQ(OpensslVerify(done, false, why), 0) << why;
    if (pss) {
      // The RSASSA-PSS parameters are written around the remote value.
      int status = 0;
      const std::string printed =
          RunTool("openssl cms -cmsout -print -inform DER -in " + Q(Temp("pss.der", done)) + " 2>&1", &status);
      EXPECT_NE(printed.find("rsassaPss"), std::string::npos);
      EXPECT_NE(printed.find(":mgf1"), std::string::npos) << printed;
    }
  }
}

// Each case spoils one thing: the key, the data or the certificate. In the last case the value
// itself is right and only the certificate parameter is absent, which has a code of its own.
TEST(MessageSignerAsyncTest, ValuesNotOverTheLocalDataWriteNothing) {
  Signer s;
  ByteArray first;
  std::unique_ptr<TElDCAsyncState> state;
  ASSERT_EQ(s.Begin(false, false, first, state), 0);
  // One flipped bit gives a well-formed signature by the right key over the wrong data, so only a
  // check against the local data can tell.
  ByteArray other = RequestOf(*state).GetSource();
  other[3] ^= 0x10;
  struct Case {
    const char* what;
    ByteArray value;
    const char* cert;
    int32_t code;
  } cases[] = {
      {"another key", PKeySign(RequestOf(*state).GetSource(), "pss_signer.key"), "signer.pem", 0x2020},
      {"other data", PKeySign(other, "signer.key"), "signer.pem", 0x2020},
      // A valid value under a certificate other than the one prepared for.
      {"other certificate", PKeySign(RequestOf(*state).GetSource(), "recipient.key"), "recipient.pem", 0x2020},
      {"no signing certificate", PKeySign(RequestOf(*state).GetSource(), "signer.key"), "", 0x2002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ByteArray out;
    EXPECT_EQ(s.End(first, Answered(*state, c.value, SB_DC_OPERATION_PKCS1_SIGN, c.cert), out), c.code);
    EXPECT_TRUE(out.empty());
  }
}

// In this mode the first-step output is a small header and the content, kept so that the second
// step can embed the content in the service's detached reply.
TEST(MessageSignerAsyncTest, WholeSignatureRestoresTheContent) {
  Signer s;
  ByteArray first;
  std::unique_ptr<TElDCAsyncState> state;
  ASSERT_EQ(s.Begin(true, false, first, state), 0);
  EXPECT_EQ(state->GetSubtype(), "pkcs7sig");
  // 01 01, the 8-byte big-endian length, the content.
  ASSERT_EQ(first.size(), Content().size() + 10);
  ByteArray header = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  // Fills the length from the low byte at index 9 down to index 2. A length of 300 (0x012C) puts
  // 2C at index 9, 01 at index 8 and leaves zeros before them.
  for (size_t i = 0, n = Content().size(); i < 8; ++i, n >>= 8) header[9 - i] = uint8_t(n);
  EXPECT_EQ(ByteArray(first.begin(), first.begin() + 10), header);
  EXPECT_TRUE(std::equal(Content().begin(), Content().end(), first.begin() + 10));

  const ByteArray reply = CmsSign(Content());
  Signer second;
  // With the storage emptied, completion shows that it needs no local certificate: the reply
  // brings its own signature.
  second.Certs.Remove(0);
  ByteArray done;
  ASSERT_EQ(second.End(first, Answered(*state, reply, SB_DC_OPERATION_PKCS7_SIGN, ""), done), 0)
      << second.S.GetErrorInfo();
  std::string why;
  EXPECT_EQ(OpensslVerify(done, false, why), 0) << why;

  // Detached: the first step writes nothing; the reply comes back as it was.
  ByteArray none;
  std::unique_ptr<TElDCAsyncState> detachedState;
  // An arbitrary starting value; finding it unchanged shows that the detached first step neither
  // asks for room nor reports output.
  int32_t size = 77;
  ASSERT_EQ(s.S.InitiateAsyncSign(Content().data(), int32_t(Content().size()), nullptr, size, true, nullptr, true, {},
                                  detachedState),
            0);
  EXPECT_EQ(size, 77);
  // A null input sends the signer to the document store, and this signer was given none.
  ASSERT_EQ(second.End({}, Answered(*detachedState, reply, SB_DC_OPERATION_PKCS7_SIGN, ""), done),
            SB_MESSAGE_ERROR_NO_DOCUMENT_STORE);
  int32_t outSize = 1 << 20;
  ByteArray out(static_cast<size_t>(outSize), 0);
  // The buffer form gets only the two leading bytes 01 01 and must return the reply byte for byte.
  ASSERT_EQ(second.S.CompleteAsyncSign(header.data(), 2, out.data(), outSize,
                                       Answered(*detachedState, reply, SB_DC_OPERATION_PKCS7_SIGN, "")),
            0);
  EXPECT_EQ(ByteArray(out.begin(), out.begin() + outSize), reply);

  // A signature over other content is refused.
  ByteArray changed = Content();
  // The reply is valid in itself, but its digest covers one byte more than the content held in
  // first.
  changed.push_back('!');
  EXPECT_EQ(second.End(first, Answered(*state, CmsSign(changed), SB_DC_OPERATION_PKCS7_SIGN, ""), done), 0x2020);
  EXPECT_TRUE(done.empty());
}

TEST(MessageSignerAsyncTest, TwoStepHeaderLengthIsBoundsChecked) {
  Signer s;
  ByteArray first;
  std::unique_ptr<TElDCAsyncState> state;
  ASSERT_EQ(s.Begin(true, false, first, state), 0);
  const TElDCAsyncState answered = Answered(*state, CmsSign(Content()), SB_DC_OPERATION_PKCS7_SIGN, "");
  // The first three lengths claim more than the input holds. All ones and all ones minus 8 also
  // wrap when the 10 header bytes are added in 64 bits, giving 9 and 1, so a check done by adding
  // would pass them. The last row is the true length and must succeed.
  struct Case {
    uint64_t length;
    int32_t code;
  } cases[] = {{~uint64_t(0), SB_MESSAGE_ERROR_INVALID_FORMAT},
               {uint64_t(Content().size()) + 1, SB_MESSAGE_ERROR_INVALID_FORMAT},
               {~uint64_t(0) - 8, SB_MESSAGE_ERROR_INVALID_FORMAT},
               {uint64_t(Content().size()), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    ByteArray in = first;
    // Only the length field, indexes 2 to 9, is rewritten; the content after it stays as it was.
    for (int i = 0; i < 8; ++i) in[size_t(9 - i)] = uint8_t(c.length >> (8 * i));
    // Set anew for each case because the call uses the variable for both capacity and result.
    int32_t outSize = 1 << 20;
    ByteArray out(static_cast<size_t>(outSize), 0);
    EXPECT_EQ(s.S.CompleteAsyncSign(in.data(), int32_t(in.size()), out.data(), outSize, answered), c.code);
    ByteArray streamed;
    EXPECT_EQ(s.End(in, answered, streamed), c.code);
    EXPECT_EQ(streamed.empty(), c.code != 0);
  }
}

// The completing step gets no input here, so it must find the document by the ID in the request.
// The store is declared before the signer, so it outlives it.
TEST(MessageSignerAsyncTest, PendingDocumentsAreLookedUpByTheStoresIds) {
  TElDCPendingDocumentStore store;
  Signer s;
  s.S.GetRequestFactory().SetPendingDocumentStore(&store);
  ByteArray first;
  std::unique_ptr<TElDCAsyncState> state;
  ASSERT_EQ(s.Begin(false, false, first, state), 0);
  TElDCParameters params;
  params.SetDocumentID(store.Add(first));
  std::unique_ptr<TElDCAsyncState> withDocument;
  // This call overwrites first, so from here on first belongs to withDocument, while the store
  // still holds the output of the earlier call.
  ASSERT_EQ(s.Begin(false, false, first, withDocument, &params), 0);
  // The stored document is the first step of the first state: re-key it.
  store.Remove(params.GetDocumentID());
  TElDCAsyncState answered =
      Answered(*withDocument, PKeySign(RequestOf(*withDocument).GetSource(), "signer.key"), SB_DC_OPERATION_PKCS1_SIGN);
  ByteArray out;
  EXPECT_EQ(s.End({}, answered, out), SB_MESSAGE_ERROR_NO_PENDING_DOCUMENT);
  // IDs that look like paths, and an empty one, are just keys the store does not have; they give
  // the same result as a removed document.
  for (const char* id : {"/etc/passwd", "../first.der", ""}) {
    TElDCAsyncState foreign = answered;
    const_cast<TElDCOperationRequestMessage&>(RequestOf(foreign)).SetDocumentID(id);
    EXPECT_EQ(s.End({}, foreign, out), SB_MESSAGE_ERROR_NO_PENDING_DOCUMENT) << id;
  }
  const std::string id = store.Add(first);
  const_cast<TElDCOperationRequestMessage&>(RequestOf(answered)).SetDocumentID(id);
  ASSERT_EQ(s.End({}, answered, out), 0) << s.S.GetErrorInfo();
  std::string why;
  EXPECT_EQ(OpensslVerify(out, false, why), 0) << why;
  // A completed signature takes its document out of the store.
  EXPECT_EQ(store.GetCount(), 0);
}

TEST(MessageSignerAsyncTest, ServiceErrorsAndBadStates) {
  Signer s;
  ByteArray first;
  std::unique_ptr<TElDCAsyncState> state;
  ASSERT_EQ(s.Begin(false, false, first, state), 0);
  // A service error code is returned as it is, but a code of 0 becomes 0x2021, so an error message
  // cannot pass for success. The text reaches the caller through GetErrorInfo.
  for (int32_t code : {0x1234, 0}) {
    TElDCAsyncState withError = *state;
    auto e = std::make_unique<TElDCErrorMessage>();
    e->SetCode(code);
    e->SetErrorMessage("Token removed");
    withError.AddMessage(std::move(e));
    ByteArray out;
    EXPECT_EQ(s.End(first, withError, out), code ? code : 0x2021);
    EXPECT_EQ(s.S.GetErrorInfo(), "Token removed");
  }
  TElDCAsyncState other = *state;
  other.SetAsyncStateType("custom");
  ByteArray out;
  EXPECT_EQ(s.End(first, other, out), 0x2020);
  other = *state;
  other.SetSubtype("xmlsig");
  EXPECT_EQ(s.End(first, other, out), 0x2029);
  // The untouched state holds the request but no answer, which is refused as well.
  EXPECT_EQ(s.End(first, *state, out), 0x2020);
  TElDCParameters bad;
  // A signing method the signer does not accept is refused in the first step, before any request
  // goes out.
  bad.SetSigningMethod(5);
  std::unique_ptr<TElDCAsyncState> none;
  EXPECT_EQ(s.Begin(false, false, first, none, &bad), 0x200F);
}

}  // namespace message_signer_async_test
