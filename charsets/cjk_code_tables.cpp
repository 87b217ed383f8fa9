/*
 * Expands packed code tables into two-level lookup tables the first time a charset asks for one.
 * UnpackCodeTable parses the data into segments, lays them out in a TUnpacked and publishes a
 * pointer to its table in the packed record, where later calls find it without locking. The
 * GetConversionTable methods at the end all go through it.
 */
#include "charsets/cjk_code_tables.h"

#include <memory>
#include <mutex>
#include <vector>

#include "rtl/exceptions.h"

namespace ovik {

#define OVIK_PACKED(Name) extern TPlPackedCodeTable g##Name##Packed;
OVIK_PACKED(JIS_0201)
OVIK_PACKED(JIS_0208)
OVIK_PACKED(JIS_0212)
OVIK_PACKED(ShiftJISData)
OVIK_PACKED(GB_2312)
OVIK_PACKED(GBKData)
OVIK_PACKED(GB_18030Data)
OVIK_PACKED(HKSCSData)
OVIK_PACKED(CP950Data)
OVIK_PACKED(KS_X_1001)
OVIK_PACKED(UHC)
OVIK_PACKED(CNS_11643_1)
OVIK_PACKED(CNS_11643_2)
OVIK_PACKED(CNS_11643_3)
OVIK_PACKED(CNS_11643_4)
OVIK_PACKED(CNS_11643_5)
OVIK_PACKED(CNS_11643_6)
OVIK_PACKED(CNS_11643_7)
OVIK_PACKED(CNS_11643_F)
#undef OVIK_PACKED

namespace {

// What one unpacked table owns; kept to the end of the program.
// The table comes first, so that the pointer kept to it holds the whole.
struct TUnpacked {
  TPlConversionTable Table{};
  // Element 0 is the first level, the others hold one lead byte's codes each, cut to 16 bits.
  std::vector<std::vector<uint16_t>> Low;
  std::vector<std::vector<uint8_t>> High;
  // One bit per byte value, set for lead bytes: 0x81 is bit 1 of element 16.
  uint8_t Lead[32] = {};
  std::vector<TPlConversionSubTable> Subs;
};

// First and Last are inclusive, and Codes ends up with one entry for each byte between them.
struct TSegment {
  int32_t Lead;  // -1: the single bytes of the first level
  int32_t First, Last;
  std::vector<uint32_t> Codes;
};

[[noreturn]] void Corrupt() { throw EAssertionFailed("Corrupt packed code table"); }

// Reads the entries of bytes first..last from the packed data at p.
void ReadEntries(const uint8_t*& p, const uint8_t* end, TSegment& seg) {
  const size_t count = size_t(seg.Last - seg.First + 1);
  // Last code produced, from which an FE run counts on. After U+4E00, FE 02 gives U+4E01 and
  // U+4E02; an FF run of unmapped entries leaves prev alone.
  uint32_t prev = 0;
  while (seg.Codes.size() < count) {
    if (p >= end) Corrupt();
    uint8_t b = *p;
    // UTF-8 never uses FE or FF, so they are free to mark runs, with the run length in the next
    // byte.
    if (b == 0xFF || b == 0xFE) {
      if (end - p < 2 || p[1] == 0 || seg.Codes.size() + p[1] > count) Corrupt();
      for (int32_t i = 0; i < p[1]; ++i) seg.Codes.push_back(b == 0xFF ? UCS_REPLACEMENT : ++prev);
      p += 2;
      continue;
    }
    int32_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    if (end - p < n) Corrupt();
    uint32_t u = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
    // Each further byte adds six bits: E4 B8 80 gives 4, then 0x138, then 0x4E00.
    for (int32_t i = 1; i < n; ++i) u = u << 6 | (p[i] & 0x3F);
    seg.Codes.push_back(u);
    prev = u;
    p += n;
  }
}

}  // namespace

TPlConversionTable* UnpackCodeTable(TPlPackedCodeTable& packed) {
  TPlConversionTable* done = packed.Unpacked.load(std::memory_order_acquire);
  if (done != nullptr) return done;
  std::lock_guard<std::recursive_mutex> lock(CharsetTableLock());
  // Another thread may have finished the table while this one waited for the lock.
  done = packed.Unpacked.load(std::memory_order_relaxed);
  if (done != nullptr) return done;

  std::vector<TSegment> segs;
  const auto* p = reinterpret_cast<const uint8_t*>(packed.Data);
  const uint8_t* end = p + packed.Size;
  while (p < end) {
    TSegment seg;
    // Segments follow each other without a terminator; ReadEntries leaves p at the next tag.
    if (*p == 'S' && end - p >= 3) {
      seg.Lead = -1;
      seg.First = p[1];
      seg.Last = p[2];
      p += 3;
    } else if (*p == 'L' && end - p >= 4) {
      seg.Lead = p[1];
      seg.First = p[2];
      seg.Last = p[3];
      p += 4;
    } else {
      Corrupt();
    }
    // A reversed range would make the entry count zero or, as a size_t, enormous.
    if (seg.Last < seg.First) Corrupt();
    ReadEntries(p, end, seg);
    segs.push_back(std::move(seg));
  }

  auto* u = new TUnpacked();  // never freed: tables live as long as the program
  int32_t lo = 256, hi = -1, leads = 0;
  for (const auto& s : segs) {
    // The first level must span single bytes and lead bytes alike: singles 20..7E with leads
    // 81..FE give lo 0x20, hi 0xFE and 223 slots.
    int32_t a = s.Lead < 0 ? s.First : s.Lead, b = s.Lead < 0 ? s.Last : s.Lead;
    lo = std::min(lo, a);
    hi = std::max(hi, b);
    if (s.Lead >= 0) ++leads;
  }
  if (hi < lo) Corrupt();
  u->Low.resize(size_t(leads) + 1);
  u->High.resize(size_t(leads) + 1);
  // Bytes inside the span that no segment covers stay unmapped.
  u->Low[0].assign(size_t(hi - lo + 1), uint16_t(UCS_REPLACEMENT));
  u->Subs.resize(size_t(leads) + 1);
  int32_t index = 0;
  for (const auto& s : segs) {
    if (s.Lead < 0) {
      // The first level has no high bytes, so a single byte can only map to a code up to 0xFFFF.
      for (int32_t v = s.First; v <= s.Last; ++v) u->Low[0][size_t(v - lo)] = uint16_t(s.Codes[size_t(v - s.First)]);
      continue;
    }
    ++index;
    // For a lead byte the slot holds a subtable index instead of a code, and the Lead bit tells
    // the two apart. Indexes start at 1, as 0 is the first level.
    u->Low[0][size_t(s.Lead - lo)] = uint16_t(index);
    u->Lead[s.Lead >> 3] |= uint8_t(1 << (s.Lead & 7));
    bool high = false;
    // High bytes are kept only for a lead that needs them: U+2000B is stored as low 0x000B and
    // high 2.
    for (uint32_t c : s.Codes) high |= c > 0xFFFF;
    auto& low = u->Low[size_t(index)];
    for (uint32_t c : s.Codes) low.push_back(uint16_t(c));
    if (high)
      for (uint32_t c : s.Codes) u->High[size_t(index)].push_back(uint8_t(c >> 16));
    // Taken only once the vectors are filled, since a later push_back could move the data these
    // pointers refer to.
    u->Subs[size_t(index)] = {low.data(), high ? u->High[size_t(index)].data() : nullptr, nullptr,
                              uint8_t(s.First), uint8_t(s.Last), 0, uint8_t(s.Lead)};
  }
  u->Subs[0] = {u->Low[0].data(), nullptr, leads > 0 ? u->Lead : nullptr, uint8_t(lo), uint8_t(hi), 0, 0};
  u->Table.DirectMax = packed.DirectMax;
  u->Table.TableCount = leads + 1;
  u->Table.Tables = u->Subs.data();
  // Comes last: the release store pairs with the acquire load at the top, so a thread that sees
  // the pointer also sees the finished table.
  packed.Unpacked.store(&u->Table, std::memory_order_release);
  return &u->Table;
}

// One name yields both the class and its packed data: GBKData joins TPlGBKData to gGBKDataPacked.
#define OVIK_TABLE_OF(Name) \
  TPlConversionTable* TPl##Name::GetConversionTable() { return UnpackCodeTable(g##Name##Packed); }
OVIK_TABLE_OF(JIS_0201)
OVIK_TABLE_OF(JIS_0208)
OVIK_TABLE_OF(JIS_0212)
OVIK_TABLE_OF(ShiftJISData)
OVIK_TABLE_OF(GB_2312)
OVIK_TABLE_OF(GBKData)
OVIK_TABLE_OF(GB_18030Data)
OVIK_TABLE_OF(HKSCSData)
OVIK_TABLE_OF(CP950Data)
OVIK_TABLE_OF(KS_X_1001)
OVIK_TABLE_OF(UHC)
OVIK_TABLE_OF(CNS_11643_1)
OVIK_TABLE_OF(CNS_11643_2)
OVIK_TABLE_OF(CNS_11643_3)
OVIK_TABLE_OF(CNS_11643_4)
OVIK_TABLE_OF(CNS_11643_5)
OVIK_TABLE_OF(CNS_11643_6)
OVIK_TABLE_OF(CNS_11643_7)
OVIK_TABLE_OF(CNS_11643_F)
#undef OVIK_TABLE_OF

}  // namespace ovik
