// The Unicode charsets: byte orders, surrogates, strict UTF-8, UTF-7 runs,
// and a multilingual sample cross-checked with iconv and Python's codecs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "charset_test_util.h"
#include "rtl/bytes.h"
#include "rtl/streams.h"
#include "rtl/text.h"
#include "charsets/unicode_charsets.h"

namespace ovik {
namespace charset_unicode_test {
namespace {

using charset_test::Convert;
using charset_test::DataPath;
using charset_test::RunTool;

ByteArray Hex(const char* h) { return HexToBinary(h); }

// Decodes `bytes` one character at a time through the stream interface:
// "consumed:codepoint" pairs, hex.
std::string StreamDecode(IPlCharset& cs, const ByteArray& bytes) {
  auto buffer = std::make_shared<TPlConvBuffer>();
  cs.SetBuffer(buffer);
  TPlAnsiStringStream s;
  s.LoadFromBytes(bytes);
  std::string out;
  for (int i = 0; i < 16; ++i) {
    uint32_t c = 0;
    int32_t n = cs.ConvertToUCS(&s, c);
    out += std::to_string(n) + ":" + IntToHex(c, 4) + " ";
    if (n <= 0) break;
    buffer->Restart(true);
  }
  return out;
}

std::string BufferDecode(IPlCharset& cs, const ByteArray& bytes, uint32_t options = 0) {
  uint32_t c = 0;
  int32_t n = cs.ConvertBufferToUCS(bytes.data(), int32_t(bytes.size()), true, options, c);
  return std::to_string(n) + ":" + IntToHex(c, 4);
}

std::string Encode(IPlCharset& cs, std::initializer_list<uint32_t> cps, bool finish = false) {
  auto buffer = std::make_shared<TPlConvBuffer>();
  cs.SetBuffer(buffer);
  for (uint32_t c : cps)
    if (cs.ConvertFromUCS(c) < 0) return "fail";
  if (finish) cs.WriteLineEnd();
  TElMemoryStream m;
  buffer->Flush(&m);
  return BinaryToHex(m.Bytes());
}

TEST(CharsetUnicode, Utf16ByteOrderAndSurrogates) {
  auto le = CreateCharset("utf-16");
  EXPECT_EQ(StreamDecode(*le, Hex("FEFF0041")), "2:FFFFFFFF 2:0041 0:FFFD ");
  auto be = CreateCharset("utf-16BE");
  EXPECT_EQ(BufferDecode(*be, Hex("D83DDE00")), "4:1F600");
  EXPECT_EQ(BufferDecode(*be, Hex("D83D0041")), "0:FFFFFFFF");
  EXPECT_EQ(Encode(*be, {0x1F600, 0x41}), "D83DDE000041");
  EXPECT_EQ(Encode(*le, {0x110000}), "fail");
  // A lone high surrogate is a character that does not decode; a lone low one passes.
  EXPECT_EQ(BinaryToHex(Convert("utf-16BE", "utf-16BE", Hex("D83D0041DC00"))), "003F0041DC00");
  EXPECT_EQ(BinaryToHex(Convert("utf-16BE", "utf-8", Hex("DC00"))), "3F");
}

// A conversion stopped after some characters leaves look-ahead bytes in the
// buffer; a new conversion (no continue option) must not read them.
TEST(CharsetUnicode, NewConversionDropsPendingBytes) {
  struct Case {
    const char* name;
    const char* first;  // its first character makes the decoder look ahead
  } cases[] = {{"utf-16BE", "D8000041"}, {"utf-16", "00D84100"}, {"utf-8", "E241"}};
  for (const auto& k : cases) {
    TPlConverter c(k.name, "utf-32BE");
    TPlAnsiStringStream in1, in2, out;
    in1.LoadFromBytes(Hex(k.first));
    c.ConvertStream(&in1, &out, 0, 1);
    EXPECT_EQ(BinaryToHex(out.GetBytes()), "0000003F") << k.name;
    in2.LoadFromBytes(Convert("utf-8", k.name, BytesOf("z")));
    out.Clear();
    c.ConvertStream(&in2, &out, 0);
    EXPECT_EQ(BinaryToHex(out.GetBytes()), "0000007A") << k.name;
  }
}

TEST(CharsetUnicode, Utf32) {
  auto le = CreateCharset("utf-32");
  EXPECT_EQ(StreamDecode(*le, Hex("0000FEFF00000041")), "4:FFFFFFFF 4:0041 0:FFFD ");
  EXPECT_EQ(Encode(*CreateCharset("utf-32BE"), {0x1F600}), "0001F600");
  EXPECT_EQ(BinaryToHex(Convert("utf-32", "utf-8", Hex("41000000FFFFFF7F"))), "413F");
}

// Malformed UTF-8 never decodes: a converter writes "?" per byte it skips,
// and the block decoder answers 0 so that an XML reader can refuse it.
TEST(CharsetUnicode, Utf8IsStrict) {
  auto u8 = CreateCharset("utf-8");
  const char* bad[] = {"C0AF", "E080AF", "EDA080", "F4908080", "80", "BF", "C341", "F5808080", "FE", "C3"};
  for (const char* b : bad) EXPECT_EQ(BufferDecode(*u8, Hex(b)), "0:FFFD") << b;
  EXPECT_EQ(StreamDecode(*u8, Hex("C3")), "0:FFFD ");
  EXPECT_EQ(StreamDecode(*u8, Hex("C341")), "0:FFFD ");
  EXPECT_EQ(BinaryToHex(Convert("utf-8", "utf-8", Hex("41C0AF42"))), "413F3F42");
  EXPECT_EQ(BinaryToHex(Convert("utf-8", "utf-8", Hex("C341"))), "3F41");
  bool incomplete = false;
  uint32_t c;
  EXPECT_EQ(DecodeUtf8Char(Hex("E282").data(), 2, c, incomplete), 0);
  EXPECT_TRUE(incomplete);
  EXPECT_EQ(DecodeUtf8Char(Hex("E228").data(), 2, c, incomplete), 0);
  EXPECT_FALSE(incomplete);

  EXPECT_EQ(BufferDecode(*u8, Hex("F48FBFBF")), "4:10FFFF");
  EXPECT_EQ(Encode(*u8, {0x10FFFF}), "F48FBFBF");
  EXPECT_EQ(Encode(*u8, {0x110000}), "fail");
  EXPECT_EQ(Encode(*u8, {0xD800}), "fail");
  EXPECT_EQ(StreamDecode(*u8, Hex("EFBBBF")), "3:FFFFFFFF 0:FFFD ");
  EXPECT_EQ(BufferDecode(*u8, Hex("EFBBBF")), "3:FEFF");
  EXPECT_EQ(BufferDecode(*u8, Hex("EFBBBF"), pcbBOMAsNoChar), "3:FFFFFFFF");
}

TEST(CharsetUnicode, Utf7Runs) {
  auto u7 = CreateCharset("utf-7");
  EXPECT_EQ(Encode(*u7, {'A', '+', 0xE9}, true), "412B2D2B414F6B2D");
  auto imap = CreateCharset("imap4-utf-7");
  EXPECT_EQ(Encode(*imap, {'&', '{'}), "262D7B");
  EXPECT_EQ(StreamDecode(*CreateCharset("utf-7"), Hex("2B414F6B2D78")), "4:00E9 2:0078 0:FFFD ");
  EXPECT_EQ(StreamDecode(*CreateCharset("utf-7"), Hex("2B414F6B2D")), "4:00E9 1:FFFFFFFF 0:FFFD ");
  // "," is digit 63 in the IMAP form; "/" ends the run and reads as itself.
  EXPECT_EQ(BinaryToHex(Convert("imap4-utf-7", "utf-16BE", BytesOf("&D,A-"))), "0FF0");
  EXPECT_EQ(BinaryToHex(Convert("imap4-utf-7", "utf-16BE", BytesOf("&AOk/"))), "00E9002F");
  // Characters beyond the BMP travel as surrogate pairs and come back whole.
  ByteArray emoji = Convert("utf-8", "utf-7", Hex("F09F988041"));
  EXPECT_EQ(StringOf(emoji), "+2D3eAA-A");
  EXPECT_EQ(BinaryToHex(Convert("utf-7", "utf-8", emoji)), "F09F988041");
  // A run left open at the end of the output is closed.
  EXPECT_EQ(StringOf(Convert("utf-8", "utf-7", Hex("C3A9"))), "+AOk-");
  // Input that ends inside a run leaves no state behind: the bytes read again as plain ones.
  EXPECT_EQ(StringOf(Convert("utf-7", "utf-8", BytesOf("+AO"))), "?AO");
}

struct SampleCase {
  const char* ours;
  const char* iconvName;
  const char* pythonCodec;
};

TEST(CharsetUnicode, SampleMatchesIconvAndPython) {
  const ByteArray sample = ReadFileBytes(DataPath("charset_sample.txt"));
  const SampleCase cases[] = {
      {"utf-16LE", "UTF-16LE", "utf_16_le"}, {"utf-16BE", "UTF-16BE", "utf_16_be"},
      {"utf-32", "UTF-32LE", "utf_32_le"},   {"utf-32BE", "UTF-32BE", "utf_32_be"},
  };
  for (const auto& c : cases) {
    ByteArray ours = Convert("utf-8", c.ours, sample);
    ByteArray viaIconv = RunTool(std::string("iconv -f UTF-8 -t ") + c.iconvName, sample);
    ByteArray viaPython = RunTool(
        std::string("/usr/bin/python3 -c \"import sys; sys.stdout.buffer.write(sys.stdin.buffer.read()"
                    ".decode('utf-8').encode('") + c.pythonCodec + "'))\"", sample);
    EXPECT_EQ(ours, viaIconv) << c.ours;
    EXPECT_EQ(ours, viaPython) << c.ours;
    EXPECT_EQ(Convert(c.ours, "utf-8", viaIconv), sample) << c.ours;
  }
  // UTF-7 has several valid spellings: each side must read the other's.
  ByteArray ours = Convert("utf-8", "utf-7", sample);
  ByteArray viaIconv = RunTool("iconv -f UTF-8 -t UTF-7", sample);
  ByteArray viaPython = RunTool(
      "/usr/bin/python3 -c \"import sys; sys.stdout.buffer.write(sys.stdin.buffer.read().decode('utf-8').encode('utf_7'))\"",
      sample);
  EXPECT_EQ(Convert("utf-7", "utf-8", viaIconv), sample);
  EXPECT_EQ(Convert("utf-7", "utf-8", viaPython), sample);
  EXPECT_EQ(RunTool("iconv -f UTF-7 -t UTF-8", ours), sample);
  EXPECT_EQ(RunTool("/usr/bin/python3 -c \"import sys; sys.stdout.buffer.write(sys.stdin.buffer.read()"
                    ".decode('utf_7').encode('utf-8'))\"",
                    ours),
            sample);
}

TEST(CharsetUnicode, ProbeConvertsLikeIconv) {
  if (access(OVIK_PROBE_PATH, X_OK) != 0) GTEST_SKIP() << "ovik-probe not built";
  const ByteArray sample = ReadFileBytes(DataPath("charset_sample.txt"));
  for (const char* to : {"UTF-16LE", "UTF-16BE", "UTF-32BE"}) {
    EXPECT_EQ(RunTool(std::string(OVIK_PROBE_PATH) + " iconv utf-8 " + to, sample),
              RunTool(std::string("iconv -f UTF-8 -t ") + to, sample))
        << to;
  }
  int status = 0;
  RunTool(std::string(OVIK_PROBE_PATH) + " iconv utf-8 x-bogus 2>/dev/null", sample, &status);
  EXPECT_NE(status, 0);
  ByteArray list = RunTool(std::string(OVIK_PROBE_PATH) + " charsets", {});
  std::string text = StringOf(list);
  EXPECT_NE(text.find("windows-1250: windows-1250,x-cp1250,cp1250,1250\n"), std::string::npos);
  EXPECT_EQ(text.rfind("utf-32: ", 0), 0u);
}

// A byte-order mark is a signature only at the start; U+FEFF, U+FFFE,
// U+FFFF and U+FFFD inside the text are characters and pass through.
TEST(CharsetUnicode, MarksAndNoncharactersInsideTextAreKept) {
  const std::string inner = "a\xEF\xBB\xBF" "b\xEF\xBF\xBE" "c\xEF\xBF\xBF" "d\xEF\xBF\xBD";
  EXPECT_EQ(ConvertToUtf8(BytesOf("\xEF\xBB\xBF" + inner), "utf-8"), inner);
  const ByteArray utf16 = ConvertFromUtf8(inner, "utf-16");
  EXPECT_EQ(ConvertToUtf8(utf16, "utf-16"), inner);
  ByteArray marked{0xFF, 0xFE};
  marked.insert(marked.end(), utf16.begin(), utf16.end());
  EXPECT_EQ(ConvertToUtf8(marked, "utf-16"), inner);
  ByteArray be{0xFE, 0xFF};
  const ByteArray utf16be = ConvertFromUtf8(inner, "utf-16BE");
  be.insert(be.end(), utf16be.begin(), utf16be.end());
  EXPECT_EQ(ConvertToUtf8(be, "utf-16"), inner);  // the mark sets the order, once
  const ByteArray utf32 = ConvertFromUtf8(inner, "utf-32");
  EXPECT_EQ(ConvertToUtf8(utf32, "utf-32"), inner);
  // GB 18030 has a four-byte code for each of them.
  const ByteArray gb = ConvertFromUtf8(inner, "gb18030");
  EXPECT_EQ(gb, (ByteArray{'a', 0x84, 0x31, 0x95, 0x33, 'b', 0x84, 0x31, 0xA4, 0x38,
                           'c', 0x84, 0x31, 0xA4, 0x39, 'd', 0x84, 0x31, 0xA4, 0x37}));
  EXPECT_EQ(ConvertToUtf8(gb, "gb18030"), inner);
  // A code with no character still becomes one replacement, or an error.
  EXPECT_EQ(ConvertToUtf8(ByteArray{'x', 0x84, 0x31, 0xA5, 0x30, 'y'}, "gb18030"), "x?y");
  EXPECT_THROW(ConvertToUtf8(ByteArray{0x84, 0x31, 0xA5, 0x30}, "gb18030", pcoRaiseErrors), EPlConvError);
}

}  // namespace
}  // namespace charset_unicode_test
}  // namespace ovik
