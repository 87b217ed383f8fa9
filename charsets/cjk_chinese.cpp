/*
 * Names the parts that make up the Chinese multi-byte charsets and supplies the conversions that
 * need more than a choice of part. GetPartClass answers a class by index, and code that reaches
 * into FParts, or keeps tables by part index, relies on the same numbering. Big5-HKSCS adds pairs
 * of code points on top of the mixed conversion, HZ keeps a current part that escapes switch, GB
 * 18030 computes its four-byte codes, and CNS 11643 puts a plane byte before the code of a part.
 * Decoding exists in a stream form, which puts back bytes it cannot use, and a buffer form, which
 * answers 0 instead; a change to one usually belongs in the other.
 */
#include "charsets/cjk_chinese.h"

#include "charsets/single_byte_charsets.h"

namespace ovik {

// --- part lists ----------------------------------------------------------------------

TPlCharsetClass TPlGBK::GetPartClass(int32_t index) {
  switch (index) {
    case 0: return PlCharsetClassOf<TPlASCII>();
    case 1: return PlCharsetClassOf<TPlGBKData>();
    case 2: return PlCharsetClassOf<TPlGB_2312>();
    default: return nullptr;
  }
}

// The positions matter: the HZ conversions below take part 0 as the text outside "~{" and "~}" and
// part 1 as the text between them.
TPlCharsetClass TPlHZ_GB_2312::GetPartClass(int32_t index) {
  switch (index) {
    case 0: return PlCharsetClassOf<TPlASCII>();
    case 1: return PlCharsetClassOf<TPlGB_2312>();
    default: return nullptr;
  }
}

TPlCharsetClass TPlGB_18030::GetPartClass(int32_t index) {
  switch (index) {
    case 0: return PlCharsetClassOf<TPlASCII>();
    case 1: return PlCharsetClassOf<TPlGB_18030Data>();
    case 2: return PlCharsetClassOf<TPlGBKData>();
    case 3: return PlCharsetClassOf<TPlGB_2312>();
    case 4: return PlCharsetClassOf<TPlGB_18030Code>();
    default: return nullptr;
  }
}

// An index here is also the index into the escape and group tables of GetCharsetEscapeString and
// GetCharsetGroup, so a part that moves must move in those tables too.
TPlCharsetClass TPlISO_2022_CN::GetPartClass(int32_t index) {
  switch (index) {
    case 0: return PlCharsetClassOf<TPlASCII>();
    case 1: return PlCharsetClassOf<TPlGB_2312>();
    case 2: return PlCharsetClassOf<TPlCNS_11643_1>();
    case 3: return PlCharsetClassOf<TPlCNS_11643_2>();
    default: return nullptr;
  }
}

// Adds planes 3 to 7 after the four parts of the base class. Indexes 0 to 3 reach the base list
// through the default branch, and so does 9 or more, which ends in null there.
TPlCharsetClass TPlISO_2022_CN_EXT::GetPartClass(int32_t index) {
  switch (index) {
    case 4: return PlCharsetClassOf<TPlCNS_11643_3>();
    case 5: return PlCharsetClassOf<TPlCNS_11643_4>();
    case 6: return PlCharsetClassOf<TPlCNS_11643_5>();
    case 7: return PlCharsetClassOf<TPlCNS_11643_6>();
    case 8: return PlCharsetClassOf<TPlCNS_11643_7>();
    default: return TPlISO_2022_CN::GetPartClass(index);
  }
}

TPlCharsetClass TPlBigFiveHKSCS::GetPartClass(int32_t index) {
  switch (index) {
    case 0: return PlCharsetClassOf<TPlBigFive>();
    case 1: return PlCharsetClassOf<TPlHKSCSData>();
    default: return nullptr;
  }
}

// --- Big5-HKSCS: the pairs of a letter and a combining mark ------------------------

namespace {
// Second bytes after 88 of the sequence values, in their order.
constexpr uint8_t kHKSCSSequenceBytes[] = {0x62, 0x64, 0xA3, 0xA5};

// The sequence value of the pair at `bytes`, or 0.
uint32_t HKSCSSequenceAt(uint8_t first, uint8_t second) {
  // The position of the second byte in the table is the offset of the value: 88 64 is entry 1 and
  // gives UCS_SEQUENCE + 1. ConvertFromUCS indexes the same table the other way, so the order of
  // its entries must stay in step with the sequence values.
  if (first != 0x88) return 0;
  for (uint32_t i = 0; i < sizeof(kHKSCSSequenceBytes); ++i)
    if (kHKSCSSequenceBytes[i] == second) return UCS_SEQUENCE + i;
  return 0;
}
}  // namespace

// Sequence values lie far above the code points, so they are accepted here before the parts are
// asked about ordinary characters.
bool TPlBigFiveHKSCS::CanConvert(uint32_t c) {
  return IsUCSSequence(c) || TPlMixedCharset::CanConvert(c);
}

int32_t TPlBigFiveHKSCS::ConvertFromUCS(uint32_t c) {
  if (!IsUCSSequence(c)) return TPlMixedCharset::ConvertFromUCS(c);
  // IsUCSSequence must accept no more values than the byte table has entries, because the
  // difference below is used as an index without a further check.
  FBuffer->PutByte(uint8_t(0x88 + FShift));
  FBuffer->PutByte(uint8_t(kHKSCSSequenceBytes[c - UCS_SEQUENCE] + FShift));
  return 2;
}

int32_t TPlBigFiveHKSCS::ConvertToUCS(TElStream* stream, uint32_t& c) {
  // The ordinary decoding goes first, and the pairs are tried only on bytes it does not turn into
  // a character.
  int32_t n = TPlMixedCharset::ConvertToUCS(stream, c);
  if (n > 0 && c != UCS_REPLACEMENT) return n;
  bool ok = false;
  const uint8_t first = FBuffer->GetByte(stream, ok);
  if (!ok) return n;
  const uint8_t second = FBuffer->GetByte(stream, ok);
  const uint32_t seq = ok ? HKSCSSequenceAt(first, second) : 0;
  if (seq == 0) {
    // Puts back just what was read here: one byte when the stream ended after the first, two when
    // both came but form no known pair. The answer of the base class then stands.
    FBuffer->UngetBytes(ok ? 2 : 1);
    return n;
  }
  c = seq;
  return 2;
}

int32_t TPlBigFiveHKSCS::ConvertBufferToUCS(const uint8_t* bytes, int32_t length, bool isLastChunk,
                                            uint32_t options, uint32_t& c) {
  int32_t n = TPlMixedCharset::ConvertBufferToUCS(bytes, length, isLastChunk, options, c);
  if (n > 0 && c != UCS_REPLACEMENT) return n;
  // The length is tested before the second byte is touched; with a single byte the answer of the
  // base class is passed on.
  const uint32_t seq = length >= 2 ? HKSCSSequenceAt(bytes[0], bytes[1]) : 0;
  if (seq == 0) return n;
  c = seq;
  return 2;
}

TPlCharsetClass TPlCP950::GetPartClass(int32_t index) {
  switch (index) {
    case 0: return PlCharsetClassOf<TPlCP950Data>();
    case 1: return PlCharsetClassOf<TPlBigFive>();
    default: return nullptr;
  }
}

// Parts 0 to 6 are planes 1 to 7 and part 7 is plane F. PlanePart and the plane byte in
// ConvertFromUCS depend on this order.
TPlCharsetClass TPlCNS_11643::GetPartClass(int32_t index) {
  switch (index) {
    case 0: return PlCharsetClassOf<TPlCNS_11643_1>();
    case 1: return PlCharsetClassOf<TPlCNS_11643_2>();
    case 2: return PlCharsetClassOf<TPlCNS_11643_3>();
    case 3: return PlCharsetClassOf<TPlCNS_11643_4>();
    case 4: return PlCharsetClassOf<TPlCNS_11643_5>();
    case 5: return PlCharsetClassOf<TPlCNS_11643_6>();
    case 6: return PlCharsetClassOf<TPlCNS_11643_7>();
    case 7: return PlCharsetClassOf<TPlCNS_11643_F>();
    default: return nullptr;
  }
}

// Plane 1 occurs twice: alone as part 1, and again inside part 2, where TPlCNS_11643 puts a plane
// byte before the code.
TPlCharsetClass TPlEUC_TW::GetPartClass(int32_t index) {
  switch (index) {
    case 0: return PlCharsetClassOf<TPlASCII>();
    case 1: return PlCharsetClassOf<TPlCNS_11643_1>();
    case 2: return PlCharsetClassOf<TPlCNS_11643>();
    default: return nullptr;
  }
}

// --- ISO-2022-CN configuration ---------------------------------------------------------

std::string_view TPlISO_2022_CN::GetCharsetEscapeString(int32_t index) {
  // Indexed by part, with entries for the extended list as well: part 4, CNS 11643 plane 3, is
  // announced by ESC $ + I.
  static constexpr std::string_view kEscapes[] = {"",       "\x1B$)A", "\x1B$)G", "\x1B$*H", "\x1B$+I",
                                                  "\x1B$+J", "\x1B$+K", "\x1B$+L", "\x1B$+M"};
  return index >= 0 && index < 9 ? kEscapes[index] : std::string_view();
}

int32_t TPlISO_2022_CN::GetCharsetGroup(int32_t index) {
  // The shift group of each part. Parts 1 and 2 share group 1, and all parts from 4 up share group
  // 3, so within a group only the escape sequence tells which part is meant.
  static constexpr int32_t kGroups[] = {0, 1, 1, 2, 3, 3, 3, 3, 3};
  return index >= 0 && index < 9 ? kGroups[index] : 0;
}

std::string_view TPlISO_2022_CN::GetGroupShiftString(int32_t group) {
  // Groups 0 and 1 are entered by a locking shift, SI or SO, which holds until the next one.
  // Groups 2 and 3 get an empty answer here and use the single shifts below.
  return group == 0 ? std::string_view("\x0F") : group == 1 ? std::string_view("\x0E") : std::string_view();
}

std::string_view TPlISO_2022_CN::GetGroupSingleShiftString(int32_t group) {
  // ESC N and ESC O apply to the next character only. N and O are not hexadecimal digits, so each
  // literal is two characters long.
  return group == 2 ? std::string_view("\x1BN") : group == 3 ? std::string_view("\x1BO") : std::string_view();
}

// --- HZ ------------------------------------------------------------------------------

void TPlHZ_GB_2312::Initialize(int32_t mode) {
  // The base class goes first because the starting part is picked from FParts afterwards.
  // FCurrentCharset only borrows that part, and encoding and decoding both use it as their mode,
  // so one instance cannot interleave the two directions.
  TPlMixedCharset::Initialize(mode);
  FCurrentCharset = FPartCount > 0 ? FParts[0].get() : nullptr;
}

// Text in GB mode is closed with "~}" at a line end and at the end of the
// output, so that no line is left in GB mode for the next one to inherit.
int32_t TPlHZ_GB_2312::WriteLineEnd() {
  // Outside GB mode nothing is written, so a second call in a row answers 0.
  if (FPartCount < 2 || FCurrentCharset != FParts[1].get()) return 0;
  FCurrentCharset = FParts[0].get();
  static constexpr uint8_t kClose[] = {'~', '}'};
  return WriteRawBytes(ByteSpan(kClose, 2));
}

int32_t TPlHZ_GB_2312::ConvertFromUCS(uint32_t c) {
  if (FPartCount < 2 || FCurrentCharset == nullptr) return -1;
  TPlCharset* ascii = FParts[0].get();
  TPlCharset* gb = FParts[1].get();
  int32_t n = 0;
  // The mode changes only when the current part cannot take the character; one that both parts can
  // encode stays in the current mode, which keeps switches few.
  if (!FCurrentCharset->CanConvert(c)) {
    TPlCharset* other = FCurrentCharset == ascii ? gb : ascii;
    if (!other->CanConvert(c)) return -1;
    uint8_t sw[2] = {'~', uint8_t(other == gb ? '{' : '}')};
    n += WriteRawBytes(ByteSpan(sw, 2));
    FCurrentCharset = other;
  }
  // A tilde in ASCII mode is doubled, since a single one begins an escape. The test comes after
  // the switch, so it sees the mode the character will really be written in.
  if (c == '~' && FCurrentCharset == ascii) {
    static constexpr uint8_t kTilde[] = {'~', '~'};
    return n + WriteRawBytes(ByteSpan(kTilde, 2));
  }
  int32_t k = FCurrentCharset->ConvertFromUCS(c);
  return k < 0 ? -1 : n + k;
}

int32_t TPlHZ_GB_2312::ConvertToUCS(TElStream* stream, uint32_t& c) {
  c = UCS_REPLACEMENT;
  if (FPartCount < 2 || FCurrentCharset == nullptr) return 0;
  bool ok = false;
  uint8_t b = FBuffer->GetByte(stream, ok);
  if (!ok) return 0;
  // The tilde is examined in either mode, before the current part sees it. Escapes that only
  // switch the mode or join lines consume their bytes and report UCS_NOCHAR.
  if (b == '~') {
    uint8_t b2 = FBuffer->GetByte(stream, ok);
    if (ok) {
      switch (b2) {
        case '{': FCurrentCharset = FParts[1].get(); c = UCS_NOCHAR; return 2;
        case '}': FCurrentCharset = FParts[0].get(); c = UCS_NOCHAR; return 2;
        case '~': c = '~'; return 2;
        case '\n': c = UCS_NOCHAR; return 2;
        case '\r': {
          c = UCS_NOCHAR;
          uint8_t b3 = FBuffer->GetByte(stream, ok);
          if (ok && b3 == '\n') return 3;
          // A byte other than LF after "~" CR belongs to the following text, so it goes back and
          // only two bytes count as consumed.
          if (ok) FBuffer->UngetByte();
          return 2;
        }
        // Not an escape: the second byte goes back here and the tilde just below, so that the
        // current part reads both again in their order.
        default: FBuffer->UngetByte(); break;
      }
    }
  }
  FBuffer->UngetByte();
  return FCurrentCharset->ConvertToUCS(stream, c);
}

int32_t TPlHZ_GB_2312::ConvertBufferToUCS(const uint8_t* bytes, int32_t length, bool isLastChunk,
                                          uint32_t options, uint32_t& c) {
  c = UCS_REPLACEMENT;
  if (FPartCount < 2 || FCurrentCharset == nullptr || length <= 0) return 0;
  if (bytes[0] == '~') {
    // A "~" that ends a chunk may begin an escape: wait for what follows.
    if (length == 1 && !isLastChunk) return 0;
    if (length >= 2) {
      switch (bytes[1]) {
        case '{': FCurrentCharset = FParts[1].get(); c = UCS_NOCHAR; return 2;
        case '}': FCurrentCharset = FParts[0].get(); c = UCS_NOCHAR; return 2;
        case '~': c = '~'; return 2;
        case '\n': c = UCS_NOCHAR; return 2;
        case '\r':
          if (length >= 3) {
            c = UCS_NOCHAR;
            return bytes[2] == '\n' ? 3 : 2;
          }
          // "~" CR at the end of a chunk may still be followed by LF, which belongs to the same
          // escape. Answering 0 waits for it; in the last chunk the two bytes are taken as they
          // are.
          if (!isLastChunk) return 0;
          c = UCS_NOCHAR;
          return 2;
        default: break;
      }
    }
  }
  return FCurrentCharset->ConvertBufferToUCS(bytes, length, isLastChunk, options, c);
}

// --- GB 18030 four-byte form --------------------------------------------------------------

namespace {

constexpr int32_t kRangeCount = 194;

// The pair of a table of (first, last) pairs that holds v, or -1.
int32_t FindRange(const uint16_t* table, uint32_t v) {
  // The pairs must be in ascending order without overlap. The search finds the first pair whose
  // last value is not below v; as v may lie in a gap before that pair, its first value is checked
  // at the end.
  if (v < table[0] || v > table[2 * kRangeCount - 1]) return -1;
  int32_t lo = 0, hi = kRangeCount - 1;
  while (lo < hi) {
    int32_t mid = (lo + hi) / 2;
    if (table[2 * mid + 1] < v) lo = mid + 1;
    else hi = mid;
  }
  return table[2 * lo] <= v && v <= table[2 * lo + 1] ? lo : -1;
}

// The lowest value of each of the four bytes and how many values it can take. The first runs from
// 81 to E3, the third from 81 to FE, the second and fourth from 30 to 39.
constexpr uint8_t kBases[4] = {0x81, 0x30, 0x81, 0x30};
constexpr uint8_t kCounts[4] = {99, 10, 126, 10};

}  // namespace

bool TPlGB_18030Code::CanConvert(uint32_t c) {
  // Everything from U+10000 up has a four-byte code; below that, only code points within the
  // listed ranges do.
  return c <= 0x10FFFF && (c >= 0x10000 || FindRange(kGB18030UCSRanges, c) >= 0);
}

int32_t TPlGB_18030Code::ConvertFromUCS(uint32_t c) {
  if (c > 0x10FFFF) return -1;
  uint32_t v, base;
  if (c >= 0x10000) {
    v = c - 0x10000;
    base = 0x90;
  } else {
    int32_t r = FindRange(kGB18030UCSRanges, c);
    if (r < 0) return -1;
    // Both range tables are parallel: pair r of one corresponds to pair r of the other, so the
    // offset within the range carries over.
    v = c - kGB18030UCSRanges[2 * r] + kGB18030LinearRanges[2 * r];
    base = 0x81;
  }
  uint8_t out[4];
  // Splits the number into digits from the right, with radixes 10, 126 and 10. U+10FFFF gives v =
  // 1048575: 5, then 104857 % 126 = 25, then 832 % 10 = 2, then 83, which makes the bytes E3 32 9A
  // 35.
  out[3] = uint8_t(0x30 + v % 10);
  v /= 10;
  out[2] = uint8_t(0x81 + v % 126);
  v /= 126;
  out[1] = uint8_t(0x30 + v % 10);
  v /= 10;
  out[0] = uint8_t(base + v);
  FBuffer->Put(out, 4);
  return 4;
}

// Turns four bytes into a code point. `consumed` tells the two kinds of failure apart: false when
// the bytes are not such a code at all, true with UCS_INVALID when the form is right but no
// character is assigned.
uint32_t TPlGB_18030Code::Decode(const uint8_t b[4], bool& consumed) {
  consumed = false;
  int32_t d[4];
  for (int i = 0; i < 4; ++i) {
    d[i] = int32_t(b[i]) - kBases[i];
    if (d[i] < 0 || d[i] >= kCounts[i]) return UCS_REPLACEMENT;
  }
  // The weights undo the digits of ConvertFromUCS: 10 fourth bytes, times 126 third bytes is 1260,
  // times 10 second bytes is 12600 codes for each first byte.
  uint32_t tail = uint32_t(d[1] * 1260 + d[2] * 10 + d[3]);
  // First byte 90 or above: the supplementary planes, counted from 90 30 81 30 = U+10000. The form
  // has room beyond U+10FFFF, hence the limit of 0x100000.
  if (d[0] >= 15) {
    consumed = true;
    uint32_t linear = uint32_t(d[0] - 15) * 12600 + tail;
    return linear < 0x100000 ? 0x10000 + linear : UCS_INVALID;
  }
  // First bytes 81 to 85 hold the codes below U+10000. Those from 86 to 8F match neither branch
  // and are left unconsumed.
  if (d[0] <= 4) {
    consumed = true;
    uint32_t linear = uint32_t(d[0]) * 12600 + tail;
    int32_t r = FindRange(kGB18030LinearRanges, linear);
    if (r < 0) return UCS_INVALID;
    return linear - kGB18030LinearRanges[2 * r] + kGB18030UCSRanges[2 * r];
  }
  return UCS_REPLACEMENT;
}

int32_t TPlGB_18030Code::ConvertToUCS(TElStream* stream, uint32_t& c) {
  c = UCS_REPLACEMENT;
  uint8_t b[4];
  int32_t n = 0;
  for (; n < 4; ++n) {
    bool ok = false;
    b[n] = FBuffer->GetByte(stream, ok);
    if (!ok) break;
  }
  bool consumed = false;
  if (n == 4) c = Decode(b, consumed);
  if (!consumed) {
    // n is the number of bytes really read, so a stream that ends early gets back exactly those.
    FBuffer->UngetBytes(n);
    c = UCS_REPLACEMENT;
    return 0;
  }
  return 4;
}

int32_t TPlGB_18030Code::ConvertBufferToUCS(const uint8_t* bytes, int32_t length, bool, uint32_t, uint32_t& c) {
  c = UCS_REPLACEMENT;
  // A short input answers 0 whether or not more is to come, so the chunk flag is not needed.
  if (length < 4) return 0;
  bool consumed = false;
  uint32_t u = Decode(bytes, consumed);
  if (!consumed) return 0;
  c = u;
  return 4;
}

// --- CNS 11643 planes --------------------------------------------------------------------

namespace {

// Part index of a plane byte, or -1.
int32_t PlanePart(uint8_t p) { return p >= 0xA1 && p <= 0xA7 ? p - 0xA1 : p == 0xAF ? 7 : -1; }

}  // namespace

int32_t TPlCNS_11643::ConvertFromUCS(uint32_t c) {
  // The first plane that can take the character wins, in the order of the part list.
  for (int32_t k = 0; k < FPartCount; ++k) {
    if (!FParts[k]->CanConvert(c)) continue;
    FBuffer->PutByte(uint8_t(k < 7 ? 0xA1 + k : 0xAF));
    int32_t n = FParts[k]->ConvertFromUCS(c);
    if (n < 0) {
      // The plane byte is already in the buffer, so it is taken back to leave nothing written on
      // failure.
      FBuffer->RevokeByte();
      return -1;
    }
    return n + 1;
  }
  return -1;
}

int32_t TPlCNS_11643::ConvertToUCS(TElStream* stream, uint32_t& c) {
  c = UCS_REPLACEMENT;
  bool ok = false;
  uint8_t p = FBuffer->GetByte(stream, ok);
  if (!ok) return 0;
  int32_t k = PlanePart(p);
  if (k < 0 || k >= FPartCount) {
    FBuffer->UngetByte();
    return 0;
  }
  int32_t n = FParts[k]->ConvertToUCS(stream, c);
  if (n <= 0 || c == UCS_REPLACEMENT) {
    // Only the plane byte is returned here; the part must have put back whatever it read itself.
    FBuffer->UngetByte();
    c = UCS_REPLACEMENT;
    return 0;
  }
  return n + 1;
}

int32_t TPlCNS_11643::ConvertBufferToUCS(const uint8_t* bytes, int32_t length, bool isLastChunk,
                                         uint32_t options, uint32_t& c) {
  c = UCS_REPLACEMENT;
  if (length < 1) return 0;
  int32_t k = PlanePart(bytes[0]);
  if (k < 0 || k >= FPartCount) return 0;
  // The part sees the bytes after the plane byte, and its count grows by one for that byte.
  int32_t n = FParts[k]->ConvertBufferToUCS(bytes + 1, length - 1, isLastChunk, options, c);
  if (n <= 0 || c == UCS_REPLACEMENT) {
    c = UCS_REPLACEMENT;
    return 0;
  }
  return n + 1;
}

}  // namespace ovik
