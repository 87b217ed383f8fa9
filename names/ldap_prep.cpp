#include "names/ldap_prep.h"

#include <algorithm>

#include "names/unicode_tables.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace ovik {

namespace ut = unicode_tables;

namespace {

constexpr char32_t kHangulS = 0xAC00, kHangulL = 0x1100, kHangulV = 0x1161, kHangulT = 0x11A7;
constexpr char32_t kHangulLCount = 19, kHangulVCount = 21, kHangulTCount = 28;
constexpr char32_t kHangulNCount = kHangulVCount * kHangulTCount;  // 588
constexpr char32_t kHangulSCount = kHangulLCount * kHangulNCount;  // 11172

[[noreturn]] void RaiseInvalidSequence() {
  throw ERozozuRazivuzeError("Invalid code sequence");
}

// Strict UTF-8 decoding. Surrogates may arrive encoded one by one (texts
// converted from UTF-16 unit by unit): a high one followed by a low one is a
// code point; any other surrogate is unpaired and fails.
std::u32string DecodeStrict(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  auto cont = [&](size_t i) -> uint32_t {
    if (i >= s.size() || (uint8_t(s[i]) & 0xC0) != 0x80) RaiseInvalidSequence();
    return uint8_t(s[i]) & 0x3F;
  };
  bool pendingHigh = false;
  size_t i = 0;
  while (i < s.size()) {
    uint32_t b = uint8_t(s[i]);
    uint32_t cp;
    if (b < 0x80) {
      cp = b;
      i += 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      cp = (b & 0x1F) << 6 | cont(i + 1);
      i += 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      cp = (b & 0x0F) << 12 | cont(i + 1) << 6 | cont(i + 2);
      if (cp < 0x800) RaiseInvalidSequence();
      i += 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      cp = (b & 0x07) << 18 | cont(i + 1) << 12 | cont(i + 2) << 6 | cont(i + 3);
      if (cp < 0x10000 || cp > 0x10FFFF) RaiseInvalidSequence();
      i += 4;
    } else {
      RaiseInvalidSequence();
    }
    bool isLow = cp >= 0xDC00 && cp <= 0xDFFF;
    if (pendingHigh) {
      if (!isLow) RaiseInvalidSequence();
      out.back() = 0x10000 + ((out.back() - 0xD800) << 10) + (cp - 0xDC00);
      pendingHigh = false;
      continue;
    }
    if (isLow) RaiseInvalidSequence();
    if (cp >= 0xD800 && cp <= 0xDBFF) pendingHigh = true;
    out.push_back(cp);
  }
  if (pendingHigh) RaiseInvalidSequence();
  return out;
}

std::string Encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (char32_t c : s) AppendUtf8(out, c);
  return out;
}

const ut::NormRecord& Record(char32_t cp) {
  if (cp >= 0x30000) return ut::kNormRecords[0];
  uint16_t page = ut::kNormPageIndex[cp >> 8];
  return ut::kNormRecords[ut::kNormPages[page][cp & 0xFF]];
}

inline uint8_t CombiningClass(char32_t cp) { return Record(cp).CombiningClass; }

void Decompose(char32_t cp, std::u32string& out, int depth = 0) {
  if (cp >= kHangulS && cp < kHangulS + kHangulSCount) {
    char32_t s = cp - kHangulS;
    out.push_back(kHangulL + s / kHangulNCount);
    out.push_back(kHangulV + (s % kHangulNCount) / kHangulTCount);
    if (s % kHangulTCount != 0) out.push_back(kHangulT + s % kHangulTCount);
    return;
  }
  const ut::NormRecord& r = Record(cp);
  // Mappings nest at most a few levels; the bound guards the table only.
  if (r.Length == 0 || depth > 16) {
    out.push_back(cp);
    return;
  }
  for (int k = 0; k < r.Length; ++k) Decompose(ut::kNormPool[r.Offset + k], out, depth + 1);
}

// Composite of a canonical pair that is not excluded, or 0.
char32_t ComposePair(char32_t first, char32_t second) {
  if (first >= kHangulL && first < kHangulL + kHangulLCount && second >= kHangulV &&
      second < kHangulV + kHangulVCount)
    return kHangulS + ((first - kHangulL) * kHangulVCount + (second - kHangulV)) * kHangulTCount;
  if (first >= kHangulS && first < kHangulS + kHangulSCount && (first - kHangulS) % kHangulTCount == 0 &&
      second > kHangulT && second < kHangulT + kHangulTCount)
    return first + (second - kHangulT);
  if (!Record(first).PairStarter) return 0;
  const ut::CompositionPair* begin = ut::kCompositionPairs;
  const ut::CompositionPair* end = begin + ut::kCompositionPairCount;
  auto it = std::lower_bound(begin, end, std::pair{first, second},
                             [](const ut::CompositionPair& p, const std::pair<char32_t, char32_t>& k) {
                               return p.First < k.first || (p.First == k.first && p.Second < k.second);
                             });
  if (it == end || it->First != first || it->Second != second || it->Excluded) return 0;
  return it->Composite;
}

bool InRanges(char32_t cp, const ut::CodePointRange* ranges, size_t count) {
  const ut::CodePointRange* end = ranges + count;
  auto it = std::upper_bound(ranges, end, cp,
                             [](char32_t c, const ut::CodePointRange& r) { return c < r.First; });
  return it != ranges && cp <= (it - 1)->Last;
}

