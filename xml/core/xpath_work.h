#pragma once
// The work bound of an XPath evaluation, shared by the engine over the DOM
// (xml/core) and the one of the document classes (xmldoc/xpath): each
// counts node visits against it and raises its own error past it. All of
// it is in this header, so that xmldoc needs no library of xml/core.
#include <cstdint>
#include <string>

namespace ovik {

// Node visits one evaluation may make before it fails, unless it is given a
// bound of its own: kXPathMinWork always, and up to kXPathWorkPerNode for
// each node of the tree it runs over, so that work in proportion to the
// document passes while an expression whose work grows with the square of
// it stops within seconds (a visit costs about a tenth of a microsecond).
constexpr uint64_t kXPathMinWork = uint64_t(1) << 22;
constexpr uint64_t kXPathWorkPerNode = 32;

// The bound of an evaluation over a tree of aNodes nodes: aMaxWork when it
// is given (not 0), else kXPathWorkPerNode a node but at least
// kXPathMinWork; a product past the range of uint64_t is UINT64_MAX.
constexpr uint64_t XPathWorkBound(uint64_t aNodes, uint64_t aMaxWork = 0) noexcept {
  if (aMaxWork) return aMaxWork;
  if (aNodes > UINT64_MAX / kXPathWorkPerNode) return UINT64_MAX;
  return aNodes * kXPathWorkPerNode > kXPathMinWork ? aNodes * kXPathWorkPerNode : kXPathMinWork;
}

// The visits one evaluation has made, against its bound.
class TXPathWork {
public:
  explicit TXPathWork(uint64_t aLimit = kXPathMinWork) noexcept : FLimit(aLimit) {}
  // Starts over with aLimit visits allowed.
  void Start(uint64_t aLimit) noexcept {
    FDone = 0;
    FLimit = aLimit;
  }
  // Counts aUnits more visits; false once they are past the bound.
  bool Spend(uint64_t aUnits) noexcept {
    FDone += aUnits;
    return FDone <= FLimit;
  }
  bool Within() const noexcept { return FDone <= FLimit; }
  // Moves the bound, keeping the visits made.
  void SetLimit(uint64_t aLimit) noexcept { FLimit = aLimit; }
  // Text of the error an evaluation past its bound raises.
  std::string ExceededMessage() const {
    return "XPath expression needs too much work (more than " + std::to_string(FLimit) + " node visits)";
  }

private:
  uint64_t FDone = 0;
  uint64_t FLimit;
};

}  // namespace ovik
