// OCSP responses: the fixtures made by openssl, hand-made responses for the
// fields openssl does not write, malformed input, the save forms, the signer
// search and the signature check.
#include <gtest/gtest.h>

#include <functional>

#include "crypto/front/hash_function.h"
#include "ocsp_test_support.h"

namespace {

using namespace ovik;
using namespace ocsp_test;

const char* const kSha1 = "1.3.14.3.2.26";
const char* const kSha256Rsa = "1.2.840.113549.1.1.11";

// Builds the four parts of a CertID: the SHA-1 algorithm with a NULL parameter, a name hash of
// twenty 0x11 octets, a key hash of twenty 0x22 octets and the serial. Serial is written as raw
// INTEGER content without any normalising, so a caller can pass {0x00, 0x10} to get a serial that
// is not minimal.
ByteArray CertID(ByteArray Serial = {0x10, 0x01}) {
  return Seq({Seq({Oid(kSha1), Tlv(0x05, {})}), Tlv(0x04, ByteArray(20, 0x11)), Tlv(0x04, ByteArray(20, 0x22)),
              Tlv(0x02, Serial)});
}

// Status is a complete element with its own tag, not a status code; the default 0x80 with no
// content is "good". Tail goes behind thisUpdate in the order given, so it can hold nextUpdate,
// the extensions or an element that does not belong there.
ByteArray SingleResp(ByteArray Status = Tlv(0x80, {}), ByteArrayList Tail = {}) {
  ByteArrayList items{CertID(), Status, Time("20261214101010Z")};
  items.insert(items.end(), Tail.begin(), Tail.end());
  return Seq(items);
}

// The byName form of the responder ID: tag 0xA1 around a name whose single part is the common name
// "r".
ByteArray ResponderByName() {
  return Wrap(0xA1, {Seq({WriteArraySet({Seq({Oid("2.5.4.3"), Tlv(0x0C, {'r'})})})})});
}

// Puts the responder, producedAt and the list of single responses in the order the syntax asks
// for, with Tail behind them. No version element is written, because DER leaves out a default
// value; the "explicit version" case below shows that writing it gets the response refused.
ByteArray Tbs(ByteArrayList Singles = {SingleResp()}, ByteArrayList Tail = {}, ByteArray Responder = ResponderByName()) {
  ByteArrayList items{Responder, Time("20261214101010Z"), Seq(Singles)};
  items.insert(items.end(), Tail.begin(), Tail.end());
  return Seq(items);
}

// The default signature is a BIT STRING with no unused bits and the single octet 0x5A. That is
// enough for Load, which does not verify it, but a response built this way is not expected to
// validate. Tail takes the place of the optional certificates.
ByteArray Basic(ByteArray TbsData = Tbs(), ByteArrayList Tail = {}, ByteArray Signature = Tlv(0x03, {0x00, 0x5A})) {
  ByteArrayList items{TbsData, Seq({Oid(kSha256Rsa), Tlv(0x05, {})}), Signature};
  items.insert(items.end(), Tail.begin(), Tail.end());
  return Seq(items);
}

// Wraps a basic response in the outer form: the status, then [0] with the response type and the
// basic bytes in an OCTET STRING. Status is a whole element, ENUMERATED 0 (successful) by default,
// so a case can change its tag as well as its value.
ByteArray Full(ByteArray BasicData = Basic(), ByteArray Status = Tlv(0x0A, {0x00}),
               const char* Type = "1.3.6.1.5.5.7.48.1.1") {
  return Seq({Status, Wrap(0xA0, {Seq({Oid(Type), Tlv(0x04, BasicData)})})});
}

// Tag 0xA1 fits both places where extensions occur, behind the list of responses in Tbs and at the
// end of a SingleResp, so both use this helper.
ByteArray Extensions(ByteArrayList Items) { return Wrap(0xA1, {Seq(Items)}); }
// Leaves out the critical flag, as DER requires when it is FALSE. Value becomes the content of the
// OCTET STRING, so an extension whose value is itself an element needs that element passed in
// encoded form.
ByteArray Extension(const char* OidText, ByteArray Value) { return Seq({Oid(OidText), Tlv(0x04, Value)}); }

// Turns the outcome of Load into a text that a table can compare: the message of the exception, or
// "loaded". Just EElOCSPError is caught, so an exception of an unrelated type escapes and fails
// the test instead of passing as a refusal.
std::string LoadError(const ByteArray& Data) {
  TElOCSPResponse r;
  try {
    r.Load(Data);
  } catch (const EElOCSPError& e) {
    return e.what();
  }
  return "loaded";
}

// --- fixtures made by openssl --------------------------------------------------

TEST(OCSPResponse, FullAndBareBasicForms) {
  const ByteArray full = ReadFile("rsa_all.der");
  const ByteArray basic = ReadFile("basic_rsa_all.der");
  ASSERT_FALSE(full.empty());
  ASSERT_FALSE(basic.empty());

  // Loaded from the complete form, the object keeps both layers: GetData gives the bytes as they
  // came in, GetBasicData the response inside the wrapper.
  TElOCSPResponse r;
  r.Load(full);
  EXPECT_EQ(r.GetData(), full);
  EXPECT_EQ(r.GetBasicData(), basic);
  EXPECT_FALSE(r.IsBasicResponseOnly());
  EXPECT_EQ(r.SaveFullResponse(), full);
  EXPECT_EQ(r.GetResponseCount(), 3);
  EXPECT_EQ(r.GetSignatureAlgorithm(), SB_CERT_ALGORITHM_SHA256_RSA_ENCRYPTION);
  EXPECT_EQ(r.GetCertificates().GetCount(), 1);

  TElOCSPResponse b;
  b.Load(basic);
  EXPECT_EQ(b.GetData(), basic);
  EXPECT_EQ(b.GetBasicData(), basic);
  EXPECT_TRUE(b.IsBasicResponseOnly());
  // Wrapping the bare form gives back what the responder sent.
  EXPECT_EQ(b.SaveFullResponse(), full);
  TElOCSPResponse back;
  back.Load(b.SaveFullResponse());
  EXPECT_EQ(back.GetBasicData(), basic);
  // Equality goes by the loaded bytes. Both objects hold the same answer, but one came with the
  // outer wrapper and the other without it, so they differ; back was loaded from the rebuilt
  // wrapper and is equal to r.
  EXPECT_FALSE(OCSPResponsesEqual(&r, &b));
  EXPECT_TRUE(OCSPResponsesEqual(&r, &back));
  // The signed part is the same in both forms, so a signature check does not depend on the
  // wrapper.
  EXPECT_EQ(r.GetTBSData(), b.GetTBSData());
}

// The savers share one calling convention. A null buffer, or a size that is too small, gives
// false; the null call also stores the needed size. With enough room they write the bytes and
// return true.
TEST(OCSPResponse, SizeProtocolOfTheSavers) {
  // The bare form is loaded here so that the savers have different results: the first two must
  // give the bare bytes, while the third has to add the outer wrapper.
  auto r = LoadResponse("basic_rsa_all.der");
  using Saver = std::function<bool(void*, int32_t&)>;
  const std::pair<Saver, ByteArray> savers[] = {
      {[&](void* b, int32_t& s) { return r->SaveToBuffer(b, s); }, r->GetData()},
      {[&](void* b, int32_t& s) { return r->SaveBasicResponseToBuffer(b, s); }, r->GetBasicData()},
      {[&](void* b, int32_t& s) { return r->SaveFullResponseToBuffer(b, s); }, ReadFile("rsa_all.der")},
  };
  for (auto& [save, expected] : savers) {
    int32_t size = 0;
    EXPECT_FALSE(save(nullptr, size));
    EXPECT_EQ(size, int32_t(expected.size()));
    // The fill value 0xEE shows whether a refused save has touched the buffer, as a saved response
    // starts with the SEQUENCE tag 0x30. The five spare octets are cut off again by the resize
    // before the comparison.
    ByteArray out(size_t(size) + 5, 0xEE);
    // The short size needs a variable of its own. The savers take the size by reference, and size
    // must still hold the full length for the successful call after this one.
    int32_t small = size - 1;
    EXPECT_FALSE(save(out.data(), small));
    EXPECT_EQ(out[0], 0xEE);  // nothing written
    EXPECT_TRUE(save(out.data(), size));
    out.resize(size_t(size));
    EXPECT_EQ(out, expected);
  }
}

TEST(OCSPResponse, FindResponseMatchesTheCertIDs) {
  auto ca = LoadCert("ca.pem");
  auto good = LoadCert("good.pem");
  auto revoked = LoadCert("revoked.pem");
  auto unknown = LoadCert("unknown.pem");
  // This certificate plays two parts below: an issuer with the wrong key, and a certificate that
  // no entry of the response is about.
  auto other = LoadCert("resp_rsa.pem");
  // All three files list the same certificates in the same order, good at 0, revoked at 1 and
  // unknown at 2, so one set of expected indexes serves for the name, key and PSS variants. A
  // result of -1 means that no entry matches.
  for (const char* file : {"rsa_all.der", "ec_all_keyid.der", "pss_all.der"}) {
    auto r = LoadResponse(file);
    EXPECT_EQ(r->FindResponse(good.get(), ca.get()), 0) << file;
    // The top bit of this serial is set: the CertID keeps its zero octet.
    EXPECT_EQ(r->FindResponse(revoked.get(), ca.get()), 1) << file;
    EXPECT_EQ(r->GetResponse(1)->GetSerialNumber()[0], 0x00) << file;
    EXPECT_EQ(r->FindResponse(unknown.get(), ca.get()), 2) << file;
    // The issuer may be left out; the entry is then still found from the certificate alone.
    EXPECT_EQ(r->FindResponse(revoked.get(), nullptr), 1) << file;
    // Another issuer key: the name hash agrees, the key hash does not.
    EXPECT_EQ(r->FindResponse(good.get(), other.get()), -1) << file;
    EXPECT_EQ(r->FindResponse(other.get(), ca.get()), -1) << file;
    EXPECT_EQ(r->FindResponse(nullptr, ca.get()), -1) << file;
  }
}

TEST(OCSPResponse, StatusesReasonsAndNonces) {
  auto r = LoadResponse("rsa_all.der");
  EXPECT_EQ(r->GetResponse(0)->GetCertStatus(), csGood);
  EXPECT_EQ(r->GetResponse(1)->GetCertStatus(), csRevoked);
  // Reasons are a set of bits, not a code: the reason with number n appears as 1u << n. An entry
  // that is not revoked has the empty set, 0.
  EXPECT_EQ(r->GetResponse(1)->GetRevocationReasons(), TSBCRLReasonFlags(1u << rfKeyCompromise));
  EXPECT_GT(r->GetResponse(1)->GetRevocationTime(), 0);
  EXPECT_EQ(r->GetResponse(2)->GetCertStatus(), csUnknown);
  EXPECT_EQ(r->GetResponse(0)->GetRevocationReasons(), 0);
  EXPECT_EQ(r->GetResponse(0)->GetHashAlgorithm(), SB_ALGORITHM_DGST_SHA1);
  // openssl puts the request's nonce (an OCTET STRING) into the extension value.
  ASSERT_EQ(r->GetNonce().size(), 18u);
  EXPECT_EQ(r->GetNonce()[0], 0x04);
  EXPECT_TRUE(LoadResponse("rsa_revoked.der")->GetNonce().empty());
  EXPECT_FALSE(LoadResponse("ed25519_good.der")->GetNonce().empty());
}

// --- signer and signature ------------------------------------------------------

TEST(OCSPResponse, ValidatesEachSignatureKind) {
  auto ed = LoadCert("resp_ed.pem");
  // An algorithm of 0 in this table means that the reported algorithm is not compared for that
  // file; the signature itself is validated in every case.
  const std::pair<const char*, int32_t> cases[] = {
      {"rsa_all.der", SB_CERT_ALGORITHM_SHA256_RSA_ENCRYPTION},
      {"rsa_good_nonce.der", SB_CERT_ALGORITHM_SHA256_RSA_ENCRYPTION},
      {"rsa_revoked.der", SB_CERT_ALGORITHM_SHA256_RSA_ENCRYPTION},
      {"basic_rsa_all.der", SB_CERT_ALGORITHM_SHA256_RSA_ENCRYPTION},
      {"pss_all.der", SB_CERT_ALGORITHM_ID_RSAPSS},
      {"ec_unknown.der", SB_CERT_ALGORITHM_SHA256_ECDSA},
      {"ec_all_keyid.der", SB_CERT_ALGORITHM_SHA256_ECDSA},
      {"ed25519_good.der", 0},
  };
  for (auto& [file, alg] : cases) {
    auto r = LoadResponse(file);
    if (alg) {
      EXPECT_EQ(r->GetSignatureAlgorithm(), alg) << file;
    }
    // The Ed25519 answer carries no certificate; the caller supplies it.
    const TElX509Certificate* given = r->GetCertificates().GetCount() ? nullptr : ed.get();
    EXPECT_EQ(r->Validate(given), csvValid) << file;
  }
}

TEST(OCSPResponse, TamperedResponsesFail) {
  // Byte positions found from the structure, not guessed: the last digit of
  // producedAt and the last octet of the signature value.
  for (const char* file : {"rsa_all.der", "pss_all.der", "ec_unknown.der", "ed25519_good.der"}) {
    auto r = LoadResponse(file);
    auto ed = LoadCert("resp_ed.pem");
    const TElX509Certificate* given = r->GetCertificates().GetCount() ? nullptr : ed.get();
    ByteArray data = r->GetData();
    std::string text(data.begin(), data.end());
    // The octets 0x18 0x0F are the tag and length of a GeneralizedTime of 15 characters, such as
    // 20261214101010Z. The first one in the response is producedAt, and the "Z" found from there
    // ends it. If the marker is missing, both searches give npos and the assertion below stops the
    // test.
    size_t z = text.find("Z", text.find("\x18\x0f"));
    ASSERT_NE(z, std::string::npos) << file;
    ByteArray time = data;
    // Replacing one digit by another keeps the time well formed and the length unchanged: a final
    // 0 becomes 1 and any other digit becomes 0, so ...10Z turns into ...11Z. Load therefore still
    // accepts the data, and it is left to Validate to notice the change.
    time[z - 1] = time[z - 1] == '0' ? '1' : '0';
    TElOCSPResponse t;
    t.Load(time);
    EXPECT_EQ(t.Validate(given), csvInvalid) << file;

    const ByteArray& sig = r->GetSignature();
    // When the signature is not found, std::search returns the end and s equals data.size(), which
    // the next assertion catches before the write.
    size_t s = std::search(data.begin(), data.end(), sig.begin(), sig.end()) - data.begin();
    ASSERT_LT(s, data.size()) << file;
    ByteArray flipped = data;
    // Flipping the lowest bit of the last octet changes the value but no tag or length, so the
    // response still loads.
    flipped[s + sig.size() - 1] ^= 0x01;
    TElOCSPResponse f;
    f.Load(flipped);
    EXPECT_EQ(f.Validate(given), csvInvalid) << file;
  }
}

TEST(OCSPResponse, SignerByNameAndByKey) {
  auto rsa = LoadCert("resp_rsa.pem");
  auto ec = LoadCert("resp_ec.pem");
  auto byName = LoadResponse("rsa_all.der");
  // A responder ID holds either a name or a key hash. The form that was not used stays empty, and
  // the tests below rely on that.
  EXPECT_TRUE(byName->GetResponderID().GetKeyHash().empty());
  EXPECT_TRUE(byName->IsSignerCertificate(rsa.get()));
  EXPECT_FALSE(byName->IsSignerCertificate(ec.get()));
  ASSERT_NE(byName->FindSignerCertificate(), nullptr);
  EXPECT_TRUE(byName->FindSignerCertificate()->SameBinary(rsa.get()));

  auto byKey = LoadResponse("ec_all_keyid.der");
  // The key hash of a responder ID is a SHA-1 value, hence 20 octets.
  EXPECT_EQ(byKey->GetResponderID().GetKeyHash().size(), 20u);
  EXPECT_EQ(byKey->GetResponderID().GetName().GetCount(), 0);
  EXPECT_TRUE(byKey->IsSignerCertificate(ec.get()));
  EXPECT_FALSE(byKey->IsSignerCertificate(rsa.get()));
  // A certificate given to Validate that is not the responder is passed over
  // for the carried one.
  EXPECT_EQ(byKey->Validate(rsa.get()), csvValid);
}

TEST(OCSPResponse, SignerFromTheApplication) {
  auto ed = LoadCert("resp_ed.pem");
  auto r = LoadResponse("ed25519_good.der");
  EXPECT_EQ(r->GetCertificates().GetCount(), 0);
  EXPECT_EQ(r->FindSignerCertificate(), nullptr);
  // With no carried certificate, no argument and no handler there is nothing to check the
  // signature with. That has its own result, distinct from csvInvalid for a signature that fails.
  EXPECT_EQ(r->Validate(), csvSignerNotFound);

  int calls = 0;
  // release() hands the raw pointer over to the reference, which owns the certificate from then
  // on. Both references outlive the Validate call that runs the handler, which captures them by
  // reference.
  TElCertificateRef supplied(LoadCert("resp_ed.pem").release());
  TElCertificateRef decoy(LoadCert("resp_ec.pem").release());
  r->OnCertificateNeeded = [&](TObject* Sender, TElCertificateLookup& Lookup, TElCertificateRef& Cert) {
    ++calls;
    EXPECT_EQ(Sender, r.get());
    // The criteria follow from the form of the responder ID. This response names its signer, so
    // the lookup asks for a subject and not for a key hash.
    EXPECT_TRUE(Lookup.GetCriteria() & (1u << lcSubject));
    EXPECT_FALSE(Lookup.GetCriteria() & (1u << lcPublicKeyHash));
    // The lookup describes the responder: it picks the right one of two.
    Cert = Lookup.Matches(*decoy) ? decoy : Lookup.Matches(*supplied) ? supplied : nullptr;
  };
  EXPECT_EQ(r->Validate(), csvValid);
  EXPECT_EQ(calls, 1);
}

TEST(OCSPResponse, KeyHashOfAnotherLengthNamesNoCertificate) {
  auto empty = LoadCert("empty_subject.pem");
  // The test depends on this: with a subject in the certificate, an empty responder name could not
  // match it by accident and the check below would prove nothing.
  ASSERT_EQ(empty->GetSubjectRDN().GetCount(), 0);
  // byKey with a 32-octet hash: the responder name stays empty, which must not
  // make a certificate with an empty subject the signer.
  TElOCSPResponse wrongLength;
  wrongLength.Load(Basic(Tbs({SingleResp()}, {}, Wrap(0xA2, {Tlv(0x04, ByteArray(32, 0x33))}))));
  EXPECT_FALSE(wrongLength.IsSignerCertificate(empty.get()));

  // The matching hash is SHA-1 over what GetPublicKeyBytes returns. With it the same certificate
  // is accepted, which shows that the refusal above came from the hash and not from the empty
  // subject.
  ByteArray bits = empty->GetPublicKeyBytes();
  ByteArray sha1 = TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA1, bits.data(), int32_t(bits.size()));
  TElOCSPResponse right;
  right.Load(Basic(Tbs({SingleResp()}, {}, Wrap(0xA2, {Tlv(0x04, sha1)}))));
  EXPECT_TRUE(right.IsSignerCertificate(empty.get()));
  EXPECT_FALSE(right.IsSignerCertificate(LoadCert("resp_ec.pem").get()));
}