// RFC 4518 section 2.2, mapped to nothing.
const ut::CodePointRange kMapToNothing[] = {
    {0x0000, 0x0008}, {0x000E, 0x001F}, {0x007F, 0x0084}, {0x0086, 0x009F}, {0x00AD, 0x00AD},
    {0x034F, 0x034F}, {0x06DD, 0x06DD}, {0x070F, 0x070F}, {0x1806, 0x1806}, {0x180B, 0x180E},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2063}, {0x206A, 0x206F}, {0xFE00, 0xFE0F},
    {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFC}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};
// RFC 4518 section 2.2, mapped to SPACE.
const ut::CodePointRange kMapToSpace[] = {
    {0x0009, 0x000D}, {0x0085, 0x0085}, {0x00A0, 0x00A0}, {0x1680, 0x1680}, {0x2000, 0x200A},
    {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
};

inline char32_t LowerUnit(char32_t cp) {
  if (cp > 0xFFFF) return cp;
  uint8_t page = ut::kLowerPageIndex[cp >> 8];
  return page == 0xFF ? cp : ut::kLowerPages[page][cp & 0xFF];
}

}  // namespace

TDecompositionProperty GetDecompositionProperty(char32_t cp) {
  TDecompositionProperty p;
  const ut::NormRecord& r = Record(cp);
  p.CombiningClass = r.CombiningClass;
  p.DecompositionKind = r.Kind;
  p.PairStarter = r.PairStarter;
  p.Mapping.assign(ut::kNormPool + r.Offset, ut::kNormPool + r.Offset + r.Length);
  return p;
}

std::u32string NormalizeNFKC(std::u32string_view text) {
  std::u32string d;
  d.reserve(text.size() + 8);
  for (char32_t c : text) {
    if (c >= 0xD800 && c <= 0xDFFF) RaiseInvalidSequence();
    Decompose(c, d);
  }
  // Canonical ordering: stable sort of each run of non-starters by class.
  for (size_t i = 1; i < d.size();) {
    uint8_t b = CombiningClass(d[i]);
    if (b != 0 && CombiningClass(d[i - 1]) > b) {
      std::swap(d[i - 1], d[i]);
      if (i > 1) --i;
    } else {
      ++i;
    }
  }
  if (d.empty()) return d;
  // Canonical composition.
  size_t starter = 0;
  bool haveStarter = CombiningClass(d[0]) == 0;
  int lastClass = haveStarter ? 0 : 256;
  size_t out = 1;
  for (size_t i = 1; i < d.size(); ++i) {
    char32_t c = d[i];
    int cls = CombiningClass(c);
    char32_t composite = 0;
    if (haveStarter && (lastClass < cls || lastClass == 0)) composite = ComposePair(d[starter], c);
    if (composite != 0) {
      d[starter] = composite;
      continue;
    }
    if (cls == 0) {
      starter = out;
      haveStarter = true;
    }
    lastClass = cls;
    d[out++] = c;
  }
  d.resize(out);
  return d;
}

std::string NormalizeNFKC(std::string_view text) {
  return Encode(NormalizeNFKC(DecodeStrict(text)));
}

std::string UnicodeLowerCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    uint8_t b = uint8_t(text[i]);
    if (b < 0x80) {
      out.push_back(b >= 'A' && b <= 'Z' ? char(b + 32) : char(b));
      ++i;
      continue;
    }
    size_t start = i;
    char32_t cp = NextUtf8(text, i);
    // Only well-formed BMP sequences are mapped; anything else is copied.
    std::string_view seq = text.substr(start, i - start);
    if (cp == 0xFFFD && seq != "\xEF\xBF\xBD") {
      out.append(seq);
      continue;
    }
    char32_t low = LowerUnit(cp);
    if (low == cp)
      out.append(seq);
    else
      AppendUtf8(out, low);
  }
  return out;
}

std::string PrepareLDAPString(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return uint8_t(c) < 0x80; }))
    return std::string(text);
  return PrepareDirectoryString(text);
}

std::string PrepareDirectoryString(std::string_view text, bool* Prohibited) {
  std::u32string in = DecodeStrict(text);
  std::u32string mapped;
  mapped.reserve(in.size());
  for (char32_t c : in) {
    if (InRanges(c, kMapToNothing, std::size(kMapToNothing))) continue;
    if (InRanges(c, kMapToSpace, std::size(kMapToSpace))) c = U' ';
    mapped.push_back(LowerUnit(c));
  }

  std::u32string norm = NormalizeNFKC(mapped);

  // Prohibited code points are dropped, not reported.
  std::u32string kept;
  kept.reserve(norm.size());
  for (char32_t c : norm)
    if (!InRanges(c, ut::kProhibited, ut::kProhibitedCount)) kept.push_back(c);
  if (Prohibited) *Prohibited = kept.size() != norm.size();

  // Insignificant space handling: one space at each end, inner runs of
  // spaces exactly two long; a text of spaces only becomes one space.
  if (kept.empty()) return std::string();
  size_t first = kept.find_first_not_of(U' ');
  if (first == std::u32string::npos) return " ";
  size_t last = kept.find_last_not_of(U' ');
  std::u32string res;
  res.reserve(kept.size() + 4);
  res.push_back(U' ');
  for (size_t i = first; i <= last; ++i) {
    if (kept[i] != U' ') {
      res.push_back(kept[i]);
      continue;
    }
    res.append(U"  ");
    while (i + 1 <= last && kept[i + 1] == U' ') ++i;
  }
  res.push_back(U' ');
  return Encode(res);
}

}  // namespace ovik
