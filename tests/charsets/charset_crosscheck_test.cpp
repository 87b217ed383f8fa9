// Every single-byte table against glibc's iconv (in this process, through
// iconv(3)) and against Python's codecs where glibc lacks the charset; Big5
// pair by pair against Python; CP437 and CP852 through ovik-probe against
// the iconv command.
#include <gtest/gtest.h>
#include <iconv.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "charset_test_util.h"
#include "rtl/bytes.h"
#include "rtl/text.h"

namespace ovik {
namespace {

using charset_test::DataPath;
using charset_test::RunTool;

// glibc's decoding of one byte: the code point, or -1.
int64_t GlibcDecode(const std::string& name, uint8_t b) {
  // Returns -2 when iconv doesn't know the name, so a caller can tell that from an unmapped byte.
  // UTF-32LE names its byte order, so no byte order mark is written and one character gives
  // exactly four bytes, which the length check below relies on.
  iconv_t cd = iconv_open("UTF-32LE", name.c_str());
  if (cd == iconv_t(-1)) return -2;
  char in[1] = {char(b)};
  char out[16];
  char* ip = in;
  char* op = out;
  size_t il = 1, ol = sizeof out;
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  // A converter that combines a base letter with a following mark may consume the byte and write
  // nothing yet. Without this flush such a byte would look unmapped.
  if (r != size_t(-1)) r = iconv(cd, nullptr, nullptr, &op, &ol);  // characters held back
  iconv_close(cd);
  // Leftover input, no output, or two code points (8 bytes) all count as no single-character
  // mapping.
  if (r == size_t(-1) || il != 0 || sizeof out - ol != 4) return -1;
  // The casts to uint8_t stop a signed char from spreading its sign bit. Output AC 20 00 00 gives
  // 0x20AC.
  return int64_t(uint8_t(out[0]) | uint8_t(out[1]) << 8 | uint8_t(out[2]) << 16 | uint32_t(uint8_t(out[3])) << 24);
}

// Our decoding of each byte alone, and encoding of each decoded code point.
struct OurTable {
  int64_t decode[256];
  int64_t encode[256];  // byte written for decode[b], -1 when none
};

OurTable Ours(const std::string& name) {
  OurTable t{};
  auto cs = CreateCharset(name);
  auto buffer = std::make_shared<TPlConvBuffer>();
  // Encoded bytes are read back from this buffer, so it is attached before the first
  // ConvertFromUCS.
  cs->SetBuffer(buffer);
  for (int b = 0; b < 256; ++b) {
    uint8_t byte = uint8_t(b);
    uint32_t c = 0;
    // The result is the number of bytes consumed; anything but 1 is recorded as unmapped.
    t.decode[b] = cs->ConvertBufferToUCS(&byte, 1, true, 0, c) == 1 ? int64_t(c) : -1;
    t.encode[b] = -1;
    if (t.decode[b] >= 0) {
      // Restarted for each code point, because the encoded byte is read from index 0.
      buffer->Restart(false);
      if (cs->ConvertFromUCS(uint32_t(t.decode[b])) == 1) t.encode[b] = buffer->Data()[0];
    }
  }
  return t;
}

// Encoding gives back the byte; for a code point that several bytes share,
// the byte of the same value when that one maps to it, else the highest.
void CheckRoundTrip(const std::string& name, const OurTable& t) {
  std::map<int64_t, int> highest;
  // Bytes are visited in ascending order, so a later duplicate overwrites an earlier one and the
  // highest stays.
  for (int b = 0; b < 256; ++b)
    if (t.decode[b] >= 0) highest[t.decode[b]] = b;
  for (int b = 0; b < 256; ++b) {
    int64_t cp = t.decode[b];
    if (cp < 0) continue;
    // If 0x41 and 0xC1 both decode to U+0041, both expect 0x41. If 0x80 and 0x90 both decode to
    // U+20AC, both expect 0x90. The cp < 256 test also keeps the index inside the table.
    int64_t expected = cp < 256 && t.decode[cp] == cp ? cp : highest[cp];
    EXPECT_EQ(t.encode[b], expected) << name << " byte " << b;
  }
}

TEST(CharsetCrossCheck, SingleByteTablesMatchGlibc) {
  std::ifstream f(DataPath("charset_glibc_tables.txt"));
  ASSERT_TRUE(f.good());
  std::string line;
  int checked = 0;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::string ours, glibc, hex;
    ls >> ours >> glibc;
    // Each line holds our name, glibc's name, then any number of hex bytes to leave out of the
    // comparison.
    std::set<int> differ;  // bytes where the declared ranges or revision differ from glibc's
    while (ls >> hex) differ.insert(int(std::stoul(hex, nullptr, 16)));
    ASSERT_TRUE(IsCharsetRegistered(ours)) << ours;
    // Only tests that glibc can open the charset; what 'A' decodes to doesn't matter here.
    ASSERT_NE(GlibcDecode(glibc, 'A'), -2) << glibc;
    OurTable t = Ours(ours);
    for (int b = 0; b < 256; ++b) {
      // An excluded byte still goes through CheckRoundTrip, which compares our table only with
      // itself.
      if (differ.count(b)) continue;
      EXPECT_EQ(t.decode[b], GlibcDecode(glibc, uint8_t(b))) << ours << " byte " << b;
    }
    CheckRoundTrip(ours, t);
    ++checked;
  }
  // Keeps a truncated or emptied data file from passing with little or nothing checked.
  EXPECT_GE(checked, 55);
}

TEST(CharsetCrossCheck, TablesWithoutGlibcMatchPython) {
  const std::pair<const char*, const char*> pairs[] = {
      {"x-ibm-1006", "cp1006"},         {"x-mac-croatian", "mac_croatian"}, {"x-mac-greek", "mac_greek"},
      {"macintosh", "mac_roman"},       {"x-mac-romanian", "mac_romanian"}, {"x-mac-turkish", "mac_turkish"},
      {"ibm856", "cp856"},              {"ibm875", "cp875"},
  };
  // Prints one line of 256 numbers per codec in argument order, so the loop below can read lines
  // in step with the pairs. U+FFFD is printed as -1, like a decoding error.
  std::string script =
      "import sys\n"
      "for codec in sys.argv[1:]:\n"
      "    out = []\n"
      "    for b in range(256):\n"
      "        try:\n"
      "            s = bytes([b]).decode(codec)\n"
      "            out.append(str(ord(s)) if len(s) == 1 and s != '\\ufffd' else '-1')\n"
      "        except UnicodeDecodeError:\n"
      "            out.append('-1')\n"
      "    print(' '.join(out))\n";
  const std::string scriptPath = charset_test::TempFile(script);
  std::string cmd = "/usr/bin/python3 " + scriptPath;
  for (const auto& p : pairs) cmd += std::string(" ") + p.second;
  std::istringstream lines(StringOf(RunTool(cmd, {})));
  // Removed before the assertions, since a failing ASSERT returns from the test at once.
  unlink(scriptPath.c_str());
  for (const auto& p : pairs) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << p.second;
    std::istringstream vals(line);
    OurTable t = Ours(p.first);
    for (int b = 0; b < 256; ++b) {
      int64_t v;
      vals >> v;
      EXPECT_EQ(t.decode[b], v) << p.first << " byte " << b;
    }
    CheckRoundTrip(p.first, t);
  }
}

