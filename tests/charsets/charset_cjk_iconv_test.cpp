// The East Asian tables against the iconv command, every code pair both
// ways, one iconv run per direction and table: each pair decodes as iconv
// decodes it, and each character iconv reads is written as iconv writes it.
// Where this system's mapping is another by design, the case is named.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "charset_block_util.h"
#include "charset_test_util.h"
#include "rtl/text.h"

namespace ovik {
namespace {

using charset_test::RunTool;

std::string Hex(ByteSpan b) {
  std::string s;
  for (uint8_t x : b) s += IntToHex(x, 2);
  return s;
}

// The lines of the iconv command's output for one file of lines.
std::vector<std::string> IconvLines(const std::string& args, const ByteArray& lines) {
  int status = 0;
  std::istringstream in(StringOf(RunTool("iconv " + args, lines, &status)));
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

struct TableCase {
  const char* Ours;
  const char* Iconv;
  std::vector<ByteArray> Sequences;
  // A sequence (hex) or character whose mapping here differs by design.
  std::function<bool(const std::string& hex, char32_t c)> Differs;
};

std::vector<ByteArray> Pairs(int leadLo, int leadHi) {
  std::vector<ByteArray> v;
  for (int a = leadLo; a <= leadHi; ++a)
    for (int b = 0x40; b <= 0xFE; ++b)
      if (b != 0x7F) v.push_back({uint8_t(a), uint8_t(b)});
  return v;
}

bool Pua(char32_t c) { return c >= 0xE000 && c <= 0xF8FF; }

void CheckTable(const TableCase& t) {
  SCOPED_TRACE(t.Ours);
  // Decoding: each pair on a line of its own; -c leaves what iconv cannot read out.
  ByteArray file;
  for (const ByteArray& s : t.Sequences) {
    file.insert(file.end(), s.begin(), s.end());
    file.push_back('\n');
  }
  const std::vector<std::string> theirs = IconvLines(std::string("-c -f ") + t.Iconv + " -t UTF-8", file);
  ASSERT_EQ(theirs.size(), t.Sequences.size());
  // What iconv makes of each byte alone: a sequence it refuses may leave
  // its last byte read on its own.
  ByteArray singles;
  for (int b = 0; b < 256; ++b)
    if (b != '\n') singles.insert(singles.end(), {uint8_t(b), '\n'});
  std::vector<std::string> alone = IconvLines(std::string("-c -f ") + t.Iconv + " -t UTF-8", singles);
  if (alone.size() == 255u) alone.insert(alone.begin() + '\n', std::string());
  else alone.assign(256, std::string("-"));  // lead bytes that took the line break: no byte reads alone
  std::vector<std::string> chars;  // what iconv reads, one character a line
  int decoded = 0, differences = 0;
  for (size_t i = 0; i < t.Sequences.size(); ++i) {
    const ByteArray& seq = t.Sequences[i];
    std::string ours;
    try {
      ours = ConvertToUtf8(seq, t.Ours, pcoRaiseErrors);
    } catch (const EPlConvError&) {
    }
    // Only a whole sequence read as one character counts (Shift_JIS reads
    // what no pair takes as Latin-1 bytes).
    if (Utf8ToUtf32(ours).size() != 1) ours.clear();
    const std::u32string their = Utf8ToUtf32(theirs[i]);
    // One character: iconv read the sequence, unless it is what the first
    // or the last byte gives alone (the other one refused).
    const bool theyRead = their.size() == 1 && (seq.size() == 1 || (theirs[i] != alone[seq.back()] &&
                                                                     theirs[i] != alone[seq.front()]));
    if (theyRead) chars.push_back(theirs[i]);
    if (ours.empty() && !theyRead) continue;
    ++decoded;
    const char32_t c = theyRead ? their[0] : Utf8ToUtf32(ours)[0];
    if ((theyRead ? ours != theirs[i] : true) && !t.Differs(Hex(seq), c) && ++differences <= 10)
      ADD_FAILURE() << "decoding " << Hex(seq) << ": " << Hex(BytesOf(ours)) << ", iconv " << Hex(BytesOf(theirs[i]));
  }
  EXPECT_GT(decoded, 6000);
  // Encoding: every character iconv reads, as iconv writes it.
  ByteArray text;
  for (const std::string& c : chars) {
    text.insert(text.end(), c.begin(), c.end());
    text.push_back('\n');
  }
  const std::vector<std::string> written = IconvLines(std::string("-f UTF-8 -t ") + t.Iconv, text);
  ASSERT_EQ(written.size(), chars.size());
  for (size_t i = 0; i < chars.size(); ++i) {
    // Behind another character, so that U+FEFF is no signature.
    const std::string ours = StringOf(ConvertFromUtf8("a" + chars[i], t.Ours)).substr(1);
    if (ours != written[i] && !t.Differs(Hex(BytesOf(written[i])), Utf8ToUtf32(chars[i])[0]) &&
        ++differences <= 10)
      ADD_FAILURE() << "encoding U+" << IntToHex(Utf8ToUtf32(chars[i])[0], 4) << ": " << Hex(BytesOf(ours))
                    << ", iconv " << Hex(BytesOf(written[i]));
  }
  EXPECT_EQ(differences, 0);
}

TEST(CharsetCjkIconv, ShiftJis) {
  std::vector<ByteArray> seqs = Pairs(0x81, 0xFC);
  for (int b = 0xA1; b <= 0xDF; ++b) seqs.push_back({uint8_t(b)});
  // JIS X 0208 is the table EUC-JP reads, in its standard form: Shift_JIS's
  // JIS rows read as iconv's SHIFT_JIS reads them, its Windows rows (NEC
  // row 13, the IBM rows, the user-defined rows) as CP932 reads them.
  CheckTable({"shift_jis", "SHIFT_JIS", seqs, [](const std::string& hex, char32_t) {
                const int lead = std::stoi(hex.substr(0, 2), nullptr, 16);
                return hex.size() == 4 && (lead == 0x87 || lead >= 0xED);
              }});
  CheckTable({"shift_jis", "CP932", seqs, [](const std::string& hex, char32_t c) {
                const int lead = std::stoi(hex.substr(0, 2), nullptr, 16);
                return (hex.size() == 4 && lead < 0x87) || c == 0xFF5E || c == 0x2225 || c == 0xFF0D ||
                       c == 0xFFE0 || c == 0xFFE1 || c == 0xFFE2;
              }});
}

TEST(CharsetCjkIconv, Gb18030) {
  std::vector<ByteArray> seqs = Pairs(0x81, 0xFE);
  for (uint32_t v = 0; v < 39420; ++v) {
    uint32_t w = v;
    const uint8_t b4 = uint8_t(0x30 + w % 10);
    w /= 10;
    const uint8_t b3 = uint8_t(0x81 + w % 126);
    w /= 126;
    seqs.push_back({uint8_t(0x81 + w / 10), uint8_t(0x30 + w % 10), b3, b4});
  }
  // The 2005 mapping here, glibc's the 2022 one: the vertical forms, U+1E3F,
  // the characters of FE 51..FE A0 and the private-use codes they swapped;
  // the two-byte user-defined areas (private use) are not read here.
  CheckTable({"gb18030", "GB18030", seqs, [](const std::string& hex, char32_t c) {
                return Pua(c) || (c >= 0xFE10 && c <= 0xFE19) || c == 0x1E3F || (c >= 0x9FB4 && c <= 0x9FBB) ||
                       c >= 0x10000 || hex.rfind("FE", 0) == 0 || hex.rfind("A6", 0) == 0 || hex == "A8BC";
              }});
}

TEST(CharsetCjkIconv, Big5Hkscs) {
  // Big5's pairs come first, as read by Python's big5 (its extension rows
  // C6 A1..C7 FC, the Cyrillic of C8 40.. after them, its duplicates); the
  // box drawings that HKSCS writes at F9 F9.. are Big5's and Windows' way.
  CheckTable({"big5-hkscs", "BIG5-HKSCS", Pairs(0x87, 0xFE), [](const std::string& hex, char32_t c) {
                return hex.rfind("C6", 0) == 0 || hex.rfind("C7", 0) == 0 || hex.rfind("C8", 0) == 0 ||
                       c == 0xFF0F ||
                       c == 0xFF3C || (c >= 0x2550 && c <= 0x2570) || hex == "A15A" || hex == "A1C3" ||
                       hex == "A1C5" || hex == "A2CC" || hex == "A2CE";
              }});
}

TEST(CharsetCjkIconv, Big5HkscsLetterWithCombiningMark) {
  // 88 62, 88 64, 88 A3, 88 A5 are a letter and a combining mark each;
  // 88 66 and 88 A7 are the letters alone.
  const ByteArray pairs = {0x88, 0x62, 0x88, 0x64, 0x88, 0xA3, 0x88, 0xA5, 0x88, 0x66, 'x', 0x88, 0xA7, 0x88, 0x62};
  int status = 0;
  const ByteArray theirText = RunTool("iconv -f BIG5-HKSCS -t UTF-8", pairs, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(Hex(BytesOf(ConvertToUtf8(pairs, "big5-hkscs"))), Hex(theirText));
  // Read a character at a time, and as UTF-16.
  TPlConverter perCharacter(std::make_shared<charset_test::TPerCharacter>(CreateCharset("big5-hkscs")),
                            CreateCharset("utf-8"));
  EXPECT_EQ(Hex(perCharacter.Convert(pairs)), Hex(theirText));
  auto cs = CreateCharset("big5-hkscs");
  char16_t units[32];
  int32_t room = 32;
  ASSERT_EQ(cs->ConvertBufferToUTF16(pairs.data(), int32_t(pairs.size()), true, 0, units, room),
            int32_t(pairs.size()));
  EXPECT_EQ(Utf16ToUtf8(std::u16string(units, size_t(room))), StringOf(theirText));

  // Written back: each pair as one sequence, also where the letter ends a
  // block of decoded text and its mark begins the next; a letter alone as
  // the letter.
  std::vector<std::string> texts = {StringOf(theirText), "\u00CA\u0304\u00EA\u030C\u00CA\u00EA",
                                    std::string(4095, 'a') + "\u00CA\u030C" + std::string(5000, 'b') +
                                        "\u00EA\u0304"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 16));
    const ByteArray theirs = RunTool("iconv -f UTF-8 -t BIG5-HKSCS", BytesOf(text), &status);
    EXPECT_EQ(status, 0);
    const ByteArray ours = ConvertFromUtf8(text, "big5-hkscs");
    const size_t at = size_t(std::mismatch(ours.begin(), ours.end(), theirs.begin(), theirs.end()).first - ours.begin());
    EXPECT_EQ(Hex(ByteSpan(ours).subspan(at)).substr(0, 32), Hex(ByteSpan(theirs).subspan(std::min(at, theirs.size()))).substr(0, 32))
        << "from byte " << at;
  }
  // A mark no pair takes has no form of its own (iconv refuses it).
  EXPECT_EQ(Hex(ConvertFromUtf8("\u00CA\u0301", "big5-hkscs")), "88663F");
  // Into another charset a sequence goes as its characters; into Big5-HKSCS as it is.
  TPlConverter toUtf16("big5-hkscs", "utf-16be");
  EXPECT_EQ(Hex(toUtf16.Convert(ByteArray{0x88, 0x62, 0x88, 0xA5})), "00CA030400EA030C");
  TPlConverter same("big5-hkscs", "big5-hkscs");
  EXPECT_EQ(Hex(same.Convert(pairs)), Hex(pairs));
}

TEST(CharsetCjkIconv, Cp950) {
  // The user-defined rows (private use), which glibc leaves out.
  CheckTable({"cp950", "CP950", Pairs(0x81, 0xFE), [](const std::string&, char32_t c) { return Pua(c); }});
}

}  // namespace
}  // namespace ovik