TEST(OCSPResponse, UnsignedOrUnknownAlgorithmNeverValidates) {
  auto rsa = LoadCert("resp_rsa.pem");
  TElOCSPResponse r;
  // The responder is named by an organisation alone, and the signature is still the single octet
  // 0x5A. The check asks just for a result other than csvValid, so it does not fix whether the
  // signer or the signature is the cause.
  r.Load(Basic(Tbs({SingleResp()}, {}, Wrap(0xA1, {Seq({WriteArraySet({Seq({Oid("2.5.4.10"),
                                                                          Tlv(0x0C, {'O', 'v', 'i', 'k', ' ', 'T', 'e', 's', 't'})}),
                                                                     })})})), {}));
  EXPECT_NE(r.Validate(rsa.get()), csvValid);
  TElOCSPResponse unknown;
  // An algorithm that is not recognised does not stop Load: OID 1.2.3.4.5 is reported as 0x7FFF
  // and the refusal comes from Validate. An identifier without any OID fails earlier, as the last
  // malformed case shows.
  unknown.Load(Seq({Tbs(), Seq({Oid("1.2.3.4.5")}), Tlv(0x03, {0x00, 0x5A})}));
  EXPECT_EQ(unknown.GetSignatureAlgorithm(), 0x7FFF);
  EXPECT_NE(unknown.Validate(rsa.get()), csvValid);
}

