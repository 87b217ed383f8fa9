// The time-stamp client against openssl's TSA: requests it writes, replies
// it accepts or refuses, and the handler transport.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "crypto/front/hash_function.h"
#include "crypto/keyfile/der_reader.h"
#include "pki/cms/message/message_signer.h"
#include "../../support/run_tool.h"
#include "pki/tsp/tsp_client.h"
#include "tsp_test_support.h"

namespace {

using namespace ovik;
using namespace tsp_test;
using ovik::test::RunTool;

// Runs a time-stamp client against the openssl command line acting as the TSA. RequestOf yields
// the bytes a client would send, Answer has openssl reply to them, and Exchange feeds a reply back
// through OnTimestampNeeded and returns the client's verdict. Files pass between the steps through
// a temporary directory that each test gets for itself. A reply prepared in advance matches only
// if the client's nonce was fixed beforehand, so tests that reuse a reply call SetNonce first. The
// last test takes the same route through the ovik-probe command line.
const std::string kProbe = OVIK_PROBE_PATH;

class TSPClientTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/ovik_tspcli_XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    Dir = dir;
    Hash = Sha256(ReadFile("data.txt"));
    Trust.Add(LoadCert("ca.pem").get(), false);
  }
  // Removes everything a test wrote, including the private keys that openssl generates here.
  void TearDown() override { std::filesystem::remove_all(Dir); }

  // The result goes between single quotes in shell commands, so Name must not contain one.
  std::string Path(const std::string& Name) const { return Dir + "/" + Name; }

  void Write(const std::string& Name, const ByteArray& Data) const {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a command reads it.
    std::ofstream(Path(Name), std::ios::binary).write(reinterpret_cast<const char*>(Data.data()), Data.size());
  }
  // A file that is missing reads as an empty array, so callers see an absent output as a failed
  // comparison.
  ByteArray Read(const std::string& Name) const {
    std::ifstream f(Path(Name), std::ios::binary);
    return ByteArray(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  static ByteArray Sha256(const ByteArray& Data) {
    return TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA256, Data.data(), int32_t(Data.size()));
  }

  // openssl's TSA answers Request; Options go to `openssl ts -reply`.
  ByteArray Answer(const ByteArray& Request, const std::string& Options = "") const {
    Write("q.tsq", Request);
    // openssl advances the serial file when it answers; writing it anew keeps the serial
    // independent of how many answers came before.
    std::ofstream(Path("serial")) << "2A\n";
    int status = 0;
    // The command runs in the fixture directory, so relative names in tsa.cnf resolve there, while
    // its inputs and outputs are given by their full temporary paths.
    RunTool("cd '" + DataPath("") + "' && TSA_SERIAL='" + Path("serial") +
                "' openssl ts -reply -config tsa.cnf -section tsa_full -queryfile '" + Path("q.tsq") + "' -out '" +
                Path("r.tsr") + "' " + Options + " 2>&1",
            &status);
    // r.tsr may still hold the answer of an earlier call, and without this check a failed run
    // would hand that one back.
    EXPECT_EQ(status, 0) << "openssl ts -reply " << Options;
    return Read("r.tsr");
  }

  // One exchange of Client through its handler, Reply as the TSA's answer.
  static int32_t Exchange(TElFileTSPClient& Client, ByteSpan Hash, const ByteArray& Reply,
                          TSBPKIStatus* Status = nullptr) {
    // The handler refers to Reply and stays installed after the return, so a later Timestamp call
    // needs a handler of its own first. It leaves the bool flag untouched, which counts as
    // success.
    Client.OnTimestampNeeded = [&](TObject*, TElStream*, TElStream* Out, bool&) {
      Out->Write(Reply.data(), int64_t(Reply.size()));
    };
    TSBPKIStatus status = psGranted;
    int32_t failure = 0;
    ByteArray token;
    const int32_t result = Client.Timestamp(Hash, status, failure, token);
    if (Status) *Status = status;
    return result;
  }

  // The request Client would send for the document's hash.
  ByteArray RequestOf(TElCustomTSPClient& Client) const {
    ByteArray request;
    // EXPECT and not ASSERT, because ASSERT returns without a value and this method has to return
    // one.
    EXPECT_EQ(Client.CreateRequest(Hash, request), 0);
    return request;
  }

  std::string Dir;
  // SHA-256 of data.txt, the imprint that nearly all requests here carry.
  ByteArray Hash;
  // Holds the test CA alone, so the TSA's own certificate has to come with the token. Clients get
  // its address; as a fixture member it outlives those local to a test.
  TElMemoryCertStorage Trust;
};

