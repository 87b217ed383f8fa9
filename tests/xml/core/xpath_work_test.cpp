#include <gtest/gtest.h>

#include "xml/core/xpath_work.h"

namespace ovik {
namespace {

// A bound given wins; by default the least bound holds for small trees, the
// bound per node for large ones, and a product past uint64_t is capped.
TEST(XPathWork, BoundOfTree) {
  const uint64_t least = kXPathMinWork / kXPathWorkPerNode;  // nodes that fill the least bound
  const uint64_t widest = UINT64_MAX / kXPathWorkPerNode;    // nodes whose product still fits
  const struct {
    uint64_t nodes, maxWork, bound;
  } cases[] = {
      {0, 0, kXPathMinWork},
      {least, 0, kXPathMinWork},
      {least + 1, 0, kXPathMinWork + kXPathWorkPerNode},
      {widest, 0, widest * kXPathWorkPerNode},
      {widest + 1, 0, UINT64_MAX},
      {UINT64_MAX, 0, UINT64_MAX},
      {UINT64_MAX, 1000, 1000},
      {0, 7, 7},
  };
  for (const auto& c : cases)
    EXPECT_EQ(XPathWorkBound(c.nodes, c.maxWork), c.bound) << c.nodes << " nodes, max " << c.maxWork;
}

}  // namespace
}  // namespace ovik