TEST(CharsetCrossCheck, Big5MatchesPython) {
  ByteArray pairs;
  // 89 lead bytes times 191 trail bytes make 16999 pairs. Trails 0x7F to 0xA0 are not valid in
  // Big5 and are included to check that both sides refuse them.
  for (int lead = 0xA1; lead <= 0xF9; ++lead)
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      pairs.push_back(uint8_t(lead));
      pairs.push_back(uint8_t(trail));
    }
  std::string script =
      "import sys\n"
      "d = sys.stdin.buffer.read()\n"
      "out = []\n"
      "for i in range(0, len(d), 2):\n"
      "    try:\n"
      "        s = d[i:i+2].decode('big5')\n"
      "        out.append(ord(s) if len(s) == 1 else -1)\n"
      "    except UnicodeDecodeError:\n"
      "        out.append(-1)\n"
      "print(' '.join(map(str, out)))\n";
  const std::string scriptPath = charset_test::TempFile(script);
  std::istringstream vals(StringOf(RunTool("/usr/bin/python3 " + scriptPath, pairs)));
  unlink(scriptPath.c_str());
  auto cs = CreateCharset("big5");
  auto buffer = std::make_shared<TPlConvBuffer>();
  cs->SetBuffer(buffer);
  int mismatches = 0, mapped = 0;
  for (size_t i = 0; i < pairs.size(); i += 2) {
    int64_t expected;
    ASSERT_TRUE(vals >> expected);
    uint32_t c = 0;
    int32_t n = cs->ConvertBufferToUCS(&pairs[i], 2, true, 0, c);
    // A result other than 2 means the pair wasn't taken as one character, which matches the
    // script's -1.
    int64_t got = n == 2 ? int64_t(c) : -1;
    // The counter rises only on a mismatch. The first nine are reported one by one, and the total
    // is checked after the loop.
    if (got != expected && ++mismatches < 10)
      ADD_FAILURE() << "big5 " << BinaryToHex(ByteSpan(&pairs[i], 2)) << ": " << got << " vs " << expected;
    if (got >= 0) {
      ++mapped;
      buffer->Restart(false);
      // The pair comes back unless another pair holds the same code point first.
      ASSERT_EQ(cs->ConvertFromUCS(c), 2);
      uint32_t back = 0;
      // The bytes written may differ from the input pair, so the code points are compared instead
      // of the bytes.
      EXPECT_EQ(cs->ConvertBufferToUCS(buffer->Data(), 2, true, 0, back), 2);
      EXPECT_EQ(back, c);
    }
  }
  EXPECT_EQ(mismatches, 0);
  // Agreement alone would also hold if both sides rejected everything, so a minimum of mapped
  // pairs is required.
  EXPECT_GT(mapped, 13000);
}

TEST(CharsetCrossCheck, Cp437AndCp852RoundTripThroughProbe) {
  if (access(OVIK_PROBE_PATH, X_OK) != 0) GTEST_SKIP() << "ovik-probe not built";
  ByteArray all(256);
  for (int b = 0; b < 256; ++b) all[size_t(b)] = uint8_t(b);
  for (const char* cp : {"437", "852"}) {
    const std::string probe = OVIK_PROBE_PATH;
    ByteArray viaProbe = RunTool(probe + " iconv cp" + cp + " utf-8", all);
    ByteArray viaIconv = RunTool(std::string("iconv -f CP") + cp + " -t UTF-8", all);
    EXPECT_EQ(viaProbe, viaIconv) << cp;
    // Each encoder is fed the other tool's UTF-8, so an error shared by one tool's two directions
    // can't cancel out. Getting all 256 bytes back requires every byte to map to its own
    // character.
    EXPECT_EQ(RunTool(probe + " iconv utf-8 ibm" + cp, viaIconv), all) << cp;
    EXPECT_EQ(RunTool(std::string("iconv -f UTF-8 -t CP") + cp, viaProbe), all) << cp;
  }
}

}  // namespace
}  // namespace ovik