// The "Nonce:" line of `openssl ts -query -text`.
std::string OpensslNonce(const std::string& Text) {
  // Keeps the label, as in "Nonce: 0x112233". A request without a nonce gives "Nonce:
  // unspecified", while text without such a line gives an empty string, so tests can tell the two
  // apart.
  const size_t at = Text.find("Nonce: ");
  return at == std::string::npos ? "" : Text.substr(at, Text.find('\n', at) - at);
}

TEST_F(TSPClientTest, RequestLayoutAsOpensslReadsIt) {
  TElFileTSPClient client;
  const ByteArray request = RequestOf(client);
  Write("req.tsq", request);
  const std::string text = RunTool("openssl ts -query -in '" + Path("req.tsq") + "' -text 2>&1");
  EXPECT_NE(text.find("Hash Algorithm: sha256"), std::string::npos) << text;
  EXPECT_NE(text.find("Policy OID: unspecified"), std::string::npos) << text;
  EXPECT_NE(text.find("Certificate required: yes"), std::string::npos) << text;
  EXPECT_NE(OpensslNonce(text), "") << text;
  EXPECT_NE(OpensslNonce(text), "Nonce: unspecified") << text;
  // Matches both "Error" and "error".
  EXPECT_EQ(text.find("rror"), std::string::npos) << text;

  // version, imprint { { sha-256 OID }, hash }, nonce (8 bytes), certReq
  const ByteArray head = {0x30, 0x41, 0x02, 0x01, 0x01, 0x30, 0x2F, 0x30, 0x0B, 0x06, 0x09};
  // 2 bytes of outer header, 3 of version, 49 of imprint, 10 of nonce and 3 of certReq make 67.
  // This holds only if the nonce needs neither a padding byte nor fewer than 8.
  ASSERT_EQ(request.size(), 0x43u);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), request.begin()));
  EXPECT_EQ(ByteArray(request.end() - 3, request.end()), ByteArray({0x01, 0x01, 0xFF}));

  // The first row has the option write an empty OID when no policy is set. The second has certReq
  // written as an explicit FALSE, not left out. The third has a policy that is set go out even
  // without the option; 0x2A is 40 * 1 + 2, the arcs 1.2.
  struct Case {
    const char* Name;
    bool IncludeCertificates;
    bool IncludePolicyOption;
    ByteArray Policy;
    ByteArray Expected;  // after the imprint
  } cases[] = {
      {"policy option, no policy", true, true, {}, {0x06, 0x00}},
      {"no certificates", false, false, {}, {0x01, 0x01, 0x00}},
      {"policy 1.2.3", true, false, {0x2A, 0x03}, {0x06, 0x02, 0x2A, 0x03}},
  };
  for (const Case& c : cases) {
    TElFileTSPClient other;
    // With the nonce gone, the field under test comes directly after the imprint.
    other.GetTSPInfo()->SetNonce({});
    other.SetIncludeCertificates(c.IncludeCertificates);
    // The option constant is a bit position, not a mask.
    other.SetOptions(c.IncludePolicyOption ? 1u << tsoIncludeReqPolicy : 0);
    other.SetReqPolicy(c.Policy);
    const ByteArray req = RequestOf(other);
    // Outer header and version take 5 bytes, the imprint's header 2 and its content 0x2F, so the
    // next field starts at 54. The outer length stays below 128 here and fits one byte.
    const size_t imprintEnd = 5 + 2 + 0x2F;
    ASSERT_GE(req.size(), imprintEnd + c.Expected.size()) << c.Name;
    EXPECT_EQ(ByteArray(req.begin() + imprintEnd, req.begin() + imprintEnd + c.Expected.size()), c.Expected)
        << c.Name;
  }
}

