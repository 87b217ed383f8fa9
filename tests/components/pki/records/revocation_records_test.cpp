/*
 * Loads CRL and OCSP records from stored test data, by byte range and by location, and compares
 * them with the raw bytes and with what the openssl command prints. Facts about the stored data,
 * such as an entry count of 1, are written into the expectations, so a replaced data file means
 * new numbers here. Refusals go through CodeOf, which turns an exception into its numeric code and
 * gives -1 when nothing is thrown.
 */
#include "components/pki/records/revocation_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "components/core/core_exception.h"
#include "support/run_tool.h"
#include "record_test_util.h"

namespace ovik {
namespace {

using records_test::ReadPath;
const std::string& kRevDir = records_test::kDir;

TEST(CRLRecord, LoadsDerAndPem) {
  ByteArray der = ReadPath(kRevDir + "crl.der");
  ByteArray pem = ReadPath(kRevDir + "crl.pem");
  // Both encodings must give the same record: GetBytes answers with DER even when PEM text was
  // loaded.
  for (const ByteArray* b : {&der, &pem}) {
    CCRL crl(*b, 0, int32_t(b->size()));
    EXPECT_EQ(crl.GetBytes(), der);
    EXPECT_EQ(crl.GetIssuerRDN().empty(), false);
    EXPECT_EQ(crl.GetEntryCount(), 1);
    ASSERT_GT(crl.GetCAKeyID().size(), 0u);
    EXPECT_EQ(crl.GetCAKeyID()[0], 0xA8);
    // The to-be-signed part is the first element inside the outer SEQUENCE.
    ByteArray tbs = crl.GetTBS();
    ASSERT_FALSE(tbs.empty());
    // Offset 4 is the outer tag byte plus a three-byte length (0x82 and two size bytes), which
    // fits a CRL whose content is 256 to 65535 bytes long.
    EXPECT_TRUE(std::search(der.begin(), der.end(), tbs.begin(), tbs.end()) == der.begin() + 4);
    EXPECT_EQ(crl.GetThisUpdate().size(), 19u);
  }
  // Times as openssl prints them.
  std::string last = test::Chomp(test::RunTool("openssl crl -inform DER -in " + kRevDir +
                                               "crl.der -noout -lastupdate -dateopt iso_8601"));
  CCRL crl(der, 0, int32_t(der.size()));
  // The tool prints name=value, so the 19 characters after '=' are date and time without the zone
  // letter.
  EXPECT_EQ(crl.GetThisUpdate(), last.substr(last.find('=') + 1, 19));
  CCRL copy;
  copy.Assign(&crl);
  EXPECT_EQ(copy.GetBytes(), der);
  crl.SetCAKeyID(ByteArray{});
  EXPECT_TRUE(crl.GetCAKeyID().empty());
  crl.SetCAKeyID(ByteArray{1, 2});
  EXPECT_EQ(crl.GetCAKeyID(), (ByteArray{1, 2}));
  // This is well-formed DER, a SEQUENCE holding the INTEGER 0, so the refusal comes from the
  // structure and not from a broken encoding.
  ByteArray junk = {0x30, 0x03, 0x02, 0x01, 0x00};
  EXPECT_EQ(records_test::CodeOf([&] { CCRL bad(junk, 0, 5); }), 0x1B0000C);
}

TEST(RecordLoad, FromLocation) {
  CCRL crl(kRevDir + "crl.pem");
  EXPECT_EQ(crl.GetLocation(), kRevDir + "crl.pem");
  EXPECT_EQ(crl.GetBytes(), ReadPath(kRevDir + "crl.der"));
  COCSPResponse ocsp(kRevDir + "ocsp.der");
  EXPECT_EQ(ocsp.GetLocation(), kRevDir + "ocsp.der");
  EXPECT_EQ(ocsp.GetEntryCount(), 1);
  EXPECT_EQ(records_test::CodeOf([&] { CCRL c(kRevDir + "rsa.der"); }), 0x1B0000C);
  for (const char* url : {"http://crl.example.test/a.crl", "file:///tmp/x"}) {
    EXPECT_THROW(CCRL c{std::string(url)}, std::exception);
    std::string message;
    try {
      COCSPResponse o{std::string(url)};
    } catch (const std::exception& e) {
      message = e.what();
    }
    EXPECT_EQ(message, "The method is not supported on current platform");
  }
}

TEST(RecordLoad, RangeOutsideBufferRefusedBeforeReading) {
  ByteArray der = ReadPath(kRevDir + "crl.der");
  int32_t n = int32_t(der.size());
  // In {1, n} each number is acceptable alone but the range ends one byte past the buffer; in the
  // last pair a 32-bit sum of start and count would overflow.
  struct Range {
    int32_t start, count;
  } bad[] = {{-1, 1}, {0, -1}, {0, n + 1}, {n, 1}, {1, n}, {0x7FFFFFFF, 0x7FFFFFFF}};
  for (const Range& r : bad) {
    EXPECT_EQ(records_test::CodeOf([&] { CCRL c(der, r.start, r.count); }), SB_ERROR_INVALID_PARAMETER) << r.start << "," << r.count;
    EXPECT_EQ(records_test::CodeOf([&] { COCSPResponse o(der, r.start, r.count); }), SB_ERROR_INVALID_PARAMETER);
  }
  // A range inside a larger buffer reads only its bytes.
  ByteArray padded(3 + der.size() + 1, 0xEE);
  std::copy(der.begin(), der.end(), padded.begin() + 3);
  CCRL inner(padded, 3, n);
  EXPECT_EQ(inner.GetBytes(), der);
}

TEST(OCSPRecord, BytesAreTheBasicResponse) {
  std::string path = kRevDir + "ocsp.der";
  ByteArray full = ReadPath(path);
  std::string tmp = testing::TempDir() + "ocsp_basic.der";
  // The OCTET STRING that wraps the basic response starts at byte 26 here: headers of 4, 4 and 4
  // bytes, 3 for the status and 11 for the type identifier.
  test::RunTool("openssl asn1parse -inform DER -in " + path + " -strparse 26 -noout -out " + tmp);
  ByteArray basic = ReadPath(tmp);
  std::remove(tmp.c_str());
  // ReadPath gives an empty array for a file it cannot open, so a failed openssl run stops here.
  ASSERT_FALSE(basic.empty());
  COCSPResponse r(full, 0, int32_t(full.size()));
  EXPECT_EQ(r.GetBytes(), basic);
  EXPECT_NE(r.GetBytes(), full);
  EXPECT_EQ(r.GetEntryCount(), 1);
  EXPECT_FALSE(r.GetIssuerRDN().empty());
  std::string text = test::RunTool("openssl ocsp -respin " + path + " -resp_text -noverify 2>/dev/null");
  EXPECT_NE(text.find("Produced At"), std::string::npos);
  COCSPResponse bare(basic, 0, int32_t(basic.size()));
  EXPECT_EQ(bare.GetBytes(), basic);
  EXPECT_EQ(bare.GetProducedAt(), r.GetProducedAt());
  // The location is no part of the encoded response, so finding it in the copied list shows that
  // Assign carries more than the bytes.
  r.SetLocation("here");
  COCSPResponseCollection list;
  list.Add(&r);
  COCSPResponseCollection copy;
  copy.Assign(&list);
  EXPECT_EQ(copy.GetOCSPResponse(0)->GetLocation(), "here");
  EXPECT_EQ(copy.GetOCSPResponse(0)->GetBytes(), basic);
  CCRLCollection crls;
  EXPECT_NE(records_test::CodeOf([&] { crls.Assign(&list); }), -1);
}

}  // namespace
}  // namespace ovik
