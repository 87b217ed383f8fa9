/*
 * Encodes and decodes UTF-32, UTF-16, UTF-8 and two UTF-7 variants, through a stream buffer, from
 * memory, or in blocks for the first three. Stream decoding treats a byte-order mark as a
 * signature at the start, tracked by FAtStart, and for UTF-16 and UTF-32 it sets the byte order in
 * FSwapped; Reset restores both for a new conversion. Block decoders stop before marks and
 * malformed input and leave those to the per-character forms. UTF-7 keeps its base64 run and
 * pending bits in the object between calls, so characters have to be processed in order.
 */
#include "charsets/unicode_charsets.h"

#include <cstring>

#include "charsets/charset_registry_internal.h"

namespace ovik {

namespace {

inline uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }
inline uint16_t Swap16(uint16_t v) { return uint16_t((v >> 8) | (v << 8)); }

inline uint32_t Load32(const uint8_t* p, bool bigEndian) {
  return bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                   : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// The byte order is a template argument, so the block loops carry no test for it on each unit.
template <bool BigEndian>
inline uint16_t Load16(const uint8_t* p) {
  return BigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
}

template <bool BigEndian>
inline uint8_t* Store16(uint8_t* p, uint32_t v) {
  p[BigEndian ? 0 : 1] = uint8_t(v >> 8);
  p[BigEndian ? 1 : 0] = uint8_t(v);
  return p + 2;
}

// True when the eight bytes at p are all ASCII.
inline bool Ascii8(const uint8_t* p) {
  uint64_t w;
  // Copying through memcpy allows p to be unaligned. The mask picks the top bit of each byte, so
  // the result does not depend on the machine's byte order.
  std::memcpy(&w, p, 8);
  return (w & 0x8080808080808080ull) == 0;
}

}  // namespace

// The big-endian classes call this first and then set FSwapped to true; the other order would lose
// their default.
void TPlCustomUTF::Reset() {
  TPlCharset::Reset();
  FSwapped = false;
  FAtStart = true;
}

// --- UTF-32 ------------------------------------------------------------------

void TPlUTF32::WriteUnit(uint32_t value) {
  uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  FBuffer->Put(b, 4);
}

// Swapping first turns the little-endian writer into a big-endian one: 0xFEFF becomes 0xFFFE0000
// and goes out as 00 00 FE FF.
void TPlUTF32BE::WriteUnit(uint32_t value) { TPlUTF32::WriteUnit(Swap32(value)); }

void TPlUTF32BE::Reset() {
  TPlCustomUTF::Reset();
  FSwapped = true;
}

int32_t TPlUTF32::WriteFileHeader() {
  WriteUnit(0xFEFF);
  return 4;
}

int32_t TPlUTF32::ConvertFromUCS(uint32_t c) {
  if (c > 0x10FFFF) return -1;
  WriteUnit(c);
  return 4;
}

int32_t TPlUTF32::ConvertToUCS(TElStream* stream, uint32_t& c) {
  bool ok = false;
  uint32_t w = FBuffer->GetLong(stream, ok);
  if (!ok) {
    c = UCS_REPLACEMENT;
    return 0;
  }
  // The mark is compared before swapping, so it states the order outright and overrides the
  // default of the big-endian class too. Later in the text U+FEFF is returned as a character.
  if (FAtStart && w == 0x0000FEFF) {
    FSwapped = false;
    c = UCS_NOCHAR;
  } else if (FAtStart && w == 0xFFFE0000) {
    FSwapped = true;
    c = UCS_NOCHAR;
  } else {
    c = FSwapped ? Swap32(w) : w;
  }
  // Cleared after a complete unit; a failed read returns earlier and leaves the start still to
  // come.
  FAtStart = false;
  return 4;
}

// Recognizes marks at whatever position it is called for, since it does not look at FAtStart.
int32_t TPlUTF32::ConvertBufferToUCS(const uint8_t* bytes, int32_t length, bool, uint32_t, uint32_t& c) {
  if (length < 4) {
    c = UCS_REPLACEMENT;
    return 0;
  }
  uint32_t w = FSwapped ? (uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3])
                        : (uint32_t(bytes[3]) << 24 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[1]) << 8 | bytes[0]);
  if (w == 0x0000FEFF) {
    c = UCS_NOCHAR;
  } else if (w == 0xFFFE0000) {
    // The unit was loaded in the current order, so a reversed mark means that order is wrong,
    // whichever it was; hence the toggle. Bytes 00 00 FE FF read with FSwapped false give
    // 0xFFFE0000 and turn it on.
    FSwapped = !FSwapped;
    c = UCS_NOCHAR;
  } else {
    c = w;
  }
  return 4;
}