// A reply meant for one request never passes for another, and every
// request of a client carries its own nonce unless the caller set one.
TEST_F(TSPClientTest, EveryRequestHasItsOwnNonce) {
  TElFileTSPClient client;
  client.SetTrustedCertificates(&Trust);
  // Nothing happens between the two calls, so CreateRequest itself has to renew the nonce.
  const ByteArray first = RequestOf(client), second = RequestOf(client);
  Write("1.tsq", first);
  Write("2.tsq", second);
  const std::string n1 = OpensslNonce(RunTool("openssl ts -query -in '" + Path("1.tsq") + "' -text 2>/dev/null"));
  const std::string n2 = OpensslNonce(RunTool("openssl ts -query -in '" + Path("2.tsq") + "' -text 2>/dev/null"));
  // An empty n1 would differ from a proper n2 and let the next comparison pass for nothing.
  ASSERT_NE(n1, "");
  EXPECT_NE(n1, n2);

  // The answer to the first request, replayed for the next one.
  const ByteArray oldReply = Answer(first);
  // Timestamp writes a third request with a nonce of its own, which the answer to the first cannot
  // carry.
  EXPECT_EQ(Exchange(client, Hash, oldReply), TSP_NONCE_MISMATCH);
  // The TSA answering the request the client sends passes.
  client.OnTimestampNeeded = [&](TObject*, TElStream* In, TElStream* Out, bool&) {
    ByteArray sent(size_t(In->GetSize()), 0);
    In->Read(sent.data(), int64_t(sent.size()));
    const ByteArray answer = Answer(sent);
    Out->Write(answer.data(), int64_t(answer.size()));
  };
  TSBPKIStatus status;
  int32_t failure;
  ByteArray token;
  EXPECT_EQ(client.Timestamp(Hash, status, failure, token), 0);

  // A nonce the caller chose is kept.
  TElFileTSPClient fixed;
  fixed.GetTSPInfo()->SetNonce(ByteArray{0x11, 0x22, 0x33});
  // Byte equality of two requests in a row shows that the caller's nonce survives the first one.
  EXPECT_EQ(RequestOf(fixed), RequestOf(fixed));

  // A hash-only exchange sends no nonce; the requests after it are checked.
  TElFileTSPClient hashOnly;
  hashOnly.SetTrustedCertificates(&Trust);
  hashOnly.SetHashOnlyNeeded(true);
  ByteArray seen;
  hashOnly.OnTimestampNeeded = [&](TObject*, TElStream* In, TElStream* Out, bool&) {
    seen.assign(size_t(In->GetSize()), 0);
    In->Read(seen.data(), int64_t(seen.size()));
    Out->Write(oldReply.data(), int64_t(oldReply.size()));
  };
  // oldReply carries the nonce of another client's request and still passes, since only the bare
  // hash was sent and there is nothing to compare it with.
  EXPECT_EQ(hashOnly.Timestamp(Hash, status, failure, token), 0);
  EXPECT_EQ(seen, Hash);
  hashOnly.SetHashOnlyNeeded(false);
  // Same client and same reply as just accepted: leaving hash-only mode has to bring the nonce
  // check back.
  EXPECT_EQ(Exchange(hashOnly, Hash, oldReply), TSP_NONCE_MISMATCH);
}