// --- fields openssl does not write ---------------------------------------------

TEST(OCSPSingleResponse, ReasonsTimesAndExtensions) {
  struct Case {
    const char* name;
    ByteArray single;
    TElOCSPCertificateStatus status;
    TSBCRLReasonFlags reasons;
    bool nextUpdate;
    bool certHash;
    bool cutoff;
  };
  // Builds the revoked status: tag 0xA1 with the revocation time, then whatever Reason holds. An
  // empty list leaves the optional reason out.
  auto revoked = [](ByteArrayList Reason) {
    ByteArrayList items{Time("20261201000000Z")};
    items.insert(items.end(), Reason.begin(), Reason.end());
    return Wrap(0xA1, items);
  };
  // The reason is an ENUMERATED inside an explicit [0], so code 1 becomes A0 03 0A 01 01.
  auto reason = [](uint8_t Code) { return Wrap(0xA0, {Tlv(0x0A, {Code})}); };
  const ByteArray next = Wrap(0xA0, {Time("20261221101010Z")});
  const ByteArray exts = Extensions({Extension("1.3.36.8.3.13", {0xAB, 0xCD}),
                                     Extension("1.3.6.1.5.5.7.48.1.6", Time("20200101000000Z"))});
  // A missing reason and reason 0 stay distinguishable: the first gives the empty set, the second
  // the rfUnspecified bit. Code 11 has no flag of its own and is also reported as rfUnspecified.
  // The last two rows check that the extensions are recognised by their tag, with or without
  // nextUpdate in front of them.
  const Case cases[] = {
      {"good", SingleResp(), csGood, 0, false, false, false},
      {"unknown", SingleResp(Tlv(0x82, {})), csUnknown, 0, false, false, false},
      {"revoked, no reason", SingleResp(revoked({})), csRevoked, 0, false, false, false},
      {"reason 1", SingleResp(revoked({reason(1)})), csRevoked, 1u << rfKeyCompromise, false, false, false},
      {"reason 0", SingleResp(revoked({reason(0)})), csRevoked, 1u << rfUnspecified, false, false, false},
      {"reason 11", SingleResp(revoked({reason(11)})), csRevoked, 1u << rfUnspecified, false, false, false},
      {"reason 10", SingleResp(revoked({reason(10)})), csRevoked, 1u << rfAACompromise, false, false, false},
      {"extensions without nextUpdate", SingleResp(Tlv(0x80, {}), {exts}), csGood, 0, false, true, true},
      {"extensions after nextUpdate", SingleResp(Tlv(0x80, {}), {next, exts}), csGood, 0, true, true, true},
  };
  for (const Case& c : cases) {
    TElOCSPResponse r;
    r.Load(Basic(Tbs({c.single})));
    // The entry is fetched by index next, so a wrong count must end the test here.
    ASSERT_EQ(r.GetResponseCount(), 1) << c.name;
    const TElOCSPSingleResponse* s = r.GetResponse(0);
    EXPECT_EQ(s->GetCertStatus(), c.status) << c.name;
    EXPECT_EQ(s->GetRevocationReasons(), c.reasons) << c.name;
    // The time must be set for revoked entries and zero for all others, so both directions are
    // checked with one comparison. The checks of nextUpdate and the cutoff work the same way.
    EXPECT_EQ(s->GetRevocationTime() != 0, c.status == csRevoked) << c.name;
    EXPECT_EQ(s->GetNextUpdate() != 0, c.nextUpdate) << c.name;
    EXPECT_EQ(s->GetCertHash(), c.certHash ? ByteArray({0xAB, 0xCD}) : ByteArray()) << c.name;
    EXPECT_EQ(s->GetArchiveCutoff() != 0, c.cutoff) << c.name;
    EXPECT_EQ(s->GetSerialNumber(), ByteArray({0x10, 0x01})) << c.name;
    EXPECT_EQ(s->GetIssuerNameHash(), ByteArray(20, 0x11)) << c.name;
  }
}

