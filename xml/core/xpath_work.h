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
// each node of the tree it runs over and kXPathWorkPerLevel for each of its
// ancestors, so that work in proportion to the document passes (a look at
// the ancestors of every node included, which is what the usual
// enveloped-signature XPath does on a deep document) while an expression
// whose work grows with the square of the document stops within seconds (a
// visit costs about a tenth of a microsecond).
constexpr uint64_t kXPathMinWork = uint64_t(1) << 22;
constexpr uint64_t kXPathWorkPerNode = 32;
constexpr uint64_t kXPathWorkPerLevel = 2;

// The bound of an evaluation over a tree of aNodes nodes that have aLevels
// ancestors in all: aMaxWork when it is given (not 0), else
// kXPathWorkPerNode a node and kXPathWorkPerLevel an ancestor, but at
// least kXPathMinWork; a sum past the range of uint64_t is UINT64_MAX.
constexpr uint64_t XPathWorkBound(uint64_t aNodes, uint64_t aMaxWork = 0, uint64_t aLevels = 0) noexcept {
  if (aMaxWork) return aMaxWork;
  if (aNodes > UINT64_MAX / kXPathWorkPerNode || aLevels > UINT64_MAX / kXPathWorkPerLevel) return UINT64_MAX;
  const uint64_t perNode = aNodes * kXPathWorkPerNode, perLevel = aLevels * kXPathWorkPerLevel;
  if (perNode > UINT64_MAX - perLevel) return UINT64_MAX;
  return perNode + perLevel > kXPathMinWork ? perNode + perLevel : kXPathMinWork;
}

// Work a string value costs: a visit for each node it walks, and one for
// each kXPathCharsPerVisit characters it copies.
constexpr uint64_t kXPathCharsPerVisit = 64;
constexpr uint64_t XPathStringValueWork(uint64_t aNodes, uint64_t aChars) noexcept {
  return aNodes + aChars / kXPathCharsPerVisit;
}

// The visits one evaluation, or several that share one bound, have made,
// against their bound.
class TXPathWork {
public:
  explicit TXPathWork(uint64_t aLimit = kXPathMinWork) noexcept : FLimit(aLimit) {}
  // Starts over with aLimit visits allowed.
  void Start(uint64_t aLimit) noexcept {
    FDone = 0;
    FLimit = aLimit;
    FWidens = false;
  }
  // Starts over with aMaxWork visits allowed when it is given (not 0); else
  // with the least bound, which Widen moves up to the bound of each tree an
  // evaluation runs over: evaluations that share the account share the
  // bound of the largest tree, not one bound each.
  void Begin(uint64_t aMaxWork) noexcept {
    FDone = 0;
    FLimit = XPathWorkBound(0, aMaxWork);
    FWidens = aMaxWork == 0;
  }
  bool Widens() const noexcept { return FWidens; }
  // Moves the bound up to aLimit where Begin allowed it; whether the visits
  // made are within the bound.
  bool Widen(uint64_t aLimit) noexcept {
    if (FWidens && aLimit > FLimit) FLimit = aLimit;
    return Within();
  }
  // Counts aUnits more visits; false once they are past the bound.
  bool Spend(uint64_t aUnits) noexcept {
    FDone = aUnits > UINT64_MAX - FDone ? UINT64_MAX : FDone + aUnits;
    return FDone <= FLimit;
  }
  bool Within() const noexcept { return FDone <= FLimit; }
  uint64_t GetDone() const noexcept { return FDone; }
  // Text of the error an evaluation past its bound raises.
  std::string ExceededMessage() const {
    return "XPath expression needs too much work (more than " + std::to_string(FLimit) + " node visits)";
  }

private:
  uint64_t FDone = 0;
  uint64_t FLimit;
  bool FWidens = false;
};

}  // namespace ovik
