// The TSTInfo reader on hand-made encodings, the message-imprint check and
// the reader's defaults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "pki/tsp/tsp_info.h"
#include "rtl/datetime.h"

namespace {

using namespace ovik;

// Builds TSTInfo encodings by hand and checks how TElClientTSPInfo reads or refuses them, and how
// TElTSPClass compares an imprint with a hash. The short helpers write single DER elements,
// Mandatory and With assemble them into field lists, and Seq wraps a list into the final encoding.
// Since the helpers take raw content bytes, the tests can also produce encodings that DER forbids.
// The cases start from a valid field list and usually change one thing in it.
ByteArray Bytes(std::initializer_list<uint8_t> b) { return ByteArray(b); }
ByteArray Text(const std::string& s) { return ByteArray(s.begin(), s.end()); }
ByteArray Seq(const ByteArrayList& items) { return WriteArraySequence(items); }
// Takes the content bytes as they are, so padded, negative or empty INTEGERs can be written as
// well.
ByteArray Int(std::initializer_list<uint8_t> b) { return WritePrimitive(0x02, ByteArray(b)); }
ByteArray OID(const char* Dotted) { return WriteOID(StrToOID(Dotted)); }
// GeneralizedTime with unchecked text, which lets malformed times through to the reader.
ByteArray Time(const std::string& s) { return WritePrimitive(0x18, Text(s)); }

// 32 bytes, the length of a SHA-256 hash, to suit the default algorithm of Imprint.
const ByteArray kHash(32, 0xAB);

// Null adds NULL parameters after the algorithm's OID, the other form in which the same algorithm
// may be written.
ByteArray Imprint(const char* Alg = "2.16.840.1.101.3.4.2.1", ByteSpan Hash = kHash, bool Null = false) {
  ByteArrayList alg = {OID(Alg)};
  if (Null) alg.push_back(WriteNULL());
  return Seq({Seq(alg), WriteOctetString(Hash)});
}

// The five mandatory fields.
ByteArrayList Mandatory() {
  // Tests replace fields by position: 0 version, 1 policy, 2 imprint, 3 serial number, 4 genTime.
  return {Int({1}), OID("1.3.6.1.4.1.55555.1.1"), Imprint(), Int({0x01, 0xF5}), Time("20261214200512.985Z")};
}

// Appends in the given order without sorting, so fields can also be put in the wrong order or
// twice.
ByteArrayList With(ByteArrayList Fields, const ByteArrayList& More) {
  Fields.insert(Fields.end(), More.begin(), More.end());
  return Fields;
}

// One second, then [0] with 0x01F4 = 500 milliseconds and [1] with 100 microseconds.
const ByteArray kAccuracy = Seq({Int({1}), WritePrimitive(0x80, Bytes({0x01, 0xF4})), WritePrimitive(0x81, Bytes({100}))});
const ByteArray kOrdering = WriteBoolean(true);
const ByteArray kNonce = Int({0x13, 0x57, 0x9B, 0xDF});
// The outer [0] is the tsa field itself, the inner [2] is the dNSName choice of a GeneralName.
const ByteArray kTsa = WriteConstructedFromArray(0xA0, {WritePrimitive(0x82, Text("tsa.ovik.dev"))});
const ByteArray kExtensions =
    WriteConstructedFromArray(0xA1, {Seq({OID("1.3.6.1.4.1.55555.2"), WriteOctetString(Bytes({5, 0}))})});

TEST(TSTInfoReader, ReadsEveryField) {
  TElClientTSPInfo info;
  // The optional fields have to come in this order: accuracy, ordering, nonce, tsa, extensions.
  ASSERT_EQ(info.ParseCMSEx(Seq(With(Mandatory(), {kAccuracy, kOrdering, kNonce, kTsa, kExtensions})), true), 0);
  EXPECT_EQ(info.GetParseResult(), 0);
  EXPECT_EQ(info.GetSerialNumber(), Bytes({0x01, 0xF5}));
  EXPECT_EQ(info.GetTime(), EncodeDateTime(2026, 12, 14, 20, 5, 12, 985));
  EXPECT_EQ(OIDToStr(info.GetPolicy()), "1.3.6.1.4.1.55555.1.1");
  EXPECT_EQ(info.GetHashAlgorithm(), SB_ALGORITHM_DGST_SHA256);
  EXPECT_EQ(info.GetHashedMessage(), kHash);
  // The imprint comes back as its whole encoding, whereas GetHashedMessage gives only the hash
  // bytes inside it.
  EXPECT_EQ(info.GetMessageImprint(), Imprint());
  EXPECT_TRUE(info.GetAccuracySet());
  EXPECT_EQ(info.GetAccuracySec(), 1);
  EXPECT_EQ(info.GetAccuracyMilli(), 500);
  EXPECT_EQ(info.GetAccuracyMicro(), 100);
  EXPECT_EQ(info.GetReplyNonce(), Bytes({0x13, 0x57, 0x9B, 0xDF}));
  ASSERT_TRUE(info.GetTSANameSet());
  EXPECT_EQ(info.GetTSAName()->NameType, gnDNSName);
  EXPECT_EQ(info.GetTSAName()->DNSName, "tsa.ovik.dev");

  // The same object reading a token with the mandatory fields only: the
  // optional ones of the earlier token do not linger.
  ASSERT_EQ(info.ParseCMSEx(Seq(Mandatory()), true), 0);
  EXPECT_FALSE(info.GetAccuracySet());
  EXPECT_EQ(info.GetAccuracySec(), 0);
  EXPECT_TRUE(info.GetReplyNonce().empty());
  EXPECT_FALSE(info.GetTSANameSet());
}

TEST(TSTInfoReader, PartialAccuracyAndTimeFractions) {
  // An accuracy part that is absent reads as 0. Fractions of a second are cut to whole
  // milliseconds, not rounded up: .0625 is 62.5 ms and gives 62.
  struct Case {
    ByteArray Accuracy;
    const char* GenTime;
    int32_t Sec, Milli, Micro, Ms;
  } cases[] = {
      {Seq({Int({1}), WritePrimitive(0x80, Bytes({0x01, 0xF4}))}), "20261214200512Z", 1, 500, 0, 0},
      {Seq({WritePrimitive(0x81, Bytes({7}))}), "20261214200512.5Z", 0, 0, 7, 500},
      {Seq({}), "20261214200512.0625Z", 0, 0, 0, 62},
  };
  for (const Case& c : cases) {
    TElClientTSPInfo info;
    ByteArrayList fields = Mandatory();
    fields[4] = Time(c.GenTime);
    ASSERT_EQ(info.ParseCMSEx(Seq(With(fields, {c.Accuracy})), true), 0) << c.GenTime;
    // Holds for the empty SEQUENCE too: the field's presence counts, not its content.
    EXPECT_TRUE(info.GetAccuracySet());
    EXPECT_EQ(info.GetAccuracySec(), c.Sec);
    EXPECT_EQ(info.GetAccuracyMilli(), c.Milli);
    EXPECT_EQ(info.GetAccuracyMicro(), c.Micro);
    EXPECT_EQ(info.GetTime(), EncodeDateTime(2026, 12, 14, 20, 5, 12, c.Ms)) << c.GenTime;
  }
}

TEST(TSTInfoReader, RefusesWhatIsNotDERTSTInfo) {
  // Starts from a fresh valid list each time, so the replaced field is the only defect.
  auto replaced = [](int Index, ByteArray Value) {
    ByteArrayList f = Mandatory();
    f[size_t(Index)] = std::move(Value);
    return Seq(f);
  };
  ByteArray valid = Seq(Mandatory());
  ByteArray trailing = valid;
  trailing.push_back(0);
  ByteArray longLength = valid;  // the outer length in the long form
  // The content is 89 bytes long, so 30 59 becomes 30 81 59. The length is still right, but DER
  // demands the short form below 128.
  longLength.insert(longLength.begin() + 1, 0x81);
  // Milliseconds are tried on both sides of the range 1 to 999; 0x03E8 is 1000. The nonce FF 80 is
  // -128 with a needless first byte, and a DER TRUE must be FF, not 01.
  struct Case {
    const char* Name;
    ByteArray Data;
  } cases[] = {
      {"version 2", replaced(0, Int({2}))},
      {"version not minimal", replaced(0, Int({0, 1}))},
      {"policy not an OID", replaced(1, WriteOctetString(Bytes({1, 2})))},
      {"imprint without hash", replaced(2, Seq({Seq({OID("2.16.840.1.101.3.4.2.1")})}))},
      {"imprint hash not an OCTET STRING", replaced(2, Seq({Seq({OID("2.16.840.1.101.3.4.2.1")}), Int({1})}))},
      {"serial not minimal", replaced(3, Int({0x00, 0x01}))},
      {"serial empty", replaced(3, WritePrimitive(0x02, {}))},
      {"genTime without Z", replaced(4, Time("20261214200512"))},
      {"genTime fraction with trailing zero", replaced(4, Time("20261214200512.50Z"))},
      {"genTime empty fraction", replaced(4, Time("20261214200512.Z"))},
      {"genTime comma", replaced(4, Time("20261214200512,5Z"))},
      {"genTime month 13", replaced(4, Time("20261314200512Z"))},
      {"genTime as UTCTime", replaced(4, WritePrimitive(0x17, Text("261214200512Z")))},
      {"four fields", Seq({Int({1}), OID("1.2.3"), Imprint(), Int({1})})},
      {"trailing byte", trailing},
      {"long-form length", longLength},
      {"nonce before accuracy", Seq(With(Mandatory(), {kNonce, kAccuracy}))},
      {"accuracy twice", Seq(With(Mandatory(), {kAccuracy, kAccuracy}))},
      {"millis 0", Seq(With(Mandatory(), {Seq({WritePrimitive(0x80, Bytes({0}))})}))},
      {"millis 1000", Seq(With(Mandatory(), {Seq({WritePrimitive(0x80, Bytes({0x03, 0xE8}))})}))},
      {"ordering not DER", Seq(With(Mandatory(), {WritePrimitive(0x01, Bytes({1}))}))},
      {"nonce not minimal", Seq(With(Mandatory(), {Int({0xFF, 0x80})}))},
      {"tsa with two names", Seq(With(Mandatory(), {WriteConstructedFromArray(
                                 0xA0, {WritePrimitive(0x82, Text("a")), WritePrimitive(0x82, Text("b"))})}))},
      {"unknown element after extensions", Seq(With(Mandatory(), {kExtensions, Int({1})}))},
      {"not a SEQUENCE", WriteOctetString(Bytes({1}))},
      {"empty", {}},
  };
  for (const Case& c : cases) {
    // A new reader for each case, so no result of an earlier one can be mistaken for this one's.
    TElClientTSPInfo info;
    EXPECT_EQ(info.ParseCMSEx(c.Data, true), -1) << c.Name;
    EXPECT_EQ(info.GetParseResult(), TSP_TOKEN_NOT_PARSED) << c.Name;
  }
}

TEST(TSTInfoReader, UnknownHashIsMarkedUnknown) {
  TElClientTSPInfo info;
  ByteArrayList fields = Mandatory();
  fields[2] = Imprint("1.3.6.1.4.1.55555.9");
  ASSERT_EQ(info.ParseCMSEx(Seq(fields), true), 0);
  // An unknown algorithm is no parse error. The hash is still delivered, so a caller has to look
  // at the algorithm before relying on it.
  EXPECT_EQ(info.GetHashAlgorithm(), SB_ALGORITHM_UNKNOWN);
  EXPECT_EQ(info.GetHashedMessage(), kHash);
}

TEST(TSTInfoReader, DefaultsAndNonce) {
  TElClientTSPInfo info;
  ASSERT_EQ(info.GetNonce().size(), 8u);
  // The clear top bit avoids a padding byte, and the set low bit keeps the first byte from being
  // zero. The nonce therefore encodes as an INTEGER of exactly 8 content bytes.
  EXPECT_EQ(info.GetNonce()[0] & 0x81, 0x01);  // odd, below 0x80
  EXPECT_FALSE(info.GetIgnoreBadSignature());
  // 0 is also the value before anything was parsed, so it does not prove that a token was read.
  EXPECT_EQ(info.GetParseResult(), 0);
  EXPECT_EQ(info.GetHashAlgorithm(), SB_ALGORITHM_UNKNOWN);
  info.SetIgnoreBadSignature(true);
  info.Reset();
  EXPECT_FALSE(info.GetIgnoreBadSignature());
  // Reset leaves the nonce empty and does not draw a new one as construction does.
  EXPECT_TRUE(info.GetNonce().empty());

  TElTSPInfo plain;
  // Assign refuses a source that is only the base class.
  EXPECT_THROW(info.Assign(&plain), EConvertError);
}

TEST(MessageImprintCheck, ComparesAlgorithmAndHash) {
  const int32_t sha256 = SB_ALGORITHM_DGST_SHA256;
  // Equal to kHash up to its last byte, so a comparison over the shorter length alone would
  // wrongly match.
  ByteArray shortHash(kHash.begin(), kHash.end() - 1);
  ByteArray trailing = Imprint();
  trailing.push_back(0);
  // Algorithm and Hash are what the caller expects, Imprint is the encoding from the token. Length
  // differences are tried on either side, and malformed or empty input has to give false.
  struct Case {
    const char* Name;
    int32_t Algorithm;
    ByteArray Hash, Imprint;
    bool Expected;
  } cases[] = {
      {"match", sha256, kHash, Imprint(), true},
      {"match with NULL parameters", sha256, kHash, Imprint("2.16.840.1.101.3.4.2.1", kHash, true), true},
      {"other hash", sha256, ByteArray(32, 0xAC), Imprint(), false},
      {"hash one byte shorter", sha256, shortHash, Imprint(), false},
      {"imprint hash shorter", sha256, kHash, Imprint("2.16.840.1.101.3.4.2.1", shortHash), false},
      {"other algorithm", SB_ALGORITHM_DGST_SHA384, kHash, Imprint(), false},
      {"longer OID with the same start", sha256, kHash, Imprint("2.16.840.1.101.3.4.2.1.1"), false},
      {"unknown algorithm id", SB_ALGORITHM_UNKNOWN, kHash, Imprint(), false},
      {"trailing byte", sha256, kHash, trailing, false},
      {"empty", sha256, kHash, {}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TElTSPClass::CheckMessageImprint(c.Algorithm, c.Hash, c.Imprint), c.Expected) << c.Name;
}

}  // namespace
