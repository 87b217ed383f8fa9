/*
 * Checks signing in which the signature value is made outside the container code, by openssl with
 * the test signer's key. In the two-step route the first step gives a container with an open
 * signature and a state holding the digest; Answer turns that state into a service's reply, and
 * the second step completes the saved container with it. In the one-step route a handler returns
 * the value during the call. Both are tried with a right value and with one over other data, which
 * must end in an error and empty output.
 */
#include <gtest/gtest.h>

#include "components/asic/asic_signer_facade.h"
#include "components/asic/asic_verifier.h"
#include "components/pki/error_code.h"
#include "components/pki/records/certificate_record.h"
#include "components/pki/records/dc_auth_utils.h"
#include "containers/asic/asic_test_util.h"
#include "pki/dc/dc_async_state.h"
#include "rtl/bytes.h"

namespace ovik {
namespace {

// A container whose CAdES signer waits for its value, with the state of
// the first step.
struct PendingContainer {
  ByteArray Bytes;
  std::unique_ptr<TElDCAsyncState> State;
};

// The handler set on the container starts an asynchronous signature instead of producing a value,
// and it runs inside SaveToBytes. State is therefore filled as a side effect of saving, and stays
// null if the handler is not called.
PendingContainer MakePending(const asictest::Signer& S) {
  PendingContainer p;
  TElASiCContainer c;
  auto entries = asictest::NewContainer(c, asfASiCE, {{"a.txt", "one"}, {"b.txt", "two"}});
  auto* sig = c.AddCAdESSignature();
  sig->GetSigners(sig->AddSigner(S.cert.get(), nullptr))->GetSignature()->SetDigestAlgorithm(SB_ALGORITHM_DGST_SHA256);
  // The signature covers the manifest and the manifest lists both entries, so a changed entry
  // shows up against its reference and not in the signature value.
  auto* m = c.AddASiCManifest();
  m->SetSignature(sig);
  for (auto* e : entries) m->AddReference(e, "text/plain");
  c.OnCAdESSign = [&](TObject*, TElCMSSignature* s, TElX509Certificate* cert, TElCustomCertStorage* chain) {
    p.State = s->InitiateAsyncSign(cert, chain, nullptr, 0, {});
  };
  p.Bytes = asictest::SaveToBytes(c);
  return p;
}

// The reply of a service that signed Digest with the test signer's key
// through openssl pkeyutl.
std::string Answer(const TElDCAsyncState& State, const ByteArray& Digest, const asictest::Signer& S,
                   const asictest::TempDir& Dir) {
  // With digest:sha256, pkeyutl takes its input as a finished digest and does not hash it again,
  // so Digest must be 32 bytes long or openssl refuses it.
  asictest::WriteFile(Dir / "digest.bin", Digest);
  EXPECT_EQ(asictest::Status("openssl pkeyutl -sign -inkey '" + asictest::DataDir() +
                             "/signer.key' -pkeyopt digest:sha256 -in '" + Dir / "digest.bin" + "' -out '" +
                             Dir / "value.bin" + "' 2>/dev/null"),
            0);
  // Copying the state through its byte form leaves State untouched, so one pending state can be
  // answered several times with different digests.
  TElDCAsyncState answered;
  answered.LoadFromBytes(State.SaveToBytes());
  const TElDCOperationRequestMessage* request = nullptr;
  for (int32_t i = 0; i < answered.GetMessageCount() && !request; ++i)
    if (answered.GetMessage(i)->GetKind() == dmkOperationRequest)
      request = static_cast<const TElDCOperationRequestMessage*>(answered.GetMessage(i));
  auto response = std::make_unique<TElDCOperationResponseMessage>();
  response->SetID("answer-1");
  response->SetRequestID(request->GetID());
  response->SetOperation(SB_DC_OPERATION_PKCS1_SIGN);
  response->SetResult(asictest::ReadFile(Dir / "value.bin"));
  const ByteArray der(S.cert->GetCertificateBinary(), S.cert->GetCertificateBinary() + S.cert->GetCertificateSize());
  response->GetParameters().Add(std::string(SB_DC_KEY_SIGNING_CERTIFICATE), der);
  answered.AddMessage(std::move(response));
  return CDCAuthUtils::EncodeState(answered, false);
}

// Returns the source bytes of the first operation request, here the digest to be signed. A state
// without a request gives an empty array, which the tests' checks for 32 bytes turn into a
// failure.
ByteArray RequestDigest(const TElDCAsyncState& State) {
  for (int32_t i = 0; i < State.GetMessageCount(); ++i)
    if (State.GetMessage(i)->GetKind() == dmkOperationRequest)
      return static_cast<const TElDCOperationRequestMessage*>(State.GetMessage(i))->GetSource();
  return {};
}

// One signature, valid under the test CA.
bool VerifiesAsValid(const ByteArray& Container) {
  // The test CA is the one trusted certificate, and the run is offline with revocation checking
  // set to 0. The count is tested beside the validity flag, so a container with no signature or
  // with two gives false whatever the flag says.
  CASiCVerifier v(nullptr, nullptr);
  CCertificateCollection trusted;
  trusted.AddOwnedElement(std::make_unique<CCertificate>(asictest::DataDir() + "/ca.pem"));
  v.SetTrustedCertificates(&trusted);
  v.SetOfflineMode(true);
  v.SetRevocationCheck(0);
  v.SetInputBytes(Container);
  v.Do_Verify();
  return v.GetASiCSignatures()->GetCount() == 1 && v.GetAllSignaturesValid();
}

TEST(ASiCAsyncSigning, SecondStepCompletesOnlyAValueOverTheSignedData) {
  asictest::Signer signer;
  asictest::TempDir dir;
  PendingContainer pending = MakePending(signer);
  ASSERT_TRUE(pending.State);
  const ByteArray digest = RequestDigest(*pending.State);
  ASSERT_EQ(digest.size(), 32u);
  // Right length but wrong content: openssl signs it without complaint, so the reply is well
  // formed and has to be rejected by comparing it with the signed data.
  const ByteArray otherDigest(32, 0x5A);
  // Here the reply is right for the request, but b.txt no longer has the content the manifest was
  // built over, so the second step must fail as well.
  const ByteArray changedData = asictest::ReplaceEntry(pending.Bytes, "b.txt", "Two");
  const struct {
    const ByteArray* Input;
    const ByteArray* Signed;
    bool Completes;
  } kCases[] = {{&pending.Bytes, &digest, true}, {&pending.Bytes, &otherDigest, false}, {&changedData, &digest, false}};
  for (const auto& c : kCases) {
    CASiCProcessor p(nullptr, nullptr);
    p.SetInputBytes(*c.Input);
    const std::string reply = Answer(*pending.State, *c.Signed, signer, dir);
    if (!c.Completes) {
      std::string msg;
      test::ErrorCodeOf([&] { p.CompleteAsyncSign(reply); }, &msg);
      EXPECT_FALSE(msg.empty());
      EXPECT_TRUE(p.GetOutputBytes().empty()) << msg;
      continue;
    }
    p.CompleteAsyncSign(reply);
    ASSERT_FALSE(p.GetOutputBytes().empty());
    EXPECT_TRUE(VerifiesAsValid(p.GetOutputBytes()));
    // openssl accepts the completed signature over the manifest.
    asictest::WriteFile(dir / "sig.p7s", asictest::EntryData(p.GetOutputBytes(), "META-INF/signature.p7s"));
    asictest::WriteFile(dir / "manifest.xml", asictest::EntryData(p.GetOutputBytes(), "META-INF/ASiCManifest.xml"));
    // The manifest is passed as separate content because the signature is detached, and -binary
    // keeps openssl from translating its line endings before hashing.
    EXPECT_EQ(asictest::Status("openssl cms -verify -binary -inform DER -in '" + dir / "sig.p7s" + "' -content '" +
                               dir / "manifest.xml" + "' -CAfile '" + asictest::DataDir() +
                               "/ca.pem' -out /dev/null 2>/dev/null"),
              0);
  }
}

TEST(ASiCAsyncSigning, NothingToCompleteAndEditMode) {
  asictest::Signer signer;
  asictest::TempDir dir;
  PendingContainer pending = MakePending(signer);
  // This reply is correct for the pending container, so the refusals below come from the state of
  // the container or processor and not from a bad value.
  const std::string reply = Answer(*pending.State, RequestDigest(*pending.State), signer, dir);
  TElASiCContainer plain;
  asictest::NewContainer(plain, asfASiCE, {{"a.txt", "one"}});
  CASiCProcessor p(nullptr, nullptr);
  p.SetInputBytes(asictest::SaveToBytes(plain));
  std::string msg;
  test::ErrorCodeOf([&] { p.CompleteAsyncSign(reply); }, &msg);
  EXPECT_NE(msg.find("No signature found to complete the asynchronous signing"), std::string::npos) << msg;

  CASiCProcessor q(nullptr, nullptr);
  q.SetInputBytes(pending.Bytes);
  // Do_Open enters edit mode, where CompleteAsyncSign and ExtractAsyncData are both refused even
  // though a matching signature is waiting.
  q.Do_Open();
  test::ErrorCodeOf([&] { q.CompleteAsyncSign(reply); }, &msg);
  EXPECT_NE(msg.find("Method not supported in edit mode"), std::string::npos) << msg;
  test::ErrorCodeOf([&] { q.ExtractAsyncData(reply); }, &msg);
  EXPECT_NE(msg.find("Method not supported in edit mode"), std::string::npos) << msg;
  q.Do_Close(false);
}

// The owner's answer is read as bytes in every accepted spelling; a
// failing handler gives an empty value.
class AnsweringProcessor : public CASiCProcessor {
public:
  using CASiCProcessor::CASiCProcessor;
  std::string Reply;
  bool Throw = false;
  std::string SeenData;
  void DoExternalSign(const std::string&, const std::string&, const std::string&, const std::string& Data,
                      std::string& SignedData) override {
    // Recorded before the throw, so the test can check the data passed to the failing handler too.
    SeenData = Data;
    if (Throw) throw std::runtime_error("handler failed");
    SignedData = Reply;
  }
};

TEST(ASiCAsyncSigning, ExternalValueSpellings) {
  // A bare value is read as hexadecimal, the base64 prefix works in either case, and blanks around
  // the value are dropped. AQIK in base64 is 00000001 00000010 00001010 in bits, the same 1, 2, 10
  // as 01020A. The last two rows expect an empty value and no exception out of
  // RequestExternalSignature: one has a usable reply but a throwing handler, the other has text
  // that does not parse.
  const struct {
    const char* Reply;
    bool Throw;
    ByteArray Value;
  } kCases[] = {
      {"hex:  01020A  ", false, {1, 2, 10}},
      {"01020a", false, {1, 2, 10}},
      {"base64:AQIK", false, {1, 2, 10}},
      {"BASE64:AQIK", false, {1, 2, 10}},
      {"01020a", true, {}},
      {"not hex", false, {}},
  };
  for (const auto& c : kCases) {
    AnsweringProcessor p(nullptr, nullptr);
    p.Reply = c.Reply;
    p.Throw = c.Throw;
    const ByteArray data = {0xAB, 0xCD};
    EXPECT_EQ(p.RequestExternalSignature(nullptr, data), c.Value) << c.Reply;
    EXPECT_EQ(p.SeenData, "ABCD");
  }
}

// Keeps the test key and certificate and applies one common set of options to a signer. Apply
// hands over the address of Cert, so the setup has to outlive the signers it configures; the tests
// declare it first, which makes it the last to be destroyed.
struct SignerSetup {
  asictest::Signer Key;
  CCertificate Cert;
  SignerSetup() { Cert.AssignCert(Key.cert.get(), true); }
  void Apply(TsbxASiCSigner& S, int32_t Type, int32_t Level = aslExtendedBES) {
    CASiCSigner& s = *S.GetxxObj();
    s.SetExtended(true);
    s.GetNewASiCSignature()->SetSignatureType(Type);
    s.GetNewASiCSignature()->SetLevel(Level);
    s.GetNewASiCSignature()->SetHashAlgorithm("SHA256");
    s.SetSigningCertificate(&Cert);
    s.SetSourceName("a.txt");
    s.SetSourceBytes(asictest::Bytes("one"));
  }
};

// Both steps through the signer: only a value over the pending signature's
// own data completes it, CAdES and XAdES alike.
TEST(ASiCAsyncSigning, SignerBeginsAndEndsBothTypes) {
  SignerSetup setup;
  asictest::TempDir dir;
  for (const int32_t type : {castCAdES, castXAdES}) {
    TsbxASiCSigner first;
    setup.Apply(first, type);
    first.GetExternalCrypto()->SetAsyncDocumentID("doc-1");
    const std::string stateText = first.SignAsyncBegin();
    // The first step yields two things that belong together: the state text for the signing
    // service and the container with the open signature, which the second step takes as its input.
    const ByteArray pendingBytes = first.GetOutputBytes();
    ASSERT_FALSE(pendingBytes.empty()) << type;
    std::unique_ptr<TElDCAsyncState> state = CDCAuthUtils::FindStateByDocumentID(stateText, "doc-1", false);
    const ByteArray digest = RequestDigest(*state);
    ASSERT_EQ(digest.size(), 32u) << type;
    // Each attempt gets a new signer and starts from the same pending bytes, so the value refused
    // in the first round has no effect on the second.
    for (const bool overOtherData : {true, false}) {
      const std::string reply = Answer(*state, overOtherData ? ByteArray(32, 0x5A) : digest, setup.Key, dir);
      TsbxASiCSigner second;
      second.GetExternalCrypto()->SetAsyncDocumentID("doc-1");
      second.SetInputBytes(pendingBytes);
      if (overOtherData) {
        std::string msg;
        test::ErrorCodeOf([&] { second.SignAsyncEnd(reply); }, &msg);
        EXPECT_NE(msg.find("Failed to sign data"), std::string::npos) << type << " " << msg;
        EXPECT_TRUE(second.GetOutputBytes().empty()) << type;
        continue;
      }
      second.SignAsyncEnd(reply);
      EXPECT_TRUE(VerifiesAsValid(second.GetOutputBytes())) << type;
    }
  }
}

TEST(ASiCAsyncSigning, SignerRefusalsComeBeforeAnythingIsWritten) {
  SignerSetup setup;
  const struct {
    int32_t Type, Level, Method;
    bool TwoStep;
    int32_t Code;
    const char* Message;
  } kCases[] = {
      {castCAdES, aslExtendedT, 0, true, 0x1b0000f, "Unsupported signature level"},
      {castXAdES, aslExtendedBES, 1, true, 0x100002, "Unsupported async sign method"},
      {castCAdES, aslExtendedBES, 2, true, 0x100002, "Unsupported async sign method"},
      {castTimestamp, aslUnknown, 0, true, 0x100002, "The operation is not supported for this signature type"},
      {castTimestamp, aslUnknown, 0, false, 0x100002, "The operation is not supported for this signature type"},
      {castCAdES, aslExtendedBES, 2, false, 0x100002, "Unsupported async sign method"},
      {castXAdES, aslExtendedBES, 2, false, 0x100002, "Unsupported async sign method"},
  };
  for (const auto& c : kCases) {
    TsbxASiCSigner s;
    setup.Apply(s, c.Type, c.Level);
    // Given in every row, so that a missing timestamp server cannot be what causes a refusal.
    s.SetTimestampServer("virtual://none");
    s.GetExternalCrypto()->SetMethod(c.Method);
    std::string msg;
    // Both arms of the conditional must be void, hence the cast that drops the state text.
    const int32_t code =
        test::ErrorCodeOf([&] { c.TwoStep ? void(s.SignAsyncBegin()) : s.SignExternal(); }, &msg);
    EXPECT_EQ(code, c.Code) << c.Message << " " << msg;
    EXPECT_NE(msg.find(c.Message), std::string::npos) << msg;
    EXPECT_TRUE(s.GetOutputBytes().empty()) << c.Message;
  }
}

// The value the owner returns is written only when it verifies under the
// signing certificate over this signature's data.
TEST(ASiCAsyncSigning, ExternalValueIsCheckedBeforeSaving) {
  SignerSetup setup;
  asictest::TempDir dir;
  const auto pkeyutl = [&](const ByteArray& Digest) {
    asictest::WriteFile(dir / "in.bin", Digest);
    EXPECT_EQ(asictest::Status("openssl pkeyutl -sign -inkey '" + asictest::DataDir() +
                               "/signer.key' -pkeyopt digest:sha256 -in '" + dir / "in.bin" + "' -out '" +
                               dir / "out.bin" + "' 2>/dev/null"),
              0);
    return "hex:" + BinaryToHex(asictest::ReadFile(dir / "out.bin"));
  };
  for (const int32_t type : {castCAdES, castXAdES}) {
    for (const bool overOtherData : {false, true}) {
      TsbxASiCSigner s;
      setup.Apply(s, type);
      std::string hashSeen;
      s.OnExternalSign = [&](TObject*, const std::string&, const std::string& Hash, const std::string&,
                             const std::string& Data, std::string& Value) {
        hashSeen = Hash;
        // The data arrives as hexadecimal text and is turned back into the digest. The wrong value
        // is made over 0x5A bytes of the same length, so openssl still accepts the input.
        const ByteArray digest = HexToBinary(Data);
        Value = pkeyutl(overOtherData ? ByteArray(digest.size(), 0x5A) : digest);
      };
      if (overOtherData) {
        std::string msg;
        test::ErrorCodeOf([&] { s.SignExternal(); }, &msg);
        EXPECT_NE(msg.find("Failed to sign data"), std::string::npos) << type << " " << msg;
        EXPECT_TRUE(s.GetOutputBytes().empty()) << type;
      } else {
        s.SignExternal();
        EXPECT_TRUE(VerifiesAsValid(s.GetOutputBytes())) << type;
      }
      // Checked after both outcomes, as it shows that the handler ran and the refusal was not an
      // earlier one.
      EXPECT_EQ(hashSeen, "SHA256");
    }
  }
}

}  // namespace
}  // namespace ovik
