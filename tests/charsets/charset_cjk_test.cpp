// The East Asian charsets: every decodable byte sequence against glibc's
// iconv(3) in this process, the known answers of the code tables and
// engines, a multilingual sample through each charset and against the
// iconv command, malformed input under each error option, and random bytes.
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "charset_test_util.h"
#include "rtl/bytes.h"
#include "rtl/text.h"
#include "charsets/table_charset.h"

namespace ovik {
namespace charset_cjk_test {
namespace {

using charset_test::RunTool;

std::string Hex(ByteSpan b) {
  std::string s;
  char buf[4];
  for (uint8_t x : b) {
    std::snprintf(buf, sizeof buf, "%02X", x);
    s += buf;
  }
  return s;
}

ByteArray B(std::string_view s) { return ByteArray(s.begin(), s.end()); }

// glibc's decoding of a whole sequence: its code points, none when it fails.
std::u32string IconvDecode(iconv_t cd, ByteSpan in) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::vector<char> src(in.begin(), in.end());
  char out[64];
  char* ip = src.data();
  char* op = out;
  size_t il = src.size(), ol = sizeof out;
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  if (r != size_t(-1)) r = iconv(cd, nullptr, nullptr, &op, &ol);
  if (r == size_t(-1) || il != 0) return {};
  std::u32string res;
  for (size_t i = 0; i + 4 <= sizeof out - ol; i += 4)
    res += char32_t(uint8_t(out[i]) | uint8_t(out[i + 1]) << 8 | uint8_t(out[i + 2]) << 16 |
                    uint32_t(uint8_t(out[i + 3])) << 24);
  return res;
}

// The deviations from glibc that the table generator logged, as hex texts
// of the byte sequences in each charset.
std::set<std::string> LoggedDeviations(const std::string& charset) {
  std::set<std::string> out;
  std::ifstream f(std::string(OVIK_TEST_DATA_DIR) + "/xml/core/charset_cjk_deviations.txt");
  if (!f) ADD_FAILURE() << "the generator's deviation list is missing";
  std::string line;
  while (std::getline(f, line)) {
    auto hexAfter = [&](const std::string& prefix, const std::string& lead) {
      if (line.rfind(prefix, 0) == 0) out.insert(lead + line.substr(prefix.size() + 2, 4));
    };
    if (charset == "big5-hkscs") hexAfter("Big5-HKSCS: ", "");
    if (charset == "gb18030") hexAfter("TPlGB_18030Data: ", "");
  }
  if (charset == "euc-jp") out.insert("8FA2B7");  // JIS X 0212 0x2237 is U+007E here
  return out;
}

struct PairCase {
  const char* Ours;
  const char* Glibc;
  std::vector<ByteArray> (*Candidates)();
};

std::vector<ByteArray> OneAndTwoBytes() {
  std::vector<ByteArray> v;
  for (int a = 0; a < 256; ++a) v.push_back({uint8_t(a)});
  for (int a = 0x80; a < 256; ++a)
    for (int b = 0x21; b < 256; ++b) v.push_back({uint8_t(a), uint8_t(b)});
  return v;
}

std::vector<ByteArray> EucJp() {
  auto v = OneAndTwoBytes();
  for (int a = 0xA1; a < 0xFF; ++a)
    for (int b = 0xA1; b < 0xFF; ++b) v.push_back({0x8F, uint8_t(a), uint8_t(b)});
  return v;
}

std::vector<ByteArray> EucTw() {
  auto v = OneAndTwoBytes();
  for (int p : {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xAF})
    for (int a = 0xA1; a < 0xFF; ++a)
      for (int b = 0xA1; b < 0xFF; ++b) v.push_back({0x8E, uint8_t(p), uint8_t(a), uint8_t(b)});
  return v;
}

// Every sequence that decodes to one character (or to a letter and a
// combining mark) decodes as glibc decodes it (less the logged deviations
// and the ones the charsets' part lists make), and the character encodes to
// bytes that decode to it again.
TEST(CharsetCjk, EveryDecodableSequenceMatchesIconvAndRoundTrips) {
  const PairCase cases[] = {
      {"shift_jis", "CP932", OneAndTwoBytes}, {"euc-jp", "EUC-JP", EucJp},
      {"gbk", "GBK", OneAndTwoBytes},         {"gb18030", "GB18030", OneAndTwoBytes},
      {"big5-hkscs", "BIG5-HKSCS", OneAndTwoBytes}, {"cp950", "CP950", OneAndTwoBytes},
      {"euc-tw", "EUC-TW", EucTw},            {"cp949", "CP949", OneAndTwoBytes},
      {"euc-kr", "EUC-KR", OneAndTwoBytes},
  };
  for (const auto& pc : cases) {
    SCOPED_TRACE(pc.Ours);
    auto cs = CreateCharset(pc.Ours);
    auto buffer = std::make_shared<TPlConvBuffer>();
    cs->SetBuffer(buffer);
    iconv_t cd = iconv_open("UTF-32LE", pc.Glibc);
    ASSERT_NE(cd, iconv_t(-1));
    const std::set<std::string> logged = LoggedDeviations(pc.Ours);
    auto big5 = CreateCharset("big5");
    int decoded = 0, exact = 0;
    std::vector<std::string> mismatches, broken;
    for (const ByteArray& seq : pc.Candidates()) {
      uint32_t c = 0;
      int32_t n = cs->ConvertBufferToUCS(seq.data(), int32_t(seq.size()), true, 0, c);
      if (n != int32_t(seq.size()) || c == UCS_REPLACEMENT || c == UCS_NOCHAR) continue;
      ++decoded;
      std::u32string theirs = IconvDecode(cd, seq);
      std::string hex = Hex(seq);
      bool allowed = logged.count(hex) > 0;
      // Single high bytes that no pair takes are Latin-1 in Shift_JIS and
      // Windows-949, for reading only.
      bool readOnly = seq.size() == 1 && c == seq[0] && c >= 0x80 &&
                      (pc.Ours == std::string("shift_jis") || pc.Ours == std::string("cp949"));
      // EUC-JP's G0 is JIS X 0201 Roman, whose yen sign and overline it cannot write.
      if (pc.Ours == std::string("euc-jp") && seq.size() == 1 && (seq[0] == 0x5C || seq[0] == 0x7E)) readOnly = true;
      allowed |= readOnly;
      // Shift_JIS pairs go through the same JIS X 0208 table as EUC-JP.
      static const std::set<std::string> kJis0208 = {"8160", "8161", "817C", "8191", "8192", "81CA"};
      if (pc.Ours == std::string("shift_jis") && kJis0208.count(hex)) allowed = true;
      // Windows-949 reads KS X 1001 as EUC-KR has it (glibc's CP949 lacks its
      // later additions).
      if (pc.Ours == std::string("cp949") && seq.size() == 2 && c == Utf8ToUtf32(ConvertToUtf8(seq, "euc-kr"))[0])
        allowed = true;
      // Big5-HKSCS takes Big5's pairs first.
      if (pc.Ours == std::string("big5-hkscs") && seq.size() == 2) {
        uint32_t viaBig5 = 0;
        if (big5->ConvertBufferToUCS(seq.data(), 2, true, 0, viaBig5) == 2 && viaBig5 == c) allowed = true;
      }
      // Windows-950's user-defined areas, which glibc leaves out.
      if (pc.Ours == std::string("cp950") && c >= 0xE000 && c <= 0xF8FF && theirs.empty()) allowed = true;
      // A pair that stands for a letter and a combining mark gives both.
      std::u32string ours(1, char32_t(c));
      uint32_t seqChars[kMaxSequenceChars];
      if (int32_t k = UCSSequenceChars(c, seqChars)) ours.assign(seqChars, seqChars + k);
      if (theirs != ours && !allowed && mismatches.size() < 10)
        mismatches.push_back(hex + " U+" + IntToHex(c, 4) + " iconv " + (theirs.empty() ? "-" : IntToHex(theirs[0], 4)));
      if (readOnly) continue;
      buffer->Restart(false);
      int32_t w = cs->ConvertFromUCS(c);
      ByteArray back(buffer->Data(), buffer->Data() + (w > 0 ? w : 0));
      uint32_t again = 0;
      if (w <= 0 || cs->ConvertBufferToUCS(back.data(), int32_t(back.size()), true, 0, again) != w || again != c) {
        if (broken.size() < 10) broken.push_back(hex);
      } else if (back == seq) {
        ++exact;
      }
    }
    iconv_close(cd);
    EXPECT_GT(decoded, 7000);
    EXPECT_GT(exact, decoded * 9 / 10);
    EXPECT_TRUE(mismatches.empty()) << mismatches.size() << ": " << mismatches[0];
    for (const auto& m : mismatches) ADD_FAILURE() << m;
    for (const auto& b : broken) ADD_FAILURE() << "no round trip: " << b;
  }
}

// GB 18030's four-byte BMP form against Python's codec (glibc follows a
// later revision in some ranges), and the unassigned gap and supplementary
// planes by arithmetic.
TEST(CharsetCjk, Gb18030FourByteFormMatchesPython) {
  ByteArray all;
  for (uint32_t v = 0; v < 39420; ++v) {
    uint32_t w = v;
    uint8_t b4 = uint8_t(0x30 + w % 10);
    w /= 10;
    uint8_t b3 = uint8_t(0x81 + w % 126);
    w /= 126;
    uint8_t b2 = uint8_t(0x30 + w % 10);
    uint8_t b1 = uint8_t(0x81 + w / 10);
    all.insert(all.end(), {b1, b2, b3, b4, '\n'});
  }
  int status = 0;
  ByteArray theirs = RunTool(
      "/usr/bin/python3 -c \"import sys\nfor l in sys.stdin.buffer.read().split(b'\\\\n')[:-1]:\n"
      " s = l.decode('gb18030')\n sys.stdout.buffer.write((s if len(s) == 1 and ord(s) <= 0xFFFF "
      "else '').encode('utf-8') + b'\\\\n')\"",
      all, &status);
  ASSERT_EQ(status, 0);
  auto cs = CreateCharset("gb18030");
  std::string ours;
  int gap = 0;
  for (uint32_t v = 0; v < 39420; ++v) {
    uint32_t c = 0;
    int32_t n = cs->ConvertBufferToUCS(all.data() + v * 5, 4, true, 0, c);
    ASSERT_EQ(n, 4) << v;
    // U+FFFD and U+FFFF are characters of the range like any other.
    if (c != UCS_INVALID) AppendUtf8(ours, c);
    else if (v >= 33469 && v <= 33549) ++gap;
    ours += '\n';
  }
  EXPECT_EQ(gap, 81);
  // Python assigns the gap; the table here leaves it out.
  std::istringstream a(ours), b(StringOf(theirs));
  std::string la, lb;
  for (uint32_t v = 0; std::getline(a, la) && std::getline(b, lb); ++v)
    if (!(v >= 33469 && v <= 33549)) {
      ASSERT_EQ(la, lb) << "linear " << v;
    }
}

// Python's decoding of each line of `lines` with one of its codecs: the
// UTF-8 text of each, or "-" where the codec refuses the line.
std::vector<std::string> PythonDecodeLines(const char* codec, const ByteArray& lines) {
  static const std::string script = charset_test::TempFile(
      "import sys\n"
      "for l in sys.stdin.buffer.read().split(b'\\n')[:-1]:\n"
      "    try:\n"
      "        s = l.decode(sys.argv[1])\n"
      "    except UnicodeError:\n"
      "        s = '-'\n"
      "    sys.stdout.buffer.write(s.encode('utf-8') + b'\\n')\n");
  int status = 0;
  ByteArray out = RunTool(std::string("/usr/bin/python3 ") + script + " " + codec, lines, &status);
  EXPECT_EQ(status, 0);
  std::vector<std::string> res;
  std::istringstream in(StringOf(out));
  for (std::string l; std::getline(in, l);) res.push_back(l);
  return res;
}

// Our decoding of one sequence as a whole: its UTF-8 text, or "-".
std::string DecodeOrDash(const ByteArray& seq, const char* charset) {
  try {
    return ConvertToUtf8(seq, charset, pcoRaiseErrors);
  } catch (const EPlConvError&) {
    return "-";
  }
}

// The stateful charsets that glibc does not have in the same form, against
// Python's codecs: every pair of each of their sets, written behind the set's
// shift, decodes as Python decodes it, and each character that decodes
// encodes to bytes that Python decodes to it again.
TEST(CharsetCjk, StatefulSetsMatchPython) {
  struct SetCase {
    const char* Ours;
    const char* Python;
    const char* Open;   // the shift into the set
    const char* Close;  // back to ASCII
    bool Pairs;         // two-byte set, or one byte a character
  } cases[] = {
      {"hz-gb-2312", "hz", "~{", "~}", true},
      {"iso-2022-jp-1", "iso2022_jp_1", "\x1B$B", "\x1B(B", true},
      {"iso-2022-jp-1", "iso2022_jp_1", "\x1B$@", "\x1B(B", true},
      {"iso-2022-jp-1", "iso2022_jp_1", "\x1B$(D", "\x1B(B", true},
      {"iso-2022-jp-1", "iso2022_jp_1", "\x1B(J", "\x1B(B", false},
      // Python writes and reads half-width katakana only in its extended form.
      {"iso-2022-jp-1", "iso2022_jp_ext", "\x1B(I", "\x1B(B", false},
      {"iso-2022-jp-2", "iso2022_jp_2", "\x1B$A", "\x1B(B", true},
      {"iso-2022-jp-2", "iso2022_jp_2", "\x1B$(C", "\x1B(B", true},
      {"iso-2022-jp-2", "iso2022_jp_2", "\x1B$(D", "\x1B(B", true},
  };
  for (const auto& sc : cases) {
    SCOPED_TRACE(std::string(sc.Ours) + " " + (sc.Open + (sc.Open[0] == 0x1B)));
    std::vector<ByteArray> seqs;
    // No set here has a row 0x7E; in HZ its "~" would be an escape.
    for (int a = 0x21; a < (sc.Pairs ? 0x7E : 0x7F); ++a)
      for (int b = sc.Pairs ? 0x21 : 0; b < (sc.Pairs ? 0x7F : 1); ++b) {
        ByteArray seq = B(sc.Open);
        seq.push_back(uint8_t(a));
        if (sc.Pairs) seq.push_back(uint8_t(b));
        for (char ch : std::string(sc.Close)) seq.push_back(uint8_t(ch));
        seqs.push_back(seq);
      }
    ByteArray lines;
    for (const auto& seq : seqs) {
      lines.insert(lines.end(), seq.begin(), seq.end());
      lines.push_back('\n');
    }
    std::vector<std::string> theirs = PythonDecodeLines(sc.Python, lines);
    ASSERT_EQ(theirs.size(), seqs.size());
    ByteArray ourLines;
    std::vector<std::string> texts;
    int decoded = 0, differ = 0;
    for (size_t i = 0; i < seqs.size(); ++i) {
      std::string ours = DecodeOrDash(seqs[i], sc.Ours);
      if (ours == "-") continue;
      ++decoded;
      // KS X 1001 0x2268 (U+327E, added in 2002) is missing from Python's table.
      const bool pythonLacks = theirs[i] == "-" && ours == "\u327E";
      if (ours != theirs[i] && !pythonLacks && ++differ <= 10) ADD_FAILURE() << Hex(seqs[i]) << " ours " << ours << " python " << theirs[i];
      ByteArray back = ConvertFromUtf8(ours, sc.Ours, pcoRaiseErrors);
      ourLines.insert(ourLines.end(), back.begin(), back.end());
      ourLines.push_back('\n');
      texts.push_back(ours);
    }
    EXPECT_GT(decoded, sc.Pairs ? 6000 : 60);
    std::vector<std::string> again = PythonDecodeLines(sc.Python, ourLines);
    ASSERT_EQ(again.size(), texts.size());
    for (size_t i = 0, bad = 0; i < texts.size() && bad < 10; ++i)
      if (again[i] != texts[i] && texts[i] != "\u327E") {
        ++bad;
        ADD_FAILURE() << "Python reads our " << texts[i] << " as " << again[i];
      }
  }
}

struct KnownCase {
  const char* Charset;
  const char* Bytes;  // hex
  const char* Text;   // UTF-8
};

// Decoding and encoding known pairs, both ways.
TEST(CharsetCjk, KnownAnswers) {
  const KnownCase cases[] = {
      {"shift_jis", "889F", "\u4E9C"},        {"shift_jis", "8140", "\u3000"},
      {"shift_jis", "A1", "\uFF61"},          {"shift_jis", "8740", "\u2460"},
      {"shift_jis", "F040", "\uE000"},
      {"euc-jp", "B0A1", "\u4E9C"},           {"euc-jp", "8EB1", "\uFF71"},
      {"euc-jp", "8FB0A1", "\u4E02"},
      {"gb18030", "81308130", "\u0080"},      {"gb18030", "81308436", "\u00A5"},
      {"gb18030", "90308130", "\U00010000"},  {"gb18030", "E3329A35", "\U0010FFFF"},
      {"gb18030", "A2E3", "\u20AC"},          {"gb18030", "8140", "\u4E02"},
      {"gb18030", "B0A1", "\u554A"},          {"gbk", "B0A1", "\u554A"},
      {"gb2312", "8140", "\u4E02"},           {"windows-936", "A2A1", "\u2170"},
      {"euc-tw", "C4A1", "\u4E00"},           {"big5-hkscs", "A440", "\u4E00"},
      {"cp950", "A145", "\u2027"},            {"cp950", "A3E1", "\u20AC"},
      {"cp950", "8140", "\uEEB8"},            {"cp950", "F9D6", "\u7881"},
      {"euc-kr", "B0A1", "\uAC00"},           {"cp949", "8141", "\uAC02"},
      {"cp949", "B0A1", "\uAC00"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.Charset) + " " + k.Bytes);
    ByteArray bytes = HexToBinary(k.Bytes);
    EXPECT_EQ(ConvertToUtf8(bytes, k.Charset), k.Text);
    EXPECT_EQ(Hex(ConvertFromUtf8(k.Text, k.Charset)), k.Bytes);
  }
  // Decoding only: IBM extensions that the NEC-selected rows also hold, the
  // yen sign of EUC-JP's G0, the second form of a character.
  EXPECT_EQ(ConvertToUtf8(HexToBinary("FA40"), "shift_jis"), "\u2170");
  EXPECT_EQ(ConvertToUtf8(HexToBinary("5C"), "euc-jp"), "\u00A5");
  EXPECT_EQ(Utf8ToUtf32(ConvertToUtf8(HexToBinary("8EA2A1A1"), "euc-tw")).size(), 1u);
  EXPECT_EQ(ConvertToUtf8(HexToBinary("8EA1C4A1"), "euc-tw"), "\u4E00");
  EXPECT_NE(ConvertToUtf8(HexToBinary("8840"), "big5-hkscs"), "?");
  // Unmappable: é has no Shift_JIS form (Latin-1 serves only ASCII).
  EXPECT_THROW(ConvertFromUtf8("\u00E9", "shift_jis", pcoRaiseErrors), EPlConvError);
}

struct EncodeCase {
  const char* Charset;
  const char* Text;
  const char* Bytes;  // hex
};

// The ISO 2022 and HZ encoders: designations, shifts and the return to the
// initial set at a line end and at the end of the output.
TEST(CharsetCjk, StatefulEncoders) {
  const EncodeCase cases[] = {
      {"iso-2022-jp", "A\u3042B", "411B244224221B284242"},
      {"iso-2022-jp", "\u00A5", "1B284A5C1B2842"},
      {"iso-2022-jp", "\u3042", "1B244224221B2842"},
      {"iso-2022-jp-1", "\uFF71", "1B2849311B2842"},
      {"iso-2022-jp-1", "\u203E", "1B284A7E1B2842"},
      // Fullwidth letters are JIS X 0208's, not ASCII look-alikes.
      {"iso-2022-jp", "A\uFF21", "411B244223411B2842"},
      {"iso-2022-jp-2", "\u00C6", "1B2428442921" "1B2842"},
      {"iso-2022-jp-2", "\uAC00", "1B2428433021" "1B2842"},
      {"iso-2022-jp-2", "\u8FD9", "1B24415562" "1B2842"},
      {"iso-2022-jp-2", "\u554A", "1B2428443559" "1B2842"},
      {"iso-2022-kr", "a\uAC00b", "611B2429430E30210F62"},
      {"iso-2022-cn", "\u554Aa", "1B2429410E30210F61"},
      {"iso-2022-cn", "\uFF21", "1B2429410E23410F"},
      {"iso-2022-cn", "\u554A\n\u554A", "1B2429410E30210F0A1B2429410E30210F"},
      {"hz-gb-2312", "a\u554Ab", "617E7B30217E7D62"},
      {"hz-gb-2312", "~", "7E7E"},
      // A text that ends in GB mode is closed.
      {"hz-gb-2312", "\u554A", "7E7B30217E7D"},
  };
  for (const auto& e : cases) {
    SCOPED_TRACE(std::string(e.Charset) + " " + e.Bytes);
    std::string want = e.Bytes;
    want.erase(std::remove(want.begin(), want.end(), ' '), want.end());
    EXPECT_EQ(Hex(ConvertFromUtf8(e.Text, e.Charset)), Hex(HexToBinary(want)));
    EXPECT_EQ(ConvertToUtf8(HexToBinary(want), e.Charset), e.Text);
  }
  // A look-alike stands in where no part has the character; a part tried
  // and passed over before it leaves no shift behind in the state.
  EXPECT_EQ(Hex(ConvertFromUtf8("\u6F22\u00E9", "iso-2022-jp")), "1B24423441" "1B284A65" "1B2842");
  // The text stays 7-bit: half-width katakana has no form in ISO-2022-JP, and
  // Latin-1 letters none in ISO-2022-KR (whose reader still takes them).
  EXPECT_EQ(Hex(ConvertFromUtf8("\u65E5\uFF76", "iso-2022-jp")), "1B2442467C" "1B2842" "3F");
  EXPECT_THROW(ConvertFromUtf8("\uFF76", "iso-2022-jp", pcoRaiseErrors), EPlConvError);
  EXPECT_EQ(Hex(ConvertFromUtf8("\u00E9", "iso-2022-kr")), "3F");
  EXPECT_EQ(ConvertToUtf8(HexToBinary("E9"), "iso-2022-kr"), "\u00E9");
  // U+0E01: neither HZ part has it; nothing is written and the mode stays.
  EXPECT_EQ(Hex(ConvertFromUtf8("\u554A\u0E01\u554A", "hz-gb-2312")), "7E7B3021" "7E7D3F" "7E7B3021" "7E7D");
}

// A conversion that failed in a shifted state must not leave the next one
// on the same converter writing in that state.
TEST(CharsetCjk, NewConversionStartsUnshifted) {
  for (const char* cs : {"iso-2022-jp", "iso-2022-kr", "iso-2022-cn"}) {
    SCOPED_TRACE(cs);
    TPlConverter conv("utf-8", cs);
    std::string bad = std::string(cs) == "iso-2022-jp" ? "\u3042\u0E01" : std::string(cs) == "iso-2022-kr" ? "\uAC00\u0E01" : "\u554A\u0E01";
    EXPECT_THROW(conv.Convert(B(bad), pcoRaiseErrors), EPlConvError);
    ByteArray fresh = TPlConverter("utf-8", cs).Convert(B("A\u3042\uAC00\u554A"));
    EXPECT_EQ(Hex(conv.Convert(B("A\u3042\uAC00\u554A"))), Hex(fresh));
  }
}

// Decoding of the stateful forms: escapes and shifts alone give no
// character; a designation is followed by the initial set until a shift.
TEST(CharsetCjk, StatefulDecoders) {
  struct Case {
    const char* Charset;
    const char* Bytes;
    const char* Text;
  } cases[] = {
      {"iso-2022-jp", "1B2842", ""},
      {"iso-2022-jp-1", "1B242844" "3021", "\u4E02"},
      {"iso-2022-kr", "1B242943" "48656C6C6F", "Hello"},
      {"iso-2022-kr", "1B242943" "0E30210F" "41", "\uAC00A"},
      {"iso-2022-cn", "1B2429410E3021" "1B242A481B4E2121" "3021", "\u554A\u4E42\u554A"},
      {"hz-gb-2312", "7E7B30217E7D", "\u554A"},
      {"hz-gb-2312", "617E0A62", "ab"},
      {"hz-gb-2312", "617E0D0A62", "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Charset) + " " + c.Bytes);
    EXPECT_EQ(ConvertToUtf8(HexToBinary(c.Bytes), c.Charset), c.Text);
  }
}

// Malformed input: what each error option makes of it. The byte that does
// not decode stands for itself (one default character, or the raw byte with
// pass-through); the valid character after it is never lost.
TEST(CharsetCjk, MalformedInput) {
  struct Case {
    const char* Charset;
    const char* Bytes;
    const char* WithDefault;  // UTF-8 with the default character
  } cases[] = {
      {"euc-kr", "B0", "?"},                   // truncated pair
      {"euc-kr", "B041", "?A"},                // bad trail byte
      {"euc-kr", "8E41", "?A"},                // 0x8E is an ordinary high byte in two-part EUC
      {"euc-jp", "8FB0", "??"},                // truncated three-byte sequence
      {"euc-jp", "8FB041", "??A"},
      {"euc-jp", "7F", "?"},
      {"euc-jp", "8E41", "?A"},                // a single shift takes high bytes only
      {"euc-tw", "8EA8A1A1", "?" "?" "\u3000"},  // no plane 8: the pair after it is plane 1
      {"gb18030", "813081", "?0?"},           // truncated four-byte form
      {"gb18030", "8431A530", "?"},           // past the last range: one replacement for four bytes
      {"gb18030", "86308130", "?0?0"},        // first bytes 0x86-0x8F are not four-byte forms
      {"gbk", "8120", "? "},
      {"big5-hkscs", "A1", "?"},
      {"cp950", "A17F", "?\x7F"},
      {"shift_jis", "887F", "\u0088\x7F"},    // 0x7F is not a trail byte
      {"shift_jis", "A040", "\u00A0@"},       // 0xA0 is not a lead byte
      {"shift_jis", "81", "\u0081"},          // a lone lead byte at the end
      {"cp949", "81", "\u0081"},
      {"iso-2022-kr", "0E3021", "?0!"},       // a shift to a group with nothing designated
      {"iso-2022-jp", "1B245A41", "\x1B$ZA"}, // an unknown escape is ordinary text
      {"iso-2022-jp", "1B244224", "?"},         // truncated pair in JIS X 0208
      {"hz-gb-2312", "7E7B30", "?"},
      {"hz-gb-2312", "7E", "~"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Charset) + " " + c.Bytes);
    ByteArray bytes = HexToBinary(c.Bytes);
    EXPECT_EQ(ConvertToUtf8(bytes, c.Charset), c.WithDefault);
    bool clean = std::string(c.WithDefault).find('?') == std::string::npos;
    if (!clean) {
      EXPECT_THROW(ConvertToUtf8(bytes, c.Charset, pcoRaiseErrors), EPlConvError);
    }
  }
}

// A multilingual sample through each charset and back, and the ISO 2022
// forms byte for byte against the iconv command.
TEST(CharsetCjk, MultilingualSample) {
  const std::string ja = "日本語のテキスト、ｶﾀｶﾅ混じり。";
  const std::string jaFull = "日本語のテキスト、漢字とかな。";
  const std::string zhs = "简体中文的样本文字。";
  const std::string zht = "繁體中文的範例文字。";
  const std::string ko = "한국어 샘플 텍스트입니다.";
  struct Case {
    const char* Charset;
    std::string Text;
  } cases[] = {
      {"shift_jis", ja + "\n" + jaFull},     {"euc-jp", ja + "\n" + jaFull},
      {"iso-2022-jp", jaFull + "\n" + jaFull}, {"iso-2022-jp-1", ja},
      {"iso-2022-jp-2", jaFull + "\n" + ko + "\n" + zhs},
      {"gbk", zhs + "\n" + zht},             {"gb18030", zhs + "\n" + zht + "\n" + ja + "\n" + ko},
      {"hz-gb-2312", zhs + "\n" + zhs},      {"iso-2022-cn", zhs + "\n" + zht},
      {"iso-2022-cn-ext", zhs + "\n" + zht}, {"big5-hkscs", zht},
      {"cp950", zht},                        {"euc-tw", zht},
      {"cp949", ko},                         {"euc-kr", ko},
      {"iso-2022-kr", ko},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Charset);
    ByteArray bytes = ConvertFromUtf8(c.Text, c.Charset, pcoRaiseErrors);
    EXPECT_EQ(ConvertToUtf8(bytes, c.Charset, pcoRaiseErrors), c.Text);
    std::string name = c.Charset;
    if (name == "iso-2022-jp" || name == "iso-2022-kr" || name == "iso-2022-cn" || name == "shift_jis" ||
        name == "euc-jp" || name == "gbk" || name == "euc-kr" || name == "euc-tw" || name == "cp950" ||
        name == "big5-hkscs" || name == "gb18030") {
      std::string tool = name == "shift_jis" ? "CP932" : UpperCase(name);
      int status = 0;
      ByteArray theirs = RunTool("iconv -f UTF-8 -t " + tool, B(c.Text), &status);
      ASSERT_EQ(status, 0);
      EXPECT_EQ(Hex(bytes), Hex(theirs));
    }
  }
}

