#pragma once
// Unicode 3.2 tables of LDAP string preparation; the data lives in the
// generated unicode_tables.cpp (scripts/gen_stringprep.py).
#include <cstddef>
#include <cstdint>

namespace ovik::unicode_tables {

// Simple lowercase mapping of UTF-16 units: pages of high bytes with an
// index below 0xFF in kLowerPageIndex; other pages map to themselves.
extern const uint8_t kLowerPageIndex[256];
extern const uint16_t kLowerPages[][256];

struct NormRecord {
  uint8_t CombiningClass;
  int8_t Kind;         // -1 none, 0 canonical, 1 compatibility
  uint8_t PairStarter;  // first code point of some canonical pair
  uint8_t Length;      // of the mapping in kNormPool
  uint16_t Offset;
};

// Planes 0 to 2: kNormPageIndex[cp >> 8] selects a page of record indexes
// (page 0 is all zero: class 0, no mapping).
extern const uint16_t kNormPageIndex[3 * 256];
extern const uint16_t kNormPages[][256];
extern const NormRecord kNormRecords[];
extern const char32_t kNormPool[];

struct CompositionPair {
  char32_t First, Second, Composite;
  bool Excluded;
};
// Sorted by (First, Second).
extern const CompositionPair kCompositionPairs[];
extern const size_t kCompositionPairCount;

struct CodePointRange {
  char32_t First, Last;
};
// Sorted, disjoint.
extern const CodePointRange kProhibited[];
extern const size_t kProhibitedCount;

}  // namespace ovik::unicode_tables
