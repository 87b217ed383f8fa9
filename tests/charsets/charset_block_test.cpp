// Block conversion: converting runs of characters at once must give what
// converting one character at a time gives (bytes written, errors, where
// the source is left), and must reach the streams in blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "rtl/bytes.h"
#include "charsets/charset.h"
#include "charsets/conv_buffer.h"
#include "charsets/single_byte_charsets.h"
#include "charsets/unicode_charsets.h"
#include "charset_block_util.h"

namespace ovik {
namespace {

using namespace charset_test;

// Text of the given code points in a charset, with some bytes spoiled.
ByteArray MakeInput(std::mt19937& rng, const char* charset, size_t chars, int spoilPerMille) {
  static const uint32_t kPool[] = {'a', 'Z', '0', ' ', '+', '-', '&', 13, 10, 10, 0x00E1, 0x010D, 0x0148, 0x017E,
                                   0x0436, 0x0401, 0x03A9, 0x4E2D, 0x6587, 0x2122, 0x20AC, 0x1F600, 0xFEFF,
                                   0xFFFD, 0xFFFF, 0x00FF, 0x0000, 0x7F, 0x80};
  std::vector<uint32_t> cps;
  for (size_t i = 0; i < chars; ++i) {
    uint32_t r = rng() % 100;
    cps.push_back(r < 60 ? 'a' + rng() % 26 : kPool[rng() % (sizeof kPool / sizeof kPool[0])]);
  }
  // Each code point by itself, so that byte-order marks stay in the text.
  IPlCharsetPtr cs = CreateCharset(charset);
  auto buffer = std::make_shared<TPlConvBuffer>();
  cs->SetBuffer(buffer);
  for (uint32_t c : cps) cs->ConvertFromUCS(c);
  cs->WriteLineEnd();
  ByteArray out(buffer->Data(), buffer->Data() + buffer->GetCursor());
  for (auto& b : out)
    if (int(rng() % 1000) < spoilPerMille) b = uint8_t(rng());
  if (!out.empty() && rng() % 2) out.resize(out.size() - 1);  // often cut inside a character
  return out;
}

// UTF-8 that marks where lines begin and end.
class TMarkedLines final : public TPlUTF8 {
public:
  int32_t WriteLineBegin() override { return WriteRawBytes(BytesOf("<")); }
  int32_t WriteLineEnd() override { return WriteRawBytes(BytesOf(">")); }
};

IPlCharsetPtr MakeCharset(const char* name) {
  if (std::string(name) == "marked-lines") return CreateCharsetInstance(PlCharsetClassOf<TMarkedLines>());
  return CreateCharset(name);
}

TEST(CharsetBlocks, ConvertLikeOneCharacterAtATime) {
  const char* sources[] = {"utf-8", "utf-16", "utf-16BE", "utf-32BE", "windows-1250", "koi8-r", "big5", "cp037", "utf-7"};
  const char* targets[] = {"utf-8", "utf-16", "utf-16BE", "utf-32", "windows-1250", "us-ascii", "big5", "utf-7", "marked-lines"};
  struct Mode {
    uint8_t options;
    int32_t step;
  };
  const Mode modes[] = {{0, 0},
                        {pcoPassThrough, 0},
                        {pcoRaiseErrors, 0},
                        {pcoWriteHeader | pcoLineBegin | pcoLineEnd, 0},
                        {0, 1},
                        {pcoPassThrough, 5},
                        {0, 3000}};
  std::mt19937 rng(20240611);
  for (const char* from : sources) {
    // One text longer than the blocks and reads, and short ones with many faults.
    std::vector<ByteArray> inputs = {MakeInput(rng, from, 40000, 2), MakeInput(rng, from, 300, 30),
                                     MakeInput(rng, from, 50, 200)};
    for (const char* to : targets) {
      for (const Mode& m : modes) {
        for (size_t k = 0; k < inputs.size(); ++k) {
          if (m.step == 1 && inputs[k].size() > 4000) continue;  // one character a call: short texts only
          const bool memoryStreams = (k + m.step) % 2 == 0;
          TPlConverter fast(MakeCharset(from), MakeCharset(to));
          TPlConverter slow(std::make_shared<TPerCharacter>(MakeCharset(from)),
                            std::make_shared<TPerCharacter>(MakeCharset(to)));
          Outcome expected = RunConversion(slow, inputs[k], m.options, m.step, memoryStreams);
          Outcome got = RunConversion(fast, inputs[k], m.options, m.step, memoryStreams);
          EXPECT_TRUE(got == expected) << from << " -> " << to << " options " << int(m.options) << " step "
                                       << m.step << " input " << k << " (" << inputs[k].size()
                                       << " bytes): output " << got.Output.size() << " vs "
                                       << expected.Output.size() << ", error '" << got.Error << "' vs '"
                                       << expected.Error << "', left " << got.SourceLeft << " vs "
                                       << expected.SourceLeft;
        }
      }
    }
  }
}

// After an error, a continued conversion starts again at the character
// that failed, as it would after converting one character at a time.
TEST(CharsetBlocks, ContinueAfterErrorRereadsTheFailingCharacter) {
  struct Case {
    const char* from;
    const char* to;
    const char* input;
  };
  const Case cases[] = {
      {"utf-8", "us-ascii", "abc def\xC3\xA9xyz"},          // cannot encode, inside a block
      {"utf-8", "windows-1250", "line\r\nnext \xE4\xB8\xAD!"},  // after a line break
      {"gb18030", "utf-8", "ok \x84\x31\xA5\x30 tail"},       // four bytes that stand for nothing
      {"utf-8", "utf-16", "ok so far \xC3 tail"},            // bytes that do not decode
  };
  for (const Case& c : cases) {
    ByteArray input = BytesOf(c.input);
    std::vector<Outcome> results;
    for (bool perCharacter : {false, true}) {
      IPlCharsetPtr src = CreateCharset(c.from), dst = CreateCharset(c.to);
      if (perCharacter) {
        src = std::make_shared<TPerCharacter>(src);
        dst = std::make_shared<TPerCharacter>(dst);
      }
      TPlConverter conv(src, dst);
      TPlAnsiStringStream in, out;
      in.LoadFromBytes(input);
      Outcome r;
      try {
        conv.ConvertStream(&in, &out, pcoRaiseErrors, 0);
      } catch (const EPlConvError& e) {
        r.Error = e.what();
      }
      // The rest, default characters allowed, from the failing character on.
      conv.ConvertStream(&in, &out, pcoContinue, 0);
      r.Output = out.GetBytes();
      results.push_back(r);
    }
    EXPECT_FALSE(results[0].Error.empty()) << c.input;
    EXPECT_TRUE(results[0] == results[1]) << c.from << " -> " << c.to << " '" << c.input << "': "
                                          << StringOf(results[0].Output) << " vs " << StringOf(results[1].Output);
  }
}

// The converter reads and writes plain streams in blocks, not per byte.
TEST(CharsetBlocks, StreamsAreReadAndWrittenInBlocks) {
  std::string text;
  while (text.size() < 200000) text += "P\xC5\x99\xC3\xADli\xC5\xA1 \xC5\xBE\xC4\xBEu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88\n";
  for (const char* to : {"utf-16", "windows-1250", "utf-8"}) {
    TPlConverter conv("utf-8", to);
    TCountingStream in(BytesOf(text)), out;
    conv.ConvertStream(&in, &out, 0);
    EXPECT_EQ(StringOf(ConvertFromUtf8(text, to)), StringOf(out.Data())) << to;
    EXPECT_LT(in.Reads, 20) << to;
    EXPECT_LT(out.Writes, 20) << to;
  }
  // Back from a table charset, too.
  ByteArray cp1250 = ConvertFromUtf8(text, "windows-1250");
  TPlConverter back("windows-1250", "utf-8");
  TCountingStream in(cp1250), out;
  back.ConvertStream(&in, &out, 0);
  EXPECT_EQ(StringOf(out.Data()), text);
  EXPECT_LT(in.Reads, 20);
  EXPECT_LT(out.Writes, 20);
}

// The UTF-16 decoding of blocks (used by the XML codecs) agrees with the
// per-character one for every room and cut of the input.
template <class T>
void ExpectSameUtf16(const char* name, std::mt19937& rng) {
  std::shared_ptr<TPlCharset> fast(PlCharsetClassOf<T>()->Create()), slow(new TNoBlocks<T>());
  fast->Initialize(pcimConvert);
  slow->Initialize(pcimConvert);
  for (int round = 0; round < 40; ++round) {
    ByteArray in = MakeInput(rng, name, 1 + rng() % 700, round % 4 == 0 ? 50 : 0);
    int32_t room = int32_t(rng() % 1200);
    uint32_t options = rng() % 2 ? pcbBOMAsNoChar : 0;
    std::u16string a(size_t(room) + 1, u'\0'), b(size_t(room) + 1, u'\0');
    int32_t roomA = room, roomB = room;
    int32_t nA = fast->ConvertBufferToUTF16(in.data(), int32_t(in.size()), true, options, a.data(), roomA);
    int32_t nB = slow->ConvertBufferToUTF16(in.data(), int32_t(in.size()), true, options, b.data(), roomB);
    EXPECT_EQ(nA, nB) << name << " round " << round;
    EXPECT_EQ(roomA, roomB) << name << " round " << round;
    EXPECT_EQ(a, b) << name << " round " << round;
  }
}

TEST(CharsetBlocks, BufferToUtf16LikeOneCharacterAtATime) {
  std::mt19937 rng(7);
  ExpectSameUtf16<TPlUTF8>("utf-8", rng);
  ExpectSameUtf16<TPlUTF16>("utf-16", rng);
  ExpectSameUtf16<TPlUTF16BE>("utf-16BE", rng);
  ExpectSameUtf16<TPlUTF32>("utf-32", rng);
  ExpectSameUtf16<TPlCP1250>("windows-1250", rng);
  ExpectSameUtf16<TPlBigFive>("big5", rng);
}

}  // namespace
}  // namespace ovik