// Decodes in two chunks split at `split` the way a stream reader does: the
// bytes the first call leaves go again at the head of the second.
std::string DecodeInChunks(const char* name, const ByteArray& bytes, size_t split) {
  auto cs = CreateCharset(name);
  cs->SetBuffer(std::make_shared<TPlConvBuffer>());
  std::u16string out;
  size_t pos = 0;
  for (bool last : {false, true}) {
    size_t end = last ? bytes.size() : split;
    while (pos < end) {
      char16_t dest[512];
      int32_t room = 512;
      int32_t n = cs->ConvertBufferToUTF16(bytes.data() + pos, int32_t(end - pos), last, 0, dest, room);
      out.append(dest, size_t(room));
      if (n <= 0) break;
      pos += size_t(n);
    }
  }
  return pos == bytes.size() ? Utf16ToUtf8(out) : "<stuck at " + std::to_string(pos) + ">";
}

// A chunk that ends inside a multi-byte character or a control sequence
// leaves it for the next chunk: wherever the split falls, the text is the
// same as in one piece.
TEST(CharsetCjk, ChunkEndsInsideASequence) {
  struct Case {
    const char* Charset;
    const char* Text;
  } cases[] = {
      {"shift_jis", "日本語のｶﾀｶﾅ、①。"}, {"euc-jp", "日本語のｶﾀｶﾅ、丂。"},
      {"iso-2022-jp", "A日本¥B"},          {"iso-2022-jp-1", "AｶﾀB丂"},
      {"iso-2022-jp-2", "日本한국这"},      {"gbk", "简体中文"},
      {"hz-gb-2312", "a简~体\nb"},         {"gb18030", "简À𠀀€"},
      {"iso-2022-cn", "简a體\n乂"},         {"iso-2022-cn-ext", "简體乂"},
      {"big5-hkscs", "繁體"},              {"cp950", "繁體"},
      {"euc-tw", "繁體乂"},                {"cp949", "한국어똠"},
      {"euc-kr", "한국어"},                {"iso-2022-kr", "a한국b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Charset);
    ByteArray bytes = ConvertFromUtf8(c.Text, c.Charset, pcoRaiseErrors);
    for (size_t split = 0; split <= bytes.size(); ++split)
      EXPECT_EQ(DecodeInChunks(c.Charset, bytes, split), c.Text) << "split at " << split;
  }
  // HZ's escapes: "~~", "~{", "~}", "~\n" and "~\r\n" across a chunk end.
  ByteArray hz = B("a~~b~{0!~}c~\nd~\r\ne");
  for (size_t split = 0; split <= hz.size(); ++split)
    EXPECT_EQ(DecodeInChunks("hz-gb-2312", hz, split), "a~b\u554Acde") << "split at " << split;
}

// The stateful forms that glibc lacks or writes otherwise, byte for byte
// against Python's encoders, on text where both choose the same sets
// (Python writes GB 2312 in ISO-2022-JP-2 as ESC $ ( A, and no half-width
// katakana there).
TEST(CharsetCjk, SampleBytesMatchPython) {
  static const std::string script = charset_test::TempFile(
      "import sys\n"
      "sys.stdout.buffer.write(sys.stdin.buffer.read().decode('utf-8').encode(sys.argv[1]))\n");
  const std::string ja = "日本語のテキスト、漢字とかな。";
  struct Case {
    const char* Ours;
    const char* Python;
    std::string Text;
  } cases[] = {
      {"hz-gb-2312", "hz", "简体中文的样本文字。\n~a简体~\n"},
      {"iso-2022-jp-1", "iso2022_jp_1", ja + "丂\n" + ja + "\n"},
      {"iso-2022-jp-2", "iso2022_jp_2", ja + "\n한국어 샘플 텍스트입니다.丂\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Ours);
    int status = 0;
    ByteArray theirs = RunTool(std::string("/usr/bin/python3 ") + script + " " + c.Python, B(c.Text), &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(Hex(ConvertFromUtf8(c.Text, c.Ours, pcoRaiseErrors)), Hex(theirs));
    EXPECT_EQ(ConvertToUtf8(theirs, c.Ours, pcoRaiseErrors), c.Text);
  }
}

// Random bytes through every East Asian charset under every error option,
// and random code points the other way: no fault, no endless loop.
TEST(CharsetCjk, RandomBytesDoNotFault) {
  const char* names[] = {"shift_jis", "euc-jp", "iso-2022-jp", "iso-2022-jp-1", "iso-2022-jp-2", "gbk",
                         "hz-gb-2312", "gb18030", "iso-2022-cn", "iso-2022-cn-ext", "big5-hkscs", "cp950",
                         "euc-tw", "cp949", "euc-kr", "iso-2022-kr"};
  std::mt19937 rng(12345);
  for (const char* name : names) {
    SCOPED_TRACE(name);
    for (int round = 0; round < 200; ++round) {
      ByteArray in(size_t(rng() % 64));
      for (auto& b : in) {
        uint32_t r = rng();
        // Escape, shift and lead bytes often, so that sequences start.
        static constexpr std::string_view kStarts = "\x1B\x0E\x0F~{}$()*+ABCDGHN\x8E\x8F\x81\xA1";
        b = r % 4 == 0 ? uint8_t(kStarts[r / 4 % kStarts.size()]) : uint8_t(r >> 8);
      }
      // In chunks, as a stream reader gives them.
      DecodeInChunks(name, in, in.empty() ? 0 : rng() % in.size());
      for (uint8_t opt : {uint8_t(0), uint8_t(pcoPassThrough), uint8_t(pcoRaiseErrors)}) {
        try {
          std::string text = ConvertToUtf8(in, name, opt);
          ConvertFromUtf8(text, name, opt);
        } catch (const EPlConvError&) {
        }
      }
      std::u32string cps;
      for (int i = 0; i < 16; ++i) {
        uint32_t r = rng();
        uint32_t c = r % 3 == 0 ? r % 0x80 : r % 3 == 1 ? 0x3000 + r % 0xB000 : r % 0x110000;
        if (c >= 0xD800 && c <= 0xDFFF) c = 0x4E00;
        cps += char32_t(c);
      }
      try {
        ByteArray out = ConvertFromUtf8(Utf32ToUtf8(cps), name, 0);
        ConvertToUtf8(out, name, 0);
      } catch (const EPlConvError&) {
      }
    }
  }
}

}  // namespace
}  // namespace charset_cjk_test
}  // namespace ovik
