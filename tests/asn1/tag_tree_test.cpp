#include <gtest/gtest.h>

#include "asn1/tag_tree.h"
#include "rtl/bytes.h"

namespace ovik {
namespace {

ByteArray H(const char* hex) { return HexToBinary(hex); }

TEST(TagTree, LoadsAndSavesDefiniteSequence) {
  TElASN1ConstrainedTag tree;
  ASSERT_TRUE(tree.LoadFromBuffer(H("3003020105")));
  ASSERT_EQ(tree.GetCount(), 1);
  auto* seq = tree.GetField(0);
  ASSERT_TRUE(seq->CheckType(0x30, true));
  EXPECT_EQ(seq->GetOffset(), 0);
  EXPECT_EQ(seq->GetHeaderSize(), 2);
  EXPECT_EQ(seq->GetContentSize(), 3);
  EXPECT_EQ(seq->GetTotalSize(), 5);
  EXPECT_EQ(seq->GetDepth(), 1);
  auto* i = static_cast<TElASN1ConstrainedTag*>(seq)->GetField(0);
  ASSERT_TRUE(i->CheckType(0x02, false));
  EXPECT_EQ(static_cast<TElASN1SimpleTag*>(i)->GetContent(), H("05"));
  EXPECT_EQ(i->GetOffset(), 2);
  EXPECT_EQ(i->GetTotalSize(), 3);
  EXPECT_EQ(i->GetDepth(), 2);
  tree.SetWriteHeader(false);
  EXPECT_EQ(tree.SaveToBytes(), H("3003020105"));
}

}  // namespace
}  // namespace ovik
