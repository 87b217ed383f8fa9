// Copying ASCII runs between UTF-8 bytes and UTF-16 units, sixteen at a step
// where SSE2 is there. Each function copies from the start of the input up
// to its first non-ASCII element and returns how many it copied.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ovik {

inline size_t NarrowAsciiRun(const char16_t* in, size_t n, char* out) noexcept {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i high = _mm_set1_epi16(int16_t(0xFF80));
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 8));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(_mm_or_si128(a, b), high), _mm_setzero_si128())) != 0xFFFF)
      break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
  }
#endif
  for (; i < n && in[i] < 0x80; ++i) out[i] = char(in[i]);
  return i;
}

inline size_t WidenAsciiRun(const uint8_t* in, size_t n, char16_t* out) noexcept {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    if (_mm_movemask_epi8(a) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(a, _mm_setzero_si128()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(a, _mm_setzero_si128()));
  }
#endif
  for (; i < n && in[i] < 0x80; ++i) out[i] = char16_t(in[i]);
  return i;
}

// ASCII: the length of the run at the start.
inline size_t AsciiRun(const char* in, size_t n) noexcept {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const int stop = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
    if (stop != 0) return i + size_t(__builtin_ctz(unsigned(stop)));
  }
#endif
  for (; i < n && uint8_t(in[i]) < 0x80; ++i) {
  }
  return i;
}

// Printable ASCII (0x20-0x7E and DEL): the length of the run at the start.
inline size_t PrintableAsciiRun(const char* in, size_t n) noexcept {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  for (; i + 16 <= n; i += 16) {
    // Signed bytes: control characters and every byte from 0x80 are below 0x20.
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const int stop = _mm_movemask_epi8(_mm_cmplt_epi8(a, space));
    if (stop != 0) return i + size_t(__builtin_ctz(unsigned(stop)));
  }
#endif
  for (; i < n && uint8_t(in[i]) >= 0x20 && uint8_t(in[i]) < 0x80; ++i) {
  }
  return i;
}

// Printable ASCII but the five characters markup escapes (& < > " ').
inline size_t UnescapedAsciiRun(const char* in, size_t n) noexcept {
  auto special = [](uint8_t b) { return b == '&' || b == '<' || b == '>' || b == '"' || b == '\''; };
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    __m128i hit = _mm_cmplt_epi8(a, space);
    for (char c : {'&', '<', '>', '"', '\''}) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(a, _mm_set1_epi8(c)));
    const int stop = _mm_movemask_epi8(hit);
    if (stop != 0) return i + size_t(__builtin_ctz(unsigned(stop)));
  }
#endif
  for (; i < n && uint8_t(in[i]) >= 0x20 && uint8_t(in[i]) < 0x80 && !special(uint8_t(in[i])); ++i) {
  }
  return i;
}

// UTF-16 text that needs no look at its neighbours: units from 0x20 up to
// the surrogates, but & < > and ]. Stops early at anything else, tab and
// characters from 0xD800 included.
inline size_t PlainTextRun16(const char16_t* in, size_t n) noexcept {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi16(0x20);
  const __m128i surrogates = _mm_set1_epi16(int16_t(0xD800 - 0x8000));
  const __m128i flip = _mm_set1_epi16(int16_t(0x8000));
  for (; i + 8 <= n; i += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    // Unsigned compares by moving the range down by 0x8000.
    const __m128i low = _mm_cmplt_epi16(_mm_xor_si128(a, flip), _mm_xor_si128(space, flip));
    const __m128i high = _mm_cmpgt_epi16(_mm_xor_si128(a, flip), _mm_sub_epi16(surrogates, _mm_set1_epi16(1)));
    __m128i hit = _mm_or_si128(low, high);
    for (char16_t c : {u'&', u'<', u'>', u']'}) hit = _mm_or_si128(hit, _mm_cmpeq_epi16(a, _mm_set1_epi16(int16_t(c))));
    const int stop = _mm_movemask_epi8(hit);
    if (stop != 0) return i + size_t(__builtin_ctz(unsigned(stop))) / 2;
  }
#endif
  for (; i < n && in[i] >= 0x20 && in[i] < 0xD800 && in[i] != u'&' && in[i] != u'<' && in[i] != u'>' && in[i] != u']';
       ++i) {
  }
  return i;
}

}  // namespace ovik
