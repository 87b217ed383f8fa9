// CRLs: loading the fixtures made by python3-cryptography, lookups in the
// raw and parsed classes, malformed lists, the extension kinds, and the
// probe's listing against `openssl crl -text`.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <type_traits>

#include "asn1/oid_tables.h"
#include "crypto/keyfile/der_reader.h"
#include "pki/x509/certificate.h"
#include "pki/x509/crl.h"
#include "rtl/streams.h"
#include "x509_test_support.h"

namespace crl_test {
namespace {

using namespace ovik;
using x509_test::ReadFile;

std::string Fixture(const std::string& name) { return x509_test::DataPath("crl/" + name); }

// The caller owns the certificate. Where a test writes LoadCert(...).get() inside a call, the
// temporary lives to the end of that full expression, so the pointer holds for the call but must
// not be kept after it.
std::unique_ptr<TElX509Certificate> LoadCert(const std::string& name) {
  auto cert = std::make_unique<TElX509Certificate>();
  cert->LoadFromBuffer(ReadFile(Fixture(name)));
  return cert;
}

// Builds one DER element with a one-octet tag and the shortest length form: 5 octets of content
// give length 05, 200 give 81 C8, 300 give 82 01 2C. The last form writes two length octets, so
// Content has to stay below 65536 octets.
ByteArray Tlv(uint8_t Tag, const ByteArray& Content) {
  ByteArray out{Tag};
  if (Content.size() < 0x80) {
    out.push_back(uint8_t(Content.size()));
  } else if (Content.size() < 0x100) {
    out.push_back(0x81);
    out.push_back(uint8_t(Content.size()));
  } else {
    out.push_back(0x82);
    out.push_back(uint8_t(Content.size() >> 8));
    out.push_back(uint8_t(Content.size()));
  }
  out.insert(out.end(), Content.begin(), Content.end());
  return out;
}

// An empty part adds nothing, which is how callers leave out an optional element, such as the
// version of a version 1 list.
ByteArray Cat(std::initializer_list<ByteArray> Parts) {
  ByteArray out;
  for (const auto& p : Parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(CRL, LoadsHeaderEntriesAndExtensions) {
  TElCertificateRevocationList crl;
  ByteArray der = ReadFile(Fixture("int.crl"));
  ASSERT_EQ(crl.LoadFromBuffer(der), 0);
  EXPECT_EQ(crl.GetVersion(), 2);
  EXPECT_EQ(crl.GetIssuer().GetStringByOID(StrToOID("2.5.4.3")), "Ovik Test Intermediate");
  // 1704067200 is 2024-01-01 00:00:00 UTC, and nextUpdate stands 30 days of 86400 seconds later.
  EXPECT_EQ(DateTimeToUnix(crl.GetThisUpdate()), 1704067200);
  EXPECT_EQ(DateTimeToUnix(crl.GetNextUpdate()), 1704067200 + 30 * 86400);
  EXPECT_EQ(crl.GetCRLBinary(), der);
  ASSERT_EQ(crl.GetCount(), 3);
  // Serials are kept as the INTEGER's content octets. 0x81 has its top bit set, so DER puts 00
  // before it to keep the number positive, and that 00 is part of what is compared.
  EXPECT_EQ(crl.GetItem(1)->GetSerialNumber(), (ByteArray{0x00, 0x81}));
  EXPECT_EQ(crl.GetItem(1)->GetExtensions().GetReasonCode().Reason, rfKeyCompromise);
  EXPECT_EQ(crl.GetItem(2)->GetExtensions().GetReasonCode().Reason, rfCACompromise);
  // Equality, not a bit test: the invalidity date is the only extension this entry may report, so
  // it has no reason code. The date itself is one day before thisUpdate.
  EXPECT_EQ(crl.GetItem(0)->GetExtensions().GetPresent(), crlInvalidityDate);
  EXPECT_EQ(DateTimeToUnix(crl.GetItem(0)->GetExtensions().GetInvalidityDate().InvalidityDate),
            1704067200 - 86400);

  // A 20-octet CRL number is kept whole and written back unchanged.
  const TElCRLNumberCRLExtension& number = crl.GetExtensions().GetCRLNumber();
  ASSERT_TRUE(crl.GetExtensions().GetPresent() & crlCRLNumber);
  ByteArray expected = HexToBinary("7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFCFC7");
  EXPECT_EQ(number.Number, expected);
  // The value is the whole INTEGER element: tag 02, length 20 (hex 14), then the 20 octets. The
  // number is far wider than GetNumberAsInteger can return, so that call throws where the octets
  // stay available.
  EXPECT_EQ(number.GetValue(), Cat({{0x02, 20}, expected}));
  EXPECT_THROW(number.GetNumberAsInteger(), EElCRLError);

  TElCertificateRevocationList pem;
  ByteArray text = ReadFile(Fixture("int.crl.pem"));
  EXPECT_EQ(pem.LoadFromBufferPEM(text.data(), int32_t(text.size()), ""), 0);
  EXPECT_TRUE(pem.SameBinary(&crl));
  // The detector answers 1 for DER and 2 for PEM; LoadsFromStreams shows 0 for a stream with
  // nothing in it.
  EXPECT_EQ(TElCertificateRevocationList::DetectCRLFileFormat(der.data(), int32_t(der.size())), 1);
  EXPECT_EQ(TElCertificateRevocationList::DetectCRLFileFormat(text.data(), int32_t(text.size())), 2);
}

TEST(CRL, NumberAsIntegerFailsOnlyWhenTooWide) {
  // In these cases the limit is four octets as stored, not the numeric value. 80000000 is read as
  // a signed 32-bit number and gives INT32_MIN, while 0080000000, the same magnitude with a
  // leading 00, has five octets and throws. 00FFFFFF has four and gives 16777215.
  struct Case {
    const char* Hex;
    // INT64_MIN can serve as the marker because no 32-bit result equals it.
    int64_t Value;  // INT64_MIN: does not fit
  } cases[] = {{"", 0},
               {"05", 5},
               {"00FFFFFF", 16777215},
               {"7FFFFFFF", 2147483647},
               {"80000000", INT32_MIN},
               {"0080000000", INT64_MIN},
               {"010000000000", INT64_MIN},
               {"7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFCFC7", INT64_MIN}};
  for (const auto& c : cases) {
    TElCRLNumberCRLExtension n;
    // Number is set directly, without going through SetValue, so the cases can hold octets that a
    // DER INTEGER would not have, such as none at all.
    n.Number = HexToBinary(c.Hex);
    if (c.Value == INT64_MIN)
      EXPECT_THROW(n.GetNumberAsInteger(), EElCRLError) << c.Hex;
    else
      EXPECT_EQ(n.GetNumberAsInteger(), c.Value) << c.Hex;
  }
}

// The two extension sets are deleted as themselves only: the shared base
// cannot be deleted, and neither set can be derived from and deleted
// through its own type.
TEST(CRL, ExtensionSetsCannotBeDeletedThroughABase) {
  // These are compile-time checks: a public destructor on the base, or a set that is no longer
  // final, stops the build rather than failing at run time.
  static_assert(!std::is_destructible_v<TElCRLExtensionSet>);
  static_assert(std::is_final_v<TElCRLExtensions>);
  static_assert(std::is_final_v<TElCRLEntryExtensions>);
  // Creating and releasing a set through its own type has to keep compiling; unique_ptr deletes it
  // as TElCRLEntryExtensions.
  auto entry = std::make_unique<TElCRLEntryExtensions>();
  EXPECT_EQ(entry->GetOtherCount(), 0);
}

// The parsed class checks the issuer, then the serial; the raw class rereads
// its entries and does the same.
TEST(CRL, LookupMatchesIssuerAndSerial) {
  auto leaf = LoadCert("leaf.der");
  auto other = LoadCert("other.der");
  auto stranger = LoadCert("stranger.der");  // serial of the leaf, another issuer
  ByteArray der = ReadFile(Fixture("int.crl"));
  TElCertificateRevocationList parsed;
  TElRawCRL raw;
  ASSERT_EQ(parsed.LoadFromBuffer(der), 0);
  ASSERT_EQ(raw.LoadFromBuffer(der), 0);
  // IndexOf gives the position in the list, here the second entry, whose serial is 00 81. A miss
  // is -1 whether the serial or the issuer is what differs.
  EXPECT_EQ(parsed.IndexOf(*leaf), 1);
  EXPECT_EQ(parsed.IndexOf(*other), -1);
  EXPECT_EQ(parsed.IndexOf(*stranger), -1);
  // The casts give both list elements one type; a braced list of two different pointer types could
  // not be deduced for the loop. The same calls then run on the parsed and the raw class through
  // their base.
  for (TElAbstractCRL* crl : {static_cast<TElAbstractCRL*>(&parsed), static_cast<TElAbstractCRL*>(&raw)}) {
    EXPECT_TRUE(crl->IsCertificateRevoked(*leaf));
    EXPECT_FALSE(crl->IsCertificateRevoked(*other));
    EXPECT_FALSE(crl->IsCertificateRevoked(*stranger));
    auto item = crl->GetRevocationItem(*leaf);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->GetSerialNumber(), (ByteArray{0x00, 0x81}));
    EXPECT_EQ(item->GetExtensions().GetReasonCode().Reason, rfKeyCompromise);
  }
}

// CRLs built element by element around the fixture's algorithm and issuer.
class MalformedCRL : public testing::Test {
protected:
  // Walks the fixture in encoding order: the outer SEQUENCE, the signed part, then its version,
  // algorithm and issuer. The Expect calls advance the reader, so their order matters. The last
  // two elements are copied with header and all, since der ends with this method. A failed ASSERT
  // here keeps the test body from running.
  void SetUp() override {
    ByteArray der = ReadFile(Fixture("int.crl"));
    keyfile::DERElement list, tbs, e;
    ASSERT_TRUE(keyfile::DERReadSingle(der, 0x30, list));
    keyfile::DERReader r(list.Content);
    ASSERT_TRUE(r.Expect(0x30, tbs));
    keyfile::DERReader t(tbs.Content);
    ASSERT_TRUE(t.Expect(0x02, e));
    ASSERT_TRUE(t.Expect(0x30, e));
    Alg = ToByteArray(e.Encoding);
    ASSERT_TRUE(t.Expect(0x30, e));
    Issuer = ToByteArray(e.Encoding);
  }
  // Puts a list together from the fixture's algorithm and issuer, a fixed thisUpdate and TbsTail,
  // which holds whatever follows: nextUpdate, entries, extensions. The default Version is INTEGER
  // 1, meaning version 2; an empty one yields version 1. Trailer lands after the outer SEQUENCE.
  // The signature is a placeholder BIT STRING, which is enough because loading does not verify it.
  ByteArray Build(const ByteArray& TbsTail, const ByteArray& Version = {0x02, 0x01, 0x01},
                  const ByteArray& Trailer = {}) {
    ByteArray tbs = Tlv(0x30, Cat({Version, Alg, Issuer, Time("240101000000Z"), TbsTail}));
    return Cat({Tlv(0x30, Cat({tbs, OuterAlg.empty() ? Alg : OuterAlg, Tlv(0x03, {0x00, 0x01, 0x02})})), Trailer});
  }
  // Tag 17 is UTCTime, with a two-digit year: 240101000000Z is 2024-01-01 00:00:00 UTC. Cases that
  // need GeneralizedTime build tag 18 themselves.
  static ByteArray Time(const std::string& t) { return Tlv(0x17, ByteArray(t.begin(), t.end())); }
  // Serial goes in as given, so a case can pass octets that are not a minimal INTEGER. Rest
  // carries the date and, after it, the entry extensions.
  static ByteArray Entry(const ByteArray& Serial, const ByteArray& Rest) {
    return Tlv(0x30, Cat({Tlv(0x02, Serial), Rest}));
  }
  // While OuterAlg is empty, Build repeats Alg outside the signed part, as a well-formed CRL does.
  // A test sets it to make the two algorithms differ. Each test gets a new fixture object, so the
  // setting does not carry over.
  ByteArray Alg, Issuer, OuterAlg;
};

TEST_F(MalformedCRL, StructureErrorsFailTheLoad) {
  const ByteArray next = Time("240201000000Z");
  const ByteArray good = Tlv(0x30, Entry({0x05}, Time("240101000000Z")));
  const ByteArray number = Tlv(0xA0, Tlv(0x30, Tlv(0x30, Cat({{0x06, 0x03, 0x55, 0x1D, 0x14}, Tlv(0x04, {0x02, 0x01, 0x07})}))));
  // Each failing case departs from an accepted list in one respect. The non-minimal serial is 00
  // 05: the leading 00 is allowed only where the next octet has its top bit set, as in 00 81. The
  // two-octet version 00 01 fails by the same rule, although its value is 1.
  struct Case {
    const char* What;
    ByteArray Der;
    // What LoadFromBuffer returns: 0 for a list that loads, 8705 for broken structure, 8709 for
    // CRL extensions in a version 1 list.
    int32_t Code;
  } cases[] = {
      {"baseline", Build(Cat({next, good, number})), 0},
      {"no nextUpdate", Build(Cat({good})), 0},
      {"version 1 with entries", Build(good, {}), 0},
      {"INTEGER where nextUpdate stands", Build(Cat({{0x02, 0x01, 0x05}, good})), 8705},
      {"entry without a date", Build(Cat({next, Tlv(0x30, Entry({0x05}, {}))})), 8705},
      {"entry with a non-minimal serial", Build(Cat({next, Tlv(0x30, Entry({0x00, 0x05}, Time("240101000000Z")))})), 8705},
      {"entry with a fourth element", Build(Cat({next, Tlv(0x30, Entry({0x05}, Cat({Time("240101000000Z"), Tlv(0x30, {}), {0x05, 0x00}})))})), 8705},
      {"a second entry list", Build(Cat({next, good, good})), 8705},
      {"version 3", Build(good, {0x02, 0x01, 0x03}), 8705},
      {"two-octet version", Build(good, {0x02, 0x02, 0x00, 0x01}), 8705},
      {"CRL extensions in version 1", Build(Cat({next, good, number}), {}), 8709},
      {"octet after the list", Build(good, {0x02, 0x01, 0x01}, {0x00}), 8705},
  };
  // Both parsers have to give the same code for the same octets. The switch is set before the
  // load, which is where it takes effect.
  for (bool tree : {false, true})
    for (const auto& c : cases) {
      TElCertificateRevocationList crl;
      crl.SetUseTreeParser(tree);
      EXPECT_EQ(crl.LoadFromBuffer(c.Der), c.Code) << c.What << (tree ? " (tree)" : " (streamed)");
      if (c.Code) {
        // A failed load leaves nothing behind: the CRL reports size 0, not the part that was read
        // before the error.
        EXPECT_EQ(crl.GetCRLSize(), 0) << c.What;
      } else {
        EXPECT_EQ(crl.GetCount(), 1) << c.What;
      }
    }
  TElCertificateRevocationList v1;
  ASSERT_EQ(v1.LoadFromBuffer(Build(good, {})), 0);
  // A list without a version element reports 0, not 1, whereas a version 2 list reports 2. A
  // missing nextUpdate is likewise reported as 0.
  EXPECT_EQ(v1.GetVersion(), 0);
  EXPECT_EQ(v1.GetNextUpdate(), 0);
  TElCertificateRevocationList numbered;
  ASSERT_EQ(numbered.LoadFromBuffer(Build(Cat({next, good, number}))), 0);
  EXPECT_EQ(numbered.GetExtensions().GetCRLNumber().GetNumberAsInteger(), 7);

  OuterAlg = Tlv(0x30, {0x06, 0x03, 0x2B, 0x65, 0x70});
  TElCertificateRevocationList swapped;
  EXPECT_EQ(swapped.LoadFromBuffer(Build(good)), 8708);
}

// A raw CRL shared by threads, as a storage shares its copy: each lookup
// walks the entries, and what the load noted of them (each entry's issuer,
// an unknown critical entry extension) stays as it was for every reader.
TEST_F(MalformedCRL, RawCRLIsReadFromSeveralThreads) {
  const ByteArray date = Time("240101000000Z");
  const ByteArray other = Tlv(0x30, Tlv(0x31, Tlv(0x30, Cat({{0x06, 0x03, 0x55, 0x04, 0x03}, Tlv(0x0C, {'O', 't', 'h', 'e', 'r'})}))));
  auto issuedBy = [&](const ByteArray& Name) {
    return Tlv(0x30, Tlv(0x30, Cat({{0x06, 0x03, 0x55, 0x1D, 0x1D, 0x01, 0x01, 0xFF}, Tlv(0x04, Tlv(0x30, Tlv(0xA4, Name)))})));
  };
  const ByteArray unknown = Tlv(0x30, Tlv(0x30, Cat({{0x06, 0x03, 0x2A, 0x03, 0x04, 0x01, 0x01, 0xFF}, Tlv(0x04, {0x05, 0x00})})));
  // other.der's serial under another issuer, leaf.der's under its own, and
  // an entry with a critical extension nobody reads.
  TElRawCRL raw;
  // Order matters here: in an indirect CRL an entry without certificateIssuer takes the issuer of
  // the entry before it. The second entry therefore names the fixture's issuer again; without that
  // it would fall under "Other" and the leaf would not be found.
  ASSERT_EQ(raw.LoadFromBuffer(Build(Tlv(0x30, Cat({Entry({0x12, 0x34}, Cat({date, issuedBy(other)})),
                                                     Entry({0x00, 0x81}, Cat({date, issuedBy(Issuer)})),
                                                     Entry({0x07}, Cat({date, unknown}))})))),
            0);
  auto leaf = LoadCert("leaf.der"), elsewhere = LoadCert("other.der");
  TElRelativeDistinguishedName otherName;
  ASSERT_TRUE(otherName.LoadFromBuffer(other));
  // The threads only count wrong answers, in one shared atomic, and the test checks the total
  // after the joins.
  std::atomic<int> wrong{0};
  // The leaf has to be found, and the certificate from other.der must not be: its serial 12 34 is
  // listed, but under another issuer.
  auto lookups = [&] {
    for (int i = 0; i < 3000; ++i)
      if (!raw.GetRevocationItem(*leaf) || raw.IsCertificateRevoked(*elsewhere)) ++wrong;
  };
  auto reads = [&] {
    for (int i = 0; i < 30000; ++i)
      if (!raw.GetUnreadCriticalEntryExtension() || !raw.EntryIssuedBy(0, otherName) || raw.EntryIssuedBy(1, otherName))
        ++wrong;
  };
  // One pass on a single thread comes first. If the answers are wrong without any sharing, the
  // test stops here and no thread is started.
  lookups();
  reads();
  ASSERT_EQ(wrong.load(), 0);
  // The lambdas hold raw, the certificates and the counter by reference, so all three threads must
  // be joined before the test body ends.
  std::thread a(lookups), b(lookups), c(reads);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Everything a load yields, as text, to hold the two readers to one answer.
std::string Describe(TElCertificateRevocationList& crl, int32_t Code) {
  std::ostringstream out;
  out << "code=" << Code;
  // A failed load is described by its code alone, so two readers agree on a failure exactly when
  // their codes are equal.
  if (Code) return out.str();
  out << " v=" << crl.GetVersion() << " alg=" << crl.GetSignatureAlgorithm()
      << " issuer=" << crl.GetIssuer().GetCount() << " this=" << crl.GetThisUpdate()
      << " next=" << crl.GetNextUpdate() << " tbs=" << crl.GetTBSOffset() << "+" << crl.GetTBSSize()
      << " sig=" << BinaryToHex(crl.GetSignature()) << " size=" << crl.GetCRLSize()
      << " crlext=" << int(crl.GetExtensions().GetPresent())
      << " number=" << BinaryToHex(crl.GetExtensions().GetCRLNumber().Number) << " n=" << crl.GetCount();
  for (int32_t i = 0; i < crl.GetCount(); ++i) {
    TElRevocationItem* item = crl.GetItem(i);
    // With deferred reading, the default, this is where an entry's extensions are asked for, so
    // the text covers what that later reading yields as well as what the load itself set.
    TElCRLEntryExtensions& ext = item->GetExtensions();
    out << "\n" << BinaryToHex(item->GetSerialNumber()) << " " << item->GetRevocationDate() << " "
        << int(ext.GetPresent()) << " " << int(ext.GetReasonCode().Reason) << " "
        << ext.GetInvalidityDate().InvalidityDate << " " << ext.GetOtherCount();
  }
  return out.str();
}

struct ReaderResult {
  std::string Streamed, Tree, Eager;
};

// Loads the same octets into three new CRLs, each with its switch set before the load. Describe
// takes the CRL by reference and the load is one of its arguments, so the load is complete before
// Describe reads anything.
ReaderResult ReadBothWays(const ByteArray& Der) {
  ReaderResult r;
  TElCertificateRevocationList streamed, tree, eager;
  r.Streamed = Describe(streamed, streamed.LoadFromBuffer(Der));
  tree.SetUseTreeParser(true);
  r.Tree = Describe(tree, tree.LoadFromBuffer(Der));
  // Entry extensions read during the walk instead of on request.
  eager.SetDeferEntryExtensions(false);
  r.Eager = Describe(eager, eager.LoadFromBuffer(Der));
  return r;
}

TEST_F(MalformedCRL, StreamedAndTreeReadersAgree) {
  const ByteArray next = Time("240201000000Z");
  const ByteArray date = Time("240101000000Z");
  // The octets are 30 14 30 12 and then the entry's 18 octets of content. The high-tag-number case
  // skips the first three and puts 3F 10 in front: the same SEQUENCE tag number, 16, in the long
  // tag form, followed by the unchanged length 12.
  const ByteArray good = Tlv(0x30, Entry({0x05}, date));
  const ByteArray number = Tlv(0xA0, Tlv(0x30, Tlv(0x30, Cat({{0x06, 0x03, 0x55, 0x1D, 0x14}, Tlv(0x04, {0x02, 0x01, 0x07})}))));
  const ByteArray reasonExt = Tlv(0x30, Cat({{0x06, 0x03, 0x55, 0x1D, 0x15}, Tlv(0x04, {0x0A, 0x01, 0x01})}));
  const ByteArray reason = Tlv(0x30, reasonExt);
  const ByteArray baseline = Build(Cat({next, Tlv(0x30, Entry({0x05}, Cat({date, reason}))), number}));
  ByteArray truncated = baseline;
  // The outer length still counts the removed octet, so the list ends one octet short of what its
  // header promises.
  truncated.pop_back();
  // The outer SEQUENCE's length written with one octet more than needed.
  ByteArray longLength = baseline;
  // The edits below rely on a three-octet header, 30 81 LL, which holds while the content is 128
  // to 255 octets long. A change to the baseline that leaves this range stops the test here.
  ASSERT_EQ(longLength[1], 0x81);
  // 30 81 LL becomes 30 82 81 LL, and writing 00 over the old 81 gives 30 82 00 LL: the same
  // length in two octets where one is enough.
  longLength.insert(longLength.begin() + 1, 0x82);
  longLength[2] = 0x00;
  // Rebuilding the list from its content, without the three header octets, has to reproduce the
  // baseline. The steps after that turn 30 81 LL into 30 80 and append the end-of-contents pair 00
  // 00, which is BER's indefinite form and not allowed in DER.
  ByteArray indefinite = Tlv(0x30, ByteArray(baseline.begin() + 3, baseline.end()));
  ASSERT_EQ(indefinite, baseline);
  indefinite[1] = 0x80;
  indefinite.erase(indefinite.begin() + 2);
  indefinite.insert(indefinite.end(), {0x00, 0x00});
  ByteArray longEntry = Entry({0x05}, date);
  // The entry's header 30 12 becomes 30 81 12, a long-form length for 18 octets.
  longEntry.insert(longEntry.begin() + 1, 0x81);
  // Structure is judged before the algorithms are compared: a wrong outer algorithm alone gives
  // 8708, but with an octet after the list the answer is 8705. An outer algorithm that is a
  // well-formed element of the wrong type, such as NULL or SET, counts as a mismatch; an
  // end-of-contents pair or an empty BIT STRING counts as broken structure.
  struct Case {
    const char* What;
    ByteArray Der;
    int32_t Code;
  } cases[] = {
      {"baseline", baseline, 0},
      {"GeneralizedTime dates", Build(Cat({Tlv(0x18, ByteArray{'2', '0', '5', '0', '0', '2', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'}), Tlv(0x30, Entry({0x05}, Tlv(0x18, ByteArray{'2', '0', '5', '0', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'})))})), 0},
      {"no nextUpdate, no entries, extensions", Build(number), 0},
      {"nextUpdate and extensions, no entries", Build(Cat({next, number})), 0},
      {"no entries at all", Build({}), 0},
      {"entry extensions in version 1", Build(Tlv(0x30, Entry({0x05}, Cat({date, reason}))), {}), 0},
      // An entry-extension list that does not read would lose the entry's reason.
      {"entry extensions that are no extensions", Build(Cat({next, Tlv(0x30, Entry({0x05}, Cat({date, Tlv(0x30, {0x02, 0x01, 0x01})})))})), 8705},
      {"a reason, then a malformed entry extension", Build(Cat({next, Tlv(0x30, Entry({0x05}, Cat({date, Tlv(0x30, Cat({reasonExt, Tlv(0x30, {0x06, 0x03, 0x55, 0x1D, 0x17})}))})))})), 8705},
      {"a reason twice", Build(Cat({next, Tlv(0x30, Entry({0x05}, Cat({date, Tlv(0x30, Cat({reasonExt, reasonExt}))})))})), 8705},
      {"a reason code that is not one", Build(Cat({next, Tlv(0x30, Entry({0x05}, Cat({date, Tlv(0x30, Tlv(0x30, Cat({{0x06, 0x03, 0x55, 0x1D, 0x15}, Tlv(0x04, {0x02, 0x01, 0x01})})))})))})), 8705},
      {"version 1 with CRL extensions only", Build(number, {}), 8709},
      {"truncated", truncated, 8705},
      {"non-minimal length", longLength, 8705},
      {"indefinite length", indefinite, 8705},
      {"non-minimal entry length", Build(Cat({next, Tlv(0x30, longEntry)})), 8705},
      {"end-of-contents inside the entry list", Build(Cat({next, Tlv(0x30, Cat({Entry({0x05}, date), {0x00, 0x00}}))})), 8705},
      {"empty entry", Build(Cat({next, Tlv(0x30, {0x30, 0x00})})), 8705},
      {"entry with a date only", Build(Cat({next, Tlv(0x30, Tlv(0x30, date))})), 8705},
      {"entry extensions cut short inside", Build(Cat({next, Tlv(0x30, Entry({0x05}, Cat({date, Tlv(0x30, {0x30, 0x05, 0x06, 0x03, 0x55})})))})), 8705},
      {"entry extension with a non-minimal length inside", Build(Cat({next, Tlv(0x30, Entry({0x05}, Cat({date, Tlv(0x30, {0x30, 0x81, 0x03, 0x06, 0x01, 0x55})})))})), 8705},
      {"entry in a high-tag-number SEQUENCE", Build(Cat({next, Tlv(0x30, Cat({{0x3F, 0x10}, ByteArray(good.begin() + 3, good.end())}))})), 8705},
      {"no thisUpdate", Tlv(0x30, Cat({Tlv(0x30, Cat({{0x02, 0x01, 0x01}, Alg, Issuer})), Alg, Tlv(0x03, {0x00, 0x01})})), 8705},
      {"no signature value", Tlv(0x30, Cat({Tlv(0x30, Cat({{0x02, 0x01, 0x01}, Alg, Issuer, date})), Alg})), 8705},
      {"unused bits above 7", Tlv(0x30, Cat({Tlv(0x30, Cat({{0x02, 0x01, 0x01}, Alg, Issuer, date})), Alg, Tlv(0x03, {0x08, 0x01})})), 8705},
      {"two CRLs in a row", Cat({baseline, baseline}), 8705},
      {"INTEGER where nextUpdate stands, no entries", Build({0x02, 0x01, 0x05}), 8705},
      {"empty input", {}, 8705},
      {"SET as the outer algorithm", Tlv(0x30, Cat({Tlv(0x30, Cat({{0x02, 0x01, 0x01}, Alg, Issuer, date})), Tlv(0x31, ByteArray(Alg.begin() + 2, Alg.end())), Tlv(0x03, {0x00, 0x01})})), 8708},
      {"wrong outer algorithm, then an octet after the list", Cat({Tlv(0x30, Cat({Tlv(0x30, Cat({{0x02, 0x01, 0x01}, Alg, Issuer, date})), {0x05, 0x00}, Tlv(0x03, {0x00, 0x01})})), {0x00}}), 8705},
      {"end-of-contents as the outer algorithm", Tlv(0x30, Cat({Tlv(0x30, Cat({{0x02, 0x01, 0x01}, Alg, Issuer, date})), {0x00, 0x00}, Tlv(0x03, {0x00, 0x01})})), 8705},
      // A fuzzer's find: an end-of-contents pair inside the PSS hash parameters.
      {"end-of-contents inside the signature algorithm", ReadFile(Fixture("eoc_in_pss_params.crl")), 8706},
      {"empty BIT STRING as the outer algorithm", Tlv(0x30, Cat({Tlv(0x30, Cat({{0x02, 0x01, 0x01}, Alg, Issuer, date})), {0x03, 0x00}, Tlv(0x03, {0x00, 0x01})})), 8705},
      {"NULL as the outer algorithm", Tlv(0x30, Cat({Tlv(0x30, Cat({{0x02, 0x01, 0x01}, Alg, Issuer, date})), {0x05, 0x00}, Tlv(0x03, {0x00, 0x01})})), 8708},
  };
  for (const auto& c : cases) {
    ReaderResult r = ReadBothWays(c.Der);
    // The text before the first space is the code: "code=0 v=2 ..." is cut to "code=0". A failure
    // has no space, find returns npos, and substr keeps the whole string.
    EXPECT_EQ(r.Streamed.substr(0, r.Streamed.find(' ')), "code=" + std::to_string(c.Code)) << c.What;
    EXPECT_EQ(r.Streamed, r.Tree) << c.What;
    // The eager reader must match on failures too. A malformed entry extension thus fails the load
    // with 8705 even when the reading of its values is deferred.
    EXPECT_EQ(r.Streamed, r.Eager) << c.What;
  }

  std::string dir = x509_test::TempPath("crl-readers");
  int status = 0;
  x509_test::RunTool("mkdir -p " + dir + " && /usr/bin/python3 " + Fixture("make_crl.py") + " " + dir + " --big 500",
                     &status);
  ASSERT_EQ(status, 0);
  for (const std::string& path : {Fixture("int.crl"), Fixture("int_attr_only.crl"), dir + "/big.der"}) {
    ByteArray der = ReadFile(path);
    ReaderResult r = ReadBothWays(der);
    // rfind with position 0 tests only the start of the string, so this asks whether the
    // description begins with "code=0".
    EXPECT_EQ(r.Streamed.rfind("code=0", 0), 0u) << path;
    EXPECT_EQ(r.Streamed, r.Tree) << path;
    EXPECT_EQ(r.Streamed, r.Eager) << path;
    // LoadFromBuffer also has to take the bare Base64 text of a CRL, with no PEM header lines, and
    // give the same result as the DER.
    std::string b64 = Base64Encode(der);
    EXPECT_EQ(ReadBothWays(ByteArray(b64.begin(), b64.end())).Streamed, r.Streamed) << path;
  }
  x509_test::RunTool("rm -rf " + dir);
}

// CRLs made by `openssl ca -gencrl` (make_signed_crls.sh), checked with
// their issuer, with a certificate of another name, and after a change to
// the signed bytes.
TEST(CRL, ValidateChecksTheIssuerSignature) {
  const std::string kinds[] = {"rsa", "rsapss", "ecdsa", "dsa", "ed25519"};
  for (const std::string& kind : kinds) {
    ByteArray der = ReadFile(Fixture("signed_" + kind + ".crl"));
    auto ca = LoadCert("signed_" + kind + "_ca.der");
    // Any CA but the kind's own will do: the RSA one serves for every kind except rsa, which takes
    // the ECDSA one.
    auto stranger = LoadCert(kind == "rsa" ? "signed_ecdsa_ca.der" : "signed_rsa_ca.der");
    TElCertificateRevocationList parsed;
    TElRawCRL raw;
    ASSERT_EQ(parsed.LoadFromBuffer(der), 0) << kind;
    ASSERT_EQ(raw.LoadFromBuffer(der), 0) << kind;
    EXPECT_EQ(parsed.Validate(ca.get()), 0) << kind;
    EXPECT_EQ(raw.Validate(ca.get()), 0) << kind;
    // A certificate of another name gives 8707, and no certificate gives 8711. Both differ from
    // 8708, the code for a signature that does not match.
    EXPECT_EQ(parsed.Validate(stranger.get()), 8707) << kind;
    EXPECT_EQ(parsed.Validate(nullptr), 8711) << kind;

    // Serial 81 (INTEGER 02 02 00 81) becomes 82.
    const ByteArray serial = {0x02, 0x02, 0x00, 0x81};
    // The match is four octets long, so at[3] is inside the buffer once the search is known to
    // have succeeded. The ASSERT has to come before the write.
    auto at = std::search(der.begin(), der.end(), serial.begin(), serial.end());
    ASSERT_NE(at, der.end()) << kind;
    at[3] = 0x82;
    // Only one content octet changed and every length is as before, so the list still loads. The
    // change shows up in Validate, not in the load.
    TElCertificateRevocationList tampered;
    ASSERT_EQ(tampered.LoadFromBuffer(der), 0) << kind;
    EXPECT_EQ(tampered.Validate(ca.get()), 8708) << kind;
  }
  // The python-made fixture: an ECDSA intermediate.
  TElCertificateRevocationList crl;
  ASSERT_EQ(crl.LoadFromBuffer(ReadFile(Fixture("int.crl"))), 0);
  EXPECT_EQ(crl.Validate(LoadCert("int.der").get()), 0);
  EXPECT_EQ(crl.Validate(LoadCert("root.der").get()), 8707);
  TElCertificateRevocationList empty;
  EXPECT_EQ(empty.Validate(LoadCert("int.der").get()), 8710);
}

TEST(CRL, AssignAndCloneRebuildFromTheBytes) {
  ByteArray der = ReadFile(Fixture("int.crl"));
  TElCertificateRevocationList parsed;
  ASSERT_EQ(parsed.LoadFromBuffer(der), 0);
  std::unique_ptr<TElAbstractCRL> copy = parsed.Clone();
  // Clone returns the base type; the cast shows that the copy is a full parsed list, with entries
  // and lookups, and not just a header.
  auto* list = dynamic_cast<TElCertificateRevocationList*>(copy.get());
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->SameBinary(&parsed));
  EXPECT_EQ(Describe(*list, 0), Describe(parsed, 0));
  EXPECT_EQ(list->IndexOf(*LoadCert("leaf.der")), 1);

