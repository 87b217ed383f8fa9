// Arbitrary bytes through every registered charset, in both directions and
// with every error option: no crash, no read past the input, no endless
// loop, and whatever is decoded without errors encodes back.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "rtl/bytes.h"
#include "rtl/text.h"
#include "charsets/charset.h"

namespace ovik {
namespace {

ByteArray RandomBytes(std::mt19937& rng, size_t n) {
  ByteArray b(n);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

TEST(CharsetRobustness, RandomInputThroughEveryCharset) {
  std::mt19937 rng(20261214);
  const uint8_t optionSets[] = {0, pcoPassThrough, pcoRaiseErrors, pcoLineBegin | pcoLineEnd | pcoWriteHeader};
  for (const TPlCharsetInfo* info : GetCharsetInfos()) {
    for (int round = 0; round < 4; ++round) {
      ByteArray input = RandomBytes(rng, 1 + rng() % 700);
      for (uint8_t options : optionSets) {
        ByteArray utf8;
        try {
          TPlConverter dec(info->Name, "utf-8");
          utf8 = dec.Convert(input, options);
        } catch (const EPlConvError&) {
          EXPECT_TRUE(options & pcoRaiseErrors) << info->Name;
          continue;
        }
        // The decoded text is well-formed UTF-8 whatever the input was.
        EXPECT_TRUE(IsValidUtf8(StringOf(utf8))) << info->Name;
        try {
          TPlConverter enc("utf-8", info->Name);
          enc.Convert(utf8, options);
        } catch (const EPlConvError&) {
          EXPECT_TRUE(options & pcoRaiseErrors) << info->Name;
        }
      }
    }
    // Every code point class, including surrogates and values past U+10FFFF
    // arriving from UTF-32, towards the charset.
    ByteArray utf32 = RandomBytes(rng, 400);
    for (size_t i = 3; i < utf32.size(); i += 4) utf32[i] &= (i % 8 == 3) ? 0x00 : 0x01;
    TPlConverter enc("utf-32", info->Name);
    ByteArray out = enc.Convert(utf32);
    TPlConverter back(info->Name, "utf-8");
    EXPECT_TRUE(IsValidUtf8(StringOf(back.Convert(out)))) << info->Name;
  }
}

// Text that decodes cleanly comes back byte for byte from the Unicode forms.
TEST(CharsetRobustness, UnicodeFormsRoundTrip) {
  std::mt19937 rng(7);
  std::u32string text;
  for (int i = 0; i < 3000; ++i) {
    uint32_t c = rng() % 0x110000;
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (c == 0xFEFF || c == 0xFFFE || c == 0xFFFF || c == 0xFFFD) continue;
    text += char32_t(c);
  }
  ByteArray utf8 = BytesOf(Utf32ToUtf8(text));
  for (const char* name : {"utf-16", "utf-16BE", "utf-32", "utf-32BE", "utf-7", "imap4-utf-7"}) {
    TPlConverter to("utf-8", name), from(name, "utf-8");
    EXPECT_EQ(from.Convert(to.Convert(utf8)), utf8) << name;
  }
}

}  // namespace
}  // namespace ovik