// --- malformed input ---------------------------------------------------------------

TEST(OCSPResponse, MalformedInputIsRefused) {
  // The two messages tell where reading stopped: the response as a whole, or one entry in its
  // list. The table compares them exactly, so a case that fails for an unintended reason in the
  // other layer is noticed.
  const std::string bad = "Invalid OCSP response";
  const std::string badSingle = "Invalid single OCSP response";
  ByteArray trailing = Full();
  trailing.push_back(0x00);
  ByteArray longForm = Full();
  // The same response with a length in long form where one octet would do.
  longForm.insert(longForm.begin() + 1, 0x81);
  ByteArray indefinite = Full();
  indefinite[1] = 0x80;
  indefinite.insert(indefinite.end(), {0x00, 0x00});
  // Dropping the last octet leaves the outer length one larger than the data that follows.
  ByteArray truncated = Full();
  truncated.pop_back();
  const ByteArray exts = Extensions({Extension("1.3.6.1.5.5.7.48.1.2", {0x04, 0x01, 0x07})});
  // Puts one entry into an otherwise correct basic response, so what the case tests is confined to
  // that entry.
  auto single = [](ByteArray S) { return Basic(Tbs({S})); };

  // Most rows change one element of a response that would load. The archive cutoff rows expect the
  // general message although the extension sits inside a single response, and an algorithm
  // identifier without an OID has a message of its own. A status other than successful is refused
  // even when response bytes come with it.
  const std::tuple<const char*, ByteArray, std::string> cases[] = {
      {"empty input", {}, bad},
      {"trailing octet", trailing, bad},
      {"non-minimal length", longForm, bad},
      {"indefinite length", indefinite, bad},
      {"truncated", truncated, bad},
      {"not a SEQUENCE", Tlv(0x31, Basic()), bad},
      {"status try later, no bytes", Seq({Tlv(0x0A, {0x03})}), bad},
      {"status try later with bytes", Full(Basic(), Tlv(0x0A, {0x03})), bad},
      {"status as INTEGER", Full(Basic(), Tlv(0x02, {0x00})), bad},
      {"other response type", Full(Basic(), Tlv(0x0A, {0x00}), "1.3.6.1.5.5.7.48.1.3"), bad},
      {"basic not one element", Full(Seq({Basic(), Basic()})), bad},
      {"basic with trailing octet", Seq({Tlv(0x0A, {0}), Wrap(0xA0, {Seq({Oid("1.3.6.1.5.5.7.48.1.1"),
                                                                         Tlv(0x04, [] { ByteArray b = Basic(); b.push_back(0); return b; }())})})}), bad},
      {"two children only", Seq({Tbs(), Seq({Oid(kSha256Rsa)})}), bad},
      {"signature not BIT STRING", Basic(Tbs(), {}, Tlv(0x04, {0x00, 0x01})), bad},
      {"signature with unused bits", Basic(Tbs(), {}, Tlv(0x03, {0x04, 0xF0})), bad},
      {"certs of another shape", Basic(Tbs(), {Tlv(0x04, {0x01})}), bad},
      {"explicit version", Basic(Seq({Wrap(0xA0, {Tlv(0x02, {0})}), ResponderByName(), Time("20261214101010Z"),
                                      Seq({SingleResp()})})), bad},
      {"responder by another tag", Basic(Tbs({SingleResp()}, {}, Wrap(0xA3, {Tlv(0x04, ByteArray(20, 1))}))), bad},
      {"byKey not OCTET STRING", Basic(Tbs({SingleResp()}, {}, Wrap(0xA2, {Tlv(0x03, ByteArray(20, 1))}))), bad},
      {"producedAt UTCTime", Basic(Seq({ResponderByName(), Tlv(0x17, {'2', '6', '1', '2', '1', '4', '1', '0', '1', '0',
                                                                     '1', '0', 'Z'}),
                                         Seq({SingleResp()})})), bad},
      {"producedAt with offset", Basic(Seq({ResponderByName(), Time("20261214101010+0100"), Seq({SingleResp()})})),
       bad},
      {"producedAt month 13", Basic(Seq({ResponderByName(), Time("20261314101010Z"), Seq({SingleResp()})})), bad},
      {"responses missing", Basic(Seq({ResponderByName(), Time("20261214101010Z")})), bad},
      {"response not a SEQUENCE", Basic(Tbs({Tlv(0x04, {0x01})})), badSingle},
      {"element after extensions", Basic(Tbs({SingleResp()}, {exts, Tlv(0x05, {})})), bad},
      {"extensions not one SEQUENCE", Basic(Tbs({SingleResp()}, {Wrap(0xA1, {Seq({}), Seq({})})})), bad},
      {"extension critical FALSE written out",
       Basic(Tbs({SingleResp()}, {Extensions({Seq({Oid("1.3.6.1.5.5.7.48.1.2"), Tlv(0x01, {0x00}),
                                                   Tlv(0x04, {0x04, 0x00})})})})),
       bad},
      {"extension without value", Basic(Tbs({SingleResp()}, {Extensions({Seq({Oid("1.3.6.1.5.5.7.48.1.2")})})})), bad},
      {"CertID with three parts", single(Seq({Seq({Seq({Oid(kSha1)}), Tlv(0x04, {}), Tlv(0x02, {1})}),
                                              Tlv(0x80, {}), Time("20261214101010Z")})),
       badSingle},
      {"serial not minimal", single(Seq({CertID({0x00, 0x10}), Tlv(0x80, {}), Time("20261214101010Z")})), badSingle},
      {"good with content", single(SingleResp(Tlv(0x80, {0x00}))), badSingle},
      {"status of another tag", single(SingleResp(Tlv(0x83, {}))), badSingle},
      {"revoked without time", single(SingleResp(Wrap(0xA1, {}))), badSingle},
      {"reason as INTEGER", single(SingleResp(Wrap(0xA1, {Time("20261201000000Z"), Wrap(0xA0, {Tlv(0x02, {1})})}))),
       badSingle},
      {"reason not minimal", single(SingleResp(Wrap(0xA1, {Time("20261201000000Z"), Wrap(0xA0, {Tlv(0x0A, {0, 1})})}))),
       badSingle},
      {"thisUpdate missing", single(Seq({CertID(), Tlv(0x80, {})})), badSingle},
      {"nextUpdate empty", single(SingleResp(Tlv(0x80, {}), {Wrap(0xA0, {})})), badSingle},
      {"element after singleExtensions",
       single(SingleResp(Tlv(0x80, {}), {Extensions({Extension("1.3.36.8.3.13", {1})}), Tlv(0x05, {})})), badSingle},
      {"archive cutoff not a time",
       single(SingleResp(Tlv(0x80, {}), {Extensions({Extension("1.3.6.1.5.5.7.48.1.6", Tlv(0x02, {1}))})})), bad},
      {"archive cutoff two times",
       single(SingleResp(Tlv(0x80, {}), {Extensions({Extension("1.3.6.1.5.5.7.48.1.6",
                                                               [] {
                                                                 // The value holds two complete times one after the
                                                                 // other. Each is well formed, so the refusal must
                                                                 // come from the rule that the extension value is
                                                                 // exactly one element.
                                                                 ByteArray t = Time("20200101000000Z");
                                                                 // The copy is needed because a vector must not
                                                                 // insert a range of its own elements into itself.
                                                                 ByteArray u = t;
                                                                 t.insert(t.end(), u.begin(), u.end());
                                                                 return t;
                                                               }())})})),
       bad},
      {"signature algorithm not a SEQUENCE of OID", Seq({Tbs(), Seq({Tlv(0x05, {})}), Tlv(0x03, {0x00, 0x01})}),
       "Unsupported signature algorithm"},
  };
  for (auto& [name, data, message] : cases) EXPECT_EQ(LoadError(data), message) << name;

  // The hand-made base of these cases loads.
  EXPECT_EQ(LoadError(Full()), "loaded");
  // If the base did not load, the cases above could be refused for a reason that has nothing to do
  // with their change.
  EXPECT_EQ(LoadError(Basic()), "loaded");
  // Valid extensions load, so the "element after extensions" case is refused for its extra element
  // and not for the extensions.
  EXPECT_EQ(LoadError(Basic(Tbs({SingleResp()}, {exts}))), "loaded");
}