// Byte-order marks (either order) are left to ConvertToUCS: they set the order.
int32_t TPlUTF32::DecodeBlock(const uint8_t* bytes, int32_t length, uint32_t* dest, int32_t room,
                              int32_t& consumed) {
  int32_t i = 0, n = 0;
  while (n < room && length - i >= 4) {
    uint32_t w = Load32(bytes + i, FSwapped);
    if (w == 0x0000FEFF || w == 0xFFFE0000) break;
    dest[n++] = w;
    i += 4;
  }
  // If the block stopped at once, perhaps on a mark, the start has not been passed and
  // ConvertToUCS must still treat the mark as a signature.
  if (n > 0) FAtStart = false;
  consumed = i;
  return n;
}

int32_t TPlUTF32::EncodeBlock(const uint32_t* chars, int32_t count) {
  // Room is reserved for the worst case, but Advance below commits just the bytes written before
  // the loop stopped.
  uint8_t* start = FBuffer->WriteRoom(count * 4);
  uint8_t* p = start;
  int32_t i = 0;
  for (; i < count && chars[i] <= 0x10FFFF; ++i, p += 4) {
    uint32_t c = FBigEndianUnits ? Swap32(chars[i]) : chars[i];
    p[0] = uint8_t(c);
    p[1] = uint8_t(c >> 8);
    p[2] = uint8_t(c >> 16);
    p[3] = uint8_t(c >> 24);
  }
  FBuffer->Advance(int32_t(p - start));
  return i;
}

// --- UTF-16 ------------------------------------------------------------------

void TPlUTF16::WriteUnit(uint16_t value) { FBuffer->PutWord(value); }

void TPlUTF16BE::WriteUnit(uint16_t value) { TPlUTF16::WriteUnit(Swap16(value)); }

// Like every charset, also drops the buffer's pending bytes, so that a new
// conversion never starts with bytes left over from the previous one.
void TPlUTF16BE::Reset() {
  TPlCustomUTF::Reset();
  FSwapped = true;
}

int32_t TPlUTF16::WriteFileHeader() {
  WriteUnit(0xFEFF);
  return 2;
}

// Code points above U+FFFF become two units carrying ten bits each. For U+1F600, v is 0xF600: the
// upper bits 0x3D give D83D and the lower bits 0x200 give DE00.
int32_t TPlUTF16::ConvertFromUCS(uint32_t c) {
  if (c > 0x10FFFF) return -1;
  if (c < 0x10000) {
    WriteUnit(uint16_t(c));
    return 2;
  }
  uint32_t v = c - 0x10000;
  WriteUnit(uint16_t(0xD800 + (v >> 10)));
  WriteUnit(uint16_t(0xDC00 + (v & 0x3FF)));
  return 4;
}

int32_t TPlUTF16::ConvertToUCS(TElStream* stream, uint32_t& c) {
  bool ok = false;
  uint16_t w = FBuffer->GetWord(stream, ok);
  if (!ok) {
    c = UCS_REPLACEMENT;
    return 0;
  }
  const bool atStart = FAtStart;
  FAtStart = false;
  // Both marks are tested on the unswapped unit, so this one means the buffer's natural order
  // whatever FSwapped said before.
  if (atStart && w == 0xFEFF) {
    FSwapped = false;
    c = UCS_NOCHAR;
    return 2;
  }
  if (atStart && w == 0xFFFE) {
    FSwapped = true;
    c = UCS_NOCHAR;
    return 2;
  }
  if (FSwapped) w = Swap16(w);
  if (w < 0xD800 || w > 0xDBFF) {
    c = w;
    return 2;
  }
  uint16_t w2 = FBuffer->GetWord(stream, ok);
  if (!ok) {
    // The input ended inside a pair. The first unit goes back so that the whole pair can be read
    // if more input arrives.
    FBuffer->UngetBytes(2);
    c = UCS_REPLACEMENT;
    return 0;
  }
  if (FSwapped) w2 = Swap16(w2);
  if (w2 >= 0xDC00 && w2 <= 0xDFFF) {
    // Reverses the split made when encoding: D83D and DE00 give 0x3D * 0x400 + 0x200 + 0x10000,
    // which is U+1F600.
    c = (uint32_t(w) - 0xD800) * 0x400 + (uint32_t(w2) - 0xDC00) + 0x10000;
    return 4;
  }
  // A high surrogate without its low half: consumed, and reported as a
  // character that does not decode so that the converter's options apply.
  FBuffer->UngetBytes(2);
  c = UCS_INVALID;
  return 2;
}