  TElRawCRL raw;
  ASSERT_EQ(raw.LoadFromBuffer(der), 0);
  std::unique_ptr<TElAbstractCRL> rawCopy = raw.Clone();
  ASSERT_TRUE(dynamic_cast<TElRawCRL*>(rawCopy.get()));
  EXPECT_TRUE(rawCopy->IsCertificateRevoked(*LoadCert("leaf.der")));
  // SameCRL compares across classes: a raw copy equals the parsed list made from the same octets.
  EXPECT_TRUE(rawCopy->SameCRL(&parsed, true));

  // A parsed list takes only a parsed list, a raw CRL only a raw one.
  TElCertificateRevocationList target;
  EXPECT_THROW(target.Assign(&raw), EConvertError);
  EXPECT_THROW(raw.Assign(&parsed), EConvertError);
  EXPECT_THROW(target.Assign(nullptr), EConvertError);
  TElAbstractCRL base;
  ASSERT_EQ(base.LoadFromBuffer(der), 0);
  try {
    // The ADD_FAILURE after the call is reached only if Clone returns. The base class has loaded a
    // valid CRL here, so error 8720 comes from the class and not from its contents.
    base.Clone();
    ADD_FAILURE() << "the base class cloned";
  } catch (const EElCRLError& e) {
    EXPECT_EQ(e.ErrorCode(), 8720);
  }
  // The base class copies any CRL and rereads its header.
  base.Assign(&parsed);
  EXPECT_TRUE(base.SameBinary(&parsed));
  EXPECT_TRUE(base.SameCRL(&parsed, true));

