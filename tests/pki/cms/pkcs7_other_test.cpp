// DigestedData, CompressedData and TimeStampedData reading and writing.
#include <gtest/gtest.h>

#include "asn1/tag_tree.h"
#include "cms_test_util.h"
#include "pki/cms/pkcs7/pkcs7_message.h"
#include "rtl/streams.h"

namespace {

using namespace ovik;
using namespace cms_test;

// The object identifiers are hex strings of the content octets alone, without tag and length.
// OID() wraps them as a full element for building input, while H() gives the raw octets, which is
// the form the ContentType getters return.
const std::string kDigested = "2A864886F70D010705";
const std::string kCompressed = "2A864886F70D0109100109";
const std::string kTimestamped = "2A864886F70D010910011F";
const std::string kZlib = "2A864886F70D0109100308";

// Each failing row changes one element of the good message, so the expected code belongs to that
// element alone.
TEST(PKCS7DigestedData, ReadResults) {
  // The inner content type is not id-data, so a writer that put id-data there regardless of what
  // was read would fail the round trip below.
  ByteArray eci = E(0x30, {OID("2A864886F70D010702"), E(0xA0, {E(0x04, {BytesOf("abc")})})});
  ByteArray alg = E(0x30, {OID(kSha256), H("0500")});
  // Thirty-two octets of 01 are not the SHA-256 of "abc", yet the load returns 0: reading checks
  // the structure and does not compare the digest with the content.
  ByteArray digest = E(0x04, {ByteArray(32, 1)});
  ByteArray good = ContentInfo(kDigested, E(0x30, {Int(0), alg, eci, digest}));
  ExpectLoadCodes({
      {"good", good, 0},
      {"version 1", ContentInfo(kDigested, E(0x30, {Int(1), alg, eci, digest})),
       SB_PKCS7_ERROR_INVALID_DIGESTED_DATA_VERSION},
      {"three elements", ContentInfo(kDigested, E(0x30, {Int(0), alg, eci})), SB_PKCS7_ERROR_INVALID_DIGESTED_DATA},
      {"bad algorithm", ContentInfo(kDigested, E(0x30, {Int(0), E(0x30, {}), eci, digest})),
       SB_PKCS7_ERROR_INVALID_ALGORITHM_IDENTIFIER},
      {"digest not an OCTET STRING", ContentInfo(kDigested, E(0x30, {Int(0), alg, eci, E(0x03, {H("00")})})),
       SB_PKCS7_ERROR_INVALID_DIGESTED_DATA},
      {"unreadable content", ContentInfo(kDigested, E(0x30, {Int(0), alg, E(0x30, {E(0x04, {})}), digest})),
       SB_PKCS7_ERROR_INVALID_DIGESTED_DATA},
  }, false);
  // Written back as read, the content type included; id-data when none is set.
  TElPKCS7Message msg;
  ASSERT_EQ(msg.LoadFromBuffer(good), 0);
  EXPECT_EQ(StringOf(msg.GetDigestedData()->Content), "abc");
  EXPECT_EQ(msg.GetDigestedData()->ContentType, H("2A864886F70D010702"));
  // The round trip is byte for byte, so the NULL algorithm parameters and the stored digest must
  // come back unchanged too.
  EXPECT_EQ(msg.SaveToBytes(), good);
  // An empty content type is not an error for the writer. It falls back to id-data and leaves the
  // algorithm, content and digest as they were.
  msg.GetDigestedData()->ContentType.clear();
  EXPECT_EQ(msg.SaveToBytes(),
            ContentInfo(kDigested, E(0x30, {Int(0), alg, E(0x30, {OID(kData), E(0xA0, {E(0x04, {BytesOf("abc")})})}),
                                            digest})));
}

// The size argument works both ways: it holds the buffer capacity on entry and the content length
// on return. A false result means the buffer was too small and size now tells how much is needed.
TEST(PKCS7ReadEncapsulatedContent, SizeProtocol) {
  // The tree acts as a container around what it loads, so field 0 is the outer SEQUENCE itself,
  // not the content type inside it.
  auto read = [](const ByteArray& der, void* buf, int64_t& size, ByteArray& type) {
    auto tree = TElASN1ConstrainedTag::CreateInstance();
    tree->LoadFromBufferSingle(der.data(), int64_t(der.size()));
    return ReadEncapsulatedContent(tree->GetField(0), buf, size, type);
  };
  ByteArray type;
  // A start value other than 0 proves that the call really stores the 0 expected below.
  int64_t size = 4;
  // Without the [0] wrapper there is no content: the call succeeds with a null buffer, reports
  // length 0 and still fills in the type.
  EXPECT_TRUE(read(E(0x30, {OID(kData)}), nullptr, size, type));
  EXPECT_EQ(size, 0);
  EXPECT_EQ(type, H(kData));
  ByteArray ten = E(0x30, {OID(kData), E(0xA0, {E(0x04, {ByteArray(10, 9)})})});
  ByteArray buf(10);
  // Ten octets do not fit in 4, so the first call fails and raises size to 10. The second call
  // passes that same variable back as the capacity and succeeds.
  size = 4;
  EXPECT_FALSE(read(ten, buf.data(), size, type));
  EXPECT_EQ(size, 10);
  EXPECT_TRUE(read(ten, buf.data(), size, type));
  EXPECT_EQ(buf, ByteArray(10, 9));
  // Content that is not an OCTET STRING is returned as the whole element, header included. Here
  // that is 30 03 02 01 05, five octets, whereas an OCTET STRING yields its value only.
  ByteArray other = E(0x30, {OID(kData), E(0xA0, {E(0x30, {Int(5)})})});
  size = 16;
  EXPECT_TRUE(read(other, buf.data(), size, type));
  // Only the first size octets count, because the rest of buf still holds the 9s of the previous
  // read.
  EXPECT_EQ(ByteArray(buf.begin(), buf.begin() + size), E(0x30, {Int(5)}));
}

// Inner is placed inside the [0] wrapper as given, so a caller can pass a primitive, a constructed
// or a wrongly typed element.
ByteArray Compressed(const ByteArray& Version, const ByteArray& Alg, const ByteArray& Inner) {
  return ContentInfo(kCompressed, E(0x30, {Version, Alg, E(0x30, {OID(kData), E(0xA0, {Inner})})}));
}

TEST(PKCS7CompressedData, ReadResults) {
  ByteArray zlib = E(0x30, {OID(kZlib)});
  // The part count is checked for failed loads as well, where it must be 0. In the first row a
  // constructed string with two segments is followed by a primitive one, which gives 2 + 1 = 3
  // parts. The octets 01 02 03 are no zlib stream, so a code of 0 also shows that loading does not
  // depend on inflating them.
  struct Case {
    const char* name;
    ByteArray der;
    int32_t code;
    int32_t parts;
  } cases[] = {
      {"segments then a primitive",
       Cat({ContentInfo(kCompressed,
                        E(0x30, {Int(0), zlib,
                                 E(0x30, {OID(kData), E(0xA0, {E(0x24, {E(0x04, {H("01")}), E(0x04, {H("02")})}),
                                                               E(0x04, {H("03")})})})}))}),
       0, 3},
      {"other algorithm", Compressed(Int(0), E(0x30, {OID(kSha1)}), E(0x04, {H("01")})),
       SB_PKCS7_ERROR_INVALID_COMPRESSED_DATA, 0},
      {"version 1", Compressed(Int(1), zlib, E(0x04, {H("01")})), SB_PKCS7_ERROR_INVALID_COMPRESSED_DATA, 0},
      {"segment not primitive", Compressed(Int(0), zlib, E(0x24, {E(0x24, {})})),
       SB_PKCS7_ERROR_INVALID_COMPRESSED_DATA_CONTENT, 0},
      {"content not an OCTET STRING", Compressed(Int(0), zlib, E(0x0C, {H("01")})),
       SB_PKCS7_ERROR_INVALID_COMPRESSED_DATA_CONTENT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TElPKCS7Message msg;
    EXPECT_EQ(msg.LoadFromBuffer(c.der), c.code);
    EXPECT_EQ(msg.GetCompressedData()->GetCompressedContentPartCount(), c.parts);
  }
}

// The writer splits the content into fragments of FragmentSize octets.
TEST(PKCS7CompressedData, WriterFragments) {
  // With 0x10000 the 150000 octets become two parts of 65536 and a last one of 150000 - 131072 =
  // 18928. A fragment size of 0 turns splitting off and gives a single part.
  for (int32_t fragment : {0x10000, 0}) {
    SCOPED_TRACE(fragment);
    TElPKCS7Message msg;
    msg.SetContentType(pckCompressedData);
    TElPKCS7CompressedData* cd = msg.GetCompressedData();
    cd->SetFragmentSize(fragment);
    cd->GetDataSource()->Init(ByteArray(150000, 0x5A));
    TElMemoryStream out;
    msg.SaveToStream(&out);
    ByteArray saved(static_cast<size_t>(out.GetSize()));
    // Writing leaves the position at the end of the stream, so it must go back to the start before
    // reading.
    out.Seek(0, soBeginning);
    out.Read(saved.data(), int64_t(saved.size()));
    TElPKCS7Message back;
    ASSERT_EQ(back.LoadFromBuffer(saved), 0);
    TElPKCS7CompressedData* read = back.GetCompressedData();
    EXPECT_EQ(read->GetContentType(), H(kData));
    ASSERT_EQ(read->GetCompressedContentPartCount(), fragment ? 3 : 1);
    if (fragment) {
      EXPECT_EQ(read->GetCompressedContentPart(0)->GetSize(), 65536);
      EXPECT_EQ(read->GetCompressedContentPart(1)->GetSize(), 65536);
      EXPECT_EQ(read->GetCompressedContentPart(2)->GetSize(), 18928);
    }
    // The parts add up to the source octets unchanged: the message class writes what its data
    // source holds and does not compress it here.
    EXPECT_EQ(read->GetCompressedContent(), ByteArray(150000, 0x5A));
    // Index 3 is past the end in both rounds, with three parts or with one, and yields null
    // instead of failing.
    EXPECT_EQ(read->GetCompressedContentPart(3), nullptr);
  }
}

TEST(PKCS7TimestampedData, ReadResults) {
  // Neither the token nor the CRL below is complete: their bodies hold a single INTEGER. The load
  // still succeeds, so both are kept as encoded octets and their inner structure is not judged
  // here.
  ByteArray token = E(0x30, {OID(kSignedData), E(0xA0, {E(0x30, {Int(3)})})});
  ByteArray crl = E(0x30, {E(0x30, {Int(1)})});
  // The CRL in each evidence entry is optional: the first entry has one, the second has the token
  // alone.
  ByteArray evidence = E(0xA0, {E(0x30, {token, crl}), E(0x30, {token})});
  // The metadata is a mandatory BOOLEAN for hash protection, then a UTF8String file name and an
  // IA5String media type. The row without the BOOLEAN must fail.
  ByteArray meta = E(0x30, {H("0101FF"), E(0x0C, {BytesOf("a.txt")}), E(0x16, {BytesOf("text/plain")})});
  ByteArray full = ContentInfo(kTimestamped, E(0x30, {Int(1), E(0x16, {BytesOf("http://x")}), meta,
                                                      E(0x04, {BytesOf("body")}), evidence}));
  // URI, metadata and content may all be left out, but the evidence must be the [0] choice and
  // each entry holds at most a token and one CRL.
  ExpectLoadCodes({
      {"full", full, 0},
      {"only version and evidence", ContentInfo(kTimestamped, E(0x30, {Int(1), evidence})), 0},
      {"version 2", ContentInfo(kTimestamped, E(0x30, {Int(2), evidence})),
       SB_PKCS7_ERROR_INVALID_TIMESTAMPED_DATA_VERSION},
      {"evidence record [1]", ContentInfo(kTimestamped, E(0x30, {Int(1), E(0xA1, {})})),
       SB_PKCS7_ERROR_INVALID_TIMESTAMPED_DATA},
      {"TimeStampAndCRL of three", ContentInfo(kTimestamped, E(0x30, {Int(1), E(0xA0, {E(0x30, {token, crl, crl})})})),
       SB_PKCS7_ERROR_INVALID_TIMESTAMPED_DATA},
      {"metadata without BOOLEAN", ContentInfo(kTimestamped, E(0x30, {Int(1), E(0x30, {E(0x0C, {})}), evidence})),
       SB_PKCS7_ERROR_INVALID_TIMESTAMPED_DATA},
      {"two elements after the content", ContentInfo(kTimestamped, E(0x30, {Int(1), evidence, evidence})),
       SB_PKCS7_ERROR_INVALID_TIMESTAMPED_DATA},
  }, true);
  TElPKCS7Message msg;
  ASSERT_EQ(msg.LoadFromBuffer(full), 0);
  TElPKCS7TimestampedData* td = msg.GetTimestampedData();
  EXPECT_EQ(StringOf(td->GetDataURI()), "http://x");
  EXPECT_TRUE(td->GetMetaDataAvailable());
  EXPECT_TRUE(td->GetHashProtected());
  EXPECT_EQ(StringOf(td->GetFileName()), "a.txt");
  EXPECT_EQ(StringOf(td->GetMediaType()), "text/plain");
  EXPECT_EQ(StringOf(td->GetContent()), "body");
  ASSERT_EQ(td->GetTimestampCount(), 2);
  EXPECT_EQ(td->GetTimestamp(0)->GetEncodedTimestamp(), token);
  EXPECT_EQ(td->GetTimestamp(0)->GetEncodedCRL(), crl);
  // The encoded value is the whole entry with its SEQUENCE header, while the two getters above
  // return the elements inside it.
  EXPECT_EQ(td->GetTimestamp(0)->GetEncodedValue(), E(0x30, {token, crl}));
  EXPECT_TRUE(td->GetTimestamp(1)->GetEncodedCRL().empty());
  EXPECT_EQ(td->GetTimestamp(2), nullptr);

  // Absent optional fields must read as empty values and zero parts, not as errors.
  TElPKCS7Message bare;
  ASSERT_EQ(bare.LoadFromBuffer(ContentInfo(kTimestamped, E(0x30, {Int(1), evidence}))), 0);
  EXPECT_FALSE(bare.GetTimestampedData()->GetMetaDataAvailable());
  EXPECT_EQ(bare.GetTimestampedData()->GetContentPartCount(), 0);
  EXPECT_TRUE(bare.GetTimestampedData()->GetDataURI().empty());
}

}  // namespace