int32_t TPlUTF16::ConvertBufferToUCS(const uint8_t* bytes, int32_t length, bool, uint32_t, uint32_t& c) {
  auto unit = [this, bytes](int32_t i) -> uint16_t {
    return FSwapped ? uint16_t(bytes[i] << 8 | bytes[i + 1]) : uint16_t(bytes[i + 1] << 8 | bytes[i]);
  };
  if (length < 2) {
    c = UCS_REPLACEMENT;
    return 0;
  }
  uint16_t w = unit(0);
  if (w == 0xFEFF) {
    c = UCS_NOCHAR;
    return 2;
  }
  if (w == 0xFFFE) {
    // As in UTF-32, the unit was read in the current order, so a reversed mark flips it.
    FSwapped = !FSwapped;
    c = UCS_NOCHAR;
    return 2;
  }
  if (w < 0xD800 || w > 0xDBFF) {
    c = w;
    return 2;
  }
  // Short input is reported with UCS_REPLACEMENT, whereas a high surrogate followed by something
  // else ends with UCS_NOCHAR; both consume nothing.
  if (length < 4) {
    c = UCS_REPLACEMENT;
    return 0;
  }
  uint16_t w2 = unit(2);
  if (w2 >= 0xDC00 && w2 <= 0xDFFF) {
    c = (uint32_t(w) - 0xD800) * 0x400 + (uint32_t(w2) - 0xDC00) + 0x10000;
    return 4;
  }
  c = UCS_NOCHAR;
  return 0;
}

namespace {

// Units other than byte-order marks and surrogates stand for themselves;
// a high surrogate followed by a low one makes a pair. Everything else stops.
template <bool BigEndian>
int32_t DecodeUtf16Block(const uint8_t* bytes, int32_t length, uint32_t* dest, int32_t room,
                         int32_t& consumed) {
  int32_t i = 0, n = 0;
  while (n < room && length - i >= 2) {
    uint32_t w = Load16<BigEndian>(bytes + i);
    if (w < 0xD800 || (w > 0xDFFF && w != 0xFEFF && w != 0xFFFE)) {
      dest[n++] = w;
      i += 2;
      continue;
    }
    // Lone low surrogates and both marks are above 0xDBFF and stop here, as does a high surrogate
    // whose partner is not in the block yet.
    if (w > 0xDBFF || length - i < 4) break;
    uint32_t w2 = Load16<BigEndian>(bytes + i + 2);
    if (w2 < 0xDC00 || w2 > 0xDFFF) break;
    dest[n++] = (w - 0xD800) * 0x400 + (w2 - 0xDC00) + 0x10000;
    i += 4;
  }
  consumed = i;
  return n;
}

template <bool BigEndian>
int32_t EncodeUtf16Block(IPlConvBuffer& buffer, const uint32_t* chars, int32_t count) {
  // Four bytes per character cover the longest case, a surrogate pair.
  uint8_t* start = buffer.WriteRoom(count * 4);
  uint8_t* p = start;
  int32_t i = 0;
  for (; i < count; ++i) {
    uint32_t c = chars[i];
    if (c < 0x10000) {
      p = Store16<BigEndian>(p, c);
    } else if (c <= 0x10FFFF) {
      uint32_t v = c - 0x10000;
      p = Store16<BigEndian>(p, 0xD800 + (v >> 10));
      p = Store16<BigEndian>(p, 0xDC00 + (v & 0x3FF));
    } else {
      break;
    }
  }
  buffer.Advance(int32_t(p - start));
  return i;
}

}  // namespace

int32_t TPlUTF16::DecodeBlock(const uint8_t* bytes, int32_t length, uint32_t* dest, int32_t room,
                              int32_t& consumed) {
  // Decoding goes by FSwapped, which a mark in the input can change; encoding below goes by
  // FBigEndianUnits instead, so a mark that was read does not alter the output order.
  int32_t n = FSwapped ? DecodeUtf16Block<true>(bytes, length, dest, room, consumed)
                       : DecodeUtf16Block<false>(bytes, length, dest, room, consumed);
  if (n > 0) FAtStart = false;
  return n;
}

