#include "charsets/cjk_engines.h"

#include <cstring>

#include "rtl/exceptions.h"

namespace ovik {

namespace {

ByteSpan BytesOfView(std::string_view s) { return ByteSpan(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

}  // namespace

// --- EUC ---------------------------------------------------------------------------

int32_t TPlCustomEUCCharset::ConvertFromUCSByPart(int32_t part, uint32_t c) {
  return FParts[part]->ConvertFromUCS(c);
}

int32_t TPlCustomEUCCharset::ConvertToUCSByPart(int32_t part, TElStream* stream, uint32_t& c) {
  return FParts[part]->ConvertToUCS(stream, c);
}

int32_t TPlCustomEUCCharset::ConvertBufferToUCSByPart(int32_t part, const uint8_t* bytes, int32_t length,
                                                      bool isLastChunk, uint32_t options, uint32_t& c) {
  return FParts[part]->ConvertBufferToUCS(bytes, length, isLastChunk, options, c);
}

int32_t TPlCustomEUCCharset::ConvertFromUCS(uint32_t c) {
  for (int32_t i = 0; i < FPartCount; ++i) {
    TPlCharset* p = FParts[i].get();
    if (!p->CanConvert(c)) continue;
    const bool shifted = i == 2 || i == 3;
    const bool ascii = (FAsciiParts >> i & 1) != 0;
    // A single-byte set serves code points from 0x80 up only behind its
    // single shift, and there only with its upper half (half-width
    // katakana of JIS X 0201), which is what a reader expects after it.
    if (c >= 0x80 && ascii && !shifted) continue;
    const int32_t mark = FBuffer->GetCursor();
    if (shifted) FBuffer->PutByte(i == 2 ? 0x8E : 0x8F);
    int32_t n = ConvertFromUCSByPart(i, c);
    if (n > 0 && shifted && ascii && (n != 1 || FBuffer->Data()[mark + 1] < 0xA0)) n = -1;
    if (n < 0) {
      while (FBuffer->GetCursor() > mark) FBuffer->RevokeByte();
      if (shifted && ascii) continue;
      return -1;
    }
    return n + (shifted ? 1 : 0);
  }
  return -1;
}

int32_t TPlCustomEUCCharset::ConvertToUCS(TElStream* stream, uint32_t& c) {
  c = UCS_REPLACEMENT;
  if (FPartCount == 0) return 0;
  bool ok = false;
  uint8_t b = FBuffer->GetByte(stream, ok);
  if (!ok) return 0;
  int32_t shifted = b == 0x8F && FPartCount > 3 ? 3 : b == 0x8E && FPartCount > 2 ? 2 : -1;
  if (shifted > 0) {
    // A single shift is followed by high bytes only; a byte below 0x80 is
    // G0 text that must not be taken into the shifted character.
    uint8_t next = FBuffer->GetByte(stream, ok);
    if (ok) FBuffer->UngetByte();
    int32_t n = ok && next >= 0x80 ? ConvertToUCSByPart(shifted, stream, c) : 0;
    if (n > 0) return n + 1;
    FBuffer->UngetByte();
    c = UCS_REPLACEMENT;
    return 0;
  }
  FBuffer->UngetByte();
  return ConvertToUCSByPart(b < 0x80 || FPartCount < 2 ? 0 : 1, stream, c);
}

int32_t TPlCustomEUCCharset::ConvertBufferToUCS(const uint8_t* bytes, int32_t length, bool isLastChunk,
                                                uint32_t options, uint32_t& c) {
  c = UCS_REPLACEMENT;
  if (length <= 0 || FPartCount == 0) return 0;
  uint8_t b = bytes[0];
  int32_t shifted = b == 0x8F && FPartCount > 3 ? 3 : b == 0x8E && FPartCount > 2 ? 2 : -1;
  if (shifted > 0) {
    int32_t n = length > 1 && bytes[1] >= 0x80
                    ? ConvertBufferToUCSByPart(shifted, bytes + 1, length - 1, isLastChunk, options, c)
                    : 0;
    if (n > 0) return n + 1;
    c = UCS_REPLACEMENT;
    return 0;
  }
  return ConvertBufferToUCSByPart(b < 0x80 || FPartCount < 2 ? 0 : 1, bytes, length, isLastChunk, options, c);
}

// --- ISO 2022 ----------------------------------------------------------------------

void TPlCustomISO_2022Charset::Initialize(int32_t mode) {
  TPlMixedCharset::Initialize(mode);
  if (mode != pcimConvert && mode != pcimPart) return;
  int32_t groups = GetGroupCount();
  FGroupCount = groups < 0 ? 0 : groups > MaxGroups ? MaxGroups : groups;
  ResetDesignations();
  FCurrentGroup = 0;
  FCurrentIndex = -1;
  FCurrentCharset = FNextCharset = FPartCount > 0 ? FParts[0].get() : nullptr;
}

int32_t TPlCustomISO_2022Charset::GroupOf(int32_t index) {
  int32_t g = GetCharsetGroup(index);
  if (g < 0 || g >= MaxGroups) throw EAssertionFailed("ISO 2022 group out of range");
  return g;
}

int32_t TPlCustomISO_2022Charset::IndexOf(const TPlCharset* part) const {
  for (int32_t i = 0; i < FPartCount; ++i)
    if (FParts[i].get() == part) return i;
  return -1;
}

void TPlCustomISO_2022Charset::ResetDesignations() {
  for (auto& d : FDesignations) d = nullptr;
  for (int32_t i = 0; i < FPartCount; ++i) {
    if (!GetCharsetEscapeString(i).empty()) continue;
    int32_t g = GroupOf(i);
    if (FDesignations[g] == nullptr) FDesignations[g] = FParts[i].get();
  }
}

// A new conversion starts from the initial state on both sides: output that
// a failed conversion left shifted or designated must not carry over into
// the next one, whose reader starts in ASCII with nothing designated.
void TPlCustomISO_2022Charset::Reset() {
  TPlMixedCharset::Reset();
  if (FPartCount == 0) return;
  ResetDesignations();
  FCurrentGroup = 0;
  FCurrentIndex = -1;
  FCurrentCharset = FNextCharset = FParts[0].get();
}

int32_t TPlCustomISO_2022Charset::WriteLineBegin() {
  ResetDesignations();
  return 0;
}

int32_t TPlCustomISO_2022Charset::WriteLineEnd() {
  int32_t n = 0;
  if (FCurrentGroup != 0) n = WriteString(GetGroupShiftString(0));
  FCurrentGroup = 0;
  FCurrentIndex = 0;
  FCurrentCharset = nullptr;
  return n;
}

int32_t TPlCustomISO_2022Charset::WriteString(std::string_view s) {
  if (s.empty()) return 0;
  return WriteRawBytes(BytesOfView(s));
}

// An ASCII-family part also writes some characters of other scripts as
// look-alike letters (fullwidth "Ａ" as "A", "Æ" as "A"), which a later part
// may hold as they are: parts that write a character exactly come first, and
// a look-alike stands in only where no part has the character itself.
int32_t TPlCustomISO_2022Charset::ConvertFromUCS(uint32_t c) {
  for (bool exact : {true, false}) {
    if (FCurrentCharset != nullptr && FCurrentCharset->CanConvert(c)) {
      int32_t n = WriteThrough(FCurrentCharset, IndexOf(FCurrentCharset), FCurrentGroup, c, exact);
      if (n >= 0) return n;
    }
    for (int32_t i = 0; i < FPartCount; ++i) {
      if (!FParts[i]->CanConvert(c)) continue;
      int32_t n = WriteThrough(FParts[i].get(), i, GroupOf(i), c, exact);
      if (n >= 0) return n;
    }
    if (c < 0x80) break;
  }
  return -1;
}

int32_t TPlCustomISO_2022Charset::WriteThrough(TPlCharset* part, int32_t index, int32_t g, uint32_t c, bool exact) {
  if (index < 0) return -1;
  const int32_t mark = FBuffer->GetCursor();
  TPlCharset* const wasDesignated = FDesignations[g];
  TPlCharset* const wasCurrent = FCurrentCharset;
  const int32_t wasGroup = FCurrentGroup, wasIndex = FCurrentIndex;
  int32_t n = 0;
  bool invoke = g != FCurrentGroup;
  if (FDesignations[g] != part) {
    n += WriteString(GetCharsetEscapeString(index));
    FDesignations[g] = part;
    // The group shifted in now holds the new set: no second locking shift,
    // as readers switch with the designation itself.
    if (g == FCurrentGroup && !GetGroupShiftString(g).empty() && FCurrentCharset != nullptr) {
      FCurrentCharset = part;
      FCurrentIndex = index;
    } else {
      invoke = true;
    }
  }
  if (invoke) {
    std::string_view locking = GetGroupShiftString(g);
    std::string_view single = GetGroupSingleShiftString(g);
    if (!locking.empty()) {
      n += WriteString(locking);
      FCurrentCharset = part;
      FCurrentGroup = g;
      FCurrentIndex = index;
    } else if (!single.empty()) {
      n += WriteString(single);
    } else {
      FCurrentCharset = part;
      FCurrentGroup = g;
    }
  }
  const int32_t body = FBuffer->GetCursor();
  int32_t k = part->ConvertFromUCS(c);
  bool ok = k >= 0;
  // The text is 7-bit: a part's upper half (JIS X 0201 katakana, Latin-1
  // letters) has no place behind a 7-bit designation.
  for (int32_t i = 0; ok && i < k; ++i) ok = FBuffer->Data()[body + i] < 0x80;
  if (ok && exact && c >= 0x80 && (FAsciiParts >> index & 1) != 0) {
    uint32_t back = UCS_REPLACEMENT;
    ok = part->ConvertBufferToUCS(FBuffer->Data() + body, k, true, 0, back) == k && back == c;
  }
  if (!ok) {
    // Nothing of a character that is not written stays behind, in the
    // output or in the state.
    while (FBuffer->GetCursor() > mark) FBuffer->RevokeByte();
    FDesignations[g] = wasDesignated;
    FCurrentCharset = wasCurrent;
    FCurrentGroup = wasGroup;
    FCurrentIndex = wasIndex;
    return -1;
  }
  return n + k;
}

template <class MatchFn>
int32_t TPlCustomISO_2022Charset::ReadControl(MatchFn match) {
  for (int32_t i = 0; i < FPartCount; ++i) {
    std::string_view esc = GetCharsetEscapeString(i);
    if (esc.empty() || !match(esc)) continue;
    int32_t g = GroupOf(i);
    TPlCharset* old = FDesignations[g];
    FDesignations[g] = FParts[i].get();
    if (old != nullptr && FCurrentCharset == old) FCurrentCharset = FNextCharset = FParts[i].get();
    return int32_t(esc.size());
  }
  for (int32_t g = 0; g < FGroupCount; ++g) {
    std::string_view locking = GetGroupShiftString(g);
    std::string_view single = GetGroupSingleShiftString(g);
    bool isLocking = !locking.empty() && match(locking);
    if (!isLocking && (single.empty() || !match(single))) continue;
    int32_t len = int32_t(isLocking ? locking.size() : single.size());
    // A shift to a group with nothing designated leaves no set to read
    // with: the shift does not decode.
    if (FDesignations[g] == nullptr) return -len;
    if (isLocking) FCurrentCharset = FDesignations[g];
    FNextCharset = FDesignations[g];
    return len;
  }
  return 0;
}

bool TPlCustomISO_2022Charset::BeginsControl(const uint8_t* bytes, int32_t length) {
  auto cutShort = [&](std::string_view s) {
    if (size_t(length) >= s.size()) return false;
    for (int32_t i = 0; i < length; ++i)
      if (bytes[i] != uint8_t(int32_t(uint8_t(s[size_t(i)])) + FShift)) return false;
    return true;
  };
  for (int32_t i = 0; i < FPartCount; ++i)
    if (cutShort(GetCharsetEscapeString(i))) return true;
  for (int32_t g = 0; g < FGroupCount; ++g)
    if (cutShort(GetGroupShiftString(g)) || cutShort(GetGroupSingleShiftString(g))) return true;
  return false;
}

int32_t TPlCustomISO_2022Charset::ConvertToUCS(TElStream* stream, uint32_t& c) {
  c = UCS_REPLACEMENT;
  if (FPartCount == 0) return 0;
  if (FCurrentCharset == nullptr) FCurrentCharset = FParts[0].get();
  if (FNextCharset == nullptr) FNextCharset = FCurrentCharset;
  int32_t n = ReadControl([&](std::string_view s) { return FBuffer->Match(stream, BytesOfView(s), FShift); });
  if (n > 0) {
    c = UCS_NOCHAR;
    return n;
  }
  if (n < 0) {
    FBuffer->UngetBytes(-n);
    return 0;
  }
  n = FNextCharset->ConvertToUCS(stream, c);
  FNextCharset = FCurrentCharset;
  return n;
}

int32_t TPlCustomISO_2022Charset::ConvertBufferToUCS(const uint8_t* bytes, int32_t length, bool isLastChunk,
                                                     uint32_t options, uint32_t& c) {
  c = UCS_REPLACEMENT;
  if (FPartCount == 0 || length <= 0) return 0;
  if (FCurrentCharset == nullptr) FCurrentCharset = FParts[0].get();
  if (FNextCharset == nullptr) FNextCharset = FCurrentCharset;
  int32_t n = ReadControl([&](std::string_view s) {
    if (size_t(length) < s.size()) return false;
    for (size_t i = 0; i < s.size(); ++i)
      if (bytes[i] != uint8_t(int32_t(uint8_t(s[i])) + FShift)) return false;
    return true;
  });
  if (n > 0) {
    c = UCS_NOCHAR;
    return n;
  }
  if (n < 0) return 0;
  // A control sequence that a chunk cuts off is read whole with the next one.
  if (!isLastChunk && BeginsControl(bytes, length)) return 0;
  n = FNextCharset->ConvertBufferToUCS(bytes, length, isLastChunk, options, c);
  // A single-shifted character that the chunk end cuts off is read again
  // with the next chunk, and still single-shifted.
  if (n > 0 || isLastChunk) FNextCharset = FCurrentCharset;
  return n;
}

}  // namespace ovik
