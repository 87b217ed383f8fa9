/*
 * Parses two stored timestamp tokens into TElClientTSPInfo and checks what CTimestampInfo takes
 * from them, what it resets or keeps on assignment, and how a collection finds an entry. One token
 * is also compared with the text openssl prints for the same file, so that test needs the openssl,
 * sed and date commands.
 */
#include "components/pki/records/timestamp_info.h"

#include <gtest/gtest.h>

#include "components/core/dav_utils.h"
#include "record_test_util.h"
#include "rtl/bytes.h"
#include "support/run_tool.h"

namespace ovik {
namespace {

using records_test::kDir;
using records_test::ReadPath;

// A failed ASSERT leaves only this helper, not the calling test, which then goes on with whatever
// Info holds.
void Parse(TElClientTSPInfo& Info, const std::string& File) {
  ASSERT_EQ(Info.ParseCMSEx(ReadPath(kDir + File), false), 0) << File;
}

TEST(TimestampInfo, FromTokenAsOpenSSLPrintsIt) {
  TElClientTSPInfo info;
  Parse(info, "ts1500.tst");
  CTimestampInfo r;
  r.SetValidationResult(0);
  // Both values differ from the cleared state (1 and -1), so the checks below can tell a field
  // that was reset from one that was kept.
  r.SetSignatureIndex(4);
  r.AssignTSPInfo(&info);
  EXPECT_EQ(r.GetAccuracy(), 1500000);
  EXPECT_EQ(r.GetTSAName(), "");  // a directory name is not shown here
  EXPECT_EQ(r.GetHashAlgorithm(), "SHA256");
  EXPECT_EQ(r.GetBytes(), ReadPath(kDir + "ts1500.tst"));
  EXPECT_EQ(r.GetSignerIssuerRDN(), "/CN=Record TSA");
  EXPECT_EQ(r.GetValidationResult(), 0);  // left as it was
  EXPECT_EQ(r.GetSignatureIndex(), -1);
  std::string text = test::RunTool("openssl ts -reply -token_in -text -in " + kDir + "ts1500.tst");
  size_t s = text.find("Serial number: 0x");
  ASSERT_NE(s, std::string::npos);
  // 17 is the length of "Serial number: 0x", so the slice runs from the first hex digit to the
  // line end.
  EXPECT_EQ(BinaryToHex(r.GetSerialNumber()), text.substr(s + 17, text.find('\n', s) - s - 17));
  // "Time stamp: Dec 15 16:06:55 2026 GMT" against "2026-12-15 16:06:55".
  std::string when = test::Chomp(test::RunTool(
      "date -u -d \"$(openssl ts -reply -token_in -text -in " + kDir +
      "ts1500.tst | sed -n 's/^Time stamp: //p')\" '+%Y-%m-%d %H:%M:%S'"));
  EXPECT_EQ(r.GetTime(), when);
}

TEST(TimestampInfo, AccuracyBeyondThirtyTwoBits) {
  TElClientTSPInfo info;
  Parse(info, "ts3000.tst");
  CTimestampInfo r;
  r.AssignTSPInfo(&info);
  // The product is 3,000,000,000, above the 32-bit signed maximum of 2,147,483,647; the cast keeps
  // the multiplication itself from overflowing.
  EXPECT_EQ(r.GetAccuracy(), int64_t(3000) * 1000000);
}

TEST(TimestampInfo, AssignClearAndFind) {
  TElClientTSPInfo a, b;
  Parse(a, "ts1500.tst");
  Parse(b, "ts3000.tst");
  CTimestampInfo src;
  src.AssignTSPInfo(&a);
  src.SetCertificateIndex(2);
  src.SetSignatureIndex(1);
  src.SetTime("2024-02-29 10:00:00.250");
  CTimestampInfo dst;
  dst.SetSignatureIndex(5);
  dst.Assign(&src);
  // Assign does not carry the indexes over: the certificate index becomes -1 although the source
  // has 2, and the signature index keeps the target's own 5.
  EXPECT_EQ(dst.GetCertificateIndex(), -1);
  EXPECT_EQ(dst.GetSignatureIndex(), 5);
  EXPECT_EQ(dst.GetTime(), "2024-02-29 10:00:00.250");
  EXPECT_EQ(dst.GetBytes(), src.GetBytes());
  dst.Assign(nullptr);
  EXPECT_EQ(dst.GetValidationResult(), 1);
  EXPECT_EQ(dst.GetChainValidationResult(), 3);
  EXPECT_EQ(dst.GetSignatureIndex(), -1);
  EXPECT_EQ(dst.GetTime(), "");
  dst.SetTime("");
  EXPECT_EQ(dst.GetTime(), "");
  dst.SetNativeTimestampType(cvtArchive2);
  EXPECT_EQ(dst.GetTimestampType(), 8);

  CTimestampInfoCollection list;
  list.AddOwnedElement(std::make_unique<CTimestampInfo>());
  auto second = std::make_unique<CTimestampInfo>();
  second->AssignTSPInfo(&b);
  list.AddOwnedElement(std::move(second));
  list.Add(&src);
  list.Add(list.GetTimestampInfo(1));
  EXPECT_EQ(list.FindIndex(&b), 1);
  EXPECT_EQ(list.FindIndex(&a), 2);
  EXPECT_EQ(list.FindIndex(static_cast<const TElClientTSPInfo*>(nullptr)), -1);
  // Entry 3 was added from entry 1, and the search answers with the earlier match.
  EXPECT_EQ(list.FindIndex(list.GetTimestampInfo(3)), 1);

  TElMemoryCertStorage known;
  known.Add(a.GetCertificates()->GetCertificate(0).get());
  // The signer is looked up in the storage passed in, which holds the token's own certificate; a
  // record with no token finds nothing there.
  EXPECT_TRUE(src.FindNativeSignerCertificate(&known) != nullptr);
  EXPECT_TRUE(CTimestampInfo().FindNativeSignerCertificate(&known) == nullptr);
}

}  // namespace
}  // namespace ovik