int32_t TPlUTF16::EncodeBlock(const uint32_t* chars, int32_t count) {
  return FBigEndianUnits ? EncodeUtf16Block<true>(*FBuffer, chars, count)
                         : EncodeUtf16Block<false>(*FBuffer, chars, count);
}

// Decodes one unit already in hand. A high surrogate yields 0 because its partner is not available
// here; a mark sets the order and counts as two bytes without a character.
int32_t TPlUTF16::DecodeUnit(uint16_t unit, uint32_t& c) {
  if (unit == 0xFEFF) {
    FSwapped = false;
    c = UCS_NOCHAR;
    return 2;
  }
  if (unit == 0xFFFE) {
    FSwapped = true;
    c = UCS_NOCHAR;
    return 2;
  }
  if (FSwapped) unit = Swap16(unit);
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    c = UCS_REPLACEMENT;
    return 0;
  }
  c = unit;
  return 2;
}

// --- UTF-8 -------------------------------------------------------------------

namespace {

// Length of the sequence a lead byte starts (0: not a lead byte), and the
// allowed range of the byte after it (RFC 3629 table of well-formed forms).
inline int32_t Utf8Lead(uint8_t b, uint8_t& lo, uint8_t& hi) {
  lo = 0x80;
  hi = 0xBF;
  if (b < 0x80) return 1;
  // Rejects continuation bytes 80 to BF, and also C0 and C1, which could only start overlong forms
  // of ASCII.
  if (b < 0xC2) return 0;
  if (b < 0xE0) return 2;
  if (b < 0xF0) {
    // After E0 a lower second byte would encode a value below U+0800, which has a shorter form.
    // After ED a higher one would reach the surrogates, D800 to DFFF.
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
    return 3;
  }
  if (b < 0xF5) {
    // After F0 the limit excludes values below U+10000, and after F4 those above U+10FFFF. Lead
    // bytes from F5 up exceed that range altogether and yield 0.
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
    return 4;
  }
  return 0;
}

// Payload bits of the lead byte, indexed by sequence length. Length 0 is rejected before the
// lookup.
constexpr uint8_t kLeadMask[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};

}  // namespace

// Returns the sequence length, or 0, with incomplete telling truncated input from malformed. E2 82
// AC starts with v = 2, then becomes 0x82 and finally 0x20AC; E2 82 alone sets incomplete, while
// E2 41 does not.
int32_t DecodeUtf8Char(const uint8_t* bytes, int32_t length, uint32_t& c, bool& incomplete) noexcept {
  incomplete = false;
  c = UCS_REPLACEMENT;
  if (length <= 0) {
    incomplete = true;
    return 0;
  }
  uint8_t lo, hi;
  int32_t n = Utf8Lead(bytes[0], lo, hi);
  if (n == 0) return 0;
  uint32_t v = bytes[0] & kLeadMask[n];
  for (int32_t i = 1; i < n; ++i) {
    if (i >= length) {
      incomplete = true;
      return 0;
    }
    uint8_t b = bytes[i];
    if (b < lo || b > hi) return 0;
    // The narrowed range applies to the second byte alone; later bytes may be anything from 80 to
    // BF.
    lo = 0x80;
    hi = 0xBF;
    v = (v << 6) | (b & 0x3F);
  }
  c = v;
  return n;
}

int32_t TPlUTF8::WriteFileHeader() {
  static const uint8_t bom[3] = {0xEF, 0xBB, 0xBF};
  FBuffer->Put(bom, 3);
  return 3;
}

int32_t TPlUTF8::ConvertFromUCS(uint32_t c) {
  // Surrogates and values above U+10FFFF have no well-formed UTF-8 form.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return -1;
  uint8_t b[4];
  int32_t n;
  if (c < 0x80) {
    FBuffer->PutByte(uint8_t(c));
    return 1;
  }
  if (c < 0x800) {
    b[0] = uint8_t(0xC0 | (c >> 6));
    b[1] = uint8_t(0x80 | (c & 0x3F));
    n = 2;
  } else if (c < 0x10000) {
    // The 16 bits are split 4, 6 and 6: U+20AC gives E2, 82 and AC.
    b[0] = uint8_t(0xE0 | (c >> 12));
    b[1] = uint8_t(0x80 | ((c >> 6) & 0x3F));
    b[2] = uint8_t(0x80 | (c & 0x3F));
    n = 3;
  } else {
    b[0] = uint8_t(0xF0 | (c >> 18));
    b[1] = uint8_t(0x80 | ((c >> 12) & 0x3F));
    b[2] = uint8_t(0x80 | ((c >> 6) & 0x3F));
    b[3] = uint8_t(0x80 | (c & 0x3F));
    n = 4;
  }
  FBuffer->Put(b, n);
  return n;
}