// --- identity and the other operations ---------------------------------------------

TEST(OCSPResponse, AssignCopiesTheBytesAndRefusesOtherObjects) {
  auto r = LoadResponse("rsa_all.der");
  TElOCSPResponse copy;
  copy.Assign(r.get());
  EXPECT_TRUE(OCSPResponsesEqual(&copy, r.get()));
  EXPECT_EQ(copy.GetResponseCount(), 3);
  // Assign accepts a response and nothing else; a plain TObject and a null pointer raise the same
  // exception class.
  TObject other;
  EXPECT_THROW(copy.Assign(&other), ERozozuRazivuzeError);
  EXPECT_THROW(copy.Assign(nullptr), ERozozuRazivuzeError);
  // Valid indexes run from 0 to 2 here, so 3 is the first one past the end.
  EXPECT_THROW(copy.GetResponse(3), EListError);
  EXPECT_THROW(copy.GetResponse(-1), EListError);
  EXPECT_TRUE(copy.EqualsToBuffer(ReadFile("rsa_all.der")));
  // The comparison uses the bytes as loaded. The bare form of the same answer therefore does not
  // count as equal.
  EXPECT_FALSE(copy.EqualsToBuffer(ReadFile("basic_rsa_all.der")));
  TElOCSPResponse empty;
  // An object that has loaded nothing holds no bytes and equals an empty buffer.
  EXPECT_TRUE(empty.EqualsToBuffer({}));
}

}  // namespace
