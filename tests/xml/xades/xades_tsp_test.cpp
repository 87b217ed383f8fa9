// Time-stamp hashing: what each time-stamp shape covers, digests checked
// against python3-lxml, and tokens from openssl ts (tests/data/xml/xades/tsp).
#include <gtest/gtest.h>

#include <map>

#include "asn1/oid_tables.h"
#include "crypto/front/hash_function.h"
#include "tests/xml/xades/xades_test_util.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/xml_reference.h"
#include "xml/xades/xades_timestamps.h"
#include "xml/xades/xades_tsp.h"

namespace ovik::test {
namespace {

// Checks the hashing behind XAdES time-stamps in both directions: reading tokens and comparing
// their imprints, and asking a client to stamp a digest. The test fixture parses covered.xml anew
// for each test and keeps two sibling elements of it, so a test may change the DOM freely. Token
// bytes become a TSP info object whose imprint is compared with what a time-stamp element hashes.
// In the other direction a recording client captures the digest it is handed, which is compared
// with the stored digest list. Digests reach a time-stamp either from the items it lists or by
// being fed to it before the clients are asked.
ByteArray TspFixture(const std::string& name) { return ReadXAdESFile("tsp/" + name); }

// Reads from the pki/tsp data directory, which ReadXAdESFile cannot reach because it prefixes
// xml/xades. A file that cannot be opened gives an empty array and reports nothing.
ByteArray PkiTspFixture(const std::string& name) {
  std::ifstream f(std::string(OVIK_TEST_DATA_DIR) + "/pki/tsp/" + name, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  return ByteArray(s.begin(), s.end());
}

// "name alg" -> digest, as the fixture script computed it with lxml.
ByteArray TspDigest(const std::string& name, const std::string& alg) {
  // Both temporary arrays live until the end of this full expression, so the pointer is still
  // valid while the string copies from it.
  std::istringstream in(std::string(reinterpret_cast<const char*>(TspFixture("digests.txt").data()),
                                    TspFixture("digests.txt").size()));
  std::string n, a, hex;
  // Three whitespace-separated words make one record, and the first record matching both name and
  // algorithm wins.
  while (in >> n >> a >> hex)
    if (n == name && a == alg) return HexToBinary(hex);
  // A function that returns a value cannot use the fatal FAIL(), so the failure is recorded and
  // the caller goes on with an empty digest.
  ADD_FAILURE() << "no digest " << name << " " << alg;
  return {};
}

// Records the digest it is asked to stamp and answers with a fixed result
// and token.
class RecordingTSPClient : public TElCustomTSPClient {
public:
  // The algorithm set here decides which digest the time-stamp computes for this client. The
  // default token is three arbitrary bytes, enough for tests that count tokens but do not parse
  // them.
  RecordingTSPClient(int32_t alg, int32_t result, ByteArray token = {1, 2, 3})
      : FResult(result), FToken(std::move(token)) {
    SetHashAlgorithm(alg);
  }
  using TElCustomTSPClient::Timestamp;
  int32_t Timestamp(ByteSpan Hash, TSBPKIStatus& Status, int32_t& FailureInfo, ByteArray& Token) override {
    // Recorded before the result is considered, so a refused request leaves its digest here too.
    Calls.push_back(ToByteArray(Hash));
    Status = FResult == 0 ? psGranted : psRejection;
    FailureInfo = 0;
    // On a refusal Token stays as the caller passed it. A test that finds no token afterwards
    // therefore sees the work of the time-stamp class, not of this client.
    if (FResult == 0) Token = FToken;
    return FResult;
  }
  // One entry per request, in order; an empty vector means the client was not asked.
  std::vector<ByteArray> Calls;

private:
  int32_t FResult;
  ByteArray FToken;
};

class XAdESTspTest : public ::testing::Test {
protected:
  void SetUp() override {
    doc = std::make_unique<TElXMLDOMDocument>();
    doc->LoadFromBytes(TspFixture("covered.xml"));
    obj = FirstChildElement(doc->GetDocumentElement());
    // The cast is unchecked, so covered.xml must have no whitespace or comment between the two
    // elements: the next sibling would then be a text or comment node.
    ref = static_cast<TElXMLDOMElement*>(obj->GetNextSibling());
  }
  // Gives null when the bytes cannot be read as a token, so a test must know its file is good
  // before dereferencing the result.
  std::unique_ptr<TElClientTSPInfo> Info(const std::string& file) { return CreateTSPInfoFromToken(TspFixture(file)); }

  std::unique_ptr<TElXMLDOMDocument> doc;
  // Both pointers are borrowed from doc and are valid as long as it lives.
  TElXMLDOMElement* obj = nullptr;
  TElXMLDOMElement* ref = nullptr;
};

TEST_F(XAdESTspTest, TokensAndResponsesReadIntoTSPInfo) {
  auto token = Info("tok_obj_c14n.der");
  ASSERT_TRUE(token);
  EXPECT_NE(token->GetTime(), 0);
  ByteArray digest;
  // The return value is the digest algorithm and the digest itself comes back through the second
  // argument.
  EXPECT_EQ(GetMessageImprint(token.get(), digest), SB_ALGORITHM_DGST_SHA256);
  EXPECT_EQ(digest, TspDigest("obj_c14n", "sha256"));

  // A whole granted response is read through its token.
  auto reply = Info("reply_obj_c14n.tsr");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->GetMessageImprint(), token->GetMessageImprint());

  EXPECT_FALSE(CreateTSPInfoFromToken(PkiTspFixture("reply_rejected.tsr")));
  // Well-formed DER of the wrong kind gives null, and so does empty input in the next check;
  // neither raises.
  EXPECT_FALSE(CreateTSPInfoFromToken(ByteArray{0x30, 0x03, 0x02, 0x01, 0x00}));
  EXPECT_FALSE(CreateTSPInfoFromToken(ByteArray{}));
  ByteArray broken = TspFixture("tok_obj_c14n.der");
  // Flipping one bit of the last byte leaves the length and the outer structure alone. Reading
  // into a TSP info refuses such a token, while EncapsulatedTokenDamage in the next test accepts
  // it.
  broken[broken.size() - 1] ^= 1;
  EXPECT_FALSE(CreateTSPInfoFromToken(broken));

  // Filled beforehand to show that a null info returns 0 and does not even clear the output.
  ByteArray untouched{9};
  EXPECT_EQ(GetMessageImprint(nullptr, untouched), 0);
  EXPECT_EQ(untouched, ByteArray{9});
}

// Whether bytes are a time-stamp token at all, apart from whether it
// verifies: a token whose signature is broken still is one, and so is a
// genuine TSA's token in indefinite lengths; a byte after either is not.
TEST_F(XAdESTspTest, TokenDamageTellsNoTokenFromAFailingOne) {
  const ByteArray der = TspFixture("tok_obj_c14n.der");
  const ByteArray ber = ReadXAdESFile("realworld/xades-x-level-signature-token.der");
  // In BER a length byte of 0x80 means indefinite length, so this makes sure the fixture really
  // exercises that form.
  ASSERT_EQ(ber.at(1), 0x80);
  ByteArray broken = der;
  broken[broken.size() - 1] ^= 1;
  for (const ByteArray& token : {der, ber, broken, TspFixture("reply_obj_c14n.tsr")})
    EXPECT_EQ(EncapsulatedTokenDamage(token), "");
  // Iterating by value gives each round its own copy to extend. The zero byte is a telling choice
  // for the indefinite form, whose end is itself marked by two zero bytes.
  for (ByteArray token : {der, ber}) {
    token.push_back(0);
    EXPECT_EQ(EncapsulatedTokenDamage(token), "bytes follow it");
  }
  // A rejected response carries no token, so it gets the same answer as empty input.
  EXPECT_EQ(EncapsulatedTokenDamage(PkiTspFixture("reply_rejected.tsr")), "it is no CMS SignedData");
  EXPECT_EQ(EncapsulatedTokenDamage(ByteArray{}), "it is no CMS SignedData");
}

TEST_F(XAdESTspTest, UnknownImprintAlgorithmIsNotUnreadable) {
  // A bare TSTInfo whose imprint names the digest OID 1.2.3.5.
  const ByteArray tstInfo = HexToBinary(
      "304702010106032a0304"
      "3029300506032a0305" "0420" + std::string(64, 'a') +
      "020105180f32303236303130313030303030305a");
  TElClientTSPInfo info;
  // Parsing succeeds although the digest OID is unknown; the difficulty appears later, when
  // something has to be hashed with it.
  ASSERT_EQ(info.ParseCMSEx(tstInfo, true), 0);
  ByteArray digest;
  // An unknown algorithm is told apart from a missing info, which gives 0, and the imprint is
  // still handed out: 64 hex digits "a" are 32 bytes of 0xAA.
  EXPECT_EQ(GetMessageImprint(&info, digest), 0x7FFF);
  EXPECT_EQ(digest, ByteArray(32, 0xAA));

  TElXMLTimestamp_v1_2_2 v122(XAdES_v1_2_2);
  try {
    // The comparison raises instead of returning false, since false would read as content that
    // does not match.
    v122.CheckMessageImprint(&info, nullptr, nullptr);
    ADD_FAILURE() << "an unknown digest algorithm was compared";
  } catch (const Exception& e) {
    EXPECT_EQ(e.GetCode(), 88088);
  }
}

TEST_F(XAdESTspTest, CheckMessageImprintCoversWhatEachShapeNames) {
  auto c14n = Info("tok_obj_c14n.der");
  auto exc = Info("tok_obj_exc.der");
  auto empty = Info("tok_empty.der");
  ASSERT_TRUE(c14n && exc && empty);

  TElXMLTimestamp v111(XAdES_v1_1_1);
  auto hdi = std::make_unique<TElXMLHashDataInfo>(XAdES_v1_1_1);
  hdi->SetTargetNode(obj);
  v111.GetHashDataInfos().Add(std::move(hdi));
  EXPECT_TRUE(v111.CheckMessageImprint(c14n.get(), nullptr, nullptr));
  // The same node under the other canonicalization has another digest, so the method is part of
  // what a token covers.
  EXPECT_FALSE(v111.CheckMessageImprint(exc.get(), nullptr, nullptr));
  // A missing token is a plain mismatch and raises nothing.
  EXPECT_FALSE(v111.CheckMessageImprint(nullptr, nullptr, nullptr));

  // The same node through an Include, canonicalized by the element's method.
  TElXMLTimestamp_v1_2_2 v122(XAdES_v1_2_2);
  EXPECT_TRUE(v122.CheckMessageImprint(empty.get(), nullptr, nullptr));  // no includes: empty input
  auto inc = std::make_unique<TElXMLInclude>(XAdES_v1_2_2);
  inc->SetTargetNode(obj);
  v122.GetIncludes().Add(std::move(inc));
  EXPECT_TRUE(v122.CheckMessageImprint(c14n.get(), nullptr, nullptr));
  // Changing the method on the same object changes the outcome of the next check, so the digest is
  // computed per call and not kept.
  v122.SetCanonicalizationMethod(xcmExclCanon);
  EXPECT_TRUE(v122.CheckMessageImprint(exc.get(), nullptr, nullptr));

  // A referenced-data Include runs the ds:Reference's transforms over "#o1".
  TElXMLGenericTimestamp v132(XAdES_v1_3_2);
  auto refInc = std::make_unique<TElXMLInclude>(XAdES_v1_3_2);
  refInc->SetTargetNode(ref);
  // Without this flag the ds:Reference element itself would be the target. No canonicalization
  // method is set on v132, so the exclusive form matched below comes from the reference's own
  // transforms.
  refInc->SetReferencedData(true);
  v132.GetIncludes().Add(std::move(refInc));
  EXPECT_TRUE(v132.CheckMessageImprint(exc.get(), nullptr, nullptr));

  // Data wins over a node.
  v132.GetIncludes().GetItem(0)->SetData(ByteArray{'x'});
  // The node and the flag are still set, yet the single byte "x" is what gets hashed.
  EXPECT_FALSE(v132.CheckMessageImprint(exc.get(), nullptr, nullptr));

  // Changed content no longer matches.
  obj->SetAttribute("a", "3");
  EXPECT_FALSE(v111.CheckMessageImprint(c14n.get(), nullptr, nullptr));
}

TEST_F(XAdESTspTest, StoredTokensReadBackPerShape) {
  TElXMLTimestamp_v1_2_2 v122(XAdES_v1_2_2);
  EXPECT_FALSE(v122.GetTSPInfo());
  v122.GetEncapsulatedTimeStamp()->SetData(TspFixture("reply_obj_c14n.tsr"));
  EXPECT_TRUE(v122.GetTSPInfo());
  // Replacing the stored bytes changes what GetTSPInfo gives, so it must not rely on an earlier
  // parse.
  v122.GetEncapsulatedTimeStamp()->SetData(PkiTspFixture("reply_rejected.tsr"));
  EXPECT_FALSE(v122.GetTSPInfo());

  TElXMLGenericTimestamp v141(XAdES_v1_4_1);
  EXPECT_FALSE(v141.GetTSPInfo());
  // The clients answer with real tokens so that they can be read back. Their imprints differ from
  // each other, which tells the two positions apart below, and need not match the digest
  // requested.
  RecordingTSPClient a(SB_ALGORITHM_DGST_SHA256, 0, TspFixture("tok_empty.der"));
  RecordingTSPClient b(SB_ALGORITHM_DGST_SHA256, 0, TspFixture("tok_obj_exc.der"));
  auto inc = std::make_unique<TElXMLInclude>(XAdES_v1_4_1);
  inc->SetTargetNode(obj);
  v141.GetIncludes().Add(std::move(inc));
  // In this shape each call appends a token, hence the count of 2 after two calls. The 1.1.1 shape
  // has a single slot that the next call overwrites.
  ASSERT_EQ(v141.CreateTimestamp(&a, nullptr, nullptr), 0);
  ASSERT_EQ(v141.CreateTimestamp(&b, nullptr, nullptr), 0);
  ASSERT_EQ(v141.GetTimestampCount(), 2);
  EXPECT_EQ(a.Calls.at(0), TspDigest("obj_c14n", "sha256"));
  EXPECT_EQ(v141.GetEncapsulatedTimeStamps().GetItem(1)->GetEncoding(), xpeDER);
  // Without an index the first token is read.
  EXPECT_EQ(v141.GetTSPInfo()->GetMessageImprint(), Info("tok_empty.der")->GetMessageImprint());
  EXPECT_EQ(v141.GetTSPInfoByIndex(1)->GetMessageImprint(), Info("tok_obj_exc.der")->GetMessageImprint());
  // With two tokens the valid indexes are 0 and 1, so 2 is the first one to raise.
  EXPECT_EQ((ErrorOf<EElXMLAdESError>([&] { v141.GetTSPInfoByIndex(2); }).first), 724995);
}

TEST_F(XAdESTspTest, CreateTimestampAsksTheClientWithItsDigest) {
  TElXMLTimestamp v111(XAdES_v1_1_1);
  auto hdi = std::make_unique<TElXMLHashDataInfo>(XAdES_v1_1_1);
  hdi->SetTargetNode(obj);
  v111.GetHashDataInfos().Add(std::move(hdi));
  // A null client gives 0 and raises nothing, so 0 alone does not prove that a token was stored.
  EXPECT_EQ(v111.CreateTimestamp(nullptr, nullptr, nullptr), 0);

  RecordingTSPClient ok(SB_ALGORITHM_DGST_SHA384, 0, ByteArray{7, 7});
  ASSERT_EQ(v111.CreateTimestamp(&ok, nullptr, nullptr), 0);
  // The SHA-384 digest shows that the algorithm is taken from the client.
  EXPECT_EQ(ok.Calls.at(0), TspDigest("obj_c14n", "sha384"));
  EXPECT_EQ(v111.GetEncapsulatedTimeStamp()->GetData(), (ByteArray{7, 7}));

  // A refusal returns the client's code and leaves no stale token.
  RecordingTSPClient refused(SB_ALGORITHM_DGST_SHA256, 0x1234);
  EXPECT_EQ(v111.CreateTimestamp(&refused, nullptr, nullptr), 0x1234);
  EXPECT_TRUE(v111.GetEncapsulatedTimeStamp()->GetData().empty());
}

TEST_F(XAdESTspTest, ImplicitWayDigestsOncePerAlgorithmAndStopsAtAFailure) {
  TElXMLGenericTimestamp ts(XAdES_v1_3_2);
  RecordingTSPClient a(SB_ALGORITHM_DGST_SHA256, 0), b(SB_ALGORITHM_DGST_SHA256, 0x4321),
      c(SB_ALGORITHM_DGST_SHA384, 0);
  ts.GetTSPClients().Add(&a);
  ts.GetTSPClients().Add(&b);
  ts.GetTSPClients().Add(&c);
  // The clients must be added before the node is fed, because the digests made here are those
  // their algorithms call for.
  ts.UpdateWithNode(obj);
  // The clients are asked in order: a succeeds and its token stays, b refuses and its code is
  // returned, and c is not reached. That leaves one token.
  EXPECT_EQ(ts.TimestampWithClients(), 0x4321);
  EXPECT_EQ(ts.GetTimestampCount(), 1);
  EXPECT_EQ(a.Calls.at(0), TspDigest("obj_c14n", "sha256"));
  EXPECT_EQ(b.Calls.at(0), a.Calls.at(0));
  EXPECT_TRUE(c.Calls.empty());

  // Without fed digests the includes are hashed, once per algorithm.
  TElXMLGenericTimestamp viaIncludes(XAdES_v1_4_1);
  RecordingTSPClient d(SB_ALGORITHM_DGST_SHA384, 0), e(SB_ALGORITHM_DGST_SHA256, 0);
  viaIncludes.GetTSPClients().Add(&d);
  viaIncludes.GetTSPClients().Add(&e);
  viaIncludes.SetCanonicalizationMethod(xcmExclCanon);
  auto inc = std::make_unique<TElXMLInclude>(XAdES_v1_4_1);
  inc->SetTargetNode(obj);
  viaIncludes.GetIncludes().Add(std::move(inc));
  EXPECT_EQ(viaIncludes.TimestampWithClients(), 0);
  EXPECT_EQ(viaIncludes.GetTimestampCount(), 2);
  EXPECT_EQ(d.Calls.at(0), TspDigest("obj_exc", "sha384"));
  EXPECT_EQ(e.Calls.at(0), TspDigest("obj_exc", "sha256"));

  // A client added after the digests were made has none of its own.
  TElXMLGenericTimestamp late(XAdES_v1_4_1);
  // Client a is reused from above and would succeed; the failure expected below comes from c
  // alone.
  late.GetTSPClients().Add(&a);
  // A null reference is accepted here and still fixes the set of digests, at this point just
  // SHA-256. The SHA-384 client added next finds none.
  late.UpdateWithReference(nullptr);
  late.GetTSPClients().Add(&c);
  EXPECT_EQ((ErrorOf<EElXMLAdESError>([&] { late.TimestampWithClients(); })),
            (std::pair<int32_t, std::string>{724993,
                                             "Internal error: There is no HashFunction corresponds to a TSPClient."}));
}

TEST_F(XAdESTspTest, ImplicitCheckComparesWithTheTokenImprint) {
  TElXMLGenericTimestamp ts(XAdES_v1_4_1);
  auto token = Info("tok_obj_c14n.der");
  // No client is registered, so the token is what can name the digest algorithm; it is set before
  // the node is fed.
  ts.SetExpectedImprint(token.get());
  ts.UpdateWithNode(obj);
  EXPECT_TRUE(ts.CheckExpectedHash());
  EXPECT_FALSE(ts.CheckExpectedHash());  // the digest was used up

  // The earlier checks used the digest up, so the token and the node are both given again.
  ts.SetExpectedImprint(token.get());
  ts.UpdateWithNode(ref);
  EXPECT_FALSE(ts.CheckExpectedHash());
  ts.SetExpectedImprint(nullptr);
  EXPECT_FALSE(ts.CheckExpectedHash());
}

TEST_F(XAdESTspTest, MissingContextsRaise) {
  using Err = std::pair<int32_t, std::string>;
  auto raised = [](const std::function<void()>& f) { return ErrorOf<EElXMLAdESError>(f); };
  RecordingTSPClient a(SB_ALGORITHM_DGST_SHA256, 0);

  TElXMLTimestamp v111(XAdES_v1_1_1);
  v111.GetHashDataInfos().Add(std::make_unique<TElXMLHashDataInfo>(XAdES_v1_1_1));
  // The missing node shows when hashing starts, not when the HashDataInfo is added.
  EXPECT_EQ(raised([&] { v111.CreateTimestamp(&a, nullptr, nullptr); }), (Err{725505, "Reference requires a context"}));

  TElXMLInclude bare(XAdES_v1_2_2);
  TElHashFunction hash(SB_ALGORITHM_DGST_SHA256);
  EXPECT_EQ(raised([&] { bare.UpdateHash(hash, xcmCanon); }), (Err{726281, "Include require context."}));
  TElXMLReference reference;
  // A bare reference counts as a context, but not a usable one: the code moves from 726281, none,
  // to 726282, wrong.
  bare.SetReference(&reference);
  EXPECT_EQ(raised([&] { bare.UpdateHash(hash, xcmCanon); }), (Err{726282, "Include has a wrong context."}));
  // Cleared so that the next failure can come only from the target node.
  bare.SetReference(nullptr);
  bare.SetReferencedData(true);
  bare.SetTargetNode(obj->GetFirstChild());  // a text node is no ds:Reference
  EXPECT_EQ(raised([&] { bare.UpdateHash(hash, xcmCanon); }), (Err{726282, "Include has a wrong context."}));
  // The element now passes as a ds:Reference, but its URI resolves to nothing, which ends in the
  // same error as a HashDataInfo without a node.
  ref->SetAttribute("URI", "#missing");
  bare.SetTargetNode(ref);
  EXPECT_EQ(raised([&] { bare.UpdateHash(hash, xcmCanon); }), (Err{725505, "Reference requires a context"}));

  TElXMLGenericTimestamp generic(XAdES_v1_3_2);
  EXPECT_EQ(raised([&] { generic.CreateTimestamp(&a, nullptr, nullptr); }),
            (Err{724993, "Internal error: Implicit mechanism should be used."}));
  EXPECT_EQ(raised([&] { generic.TimestampWithClients(); }), (Err{726283, "No TSP Client available."}));
  EXPECT_EQ(raised([&] { generic.UpdateWithNode(nullptr); }), (Err{725004, "No XML node available."}));
  // Registering a client changes both answers: TimestampWithClients now complains of missing data
  // instead of a missing client, and CreateTimestamp refuses because clients are present.
  generic.GetTSPClients().Add(&a);
  EXPECT_EQ(raised([&] { generic.TimestampWithClients(); }),
            (Err{724993, "Internal error: No data to hash specified."}));
  EXPECT_EQ(raised([&] { generic.CreateTimestamp(&a, nullptr, nullptr); }),
            (Err{724993, "Internal error: Cann't use this method when TSPClients specified."}));
  // Null is not stored and gives -1, so the list still holds one client and index 1 is past its
  // end.
  EXPECT_EQ(generic.GetTSPClients().Add(nullptr), -1);
  EXPECT_EQ(raised([&] { generic.GetTSPClients().GetItem(1); }).first, 724995);
}

}  // namespace
}  // namespace ovik::test