  TElCertificateRevocationList blank;
  try {
    // Here the class can be cloned but holds no CRL, and that is refused with a different message
    // instead of yielding an empty copy.
    blank.Clone();
    ADD_FAILURE() << "an empty CRL cloned";
  } catch (const EElCRLError& e) {
    EXPECT_STREQ(e.what(), "Invalid CRL");
  }
}

TEST(CRL, LoadsFromStreams) {
  ByteArray der = ReadFile(Fixture("int.crl"));
  ByteArray pem = ReadFile(Fixture("int.crl.pem"));
  TElCertificateRevocationList crl;
  TElMemoryStream text(Cat({{'x'}, pem}));
  // The stray octet in front checks that detection and loading start at the current position, not
  // at the beginning. Detection must also put the position back, or the load after it would start
  // too late.
  text.SetPosition(1);
  EXPECT_EQ(TElCertificateRevocationList::DetectCRLFileFormat(text), 2);
  EXPECT_EQ(text.GetPosition(), 1);
  // A count of 0 stands for everything from the position to the end of the stream.
  ASSERT_EQ(crl.LoadFromStreamPEM(text, "", 0), 0);
  EXPECT_EQ(crl.GetCRLBinary(), der);
  EXPECT_EQ(crl.GetCount(), 3);

  // Count beyond the end: the stream's own read error.
  TElMemoryStream shortText(pem);
  // Asking for more octets than the stream has raises an exception, while a stream with no content
  // is reported through the return code 8705.
  EXPECT_THROW(crl.LoadFromStreamPEM(shortText, "", int32_t(pem.size()) + 1), EReadError);
  TElMemoryStream none;
  EXPECT_EQ(crl.LoadFromStreamPEM(none, "", 0), 8705);
  EXPECT_EQ(crl.LoadFromStream(none, 0), 8705);
  EXPECT_EQ(TElCertificateRevocationList::DetectCRLFileFormat(none), 0);

  // The FF after the list would fail the load as a trailing octet. The count stops the read before
  // it, and the same crl object takes the new list after the failed loads above.
  TElMemoryStream binary(Cat({der, {0xFF}}));
  EXPECT_EQ(crl.LoadFromStream(binary, int32_t(der.size())), 0);
  EXPECT_EQ(crl.GetCount(), 3);
}

TEST(CRLExtensions, ReasonCodes) {
  // Written differs from Code where the code has no meaning to write back: 7, which X.509 leaves
  // unused, reads as rfObsolete1, and 11 reads as rfUnspecified; both are written as 0. Code 8
  // sets RemoveFromCRL as well as the reason.
  struct Case {
    uint8_t Code;
    TSBCRLReasonFlag Reason;
    bool Remove;
    uint8_t Written;
  } cases[] = {{0, rfUnspecified, false, 0}, {1, rfKeyCompromise, false, 1}, {7, rfObsolete1, false, 0},
               {8, rfRemoveFromCRL, true, 8}, {10, rfAACompromise, false, 10}, {11, rfUnspecified, false, 0}};
  for (const auto& c : cases) {
    TElReasonCodeCRLExtension r;
    r.SetValue(ByteArray{0x0A, 0x01, c.Code});
    EXPECT_EQ(r.Reason, c.Reason) << int(c.Code);
    EXPECT_EQ(r.RemoveFromCRL, c.Remove) << int(c.Code);
    EXPECT_EQ(r.GetValue(), (ByteArray{0x0A, 0x01, c.Written})) << int(c.Code);
  }
}

TEST(CRLExtensions, IssuingDistributionPointScope) {
  TElIssuingDistributionPointCRLExtension idp;
  // Field [3] is a BIT STRING with 0 unused bits and octets 40 80: bit 1 (keyCompromise) and bit 8
  // (aACompromise). Field [5] is onlyContainsAttributeCerts, true. In the second octet the seven
  // bits after bit 8 are zero, so DER counts them as unused and the written value has 07 at index
  // 4.
  ByteArray value = {0x30, 0x08, 0x83, 0x03, 0x00, 0x40, 0x80, 0x85, 0x01, 0xFF};
  idp.SetValue(value);
  // Written in DER: the trailing zero bits of the named bit list removed.
  value[4] = 0x07;
  EXPECT_TRUE(idp.ReasonsIncluded);
  EXPECT_EQ(idp.OnlySomeReasons, TSBCRLReasonFlags((1u << rfKeyCompromise) | (1u << rfAACompromise)));
  EXPECT_TRUE(idp.OnlyContainsAttributeCerts);
  EXPECT_FALSE(idp.OnlyContainsUserCerts);
  EXPECT_EQ(idp.GetValue(), value);

  TElCertificateRevocationList crl;
  ASSERT_EQ(crl.LoadFromBuffer(ReadFile(Fixture("int_attr_only.crl"))), 0);
  ASSERT_TRUE(crl.GetExtensions().GetPresent() & crlIssuingDistributionPoint);
  EXPECT_TRUE(crl.GetExtensions().GetIssuingDistributionPoint().OnlyContainsAttributeCerts);

  // A value not read whole leaves the scope unknown (a CRL with it speaks
  // for no certificate) and is written back as it came.
  const struct {
    const char* what;
    ByteArray value;
    bool unread;
  } cases[] = {
      {"full name", {0x30, 0x09, 0xA0, 0x07, 0xA0, 0x05, 0x86, 0x03, 'u', 'r', 'l'}, false},
      {"flag written as false", {0x30, 0x03, 0x81, 0x01, 0x00}, false},
      {"name relative to the CRL issuer",
       {0x30, 0x0E, 0xA0, 0x0C, 0xA1, 0x0A, 0x30, 0x08, 0x06, 0x03, 0x55, 0x04, 0x03, 0x0C, 0x01, 'p'},
       true},
      {"empty full name", {0x30, 0x04, 0xA0, 0x02, 0xA0, 0x00}, true},
      {"flag neither FF nor 00", {0x30, 0x03, 0x81, 0x01, 0x01}, true},
      {"field of another kind", {0x30, 0x03, 0x86, 0x01, 0xFF}, true},
      {"truncated", {0x30, 0x03, 0x81, 0x01}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TElIssuingDistributionPointCRLExtension read;
    read.SetValue(c.value);
    EXPECT_EQ(read.Unread, c.unread);
    // The flag stays false even where the value was not read, so false alone does not tell that
    // the scope is open. Unread has to be looked at first.
    EXPECT_FALSE(read.OnlyContainsUserCerts);
    if (c.unread) {
      EXPECT_EQ(read.GetValue(), c.value);
    }
  }
}

// getline drops the line ends, and a final newline adds no empty line. A comparison with raw tool
// output has to put the newline back.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// `openssl crl -text` entries as "SERIAL REASON" lines, "-" for no reason.
std::vector<std::string> OpenSSLEntries(const std::string& path) {
  std::vector<std::string> out;
  std::vector<std::string> lines = Lines(x509_test::RunTool("openssl crl -inform DER -noout -text -in " + path));
  for (size_t i = 0; i < lines.size(); ++i) {
    size_t at = lines[i].find("Serial Number: ");
    if (at == std::string::npos) continue;
    // 15 is the length of "Serial Number: ", so the serial is the rest of the line.
    std::string serial = lines[i].substr(at + 15), reason = "-";
    // The search for a reason ends at the next serial, so an entry without one keeps "-" and does
    // not take the reason of the entry after it.
    for (size_t j = i + 1; j < lines.size() && lines[j].find("Serial Number: ") == std::string::npos; ++j)
      if (lines[j].find("CRL Reason Code") != std::string::npos && j + 1 < lines.size()) {
        // openssl prints the reason, indented, on the line below the extension's name. The indent
        // is cut off, leaving text such as "Key Compromise".
        reason = lines[j + 1].substr(lines[j + 1].find_first_not_of(' '));
        break;
      }
    out.push_back(serial + " " + reason);
  }
  return out;
}

TEST(CRLProbe, ListsWhatOpenSSLLists) {
  std::string dir = x509_test::TempPath("crl");
  std::string mk = "mkdir -p " + dir + " && /usr/bin/python3 " + Fixture("make_crl.py") + " " + dir + " --big 3000";
  int status = 0;
  x509_test::RunTool(mk, &status);
  ASSERT_EQ(status, 0);
  std::string big = dir + "/big.der";
  std::vector<std::string> probe = Lines(x509_test::RunTool(std::string(OVIK_PROBE_PATH) + " crl " + big));
  // The probe prints five header lines before the entries. This check guards the indexes 3 and 4
  // and the begin() + 5 below.
  ASSERT_GE(probe.size(), 5u);
  EXPECT_EQ(probe[3], "crlNumber=010000003039");
  EXPECT_EQ(probe[4], "entries=3000");
  std::vector<std::string> expected = OpenSSLEntries(big);
  // Without a fixed count, a change in openssl's text layout that left both lists empty or short
  // could go unnoticed.
  ASSERT_EQ(expected.size(), 3000u);
  EXPECT_EQ(std::vector<std::string>(probe.begin() + 5, probe.end()), expected);

  std::string d = Fixture("");
  // The issuer line is openssl's, organizationIdentifier and all.
  for (const std::string& crl : {big, d + "int.crl", dir + "/org_id.der"}) {
    std::string theirs = x509_test::RunTool("openssl crl -inform DER -in " + crl + " -noout -issuer");
    // Only the probe's first line, the issuer, is compared. Lines removed its newline, which
    // openssl's output still has.
    EXPECT_EQ(Lines(x509_test::RunTool(std::string(OVIK_PROBE_PATH) + " crl " + crl))[0] + "\n", theirs) << crl;
  }
  // Both certificates have the serial 00 81, but the stranger comes from another issuer. The probe
  // must therefore match the issuer too and not go by the serial alone.
  EXPECT_EQ(x509_test::RunTool(std::string(OVIK_PROBE_PATH) + " crl check " + d + "int.crl " + d + "leaf.der"),
            "revoked Key Compromise\n");
  EXPECT_EQ(x509_test::RunTool(std::string(OVIK_PROBE_PATH) + " crl check " + d + "int.crl " + d + "stranger.der"),
            "not revoked\n");
  x509_test::RunTool("rm -rf " + dir);
}

}  // namespace
}  // namespace crl_test