int32_t TPlUTF8::ConvertToUCS(TElStream* stream, uint32_t& c) {
  c = UCS_REPLACEMENT;
  bool ok = false;
  uint8_t b0 = FBuffer->GetByte(stream, ok);
  if (!ok) return 0;
  uint8_t lo, hi;
  int32_t n = Utf8Lead(b0, lo, hi);
  if (n == 0) {
    FBuffer->UngetByte();
    return 0;
  }
  uint32_t v = b0 & kLeadMask[n];
  for (int32_t i = 1; i < n; ++i) {
    uint8_t b = FBuffer->GetByte(stream, ok);
    if (!ok) {
      // At this point i bytes have been read, the lead included. When a byte is out of range,
      // below, the bad byte has been read as well, so i + 1 go back.
      FBuffer->UngetBytes(i);
      return 0;
    }
    if (b < lo || b > hi) {
      FBuffer->UngetBytes(i + 1);
      return 0;
    }
    lo = 0x80;
    hi = 0xBF;
    v = (v << 6) | (b & 0x3F);
  }
  // U+FEFF is a signature just at the start; after the first decoded character it is returned as
  // itself.
  c = FAtStart && v == 0xFEFF ? UCS_NOCHAR : v;
  FAtStart = false;
  return n;
}

void TPlUTF8::Reset() {
  TPlCharset::Reset();
  FAtStart = true;
}

int32_t TPlUTF8::ConvertBufferToUCS(const uint8_t* bytes, int32_t length, bool, uint32_t options, uint32_t& c) {
  bool incomplete = false;
  int32_t n = DecodeUtf8Char(bytes, length, c, incomplete);
  if (n == 0) {
    c = UCS_REPLACEMENT;
    return 0;
  }
  // Memory decoding has no notion of the start, so the caller says through the options whether a
  // mark should be hidden.
  if ((options & pcbBOMAsNoChar) && n == 3 && (c == 0xFFFE || c == 0xFEFF)) c = UCS_NOCHAR;
  return n;
}

// ASCII goes eight bytes at a time; U+FEFF and U+FFFE are left to the
// per-character forms, which tell a signature from a character.
int32_t TPlUTF8::DecodeBlock(const uint8_t* bytes, int32_t length, uint32_t* dest, int32_t room,
                             int32_t& consumed) {
  int32_t i = 0, n = 0;
  while (n < room && i < length) {
    // Both sides need eight free places, or the copy would run past the input or the destination.
    if (room - n >= 8 && length - i >= 8 && Ascii8(bytes + i)) {
      for (int32_t k = 0; k < 8; ++k) dest[n + k] = bytes[i + k];
      i += 8;
      n += 8;
      continue;
    }
    uint32_t b0 = bytes[i];
    if (b0 < 0x80) {
      dest[n++] = b0;
      ++i;
      continue;
    }
    // Leads C2 to DF put no extra limits on the second byte, so testing its top two bits is a
    // complete check.
    if (b0 >= 0xC2 && b0 < 0xE0 && length - i >= 2 && (bytes[i + 1] & 0xC0) == 0x80) {
      dest[n++] = (b0 & 0x1F) << 6 | (bytes[i + 1] & 0x3F);
      i += 2;
      continue;
    }
    uint32_t c;
    bool incomplete;
    int32_t len = DecodeUtf8Char(bytes + i, length - i, c, incomplete);
    // Truncated, malformed and mark sequences stop here with i at their first byte, so the
    // per-character form sees them whole.
    if (len == 0 || c == 0xFEFF || c == 0xFFFE) break;
    dest[n++] = c;
    i += len;
  }
  // A block that produced nothing leaves FAtStart as it was, so a signature that stopped it is
  // still recognized.
  if (n > 0) FAtStart = false;
  consumed = i;
  return n;
}

