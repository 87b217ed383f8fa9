#include <gtest/gtest.h>

#include "xml/core/xpath_work.h"

namespace ovik {
namespace {

// A bound given wins; by default the least bound holds for small trees, the
// bound per node and per ancestor for large ones, and a sum past uint64_t is
// capped.
TEST(XPathWork, BoundOfTree) {
  const uint64_t least = kXPathMinWork / kXPathWorkPerNode;  // nodes that fill the least bound
  const uint64_t widest = UINT64_MAX / kXPathWorkPerNode;    // nodes whose product still fits
  const uint64_t deepest = UINT64_MAX / kXPathWorkPerLevel;  // ancestors whose product still fits
  const struct {
    uint64_t nodes, maxWork, levels, bound;
  } cases[] = {
      {0, 0, 0, kXPathMinWork},
      {least, 0, 0, kXPathMinWork},
      {least + 1, 0, 0, kXPathMinWork + kXPathWorkPerNode},
      {widest, 0, 0, widest * kXPathWorkPerNode},
      {widest + 1, 0, 0, UINT64_MAX},
      {UINT64_MAX, 0, 0, UINT64_MAX},
      {UINT64_MAX, 1000, 0, 1000},
      {0, 7, 0, 7},
      {least, 0, 1, kXPathMinWork + kXPathWorkPerLevel},
      {0, 0, kXPathMinWork, kXPathMinWork * kXPathWorkPerLevel},
      {1000, 0, 10000000, 1000 * kXPathWorkPerNode + 10000000 * kXPathWorkPerLevel},
      {0, 0, deepest, deepest * kXPathWorkPerLevel},
      {0, 0, deepest + 1, UINT64_MAX},
      {widest, 0, deepest, UINT64_MAX},
      {UINT64_MAX, 5, UINT64_MAX, 5},
  };
  for (const auto& c : cases)
    EXPECT_EQ(XPathWorkBound(c.nodes, c.maxWork, c.levels), c.bound)
        << c.nodes << " nodes, max " << c.maxWork << ", " << c.levels << " levels";
}

// Evaluations that share an account begun without a bound widen it to the
// bound of the largest tree, never narrow it, and stop together once it is
// spent; begun with a bound, the account keeps it.
TEST(XPathWork, SharedAccount) {
  TXPathWork w;
  w.Begin(0);
  EXPECT_TRUE(w.Widens());
  EXPECT_TRUE(w.Spend(kXPathMinWork));
  EXPECT_FALSE(w.Spend(1));
  EXPECT_TRUE(w.Widen(kXPathMinWork + 10));
  EXPECT_TRUE(w.Widen(kXPathMinWork));  // a smaller tree takes nothing back
  EXPECT_FALSE(w.Spend(10));
  EXPECT_FALSE(w.Widen(kXPathMinWork + 10));
  EXPECT_NE(w.ExceededMessage().find("more than " + std::to_string(kXPathMinWork + 10) + " node visits"),
            std::string::npos);
  w.Begin(100);
  EXPECT_FALSE(w.Widens());
  EXPECT_TRUE(w.Spend(100));
  EXPECT_FALSE(w.Spend(1));
  EXPECT_FALSE(w.Widen(UINT64_MAX));
  EXPECT_FALSE(w.Spend(UINT64_MAX));  // the count stays at its top, no wrap
  EXPECT_FALSE(w.Within());
}

}  // namespace
}  // namespace ovik