// What the TSA says besides the token counts, and nothing of an earlier
// token is taken for a later reply's.
TEST_F(TSPClientTest, RefusalsAndMissingTokens) {
  TElFileTSPClient client;
  client.SetTrustedCertificates(&Trust);
  // Fixed, so that the one reply made below answers each later request for the same hash.
  client.GetTSPInfo()->SetNonce(ByteArray{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
  const ByteArray reply = Answer(RequestOf(client));
  ASSERT_EQ(Exchange(client, Hash, reply), 0);

  // The same token under a rejection status.
  keyfile::DERElement resp;
  std::vector<keyfile::DERElement> parts;
  // A response is a SEQUENCE of status and token. The size check makes sure that parts[1] exists.
  ASSERT_TRUE(keyfile::DERReadSingle(reply, 0x30, resp) && keyfile::DERReadChildren(resp.Content, parts) &&
              parts.size() == 2);
  const ByteArray token = ToByteArray(parts[1].Encoding);
  // The token inside is the one accepted above, so only the status can cause the refusal.
  const ByteArray rejected = WriteArraySequence({WriteArraySequence({WriteIntegerValue(psRejection)}), token});
  TSBPKIStatus status = psGranted;
  EXPECT_EQ(Exchange(client, Hash, rejected, &status), TSP_NOT_GRANTED);
  // The TSA's own status reaches the caller along with the error code.
  EXPECT_EQ(status, psRejection);
  // Granted, but no token.
  const ByteArray empty = WriteArraySequence({WriteArraySequence({WriteIntegerValue(psGranted)})});
  // The good token was read just before. Were it still held, this reply without a token could pass
  // on its strength.
  EXPECT_EQ(Exchange(client, Hash, empty), TSP_BAD_REPLY);
  int32_t failure = 0;
  ByteArray none;
  std::string text;
  // Calling ProcessReply directly leaves the state it produced open to inspection: serial number
  // and imprint of the good token must be gone, and ValidateReply must find nothing to approve.
  EXPECT_EQ(client.ProcessReply(empty, status, failure, none, text), TSP_BAD_REPLY);
  EXPECT_TRUE(client.GetTSPInfo()->GetSerialNumber().empty());
  EXPECT_TRUE(client.GetTSPInfo()->GetMessageImprint().empty());
  EXPECT_EQ(client.ValidateReply(Hash), TSP_BAD_REPLY);
  // The good reply still passes.
  EXPECT_EQ(Exchange(client, Hash, reply), 0);
  // Validation can be repeated on the token that the last exchange left in the client.
  EXPECT_EQ(client.ValidateReply(Hash), 0);
  // Another document's hash.
  ByteArray other = Hash;
  // One flipped bit changes the imprint while the nonce still matches, so the error has to be the
  // imprint's.
  other[0] ^= 1;
  EXPECT_EQ(Exchange(client, other, reply), TSP_IMPRINT_MISMATCH);
}

// A tsfCMS request is the plain request signed as CMS by the certificates
// of CertStorage, with the chosen digest; openssl verifies it and reads its
// content as a TimeStampReq.
TEST_F(TSPClientTest, CMSSignedRequest) {
  // Both clients get the same nonce; otherwise the signed content could not be compared byte for
  // byte with the plain request.
  const ByteArray nonce = {0x11, 0x22, 0x33};
  TElFileTSPClient plain;
  plain.GetTSPInfo()->SetNonce(nonce);
  const ByteArray bare = RequestOf(plain);

  auto signerCert = LoadCert("tsa.pem");
  const ByteArray key = ReadFile("tsa.key");
  // Signing needs the private key, so it is loaded into the certificate object before that goes
  // into the storage.
  ASSERT_EQ(signerCert->LoadKeyFromBufferPEM(key.data(), int32_t(key.size()), ""), 0);
  TElMemoryCertStorage signers;
  signers.Add(signerCert.get(), true);

  TElFileTSPClient client;
  client.GetTSPInfo()->SetNonce(nonce);
  client.SetRequestFormat(tsfCMS);
  client.SetCertStorage(&signers);
  // Differs from the SHA-256 of the document, so the output shows which digest signed and which
  // one is in the imprint.
  client.SetCMSSignHashAlgorithm(SB_ALGORITHM_DGST_SHA384);
  int calls = 0;
  client.OnBeforeSign = [&](TObject* Sender, TElMessageSigner* Signer) {
    ++calls;
    EXPECT_EQ(Sender, &client);
    // ASSERT works here because the handler returns void; it leaves the handler, not the test.
    ASSERT_NE(Signer, nullptr);
    EXPECT_EQ(Signer->GetHashAlgorithm(), SB_ALGORITHM_DGST_SHA384);
  };
  const ByteArray request = RequestOf(client);
  EXPECT_EQ(calls, 1);
  Write("req.p7", request);
  // The echoed exit status lets one comparison cover message and result. The purpose check is
  // lifted because the signer is a time-stamping certificate, and -binary keeps openssl from
  // converting line ends in the content.
  EXPECT_EQ(RunTool("openssl cms -verify -inform DER -binary -in '" + Path("req.p7") + "' -CAfile '" +
                    DataPath("ca.pem") + "' -purpose any -out '" + Path("content.tsq") + "' 2>&1; echo $?"),
            "CMS Verification successful\n0\n");
  EXPECT_EQ(Read("content.tsq"), bare);
  const std::string text = RunTool("openssl ts -query -in '" + Path("content.tsq") + "' -text 2>&1");
  EXPECT_NE(text.find("Hash Algorithm: sha256"), std::string::npos) << text;
  EXPECT_NE(text.find("Nonce: 0x112233"), std::string::npos) << text;
  const std::string printed = RunTool("openssl cms -cmsout -print -inform DER -in '" + Path("req.p7") + "' 2>&1");
  EXPECT_NE(printed.find("algorithm: sha384"), std::string::npos) << printed;
  EXPECT_NE(printed.find("CN=Ovik Test TSA"), std::string::npos) << printed;

  // No signing certificate: the signer's refusal, and no request.
  TElMemoryCertStorage empty;
  // The rest of the setup stays, so the missing signer is the only reason left for a failure.
  client.SetCertStorage(&empty);
  ByteArray none;
  EXPECT_NE(client.CreateRequest(Hash, none), 0);
  EXPECT_TRUE(none.empty());
}

// Without a validation handler the client trusts a TSA certificate only when
// it is for time-stamping and chains to the trusted certificates.
TEST_F(TSPClientTest, TSACertificateMustBeTrusted) {
  // A TSA of its own, not issued by the test CA.
  ASSERT_EQ(RunTool("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout '" +
                    Path("rogue.key") + "' -out '" + Path("rogue.pem") +
                    "' -days 30 -subj '/CN=Rogue TSA' -addext 'extendedKeyUsage=critical,timeStamping' "
                    "-addext 'keyUsage=critical,digitalSignature' >/dev/null 2>&1; echo $?"),
            "0\n");
  TElFileTSPClient client;
  // With a fixed nonce the tokens below all answer the same request, and they differ in who signed
  // them.
  client.GetTSPInfo()->SetNonce(ByteArray{0x05, 0x04, 0x03, 0x02, 0x01});
  const ByteArray request = RequestOf(client);
  const ByteArray good = Answer(request);
  // The rogue certificate has the right critical purpose, so only the missing chain to the trust
  // can get it refused.
  const ByteArray rogue = Answer(request, "-signer '" + Path("rogue.pem") + "' -inkey '" + Path("rogue.key") + "'");

  // The good token, signed again by the CA, whose certificate is not for
  // time-stamping.
  keyfile::DERElement resp;
  std::vector<keyfile::DERElement> parts;
  ASSERT_TRUE(keyfile::DERReadSingle(good, 0x30, resp) && keyfile::DERReadChildren(resp.Content, parts) &&
              parts.size() == 2);
  Write("token.der", ToByteArray(parts[1].Encoding));
  // Takes the TSTInfo out of the good token and signs it with another key, so nonce and imprint
  // still fit. The result is a bare token without the status part of a response. The cases below
  // expect a certificate error for it, so the client has to read that form too.
  auto resign = [&](const std::string& Cert, const std::string& Key) {
    EXPECT_EQ(RunTool("openssl cms -verify -noverify -inform DER -in '" + Path("token.der") + "' -out '" +
                      Path("tst.der") + "' 2>/dev/null && openssl cms -sign -binary -nodetach -nosmimecap -md sha256 "
                      "-econtent_type id-smime-ct-TSTInfo -in '" + Path("tst.der") + "' -signer '" + Cert +
                      "' -inkey '" + Key + "' -outform DER -out '" + Path("resigned.der") + "' 2>&1; echo $?"),
              "0\n");
    return Read("resigned.der");
  };
  const ByteArray byCA = resign(DataPath("ca.pem"), DataPath("ca.key"));
  // Issued by the trusted CA for time-stamping, but not as its only and
  // critical purpose: openssl ts -verify finds them unsuitable too.
  auto issue = [&](const std::string& Name, const std::string& Usage) {
    // Makes a key and a request, writes the extensions to a file and has the test CA sign. Usage
    // becomes the extendedKeyUsage value; the doubled backslashes leave an \n for printf to
    // expand.
    EXPECT_EQ(RunTool("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout '" +
                      Path(Name + ".key") + "' -subj '/CN=" + Name + "' -out '" + Path(Name + ".csr") +
                      "' 2>/dev/null && printf 'keyUsage=critical,digitalSignature\\nextendedKeyUsage=" + Usage +
                      "\\n' > '" + Path(Name + ".ext") + "' && openssl x509 -req -in '" + Path(Name + ".csr") +
                      "' -CA '" + DataPath("ca.pem") + "' -CAkey '" + DataPath("ca.key") + "' -set_serial 77 " +
                      "-days 30 -extfile '" + Path(Name + ".ext") + "' -out '" + Path(Name + ".pem") +
                      "' 2>/dev/null; echo $?"),
              "0\n");
    const ByteArray token = resign(Path(Name + ".pem"), Path(Name + ".key"));
    Write(Name + ".tst", token);
    // Asks openssl for a second opinion on the same token; -token_in says that the file is a token
    // and not a whole response.
    const std::string peer = RunTool("openssl ts -verify -digest " + BinaryToHex(Hash) + " -in '" +
                                     Path(Name + ".tst") + "' -token_in -CAfile '" + DataPath("ca.pem") + "' 2>&1");
    EXPECT_NE(peer.find("unsuitable certificate purpose"), std::string::npos) << Name << ": " << peer;
    return token;
  };
  // Each breaks one condition: loose has the sole purpose but not critical, plus has it critical
  // but next to serverAuth.
  const ByteArray loose = issue("loose", "timeStamping"), plus = issue("plus", "critical,timeStamping,serverAuth");

  const auto tsa = LoadCert("tsa.pem");
  // Holds the TSA certificate without its issuer, for the case where the certificate is trusted
  // directly and no chain leads to a CA.
  TElMemoryCertStorage tsaOnly;
  tsaOnly.Add(tsa.get(), false);
  // A null Trust is a case of its own: the client has no trusted certificates at all.
  struct Case {
    const char* Name;
    const ByteArray* Reply;
    TElCustomCertStorage* Trust;
    int32_t Expected;
  } cases[] = {
      {"issued by the trusted CA", &good, &Trust, 0},
      {"no trust given", &good, nullptr, TSA_CERTIFICATE_REJECTED},
      {"TSA outside the trust", &rogue, &Trust, TSA_CERTIFICATE_REJECTED},
      {"trusted, not for time-stamping", &byCA, &Trust, TSA_CERTIFICATE_REJECTED},
      {"trusted, time-stamping not critical", &loose, &Trust, TSA_CERTIFICATE_REJECTED},
      {"trusted, time-stamping and another purpose", &plus, &Trust, TSA_CERTIFICATE_REJECTED},
      {"the TSA certificate itself trusted", &good, &tsaOnly, 0},
  };
  for (const Case& c : cases) {
    client.SetTrustedCertificates(c.Trust);
    EXPECT_EQ(Exchange(client, Hash, *c.Reply), c.Expected) << c.Name;
  }

  // A handler decides instead.
  client.SetTrustedCertificates(nullptr);
  int calls = 0;
  // Validity is cvInvalid for both tokens and only DoContinue differs, so the opposite results
  // show that DoContinue decides. The TSA's serial number tells the two certificates apart.
  client.OnCertificateValidate = [&](TObject*, TElX509Certificate* Cert, TElCustomCertStorage*,
                                     TSBCertificateValidity& Validity, TSBCertificateValidityReason&,
                                     bool& DoContinue) {
    ++calls;
    ASSERT_NE(Cert, nullptr);
    Validity = cvInvalid;
    DoContinue = Cert->GetSerialNumber() != tsa->GetSerialNumber();
  };
  EXPECT_EQ(Exchange(client, Hash, rogue), 0);
  EXPECT_EQ(Exchange(client, Hash, good), TSA_CERTIFICATE_REJECTED);
  EXPECT_EQ(calls, 2);

  // Certificates not asked for: the TSA certificate comes from the trust.
  TElFileTSPClient bare;
  bare.SetIncludeCertificates(false);
  bare.GetTSPInfo()->SetNonce(ByteArray{0x07});
  const ByteArray noCerts = Answer(RequestOf(bare));
  bare.SetTrustedCertificates(&Trust);
  // The reply carries no certificate and the trust holds only the CA, so nothing is there to check
  // the signature with.
  EXPECT_EQ(Exchange(bare, Hash, noCerts), TSA_CERTIFICATE_REJECTED);
  TElMemoryCertStorage full;
  full.Add(LoadCert("ca.pem").get(), false);
  full.Add(LoadCert("tsa.pem").get(), false);
  bare.SetTrustedCertificates(&full);
  // The same reply passes once the TSA certificate can be found in the trusted storage.
  EXPECT_EQ(Exchange(bare, Hash, noCerts), 0);

  // The same without certificates, but with a handler: a forged token (a
  // self-signed TSA that sends no certificate) cannot be checked and is
  // refused whatever the handler says; a token that verifies against the
  // trust still goes to the handler.
  const ByteArray forged =
      Answer(RequestOf(bare), "-signer '" + Path("rogue.pem") + "' -inkey '" + Path("rogue.key") + "'");
  // Counts the handler's calls; the result alone would not show whether it had been asked.
  int asked = 0;
  bool accept = true;
  bare.OnCertificateValidate = [&](TObject*, TElX509Certificate* Cert, TElCustomCertStorage*,
                                   TSBCertificateValidity& Validity, TSBCertificateValidityReason&, bool& DoContinue) {
    ++asked;
    EXPECT_NE(Cert, nullptr);
    Validity = accept ? cvOk : cvInvalid;
    DoContinue = accept;
  };
  // The first storage has no TSA certificate, the second has one that did not sign the forged
  // token. Neither may lead to the handler.
  for (TElCustomCertStorage* trust : {static_cast<TElCustomCertStorage*>(&Trust), static_cast<TElCustomCertStorage*>(&full)}) {
    bare.SetTrustedCertificates(trust);
    // accept is true here, so the refusal cannot have come from the handler.
    EXPECT_EQ(Exchange(bare, Hash, forged), TSA_CERTIFICATE_REJECTED);
  }
  EXPECT_EQ(asked, 0);
  // The trust is still the full storage from the loop's last round, which the next two exchanges
  // depend on.
  accept = false;
  EXPECT_EQ(Exchange(bare, Hash, noCerts), TSA_CERTIFICATE_REJECTED);
  EXPECT_EQ(asked, 1);
  accept = true;
  EXPECT_EQ(Exchange(bare, Hash, noCerts), 0);
  EXPECT_EQ(asked, 2);
}

TEST_F(TSPClientTest, HandlerTransportFailures) {
  TSBPKIStatus status = psGranted;
  int32_t failure = 0;
  ByteArray token;
  std::vector<int32_t> errors;
  TElFileTSPClient client;
  // Collects the codes in order, to show that each failed call reports exactly one error, the same
  // as it returns.
  client.OnTSPError = [&](TObject*, int32_t Code, TSBPKIStatus, int32_t, const std::string&) {
    errors.push_back(Code);
  };
  EXPECT_EQ(client.Timestamp(Hash, status, failure, token), TSP_NOT_CONFIGURED);
  // A handler that clears the flag means no reply; one that leaves it set but writes nothing, as
  // below, means a bad reply.
  client.OnTimestampNeeded = [](TObject*, TElStream*, TElStream*, bool& Succeeded) { Succeeded = false; };
  EXPECT_EQ(client.Timestamp(Hash, status, failure, token), TSP_NO_REPLY);
  client.OnTimestampNeeded = [](TObject*, TElStream*, TElStream*, bool&) {};
  EXPECT_EQ(client.Timestamp(Hash, status, failure, token), TSP_BAD_REPLY);
  EXPECT_EQ(errors, std::vector<int32_t>({TSP_NOT_CONFIGURED, TSP_NO_REPLY, TSP_BAD_REPLY}));
}

// ovik-probe's request and check commands with openssl as the TSA.
TEST_F(TSPClientTest, ProbeRequestAndCheck) {
  const std::string doc = DataPath("data.txt"), ca = " --ca '" + DataPath("ca.pem") + "'";
  // Standard output goes to the file, so RunTool sees only the echoed exit status.
  auto request = [&](const std::string& Name, const std::string& Options) {
    EXPECT_EQ(RunTool(kProbe + " tsp request '" + doc + "' " + Options + " > '" + Path(Name) + "'; echo $?"), "0\n");
    return Read(Name);
  };
  // Returns the verdict line the probe prints, for comparison with the exact text.
  auto check = [&](const std::string& Req, const std::string& Reply, const std::string& Options) {
    return RunTool(kProbe + " tsp check '" + Path(Req) + "' '" + Path(Reply) + "'" + Options);
  };
  const ByteArray withNonce = request("n.tsq", "--nonce");
  Write("n.tsr", Answer(withNonce));
  EXPECT_EQ(check("n.tsq", "n.tsr", ca), "granted\n");
  // The same pair as above without --ca: no trust is given, so the certificate is refused.
  EXPECT_EQ(check("n.tsq", "n.tsr", ""), "refused: TSA_CERTIFICATE_REJECTED (200C)\n");
  const std::string text = RunTool("openssl ts -query -in '" + Path("n.tsq") + "' -text 2>&1");
  EXPECT_NE(text.find("Hash Algorithm: sha256"), std::string::npos) << text;

  // Another request of the same document: another nonce.
  request("n2.tsq", "--nonce");
  const std::string text2 = RunTool("openssl ts -query -in '" + Path("n2.tsq") + "' -text 2>/dev/null");
  EXPECT_NE(OpensslNonce(text), OpensslNonce(text2));
  // n.tsr answers the first request. Document and hash are the same, which leaves the nonce as the
  // only difference.
  EXPECT_EQ(check("n2.tsq", "n.tsr", ca), "refused: TSP_NONCE_MISMATCH (14807)\n");

  // Without nonces, a request of another document (other imprint).
  const ByteArray plain = request("p.tsq", "--hash sha384");
  EXPECT_NE(RunTool("openssl ts -query -in '" + Path("p.tsq") + "' -text 2>/dev/null").find("Nonce: unspecified"),
            std::string::npos);
  Write("p.tsr", Answer(plain));
  EXPECT_EQ(check("p.tsq", "p.tsr", ca), "granted\n");
  // The configuration file serves merely as a second document. The hash algorithm stays sha384, so
  // only the hash value differs.
  EXPECT_EQ(RunTool(kProbe + " tsp request '" + DataPath("tsa.cnf") + "' --hash sha384 > '" + Path("o.tsq") +
                    "'; echo $?"),
            "0\n");
  EXPECT_EQ(check("o.tsq", "p.tsr", ca), "refused: TSP_IMPRINT_MISMATCH (14806)\n");
}

}  // namespace
