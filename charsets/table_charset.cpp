/*
 * Converts characters to and from table-driven encodings, joins several encodings into one, and
 * lays a byte-pair transform over another encoding. Initialize comes first: it fetches the shared
 * conversion table and, on first use, derives the reverse table for encoding from the decoding
 * sub-tables. Decoding follows lead bytes from sub-table to sub-table; encoding finds the last
 * byte and climbs the parent links to the first. Block forms stop at the first character they
 * can't handle and report their progress, so per-character forms can continue. Mixed and
 * converting charsets own their inner charsets and share one buffer with them.
 */
#include "charsets/table_charset.h"

#include <cstring>

#include "rtl/exceptions.h"
#include "charsets/charset_registry_internal.h"

namespace ovik {

// --- TPlTableCharset ---------------------------------------------------------

const std::string& TPlTableCharset::GetAdditionalFromUCS() {
  // Returned by reference, so the string has to outlive the call.
  static const std::string none;
  return none;
}

// With pcimNamesOnly FTable is left alone, so it stays null on a new object and the conversions
// fail. pcimFreeOnly fetches the table without building anything, which is enough for FreeTables
// to reach the shared record.
void TPlTableCharset::Initialize(int32_t mode) {
  if (mode == pcimNamesOnly) return;
  FTable = GetConversionTable();
  if (mode == pcimFreeOnly || FTable == nullptr) return;
  // This unlocked test saves taking the lock once the reverse table exists. BuildFromUCS tests
  // again under the lock, so two threads arriving together build it once.
  if (FTable->TableCount > 0 && FTable->FromUCS.load(std::memory_order_acquire) == nullptr) BuildFromUCS();
}

// Drops the reverse table for every instance that uses this record. Until an Initialize builds it
// again, encoding beyond DirectMax reports failure, because the lookups test for a null pointer.
void TPlTableCharset::FreeTables() {
  if (FTable == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(CharsetTableLock());
  uint8_t* old = FTable->FromUCS.exchange(nullptr);
  FTable->FromUCSSize.store(0);
  delete[] old;
}

// Inverts the sub-tables into an array indexed by code point. With one sub-table an entry is the
// byte itself; with several it is a pair, sub-table number then byte. Zero means no entry. For
// example, DirectMax 127 and a single table that maps byte 0x80 to U+20AC give 0x20AD entries,
// with 0x80 in the last one.
void TPlTableCharset::BuildFromUCS() {
  std::lock_guard<std::recursive_mutex> lock(CharsetTableLock());
  TPlConversionTable& t = *FTable;
  if (t.FromUCS.load(std::memory_order_relaxed) != nullptr) return;
  constexpr uint32_t kCodeSpace = 0x110000;
  const int32_t directMax = t.DirectMax;
  const bool multi = t.TableCount > 1;
  // An extra entry carries a byte but no sub-table number, so multi-table charsets get an empty
  // string here.
  const std::string& extra = multi ? std::string() : GetAdditionalFromUCS();
  if (extra.size() % 3 != 0) throw EAssertionFailed("Illegal AdditionalFromUCS");
  auto extraCode = [&](size_t i) { return uint32_t(uint8_t(extra[i])) << 8 | uint8_t(extra[i + 1]); };
  // The highest code point with an entry first, so that only the part of
  // the code space in use is allocated and cleared.
  int32_t highest = directMax < 255 ? directMax : 255;
  // A negative DirectMax means no direct range. Clamping to -1 makes the size computed below come
  // out as 0 when nothing else is mapped.
  if (highest < -1) highest = -1;
  for (int32_t ti = 0; ti < t.TableCount; ++ti) {
    const TPlConversionSubTable& st = t.Tables[ti];
    // The counter is wider than a byte: with Last at 255, a uint8_t would wrap to 0 and the loop
    // would not end.
    for (uint32_t v = st.First; v <= st.Last; ++v) {
      if (multi && st.IsLeadByte(v)) continue;
      uint32_t u = st.CodePoint(v);
      // The fill loops below apply the same tests. They have to agree, since a code point skipped
      // here but written there could lie past the end of the array. The upper bound also keeps the
      // casts to int32_t positive.
      if (u == UCS_REPLACEMENT || u >= kCodeSpace || (multi && int32_t(u) <= directMax)) continue;
      if (int32_t(u) > highest) highest = int32_t(u);
    }
    if (!multi) break;
  }
  for (size_t i = 0; i + 2 < extra.size(); i += 3) {
    uint32_t u = extraCode(i);
    if (int32_t(u) > directMax && int32_t(u) > highest) highest = int32_t(u);
  }
  const int32_t size = highest + 1;
  const size_t width = multi ? 2 : 1;
  // The trailing parentheses clear the array, which the zero-means-no-entry rule depends on. At
  // least one element is allocated, so the published pointer is non-null even for an empty table.
  uint8_t* result = new uint8_t[size_t(size > 0 ? size : 1) * width]();
  // The byte goes into the last position of its entry. In the pair layout U+0041 lands at index
  // 0x83, and index 0x82 keeps 0 for the first sub-table.
  for (int32_t u = 0; u <= directMax && u < 256; ++u) result[size_t(u) * width + width - 1] = uint8_t(u);
  if (!multi) {
    if (t.TableCount == 1) {
      const TPlConversionSubTable& st = t.Tables[0];
      for (uint32_t v = st.First; v <= st.Last; ++v) {
        uint32_t u = st.CodePoint(v);
        if (u == UCS_REPLACEMENT || u >= kCodeSpace) continue;
        result[u] = uint8_t(v);  // a later byte replaces an earlier one
      }
    }
    for (size_t i = 0; i + 2 < extra.size(); i += 3) {
      uint32_t u = extraCode(i);
      // Extra entries fill gaps: a byte found in the charset's own table has priority, and of two
      // non-zero extra entries for one code point the earlier stays.
      if (int32_t(u) <= directMax || result[u] != 0) continue;
      result[u] = uint8_t(extra[i + 2]);
    }
  } else {
    for (int32_t ti = 0; ti < t.TableCount; ++ti) {
      const TPlConversionSubTable& st = t.Tables[ti];
      for (uint32_t v = st.First; v <= st.Last; ++v) {
        if (st.IsLeadByte(v)) continue;
        uint32_t u = st.CodePoint(v);
        if (u == UCS_REPLACEMENT || u >= kCodeSpace || int32_t(u) <= directMax) continue;
        uint8_t* e = &result[size_t(u) * 2];
        if (e[0] != 0 || e[1] != 0) continue;  // the first sequence found wins
        e[0] = uint8_t(ti);
        e[1] = uint8_t(v);
      }
    }
  }
  // The size is stored before the pointer is released. A reader that acquires a non-null pointer
  // therefore also sees the matching size, which is why the readers load the size relaxed.
  t.FromUCSSize.store(size);
  t.FromUCS.store(result, std::memory_order_release);
}

// Answers without writing, by checking that the bytes ConvertFromUCS would produce exist and still
// fit in a byte once FShift is added.
bool TPlTableCharset::CanConvert(uint32_t c) {
  if (FTable == nullptr) return false;
  // 64-bit comparison keeps code points from 0x80000000 up from turning negative and passing as
  // direct.
  const int64_t directMax = FTable->DirectMax;
  // With a shift of 0x80, U+0041 becomes 0xC1 and fits, while a direct U+00C1 would become 0x141
  // and is refused.
  if (int64_t(c) <= directMax) return int64_t(c) + FShift >= 0 && int64_t(c) + FShift <= 255;
  const uint8_t* rev = FTable->FromUCS.load(std::memory_order_acquire);
  if (rev == nullptr || int64_t(c) >= FTable->FromUCSSize.load(std::memory_order_relaxed)) return false;
  if (FTable->TableCount <= 1) {
    uint8_t b = rev[c];
    return b != 0 && int32_t(b) + FShift >= 0 && int32_t(b) + FShift <= 255;
  }
  int32_t t = rev[size_t(c) * 2], b = rev[size_t(c) * 2 + 1];
  if (t == 0 && b == 0) return false;
  // Climbs from the last byte to the first through the parent links, testing the shifted value at
  // every step. The limit of 32 matches the output array in ConvertFromUCS and ends the walk if
  // the links form a loop.
  for (int guard = 0; (t != 0 || b != 0) && guard < 32; ++guard) {
    if (b + FShift < 0 || b + FShift > 255) return false;
    if (t >= FTable->TableCount) return false;
    const TPlConversionSubTable& st = FTable->Tables[t];
    if (t == 0) break;
    b = st.ParentByte;
    t = st.ParentTable;
    if (t == 0 && b == 0) break;
  }
  return true;
}

// Returns the number of bytes written, or -1 with nothing written. Without a table, U+0000 is the
// one code point that converts.
int32_t TPlTableCharset::ConvertFromUCS(uint32_t c) {
  if (FTable == nullptr) {
    if (c != 0) return -1;
    FBuffer->PutByte(uint8_t(FShift));
    return 1;
  }
  // U+0000 is handled apart from the lookup because its reverse entry of 0 would read as no entry.
  if (c == 0 || int64_t(c) <= FTable->DirectMax) {
    FBuffer->PutByte(uint8_t(int32_t(c) + FShift));
    return 1;
  }
  const uint8_t* rev = FTable->FromUCS.load(std::memory_order_acquire);
  if (rev == nullptr || int64_t(c) >= FTable->FromUCSSize.load(std::memory_order_relaxed)) return -1;
  if (FTable->TableCount <= 1) {
    uint8_t b = rev[c];
    if (b == 0) return -1;
    FBuffer->PutByte(uint8_t(int32_t(b) + FShift));
    return 1;
  }
  int32_t t = rev[size_t(c) * 2], b = rev[size_t(c) * 2 + 1];
  if (t == 0 && b == 0) return -1;
  uint8_t out[32];
  int32_t n = 0;
  while ((t != 0 || b != 0) && n < 32 && t < FTable->TableCount) {
    // Bytes are found last to first, so they are stored from the end of the array. For byte 0x40
    // in sub-table 2, whose parent is byte 0x81 of table 0, out[31] gets 0x40 and out[30] gets
    // 0x81; Put then sends the two bytes from out + 30 in the right order.
    out[31 - n] = uint8_t(b + FShift);
    ++n;
    const TPlConversionSubTable& st = FTable->Tables[t];
    if (t == 0) break;
    b = st.ParentByte;
    t = st.ParentTable;
  }
  FBuffer->Put(out + 32 - n, n);
  return n;
}

// Returns the bytes consumed, or 0 with UCS_REPLACEMENT after handing back what was read.
// TPlMixedCharset relies on that: its next part has to see the same bytes.
int32_t TPlTableCharset::ConvertToUCS(TElStream* stream, uint32_t& c) {
  c = UCS_REPLACEMENT;
  if (FTable == nullptr) return 0;
  const TPlConversionTable& tab = *FTable;
  if (tab.TableCount <= 1 && FShift == 0) {
    // Single-byte tables: one byte, no lead bytes to follow.
    bool ok = false;
    uint8_t b = FBuffer->GetByte(stream, ok);
    if (!ok) return 0;
    if (int32_t(b) <= tab.DirectMax) {
      c = b;
      return 1;
    }
    if (tab.TableCount == 1) {
      const TPlConversionSubTable& st = tab.Tables[0];
      if (b >= st.First && b <= st.Last && !st.IsLeadByte(b)) {
        uint32_t u = st.CodePoint(b);
        if (u != UCS_REPLACEMENT) {
          c = u;
          return 1;
        }
      }
    }
    FBuffer->UngetByte();
    return 0;
  }
  int32_t t = 0, n = 0;
  bool lastGetFailed = false;
  for (int guard = 0; guard < 32; ++guard) {
    bool ok = false;
    uint8_t b = FBuffer->GetByte(stream, ok);
    if (!ok) {
      lastGetFailed = true;
      break;
    }
    ++n;
    int32_t v = int32_t(b) - FShift;
    if (v < 0) break;
    if (t == 0 && v <= tab.DirectMax) {
      c = uint32_t(v);
      break;
    }
    if (t >= tab.TableCount) break;
    const TPlConversionSubTable& st = tab.Tables[t];
    if (v < st.First || v > st.Last) break;
    if (st.IsLeadByte(uint32_t(v))) {
      // For a lead byte the ToUCS entry is a sub-table index, so it is read directly instead of
      // through CodePoint, which would merge in the high bits.
      t = st.ToUCS[v - st.First];
      continue;
    }
    c = st.CodePoint(uint32_t(v));
    break;
  }
  // A sequence cut short by the end of input and one that does not decode end alike: the n bytes
  // read go back to the buffer.
  if (c == UCS_REPLACEMENT || lastGetFailed) {
    FBuffer->UngetBytes(n);
    c = UCS_REPLACEMENT;
    return 0;
  }
  return n;
}

// Same walk as ConvertToUCS over memory, so there is nothing to hand back. A result of 0 covers
// both a truncated sequence and an undecodable one.
int32_t TPlTableCharset::ConvertBufferToUCS(const uint8_t* bytes, int32_t length, bool, uint32_t, uint32_t& c) {
  c = UCS_REPLACEMENT;
  if (FTable == nullptr) return 0;
  const TPlConversionTable& tab = *FTable;
  int32_t t = 0, n = 0;
  while (n < length && n < 32) {
    int32_t v = int32_t(bytes[n++]) - FShift;
    if (v < 0) break;
    if (t == 0 && v <= tab.DirectMax) {
      c = uint32_t(v);
      return n;
    }
    if (t >= tab.TableCount) break;
    const TPlConversionSubTable& st = tab.Tables[t];
    if (v < st.First || v > st.Last) break;
    if (st.IsLeadByte(uint32_t(v))) {
      t = st.ToUCS[v - st.First];
      continue;
    }
    uint32_t u = st.CodePoint(uint32_t(v));
    if (u == UCS_REPLACEMENT) break;
    c = u;
    return n;
  }
  c = UCS_REPLACEMENT;
  return 0;
}

namespace {
// CodePoint returns at most 24 bits, so both markers lie above its results and one comparison with
// kMapLead separates characters from markers.
constexpr uint32_t kMapLead = 0xFFFFFFFE;  // the byte starts a longer sequence
constexpr uint32_t kMapStop = 0xFFFFFFFF;  // the byte does not decode
}  // namespace

// Precomputes the first step of the decoding walk for the 256 possible bytes. With DirectMax 127
// and a shift of 0x80, byte 0xC1 maps to U+0041, while byte 0x41 gives a negative value and stays
// kMapStop.
void TPlTableCharset::BuildDecodeMap() {
  if (!FDecodeMap) FDecodeMap.reset(new uint32_t[256]);
  FDecodeMapShift = FShift;
  for (int32_t b = 0; b < 256; ++b) {
    uint32_t& e = FDecodeMap[size_t(b)];
    e = kMapStop;
    int32_t v = b - FShift;
    if (v < 0) continue;
    if (v <= FTable->DirectMax) {
      e = uint32_t(v);
      continue;
    }
    if (FTable->TableCount == 0) continue;
    const TPlConversionSubTable& st = FTable->Tables[0];
    if (v < st.First || v > st.Last) continue;
    if (st.IsLeadByte(uint32_t(v))) {
      e = kMapLead;
      continue;
    }
    uint32_t u = st.CodePoint(uint32_t(v));
    if (u != UCS_REPLACEMENT) e = u;
  }
}

int32_t TPlTableCharset::DecodeBlock(const uint8_t* bytes, int32_t length, uint32_t* dest, int32_t room,
                                     int32_t& consumed) {
  consumed = 0;
  if (FTable == nullptr) return 0;
  // The map has the shift baked in, and SetShift may be called after it was built, so a changed
  // shift forces a rebuild.
  if (!FDecodeMap || FDecodeMapShift != FShift) BuildDecodeMap();
  const uint32_t* map = FDecodeMap.get();
  int32_t i = 0, n = 0;
  while (n < room && i < length) {
    uint32_t u = map[bytes[i]];
    if (u < kMapLead) {
      dest[n++] = u;
      ++i;
      continue;
    }
    if (u == kMapStop) break;
    uint32_t c;
    // The qualified name bypasses virtual dispatch, so a derived class's own buffer decoding is
    // not used inside a block.
    int32_t len = TPlTableCharset::ConvertBufferToUCS(bytes + i, length - i, false, 0, c);
    if (len == 0) break;
    dest[n++] = c;
    i += len;
  }
  // On a stop, consumed points at the first byte of the character that failed, so the caller can
  // retry exactly there.
  consumed = i;
  return n;
}

// Returns how many characters were written. Bytes go straight into room reserved in the buffer and
// count once Advance is called.
int32_t TPlTableCharset::EncodeBlock(const uint32_t* chars, int32_t count) {
  if (FTable == nullptr) return 0;
  const int64_t directMax = FTable->DirectMax;
  const uint8_t* rev = FTable->FromUCS.load(std::memory_order_acquire);
  // The size is left at 0 for several sub-tables because their entries are pairs, and indexing rev
  // by c alone would hit the wrong one.
  const int64_t revSize = rev != nullptr && FTable->TableCount <= 1 ? FTable->FromUCSSize.load(std::memory_order_relaxed) : 0;
  uint8_t* start = FBuffer->WriteRoom(count);
  uint8_t* p = start;
  int32_t i = 0;
  for (; i < count; ++i) {
    uint32_t c = chars[i];
    if (c == 0 || int64_t(c) <= directMax) {
      *p++ = uint8_t(int32_t(c) + FShift);
    } else if (int64_t(c) < revSize && rev[c] != 0) {
      *p++ = uint8_t(int32_t(rev[c]) + FShift);
    } else if (FTable->TableCount > 1) {
      // Sequences of several bytes take the per-character way in place.
      FBuffer->Advance(int32_t(p - start));
      // ConvertFromUCS appends to the same buffer, so the bytes written so far had to be committed
      // first and the write pointer is fetched anew afterwards.
      if (TPlTableCharset::ConvertFromUCS(c) < 0) return i;
      start = p = FBuffer->WriteRoom(count - i);
    } else {
      break;
    }
  }
  FBuffer->Advance(int32_t(p - start));
  return i;
}

// --- US-ASCII and ISO-8859-1 -------------------------------------------------

namespace {
// With no sub-tables, the direct range is the whole charset: code points 0 to 127 here and 0 to
// 255 for the next one. The records are not const because the reverse table fields belong to them.
TPlConversionTable gAsciiTable{127, 0, nullptr, 0, nullptr};
TPlConversionTable gLatin1Table{255, 0, nullptr, 0, nullptr};
}  // namespace

TPlConversionTable* TPlASCII::GetConversionTable() { return &gAsciiTable; }
TPlConversionTable* TPlISO_8859_1::GetConversionTable() { return &gLatin1Table; }

// Packs the transliterations into the three-byte form BuildFromUCS reads: a pair of U+00C0 and 'A'
// would become 00 C0 41. They take effect in derived charsets with exactly one sub-table; the two
// charsets here have none, so no reverse table is built for them.
const std::string& TPlASCII::GetAdditionalFromUCS() {
  static const std::string entries = [] {
    std::string s;
    s.reserve(size_t(kAsciiTransliterationCount) * 3);
    for (int32_t i = 0; i < kAsciiTransliterationCount; ++i) {
      s += char(kAsciiTransliterations[i].CodePoint >> 8);
      s += char(kAsciiTransliterations[i].CodePoint & 0xFF);
      s += char(kAsciiTransliterations[i].Byte);
    }
    return s;
  }();
  return entries;
}

// --- TPlMixedCharset -----------------------------------------------------------

void TPlMixedCharset::Initialize(int32_t mode) {
  if (mode != pcimConvert && mode != pcimPart) return;
  int32_t count = GetPartCount();
  if (count > MaxParts) count = MaxParts;
  for (int32_t i = 0; i < MaxParts; ++i) FParts[i].reset();
  FPartCount = 0;
  FAsciiParts = 0;
  for (int32_t i = 0; i < count; ++i) {
    TPlCharsetClass cls = GetPartClass(i);
    // Skipped classes leave no hole, so an index into FParts can be lower than the index given to
    // GetPartClass.
    if (cls == nullptr) continue;
    std::unique_ptr<TPlCharset> part(cls->Create());
    part->SetShift(GetPartShift(i));
    part->Initialize(pcimPart);
    // When this charset is itself a part, its own shift is added to that of its parts; used alone,
    // it leaves them as they are.
    if (mode == pcimPart) part->SetShift(part->GetShift() + FShift);
    if (FBuffer) part->SetBuffer(FBuffer);
    if (dynamic_cast<TPlASCII*>(part.get()) != nullptr) FAsciiParts |= 1u << FPartCount;
    FParts[FPartCount++] = std::move(part);
  }
  // A borrowed pointer into FParts[0], refreshed here whenever the parts are rebuilt.
  FFirstTable = FPartCount > 0 ? dynamic_cast<TPlTableCharset*>(FParts[0].get()) : nullptr;
  FAsciiDirect = FFirstTable != nullptr && FFirstTable->GetShift() == 0 && FFirstTable->GetTable() != nullptr &&
                 FFirstTable->GetTable()->DirectMax >= 0x7F;
}

// The parts write to and read from the same buffer as the whole, which lets ConvertFromUCS inspect
// and revoke their output.
void TPlMixedCharset::SetBuffer(IPlConvBufferPtr buffer) {
  TPlCharset::SetBuffer(buffer);
  for (int32_t i = 0; i < FPartCount; ++i) FParts[i]->SetBuffer(buffer);
}

bool TPlMixedCharset::CanConvert(uint32_t c) {
  for (int32_t i = 0; i < FPartCount; ++i)
    if (FParts[i]->CanConvert(c)) return true;
  return false;
}

int32_t TPlMixedCharset::ConvertFromUCS(uint32_t c) {
  for (int32_t k = 0; k < FPartCount; ++k) {
    const int32_t i = GetEncodingPart(k);
    if (i < 0 || i >= FPartCount) continue;
    TPlCharset* p = FParts[i].get();
    // Parts derived from US-ASCII may fold a marked letter to a plain one. Skipping them above
    // U+007F leaves the character to a part that has it.
    if (c > 0x7F && (FAsciiParts >> i & 1) != 0) continue;
    if (!p->CanConvert(c)) continue;
    const int32_t start = FBuffer->GetCursor();
    const int32_t n = p->ConvertFromUCS(c);
    if (n <= 0) continue;
    // Bytes that an earlier part reads as another character (GB 2312's
    // U+30FB at A1 A4, which GBK reads as U+00B7) would not read back:
    // a later part writes the character then.
    uint32_t back = UCS_REPLACEMENT;
    // The bytes are accepted if the whole charset decodes them to the same character and uses all
    // n of them. Otherwise they are revoked, so a later part, or the caller after -1, finds the
    // buffer as it was.
    if (FBuffer->GetCursor() - start == n &&
        ConvertBufferToUCS(FBuffer->Data() + start, n, true, 0, back) == n && back == c)
      return n;
    while (FBuffer->GetCount() > start) FBuffer->RevokeByte();
  }
  return -1;
}

// Parts are tried in order and the first that decodes wins, so their order decides how a byte
// sequence shared by two parts is read.
int32_t TPlMixedCharset::ConvertToUCS(TElStream* stream, uint32_t& c) {
  c = UCS_REPLACEMENT;
  int32_t n = 0;
  for (int32_t i = 0; i < FPartCount; ++i) {
    n = FParts[i]->ConvertToUCS(stream, c);
    if (n > 0 && c != UCS_REPLACEMENT) break;
  }
  return n;
}

int32_t TPlMixedCharset::ConvertBufferToUCS(const uint8_t* bytes, int32_t length, bool isLastChunk,
                                            uint32_t options, uint32_t& c) {
  c = UCS_REPLACEMENT;
  int32_t n = 0;
  for (int32_t i = 0; i < FPartCount; ++i) {
    n = FParts[i]->ConvertBufferToUCS(bytes, length, isLastChunk, options, c);
    if (n > 0 && c != UCS_REPLACEMENT) break;
  }
  return n;
}

namespace {
// No part reads further than this for one character, so a character that
// starts at least this far from the end of a block has all its bytes there.
constexpr int32_t kLongestSequence = 32;
}  // namespace

int32_t TPlMixedCharset::DecodeBlock(const uint8_t* bytes, int32_t length, uint32_t* dest, int32_t room,
                                     int32_t& consumed) {
  consumed = 0;
  if (!HasBlockForms() || FPartCount == 0) return 0;
  int32_t i = 0, n = 0;
  while (n < room && i < length) {
    if (FFirstTable != nullptr) {
      // What the first part decodes, the parts after it never see.
      int32_t took = 0;
      n += FFirstTable->DecodeBlock(bytes + i, length - i, dest + n, room - n, took);
      i += took;
      if (n >= room || i >= length) break;
    }
    // A character near the end may lack bytes that would change its reading.
    if (length - i < kLongestSequence) break;
    // The first table part has just failed on this character with all its
    // bytes in view; the others are tried as the per-character way does.
    uint32_t c = UCS_REPLACEMENT;
    int32_t len = 0;
    for (int32_t p = FFirstTable != nullptr ? 1 : 0; p < FPartCount; ++p) {
      len = FParts[p]->ConvertBufferToUCS(bytes + i, length - i, false, 0, c);
      if (len > 0 && c != UCS_REPLACEMENT) break;
    }
    if (len <= 0 || c == UCS_REPLACEMENT) break;
    dest[n++] = c;
    i += len;
  }
  consumed = i;
  return n;
}

int32_t TPlMixedCharset::EncodeBlock(const uint32_t* chars, int32_t count) {
  if (!HasBlockForms() || FPartCount == 0) return 0;
  int32_t i = 0;
  while (i < count) {
    // When the first part writes these code points unchanged, a whole run is copied without the
    // read-back check made in ConvertFromUCS.
    if (chars[i] < 0x80 && FAsciiDirect) {
      int32_t j = i + 1;
      while (j < count && chars[j] < 0x80) ++j;
      uint8_t* p = FBuffer->WriteRoom(j - i);
      for (int32_t k = i; k < j; ++k) *p++ = uint8_t(chars[k]);
      FBuffer->Advance(j - i);
      i = j;
      continue;
    }
    if (ConvertFromUCS(chars[i]) < 0) break;
    ++i;
  }
  return i;
}

// --- TPlConvertingCharset ------------------------------------------------------

void TPlConvertingCharset::ConvertFrom(int32_t&, int32_t&) { AbstractError("ConvertFrom"); }
void TPlConvertingCharset::ConvertTo(int32_t&, int32_t&) { AbstractError("ConvertTo"); }
TPlCharsetClass TPlConvertingCharset::GetBaseCharsetClass() { AbstractError("GetBaseCharsetClass"); }

void TPlConvertingCharset::Initialize(int32_t mode) {
  if (mode != pcimConvert && mode != pcimPart) return;
  TPlCharsetClass cls = GetBaseCharsetClass();
  FBase.reset(cls ? cls->Create() : nullptr);
  if (FBase) {
    FBase->Initialize(pcimConvert);
    if (FBuffer) FBase->SetBuffer(FBuffer);
  }
}

void TPlConvertingCharset::SetBuffer(IPlConvBufferPtr buffer) {
  TPlCharset::SetBuffer(buffer);
  if (FBase) FBase->SetBuffer(buffer);
}

bool TPlConvertingCharset::CanConvert(uint32_t c) { return FBase && FBase->CanConvert(c); }

int32_t TPlConvertingCharset::ConvertFromUCS(uint32_t c) {
  if (!FBase) return -1;
  int32_t n = FBase->ConvertFromUCS(c);
  // Other lengths pass through untouched, including -1; the transform is defined for pairs.
  if (n != 2) return n;
  // Bytes come off the end of the buffer, so the second is taken first. If the pair has no
  // counterpart, both are already gone and nothing is left behind.
  int32_t second = FBuffer->RevokeByte();
  int32_t first = FBuffer->RevokeByte();
  ConvertFrom(first, second);
  if (first < 0 || second < 0) return -1;
  FBuffer->PutByte(uint8_t(first));
  FBuffer->PutByte(uint8_t(second));
  return 2;
}

// Swaps the transformed pair into the buffer, lets the base charset decode it from there, then
// restores the original bytes.
int32_t TPlConvertingCharset::ConvertToUCS(TElStream* stream, uint32_t& c) {
  c = UCS_REPLACEMENT;
  if (!FBase) return 0;
  bool ok = false;
  uint8_t b1 = FBuffer->GetByte(stream, ok);
  if (!ok) return 0;
  uint8_t b2 = FBuffer->GetByte(stream, ok);
  if (!ok) {
    FBuffer->UngetByte();
    return 0;
  }
  int32_t first = b1, second = b2;
  ConvertTo(first, second);
  if (first < 0 || second < 0 || first > 255 || second > 255) {
    FBuffer->UngetBytes(2);
    return 0;
  }
  // Replaced from the last byte read backwards, so that the base charset reads the first byte
  // first.
  FBuffer->ReplaceByte(uint8_t(second));
  FBuffer->ReplaceByte(uint8_t(first));
  int32_t n = FBase->ConvertToUCS(stream, c);
  const bool decoded = n > 0 && c != UCS_REPLACEMENT;
  // Put the bytes that were read back in place: a conversion stopped by an
  // error reads this character again from the buffer.
  if (!decoded) {
    // A failed base has handed its bytes back. Reading two again brings the position to where a
    // successful decode leaves it, so the restoring calls below work for both outcomes.
    FBuffer->GetByte(stream, ok);
    FBuffer->GetByte(stream, ok);
  }
  FBuffer->ReplaceByte(b2);
  FBuffer->ReplaceByte(b1);
  if (!decoded) {
    c = UCS_REPLACEMENT;
    return 0;
  }
  // Steps over the restored bytes, because the character counts as consumed.
  FBuffer->GetByte(stream, ok);
  FBuffer->GetByte(stream, ok);
  return n;
}

int32_t TPlConvertingCharset::ConvertBufferToUCS(const uint8_t* bytes, int32_t length, bool, uint32_t options,
                                                 uint32_t& c) {
  c = UCS_REPLACEMENT;
  if (!FBase || length < 2) return 0;
  int32_t first = bytes[0], second = bytes[1];
  ConvertTo(first, second);
  if (first < 0 || second < 0 || first > 255 || second > 255) return 0;
  uint8_t pair[2] = {uint8_t(first), uint8_t(second)};
  uint32_t u = UCS_REPLACEMENT;
  // The base has to use both bytes. If it decoded the first alone, the second would be lost, so
  // that counts as a failure.
  if (FBase->ConvertBufferToUCS(pair, 2, true, options, u) == 2 && u != UCS_REPLACEMENT) {
    c = u;
    return 2;
  }
  return 0;
}

namespace charsets_internal {

void RegisterBuiltinTableCharsets() {
  RegisterCharset(PlCharsetClassOf<TPlASCII>());
  RegisterCharset(PlCharsetClassOf<TPlISO_8859_1>());
}

}  // namespace charsets_internal

}  // namespace ovik