int32_t TPlUTF8::EncodeBlock(const uint32_t* chars, int32_t count) {
  uint8_t* start = FBuffer->WriteRoom(count * 4);
  uint8_t* p = start;
  int32_t i = 0;
  for (; i < count; ++i) {
    uint32_t c = chars[i];
    if (c < 0x80) {
      *p++ = uint8_t(c);
    } else if (c < 0x800) {
      p[0] = uint8_t(0xC0 | (c >> 6));
      p[1] = uint8_t(0x80 | (c & 0x3F));
      p += 2;
    } else if (c < 0x10000) {
      // Tested before anything is written, so the bytes committed below end with the last complete
      // character.
      if (c >= 0xD800 && c <= 0xDFFF) break;
      p[0] = uint8_t(0xE0 | (c >> 12));
      p[1] = uint8_t(0x80 | ((c >> 6) & 0x3F));
      p[2] = uint8_t(0x80 | (c & 0x3F));
      p += 3;
    } else if (c <= 0x10FFFF) {
      p[0] = uint8_t(0xF0 | (c >> 18));
      p[1] = uint8_t(0x80 | ((c >> 12) & 0x3F));
      p[2] = uint8_t(0x80 | ((c >> 6) & 0x3F));
      p[3] = uint8_t(0x80 | (c & 0x3F));
      p += 4;
    } else {
      break;
    }
  }
  FBuffer->Advance(int32_t(p - start));
  return i;
}

// --- UTF-7 -------------------------------------------------------------------

void TPlCustomUTF7::Initialize(int32_t) {
  // Runs for whatever mode is given, and drops a base64 run left open by earlier use.
  SetParameters();
  FRunState = 0;
  FBits = 0;
  FBitCount = 0;
}

bool TPlCustomUTF7::IsDirectChar(uint8_t) { AbstractError("IsDirectChar"); }
int32_t TPlCustomUTF7::DecodeBase64Char(uint8_t) { AbstractError("DecodeBase64Char"); }
uint8_t TPlCustomUTF7::EncodeBase64Char(int32_t) { AbstractError("EncodeBase64Char"); }

// Appends 16 bits to the pending ones and writes out the complete groups of six. The remainder
// goes 4, 2, 0 over successive units, so three units make exactly eight characters and FBits holds
// at most 20 bits.
int32_t TPlCustomUTF7::PutUnit(uint16_t unit) {
  int32_t written = 0;
  FBits = (FBits << 16) | unit;
  FBitCount += 16;
  while (FBitCount >= 6) {
    FBuffer->PutByte(EncodeBase64Char(int32_t((FBits >> (FBitCount - 6)) & 0x3F)));
    FBitCount -= 6;
    ++written;
  }
  // Keeps the unwritten low bits alone; stale higher bits would pile up in FBits with each unit.
  FBits &= (1u << FBitCount) - 1;
  return written;
}

// Closes an open run and returns the bytes written, or 0 outside a run. Encoding leaves the run
// open between characters, so this also has to be called after the last one, or the pending bits
// are lost.
int32_t TPlCustomUTF7::FinishRun() {
  if (FRunState == 0) return 0;
  int32_t written = 0;
  if (FBitCount > 0) {
    // Pads the last group with zero bits on the right. With '+' as shift character, U+00E9 leaves
    // the bits 1001, padded to 100100, and the whole run reads +AOk- in UTF-7.
    FBuffer->PutByte(EncodeBase64Char(int32_t((FBits << (6 - FBitCount)) & 0x3F)));
    ++written;
  }
  FBuffer->PutByte('-');
  ++written;
  FRunState = 0;
  FBits = 0;
  FBitCount = 0;
  return written;
}

int32_t TPlCustomUTF7::ConvertFromUCS(uint32_t c) {
  // Characters beyond the BMP travel as their two UTF-16 surrogates.
  if (c > 0x10FFFF) return -1;
  // The range test comes before the narrowing cast; otherwise U+0141 would be taken for 'A'.
  bool direct = c < 0x100 && IsDirectChar(uint8_t(c));
  if (direct) {
    int32_t written = FinishRun();
    FBuffer->PutByte(uint8_t(c));
    return written + 1;
  }
  int32_t written = 0;
  if (FRunState == 0) {
    FBuffer->PutByte(FShiftChar);
    written = 1;
    // Outside a run the shift character is written as itself plus the end character, and no run is
    // opened. Inside a run it is encoded in base64 like other characters that are not direct.
    if (c == FShiftChar) {
      FBuffer->PutByte(FEndChar);
      return 2;
    }
    FRunState = 1;
    FBits = 0;
    FBitCount = 0;
  }
  if (c >= 0x10000) {
    uint32_t v = c - 0x10000;
    written += PutUnit(uint16_t(0xD800 + (v >> 10)));
    written += PutUnit(uint16_t(0xDC00 + (v & 0x3FF)));
  } else {
    written += PutUnit(uint16_t(c));
  }
  // The count includes the shift character if this call opened the run, and may be smaller than a
  // whole unit's share because bits can stay pending.
  return written;
}

