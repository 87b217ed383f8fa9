// The message verifier reading signature time-stamps through this reader:
// a CMS signature carrying an `openssl ts` token over its signature value.
#include <gtest/gtest.h>

#include "pki/cms/message/message_verifier.h"
#include "pki/tsp/tsp_info.h"
#include "tsp_test_support.h"

namespace {

using namespace ovik;
using namespace tsp_test;

TEST(SignatureTimestamp, VerifierReadsTokensWithThisReader) {
  TElMessageVerifier verifier;
  ByteArray content;
  ASSERT_EQ(verifier.Verify(ReadFile("signed_stamped.der"), content), 0);
  EXPECT_EQ(content, ReadFile("data.txt"));
  ASSERT_EQ(verifier.GetTimestampCount(), 1);
  const auto* token = dynamic_cast<const TElClientTSPInfo*>(verifier.GetTimestamp(0));
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(token->GetParseResult(), 0);
  EXPECT_EQ(token->GetSerialNumber(), ByteArray({0x0D}));
  EXPECT_TRUE(token->GetTSANameSet());

  // A token whose own signature is broken fails the message's check.
  EXPECT_NE(verifier.Verify(ReadFile("signed_stamped_badtoken.der"), content), 0);
}

}  // namespace
