// Block conversion of the East Asian charsets: converting runs of characters
// at once gives what converting one character at a time gives, for clean
// and spoiled text, random bytes and every way the input is cut.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "charset_block_util.h"
#include "rtl/bytes.h"
#include "charsets/charset.h"
#include "charsets/cjk_chinese.h"
#include "charsets/cjk_japanese.h"
#include "charsets/cjk_korean.h"

namespace ovik {
namespace {

using namespace charset_test;

const char* const kCharsets[] = {"shift_jis", "gbk", "gb18030", "big5-hkscs", "cp950", "cp949", "euc-jp", "euc-kr"};

// Code points of every script the charsets hold, ASCII most often, with
// some that a charset lacks (they are left out of its text).
std::vector<uint32_t> MakeText(std::mt19937& rng, size_t chars) {
  static const uint32_t kPool[] = {13,     10,     0,      0x5C,   0x7E,   0xA5,   0x203E, 0x3042, 0x30AB,
                                   0xFF76, 0xFF9F, 0x65E5, 0x672C, 0x8A9E, 0x7B80, 0x4F53, 0x7E41, 0x9AD4,
                                   0xD55C, 0xAD6D, 0x20AC, 0x2460, 0x00E9, 0x0451, 0xE000, 0x1F600, 0x20000,
                                   0x9FA6, 0xFFFD, 0x80,   0xFFFF, 0x2F00};
  std::vector<uint32_t> cps;
  for (size_t i = 0; i < chars; ++i) {
    uint32_t r = rng() % 100;
    cps.push_back(r < 50 ? ' ' + rng() % 95 : kPool[rng() % (sizeof kPool / sizeof kPool[0])]);
  }
  return cps;
}

ByteArray Encode(const char* charset, const std::vector<uint32_t>& cps) {
  IPlCharsetPtr cs = CreateCharset(charset);
  auto buffer = std::make_shared<TPlConvBuffer>();
  cs->SetBuffer(buffer);
  for (uint32_t c : cps) cs->ConvertFromUCS(c);
  return ByteArray(buffer->Data(), buffer->Data() + buffer->GetCursor());
}

ByteArray EncodeUtf8(const std::vector<uint32_t>& cps) { return Encode("utf-8", cps); }

// Clean text longer than a read of the source, spoiled text, and random bytes.
std::vector<ByteArray> MakeInputs(std::mt19937& rng, const char* charset) {
  std::vector<ByteArray> inputs = {Encode(charset, MakeText(rng, 50000)), Encode(charset, MakeText(rng, 400)),
                                   ByteArray(3000)};
  for (auto& b : inputs[1])
    if (rng() % 1000 < 40) b = uint8_t(rng());
  for (auto& b : inputs[2]) b = uint8_t(rng() % 3 ? 0x80 + rng() % 0x80 : rng());
  inputs[0].resize(inputs[0].size() - 1);  // cut inside a character, often
  return inputs;
}

struct Mode {
  uint8_t Options;
  int32_t Step;
};
const Mode kModes[] = {{0, 0}, {pcoPassThrough, 0}, {pcoRaiseErrors, 0}, {0, 1}, {pcoPassThrough, 7}, {0, 3000}};

Outcome Run(const char* from, const char* to, bool perCharacter, const ByteArray& input, const Mode& m,
            bool memoryStreams) {
  IPlCharsetPtr src = CreateCharset(from), dst = CreateCharset(to);
  if (perCharacter) {
    src = std::make_shared<TPerCharacter>(src);
    dst = std::make_shared<TPerCharacter>(dst);
  }
  TPlConverter conv(src, dst);
  return RunConversion(conv, input, m.Options, m.Step, memoryStreams);
}

void ExpectSame(const char* from, const char* to, const ByteArray& input, size_t k) {
  for (const Mode& m : kModes) {
    if (m.Step == 1 && input.size() > 4000) continue;  // one character a call: short texts only
    const bool memoryStreams = (k + size_t(m.Step)) % 2 == 0;
    Outcome expected = Run(from, to, true, input, m, memoryStreams);
    Outcome got = Run(from, to, false, input, m, memoryStreams);
    EXPECT_TRUE(got == expected) << from << " -> " << to << " options " << int(m.Options) << " step " << m.Step
                                 << " input " << k << " (" << input.size() << " bytes): output "
                                 << got.Output.size() << " vs " << expected.Output.size() << ", error '"
                                 << got.Error << "' vs '" << expected.Error << "', left " << got.SourceLeft
                                 << " vs " << expected.SourceLeft;
  }
}

TEST(CharsetCjkBlocks, ConvertLikeOneCharacterAtATime) {
  std::mt19937 rng(1201);
  for (const char* cs : kCharsets) {
    std::vector<ByteArray> inputs = MakeInputs(rng, cs);
    for (size_t k = 0; k < inputs.size(); ++k) {
      ExpectSame(cs, "utf-8", inputs[k], k);
      ExpectSame(cs, "us-ascii", inputs[k], k);
    }
    // And written: UTF-8 of the same scripts, some of it spoiled.
    ByteArray utf8 = EncodeUtf8(MakeText(rng, 30000)), spoiled = EncodeUtf8(MakeText(rng, 300));
    for (auto& b : spoiled)
      if (rng() % 1000 < 30) b = uint8_t(rng());
    ExpectSame("utf-8", cs, utf8, 0);
    ExpectSame("utf-8", cs, spoiled, 1);
  }
}

// An error near the end of what was decoded in one block: the continued
// conversion starts again at the character that failed.
TEST(CharsetCjkBlocks, ContinueAfterErrorNearTheEndOfABlock) {
  for (const char* cs : kCharsets) {
    for (size_t tail = 0; tail < 40; ++tail) {
      std::vector<uint32_t> text(200, 'a');
      for (size_t i = 0; i < tail; ++i) text.push_back(i % 3 ? 0x4E00 + uint32_t(i) : 'b');
      text.push_back(0x6F22);  // no ASCII for it
      text.push_back('z');
      ByteArray input = Encode(cs, text);
      std::vector<Outcome> results;
      for (bool perCharacter : {false, true}) {
        IPlCharsetPtr src = CreateCharset(cs), dst = CreateCharset("us-ascii");
        if (perCharacter) {
          src = std::make_shared<TPerCharacter>(src);
          dst = std::make_shared<TPerCharacter>(dst);
        }
        TPlConverter conv(src, dst);
        TPlAnsiStringStream in, out;
        in.LoadFromBytes(input);
        Outcome r;
        for (int round = 0; round < 100 && in.GetPosition() < in.GetSize(); ++round) {
          try {
            conv.ConvertStream(&in, &out, uint8_t(pcoRaiseErrors | (round ? pcoContinue : 0)), 0);
          } catch (const EPlConvError& e) {
            r.Error += e.what();
            // Past the failing character, default character allowed, then on.
            conv.ConvertStream(&in, &out, pcoContinue, 1);
          }
        }
        r.Output = out.GetBytes();
        results.push_back(r);
      }
      EXPECT_FALSE(results[1].Error.empty()) << cs << " tail " << tail;
      EXPECT_TRUE(results[0] == results[1]) << cs << " tail " << tail << ": " << StringOf(results[0].Output)
                                            << " vs " << StringOf(results[1].Output);
    }
  }
}

// Decoding buffers to UTF-16 in chunks, each cut anywhere, agrees with the
// per-character decoding of the same chunks.
template <class T>
void ExpectSameUtf16Chunks(const char* name, std::mt19937& rng) {
  std::shared_ptr<TPlCharset> fast(PlCharsetClassOf<T>()->Create()), slow(new TNoBlocks<T>());
  fast->Initialize(pcimConvert);
  slow->Initialize(pcimConvert);
  for (int round = 0; round < 30; ++round) {
    ByteArray in = Encode(name, MakeText(rng, 1 + rng() % 900));
    if (round % 3 == 0)
      for (auto& b : in)
        if (rng() % 100 < 5) b = uint8_t(rng());
    std::u16string got[2];
    size_t done[2] = {0, 0};
    TPlCharset* charsets[2] = {fast.get(), slow.get()};
    for (int w = 0; w < 2; ++w) {
      std::mt19937 cuts{uint32_t(round)};
      ByteArray pending;
      size_t at = 0;
      while (at < in.size() || !pending.empty()) {
        size_t take = std::min<size_t>(in.size() - at, 1 + cuts() % 80);
        pending.insert(pending.end(), in.begin() + std::ptrdiff_t(at), in.begin() + std::ptrdiff_t(at + take));
        at += take;
        const bool last = at == in.size();
        std::u16string out(pending.size() * 2 + 2, u'\0');
        int32_t room = int32_t(out.size());
        int32_t n = charsets[w]->ConvertBufferToUTF16(pending.data(), int32_t(pending.size()), last, 0,
                                                      out.data(), room);
        got[w].append(out.data(), size_t(room));
        done[w] += size_t(n);
        pending.erase(pending.begin(), pending.begin() + n);
        if (last && n == 0) break;  // bytes that do not decode: both stop there
      }
    }
    EXPECT_EQ(done[0], done[1]) << name << " round " << round;
    EXPECT_EQ(got[0], got[1]) << name << " round " << round;
  }
}

TEST(CharsetCjkBlocks, BufferToUtf16InChunksLikeOneCharacterAtATime) {
  std::mt19937 rng(32);
  ExpectSameUtf16Chunks<TPlShiftJIS>("shift_jis", rng);
  ExpectSameUtf16Chunks<TPlGBK>("gbk", rng);
  ExpectSameUtf16Chunks<TPlGB_18030>("gb18030", rng);
  ExpectSameUtf16Chunks<TPlBigFiveHKSCS>("big5-hkscs", rng);
  ExpectSameUtf16Chunks<TPlCP950>("cp950", rng);
  ExpectSameUtf16Chunks<TPlCP949>("cp949", rng);
  ExpectSameUtf16Chunks<TPlEUC_JP>("euc-jp", rng);
  ExpectSameUtf16Chunks<TPlEUC_KR>("euc-kr", rng);
}

}  // namespace
}  // namespace ovik