namespace {

// The UTF-7 decoding state machine over any byte source.
struct Utf7Reader {
  // Get returns false at the end of input; Unget hands back the last n bytes so that they are read
  // again.
  virtual bool Get(uint8_t& b) = 0;
  virtual void Unget(int32_t n) = 0;
  virtual ~Utf7Reader() = default;
};

}  // namespace

// One character from the reader: bytes consumed with the code point, or 0
// with U+FFFD when the input ends first (everything read is handed back and
// the run state is left as it was).
static int32_t DecodeUtf7(TPlCustomUTF7& cs, Utf7Reader& in, uint8_t& runState, uint32_t& bits,
                          int32_t& bitCount, uint8_t shiftChar, uint8_t endChar, uint32_t& c) {
  // Saved so that a failed call can undo its changes to the state, which belongs to the charset
  // object and persists between calls.
  const uint8_t startRun = runState;
  const uint32_t startBits = bits;
  const int32_t startCount = bitCount;
  int32_t n = 0;
  bool endConsumed = false;
  // A high surrogate waits for its low half within the same run.
  int32_t highN = 0;
  uint32_t high = 0;
  uint8_t highRun = 0;
  uint32_t highBits = 0;
  int32_t highCount = 0;

  // Rewinds to just after the high surrogate, state included, and reports that surrogate alone as
  // invalid. What followed it is decoded afresh by the next call.
  auto brokenPair = [&]() -> int32_t {
    in.Unget(n - highN);
    runState = highRun;
    bits = highBits;
    bitCount = highCount;
    c = UCS_INVALID;
    return highN;
  };

  for (;;) {
    uint8_t b;
    if (!in.Get(b)) break;
    ++n;
    if (runState == 0) {
      if (high != 0) {
        in.Unget(1);
        --n;
        return brokenPair();
      }
      if (b == shiftChar) {
        // State 2 means the shift character was just read: the next byte decides between a literal
        // shift character and a real run, which is state 1. State 0 is plain text.
        runState = 2;
        continue;
      }
      c = b;
      return n;
    }
    if (runState == 2) {
      if (b == endChar) {
        runState = 0;
        c = shiftChar;
        return n;
      }
      runState = 1;
      bits = 0;
      bitCount = 0;
    }
    int32_t v = cs.DecodeBase64Char(b);
    if (v >= 0) {
      bits = (bits << 6) | uint32_t(v);
      bitCount += 6;
      if (bitCount >= 16) {
        // Fewer than 16 bits were pending before this group, so at most 21 are held. For AOk there
        // are 18; dropping the lowest two gives 0x00E9, and those two stay as the start of the
        // next unit.
        uint32_t unit = (bits >> (bitCount - 16)) & 0xFFFF;
        bitCount -= 16;
        bits &= (1u << bitCount) - 1;
        if (high != 0) {
          if (unit >= 0xDC00 && unit <= 0xDFFF) {
            c = (high - 0xD800) * 0x400 + (unit - 0xDC00) + 0x10000;
            return n;
          }
          return brokenPair();
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          high = unit;
          highN = n;
          // Taken after the unit's bits were removed, so decoding can resume exactly behind the
          // high surrogate.
          highRun = runState;
          highBits = bits;
          highCount = bitCount;
          continue;
        }
        c = unit;
        return n;
      }
      continue;
    }
    // A byte outside the alphabet closes the run; pending bits are dropped.
    runState = 0;
    bits = 0;
    bitCount = 0;
    if (high != 0) {
      in.Unget(1);
      --n;
      return brokenPair();
    }
    // The end character belongs to the run and yields no character, so the loop goes on to the
    // next one. The flag lets the code after the loop report the byte as consumed if the input
    // ends here.
    if (b == endChar) {
      endConsumed = true;
      continue;
    }
    // Other closing bytes are text themselves: handed back, the byte is read again in state 0 and
    // returned as a character.
    in.Unget(1);
    --n;
  }
  if (high != 0) return brokenPair();
  if (endConsumed) {
    c = UCS_NOCHAR;
    return n;
  }
  // Not enough input for a character: bytes and run state go back together, so the call can be
  // repeated once more input is there.
  in.Unget(n);
  runState = startRun;
  bits = startBits;
  bitCount = startCount;
  c = UCS_REPLACEMENT;
  return 0;
}

