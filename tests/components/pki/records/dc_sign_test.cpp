/*
 * Runs an external signing round trip. A begin call turns settings and a hex digest into an
 * encoded request state, the Answer helper plays the service by adding a response to that state,
 * and an end call extracts the signature as hex text. The same checks cover the JSON form (mode 4)
 * and the XML form (mode 3). The later tests feed in replies that must be refused, a reply that
 * carries the states of several documents, and malformed text for the decoder.
 */
#include <gtest/gtest.h>

#include <string>

#include "components/core/json.h"
#include "components/pki/records/dc_auth_utils.h"
#include "components/pki/records/external_crypto.h"
#include "components/pki/records/pki_utils.h"
#include "pki/dc/dc_request_factory.h"
#include "support/error_of.h"

namespace {

using namespace ovik;

using test::ErrorOf;

// Gives the first operation request in the state, or null when it holds none. The kind check is
// what makes the downcast valid. The pointer refers into State, so it must not outlive it.
const TElDCOperationRequestMessage* RequestOf(const TElDCAsyncState& State) {
  for (int32_t i = 0; i < State.GetMessageCount(); ++i)
    if (State.GetMessage(i)->GetKind() == dmkOperationRequest)
      return static_cast<const TElDCOperationRequestMessage*>(State.GetMessage(i));
  return nullptr;
}

// What a service sends back: the request state with a response around Value.
std::string Answer(const std::string& Request, bool JSON, ByteSpan Value, int32_t Operation = 0, int OutJSON = -1) {
  // Decoding the request gives a state that already contains the request message, so the encoded
  // reply carries both request and response. Request must contain an operation request, because
  // its ID is read from the result of RequestOf.
  auto states = CDCAuthUtils::DecodeStates(Request, JSON);
  TElDCAsyncState& s = *states.at(0);
  auto r = std::make_unique<TElDCOperationResponseMessage>();
  r->SetID(DCNewOperationID());
  r->SetRequestID(RequestOf(s)->GetID());
  // Operation 0 means derive the number from the subtype: 2 for PKCS7, 1 otherwise. A caller
  // passes another value to build a reply whose operation does not fit the request.
  r->SetOperation(Operation ? Operation : s.IsSubtype(SB_DC_SUBTYPE_PKCS7) ? 2 : 1);
  r->SetResult(Value);
  r->GetParameters().Add("k", ByteArray{1, 2});
  s.AddMessage(std::move(r));
  // OutJSON of -1 keeps the form of the request, 1 forces JSON and 0 forces XML, so a JSON request
  // can be answered in the wrong form.
  return CDCAuthUtils::EncodeState(s, OutJSON < 0 ? JSON : OutJSON == 1);
}

// Mode picks the wire form and Method the signature kind: 0 leads to subtype pkcs1sig, 1 to
// pkcs7sig, and 2 is used below as an unsupported method. Document becomes the ID by which a reply
// of several states is searched.
std::unique_ptr<CExternalCrypto> Settings(int32_t Mode, int32_t Method, const std::string& Document) {
  auto x = std::make_unique<CExternalCrypto>();
  x->SetMode(Mode);
  x->SetMethod(Method);
  x->SetKeyID("key-1");
  x->SetKeySecret("s3cret");
  x->SetCustomParams("a=b");
  x->SetHashAlgorithm("SHA384");
  x->SetPublicKeyAlgorithm("RSA");
  x->SetAsyncDocumentID(Document);
  return x;
}

TEST(ExternalDCSign, RequestCarriesWhatTheServiceNeedsAndTheSignatureComesBack) {
  // 96 hex digits of A decode to 48 octets of 0xAA, the length of a SHA-384 digest and also the
  // salt size requested below.
  const std::string digest(96, 'A');
  for (bool json : {true, false}) {
    for (int32_t method : {0, 1}) {
      auto x = Settings(json ? 4 : 3, method, "doc-7");
      const std::string request =
          CPKIUtils::ExternalDCSignBegin(x.get(), "ignored", "ignored", "Scheme=PSS;SaltSize=48", digest);
      SCOPED_TRACE(std::string(json ? "json" : "xml") + " method " + std::to_string(method));
      EXPECT_EQ(request.front(), json ? '{' : '<');
      auto states = CDCAuthUtils::DecodeStates(request, json);
      // Stops the test here on a wrong count, since element 0 is dereferenced next.
      ASSERT_EQ(states.size(), 1u);
      const TElDCOperationRequestMessage* r = RequestOf(*states[0]);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(states[0]->GetSubtype(), method == 0 ? "pkcs1sig" : "pkcs7sig");
      EXPECT_EQ(r->GetOperationName(), "MainOperation");
      EXPECT_EQ(r->GetSource(), ByteArray(48, 0xAA));
      EXPECT_EQ(r->GetDocumentID(), "doc-7");
      // The encoded sign parameters have a different type for each method, so each branch loads
      // them with the matching class.
      if (method == 0) {
        TElDCX509SignParameters p;
        ASSERT_TRUE(p.LoadFromBytes(r->GetSignParameters()));
        EXPECT_TRUE(p.UsePSS);
        EXPECT_EQ(p.SaltSize, 48);
        EXPECT_EQ(p.PKAlgorithm, 0x7401);
      } else {
        TElDCPKCS7SignParameters p;
        ASSERT_TRUE(p.LoadFromBytes(r->GetSignParameters()));
        EXPECT_TRUE(p.Has(TElDCPKCS7SignParameters::pfUsePSS));
      }
      if (json) {
        const TJSONValue tree = JSONParse(request);
        EXPECT_EQ(tree.Get("auth").Get("keyId").AsString(), "key-1");
        // The expected MAC is recomputed from the decoded request, so the two agree only if what
        // the MAC covers survives encoding and decoding.
        EXPECT_EQ(tree.Get("auth").Get("mac").AsString(), BinaryToHex(CDCAuthUtils::ComputeRequestMAC("s3cret", *r)));
        EXPECT_EQ(tree.Get("params").Get("rarovo").AsString(), "a=b");
        // This is the object identifier of SHA-384, which comes from the settings and not from the
        // text passed as the second and third arguments.
        EXPECT_EQ(tree.Get("messages").At(0).Get("hashAlgorithm").AsString(), "2.16.840.1.101.3.4.2.2");
        EXPECT_EQ(tree.Get("messages").At(0).Get("signParameters").Get("pss").AsBoolean(), true);
      } else {
        EXPECT_NE(request.find("<rarovo>a=b</rarovo>"), std::string::npos);
        EXPECT_NE(request.find("<keyId>key-1</keyId>"), std::string::npos);
      }
      const ByteArray signature = {0xDE, 0xAD, 0xBE, 0xEF};
      // Four signature octets come back as eight upper-case hex digits, read with the same
      // settings that made the request.
      EXPECT_EQ(CPKIUtils::ExternalDCSignEnd(x.get(), Answer(request, json, signature)), "DEADBEEF");
    }
  }
}

TEST(ExternalDCSign, FailuresNeverReturnASignature) {
  auto x = Settings(4, 0, "");
  const std::string request = CPKIUtils::ExternalDCSignBegin(x.get(), "", "", "", "0011");
  auto states = CDCAuthUtils::DecodeStates(request, true);
  // Builds a refusal: an error message tied to the request by its ID takes the place of a response
  // in the decoded state.
  auto error = std::make_unique<TElDCErrorMessage>();
  error->SetRequestID(RequestOf(*states[0])->GetID());
  error->SetCode(5);
  error->SetErrorMessage("key locked");
  states[0]->AddMessage(std::move(error));
  const std::string refused = CDCAuthUtils::EncodeState(*states[0], true);

  struct Row {
    const char* Name;
    std::string Reply;
    const char* Error;
  };
  // A missing, an empty and a mismatched response end in the same message. In the mismatched row
  // the request is pkcs1sig, which takes operation 1, while the response says 2.
  const Row rows[] = {
      {"empty reply", "", "Bad asynchronous state data: Invalid JSON at offset 0: value expected"},
      {"request echoed only", request, "The signing service's reply holds no signature"},
      {"empty signature", Answer(request, true, ByteArray()), "The signing service's reply holds no signature"},
      {"other operation", Answer(request, true, ByteArray{1}, 2), "The signing service's reply holds no signature"},
      {"service error", refused, "The signing service reported an error: key locked"},
      {"XML for a JSON request", Answer(request, true, ByteArray{1}, 0, 0),
       "Bad asynchronous state data: Invalid JSON at offset 0: unexpected character"},
  };
  for (const Row& r : rows) EXPECT_EQ(ErrorOf([&] { CPKIUtils::ExternalDCSignEnd(x.get(), r.Reply); }), r.Error) << r.Name;

  // The reply answers a method 0 request, so settings for method 1 must reject it although it does
  // contain a signature.
  auto pkcs7 = Settings(4, 1, "");
  EXPECT_EQ(ErrorOf([&] { CPKIUtils::ExternalDCSignEnd(pkcs7.get(), Answer(request, true, ByteArray{1})); }),
            "The reply is for another signing method");
  auto bad = Settings(4, 2, "");
  const std::string unsupported = "Unsupported async sign method (1048578/0x00100002)";
  // Both directions check the method: begin refuses to build a request for it, and end refuses a
  // reply that would be good under method 0.
  EXPECT_EQ(ErrorOf([&] { CPKIUtils::ExternalDCSignBegin(bad.get(), "", "", "", "00"); }), unsupported);
  EXPECT_EQ(ErrorOf([&] { CPKIUtils::ExternalDCSignEnd(bad.get(), Answer(request, true, ByteArray{1})); }), unsupported);
  // An entry without an equals sign is not a valid scheme parameter.
  EXPECT_EQ(ErrorOf([&] { CPKIUtils::ExternalDCSignBegin(x.get(), "", "", "Scheme", "00"); }),
            "Invalid scheme params value (1048578/0x00100002)");
  EXPECT_NE(ErrorOf([&] { CPKIUtils::ExternalDCSignBegin(x.get(), "", "", "", "0G"); }), "(none)");
}

TEST(ExternalDCSign, StateOfADocumentInAReplyOfSeveral) {
  for (bool json : {true, false}) {
    std::string states[2];
    const char* const docs[] = {"A", "B"};
    // Digests AA and BB and signatures A0 and A1 differ per document, so a mix-up of the two
    // states shows in either value.
    for (int i = 0; i < 2; ++i) {
      auto x = Settings(json ? 4 : 3, 0, docs[i]);
      states[i] = Answer(CPKIUtils::ExternalDCSignBegin(x.get(), "", "", "", i ? "BB" : "AA"), json,
                         ByteArray{uint8_t(0xA0 + i)});
    }
    std::string reply;
    if (json) {
      reply = "{\"states\":[" + states[0] + "," + states[1] + "]}";
    } else {
      auto body = [](const std::string& s) {
        // The 9 is the length of the opening tag. Only the content of the root is kept and wrapped
        // as an item, which leaves out the XML declaration, legal only at the start of a document.
        const size_t from = s.find("<dcstate>") + 9, to = s.rfind("</dcstate>");
        return "<item>" + s.substr(from, to - from) + "</item>";
      };
      reply = "<?xml version=\"1.0\"?>\n<dcstates>" + body(states[0]) + body(states[1]) + "</dcstates>";
    }
    SCOPED_TRACE(json ? "json" : "xml");
    auto b = CDCAuthUtils::FindStateByDocumentID(reply, "B", json);
    EXPECT_EQ(RequestOf(*b)->GetSource(), ByteArray{0xBB});
    auto x = Settings(json ? 4 : 3, 0, "A");
    // The settings name document A, so the signature must be A0 and not the A1 of the second
    // state.
    EXPECT_EQ(CPKIUtils::ExternalDCSignEnd(x.get(), reply), "A0");
    EXPECT_EQ(ErrorOf([&] { CDCAuthUtils::FindStateByDocumentID(reply, "C", json); }),
              "No asynchronous state for document \"C\"");
    // An empty ID matches nothing among several named states, yet the check after this one shows
    // that it does select the state of a single-state reply.
    EXPECT_EQ(ErrorOf([&] { CDCAuthUtils::FindStateByDocumentID(reply, "", json); }),
              "No asynchronous state for document \"\"");
    EXPECT_EQ(RequestOf(*CDCAuthUtils::FindStateByDocumentID(states[1], "", json))->GetDocumentID(), "B");
  }
}

TEST(ExternalDCSign, StrictReaders) {
  auto x = Settings(3, 0, "");
  const std::string xml = CPKIUtils::ExternalDCSignBegin(x.get(), "", "", "", "00");
  auto y = Settings(4, 0, "");
  const std::string json = CPKIUtils::ExternalDCSignBegin(y.get(), "", "", "", "00");
  const size_t at = xml.find("<dcstate>");
  ASSERT_NE(at, std::string::npos);
  struct Row {
    const char* Name;
    std::string Text;
    bool JSON;
  };
  std::string badBase64 = json;
  // The searched text is 10 characters long, so this overwrites the first character of the Base64
  // value with one outside the alphabet and keeps the length.
  badBase64.replace(badBase64.find("\"source\":\"") + 10, 1, "!");
  std::string dupKey = json;
  // Position 1 is just after the opening brace, so the extra member lands in the top-level object.
  dupKey.insert(1, "\"type\":\"standard\",");
  const Row rows[] = {
      {"doctype", xml.substr(0, at) + "<!DOCTYPE dcstate [<!ENTITY e \"x\">]>" + xml.substr(at), false},
      {"attribute", xml.substr(0, at) + "<dcstate a=\"1\">" + xml.substr(at + 9), false},
      {"unknown root", "<other/>", false},
      {"not UTF-8", std::string("{\"type\":\"\xFF\"}"), true},
      {"bad Base64", badBase64, true},
      {"duplicate member", dupKey, true},
      {"unknown message kind", "{\"type\":\"standard\",\"subtype\":\"pkcs1sig\",\"messages\":[{\"kind\":\"x\"}]}", true},
      {"too large", std::string(SB_DC_MAX_STATE_SIZE + 1, ' '), true},
  };
  // Text the XML form would change on the way is refused when written.
  auto cr = Settings(3, 0, "a\rb");
  // XML parsers turn a carriage return into a line feed, so the ID would come back altered and no
  // longer match the document.
  EXPECT_EQ(ErrorOf([&] { CPKIUtils::ExternalDCSignBegin(cr.get(), "", "", "", "00"); }),
            "A carriage return in documentId cannot travel in the XML form");
  for (const Row& r : rows) {
    try {
      // Returning normally counts as a failure for the row. An exception of another type leaves
      // the loop and fails the whole test.
      CDCAuthUtils::DecodeStates(r.Text, r.JSON);
      ADD_FAILURE() << r.Name;
    } catch (const EElDCProcessingError& e) {
      EXPECT_EQ(e.GetCode(), SB_DC_ERROR_BAD_STATE_DATA) << r.Name;
    }
  }
}

}  // namespace