int32_t TPlCustomUTF7::ConvertToUCS(TElStream* stream, uint32_t& c) {
  struct StreamReader : Utf7Reader {
    IPlConvBuffer* buf;
    TElStream* stream;
    bool Get(uint8_t& b) override {
      bool ok = false;
      b = buf->GetByte(stream, ok);
      return ok;
    }
    void Unget(int32_t n) override { buf->UngetBytes(n); }
  } reader;
  reader.buf = FBuffer.get();
  reader.stream = stream;
  return DecodeUtf7(*this, reader, FRunState, FBits, FBitCount, FShiftChar, FEndChar, c);
}

// Uses the same run state as the stream form and the encoder, so one object should not interleave
// separate texts.
int32_t TPlCustomUTF7::ConvertBufferToUCS(const uint8_t* bytes, int32_t length, bool, uint32_t, uint32_t& c) {
  struct BlockReader : Utf7Reader {
    const uint8_t* p;
    int32_t len;
    int32_t pos = 0;
    bool Get(uint8_t& b) override {
      if (pos >= len) return false;
      b = p[pos++];
      return true;
    }
    void Unget(int32_t n) override { pos = pos - n < 0 ? 0 : pos - n; }
  } reader;
  reader.p = bytes;
  // A negative length counts as empty input.
  reader.len = length < 0 ? 0 : length;
  return DecodeUtf7(*this, reader, FRunState, FBits, FBitCount, FShiftChar, FEndChar, c);
}

namespace {

// RFC 2152 set D plus TAB, LF, CR and space.
bool Utf7Direct(uint8_t b) {
  if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) return true;
  switch (b) {
    case 9: case 10: case 13: case ' ':
    case '\'': case '(': case ')': case ',': case '-': case '.': case '/': case ':': case '?':
      return true;
    default:
      return false;
  }
}

// Returns 0 to 63, or -1 for a byte outside the alphabet, which ends a run. The variants differ in
// the character for 63; 'a', for instance, gives 26 in both.
int32_t Base64Value(uint8_t b, uint8_t char63) {
  if (b >= 'A' && b <= 'Z') return b - 'A';
  if (b >= 'a' && b <= 'z') return b - 'a' + 26;
  if (b >= '0' && b <= '9') return b - '0' + 52;
  if (b == '+') return 62;
  if (b == char63) return 63;
  return -1;
}

const char kUtf7Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kImapAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

}  // namespace

bool TPlUTF7::IsDirectChar(uint8_t b) { return Utf7Direct(b); }
int32_t TPlUTF7::DecodeBase64Char(uint8_t b) { return Base64Value(b, '/'); }
// The mask keeps the index within the 64 characters of the alphabet.
uint8_t TPlUTF7::EncodeBase64Char(int32_t v) { return uint8_t(kUtf7Alphabet[v & 63]); }

// Printable ASCII stands for itself apart from '&'; control characters, tab and line breaks
// included, go through base64 here, unlike in TPlUTF7.
bool TPlUTF7_IMAP::IsDirectChar(uint8_t b) { return b >= 0x20 && b <= 0x7E && b != '&'; }
int32_t TPlUTF7_IMAP::DecodeBase64Char(uint8_t b) { return Base64Value(b, ','); }
uint8_t TPlUTF7_IMAP::EncodeBase64Char(int32_t v) { return uint8_t(kImapAlphabet[v & 63]); }

namespace charsets_internal {

void RegisterUnicodeCharsets() {
  RegisterCharset(PlCharsetClassOf<TPlUTF32>());
  RegisterCharset(PlCharsetClassOf<TPlUTF32BE>());
  RegisterCharset(PlCharsetClassOf<TPlUTF16>());
  RegisterCharset(PlCharsetClassOf<TPlUTF16BE>());
  RegisterCharset(PlCharsetClassOf<TPlUTF8>());
  RegisterCharset(PlCharsetClassOf<TPlUTF7>());
  RegisterCharset(PlCharsetClassOf<TPlUTF7_IMAP>());
}

}  // namespace charsets_internal

}  // namespace ovik
