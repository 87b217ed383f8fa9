// The OpenType reader and the subsetter against the generated test fonts
// (scripts/make_test_fonts.py); damaged copies are patched in memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>

#include "pdf/fonts/otf_file_info.h"
#include "pdf/fonts/otf_subset.h"
#include "rtl/streams.h"
#include "tests/support/run_tool.h"

namespace ovik {
namespace {

const std::string kFonts = OVIK_TEST_DATA_DIR "/pdf/fonts/";

// Glyph ids of the test font, in its glyph order.
enum : uint16_t { gNotdef, gSpace, gA, gB, ga, gAcute, gDieresis, gZhe, gAacute, gaacute, gAdieresisacute };

// The first byte is widened before the shift because a promoted int would overflow at 24 bits; the
// other three fit.
uint32_t BE32(const ByteArray& b, size_t p) { return uint32_t(b[p]) << 24 | b[p + 1] << 16 | b[p + 2] << 8 | b[p + 3]; }
uint16_t BE16(const ByteArray& b, size_t p) { return uint16_t(b[p] << 8 | b[p + 1]); }
void SetBE16(ByteArray& b, size_t p, uint16_t v) {
  b[p] = uint8_t(v >> 8);
  b[p + 1] = uint8_t(v);
}

// Offset of a table in a font file.
size_t TableAt(const ByteArray& font, const char* tag) {
  // The table count is at byte 4, and the 16-byte records start at byte 12: tag, checksum, offset
  // (at 8), length (at 12).
  uint16_t n = BE16(font, 4);
  for (size_t i = 0; i < n; ++i)
    if (std::memcmp(&font[12 + 16 * i], tag, 4) == 0) return BE32(font, 12 + 16 * i + 8);
  // This failure does not stop the test, so a caller goes on with offset 0 and reads or patches
  // the file header.
  ADD_FAILURE() << "no table " << tag;
  return 0;
}

// Each test gets its own temporary directory and an unpatched copy of the sans font. Tests patch
// copies of FSans, never FSans itself, and load them through a file made by Write.
class OTFTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Process id and test name together keep test processes running at the same time out of each
    // other's directory.
    FDir = std::filesystem::temp_directory_path() /
           ("ovik_otf_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(FDir);
    FSans = ReadFileBytes(kFonts + "ovik_sans.ttf");
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }
  std::string Write(const ByteArray& font, const std::string& name = "font.ttf") {
    std::string p = (FDir / name).string();
    WriteFileBytes(p, font);
    return p;
  }
  std::filesystem::path FDir;
  ByteArray FSans;
};

// Gives the refusal message, or an empty string when the font loads, so a table of cases can list
// accepted fonts beside refused ones.
std::string LoadError(const std::string& path) {
  TElOTFFileInfo f;
  try {
    f.LoadFromFile(path, false);
  } catch (const EElOTFError& e) {
    EXPECT_EQ(e.GetCode(), 0);
    return e.what();
  }
  return "";
}

TEST_F(OTFTest, ReadsNamesMetricsAndCharacterMap) {
  TElOTFFileInfo f;
  EXPECT_EQ(f.GetFullFontName(), "");
  f.LoadFromFile(kFonts + "ovik_sans.ttf", false);
  EXPECT_EQ(f.GetFullFontName(), "Ovik Test Sans Regular");
  EXPECT_EQ(f.GetPostscriptName(), "OvikTestSans-Regular");
  EXPECT_EQ(f.GetFamilyName(), "Ovik Test Sans");
  const TElOTFFileInfoInternal& t = *f.GetInternal();
  EXPECT_EQ(t.FHead.UnitsPerEm, 2048);
  EXPECT_EQ(t.FMaxp.NumGlyphs, 11);
  // One location more than there are glyphs: the extra entry marks the end of the last glyph.
  EXPECT_EQ(t.FLoca.size(), 12u);
  // The digits 0x30 to 0x32 map to glyphs 3, 4 and 2, which no single delta can give. The last
  // three codes are unmapped, and 0x10000 does not even fit in 16 bits.
  const std::pair<uint32_t, uint16_t> cmap[] = {{0x20, gSpace}, {0x41, gA}, {0x42, gB}, {0x61, ga},
                                                {0xA8, gDieresis}, {0xB4, gAcute}, {0xC1, gAacute},
                                                {0xE1, gaacute}, {0x416, gZhe}, {0x1EA0, gAdieresisacute}, {0x30, gB}, {0x31, ga}, {0x32, gA},
                                                {0x43, 0}, {0xFFFF, 0}, {0x10000, 0}};
  for (auto [code, glyph] : cmap) EXPECT_EQ(t.GlyphIndexOf(code), glyph) << std::hex << code;
  // The last glyphs share one advance, so the long metrics stop short of them.
  ASSERT_LT(t.FHhea.NumberOfHMetrics, t.FMaxp.NumGlyphs);
  // This is the first glyph without a long metric, so its bearing is entry 0 of the separate list.
  uint16_t last = t.FHhea.NumberOfHMetrics;
  EXPECT_EQ(t.AdvanceWidthOf(gAdieresisacute), t.FHMetrics.back().AdvanceWidth);
  EXPECT_EQ(t.LeftSideBearingOf(last), t.FLeftSideBearings[0]);
  EXPECT_EQ(t.AdvanceWidthOf(gZhe), 1890);
  EXPECT_EQ(t.FDefaultGlyphWidth, 1229);
  // 1229 * 1000 / 2048 is 600.1. The negative value must give -600, which rules out rounding down
  // to -601.
  EXPECT_EQ(t.ToThousandths(1229), 600);
  EXPECT_EQ(t.ToThousandths(-1229), -600);
  // A glyph without an outline gives empty data rather than an error.
  EXPECT_EQ(t.ReadGlyphData(*std::make_unique<TElFileStream>(kFonts + "ovik_sans.ttf", fmOpenRead), gSpace).size(), 0u);
}

TEST_F(OTFTest, RefusesFontsItCannotEmbed) {
  const std::pair<const char*, const char*> cases[] = {
      {"ovik_cff.otf", SOTFUnsupportedVersion},
      {"ovik_macroman.ttf", SOTFUnsupportedVersion},
      {"ovik_restricted.ttf", SOTFNoEmbedding},
  };
  for (auto [file, message] : cases) EXPECT_EQ(LoadError(kFonts + file), message) << file;
  size_t os2 = TableAt(FSans, "OS/2");
  // The outcome turns on the 0x0200 bit here: 0x0302 contains it and is refused, while 4, 8 and 0
  // load.
  for (auto [fsType, message] : std::initializer_list<std::pair<uint16_t, std::string>>{
           {0x0200, SOTFNoEmbedding}, {0x0302, SOTFNoEmbedding}, {0x0004, ""}, {0x0008, ""}, {0, ""}}) {
    ByteArray font = FSans;
    // The table checksum is left stale; the accepted values show that loading does not depend on
    // it.
    SetBE16(font, os2 + 8, fsType);
    EXPECT_EQ(LoadError(Write(font)), message) << fsType;
  }
  ByteArray collection = FSans;
  std::memcpy(collection.data(), "ttcf", 4);
  EXPECT_EQ(LoadError(Write(collection)), SOTFUnsupportedVersion);
}

TEST_F(OTFTest, RefusesFontWithoutLongMetrics) {
  ByteArray font = FSans;
  // Byte 34 of hhea holds the number of long metrics. With none there is no last advance for the
  // remaining glyphs to share.
  SetBE16(font, TableAt(font, "hhea") + 34, 0);
  EXPECT_EQ(LoadError(Write(font)), SOTFUnsupportedVersion);
}

TEST_F(OTFTest, TruncatedTableIsOutOfBounds) {
  ByteArray font = FSans;
  uint16_t n = BE16(font, 4);
  for (size_t i = 0; i < n; ++i)
    if (std::memcmp(&font[12 + 16 * i], "hhea", 4) == 0) SetBE16(font, 12 + 16 * i + 14, 20);
  // The record now gives hhea 20 bytes, so the two-byte field at offset 20 fails on its second
  // byte, index 21.
  EXPECT_EQ(LoadError(Write(font)), "Array index 21 is out of bounds [0, 19]");
}

TEST_F(OTFTest, RangeOffsetOutsideGlyphArrayGivesMissingGlyph) {
  TElOTFFileInfo f;
  f.LoadFromFile(kFonts + "ovik_sans.ttf", false);
  const TElOTFCmapSubtableFormat4& c = f.GetInternal()->FCmap;
  // seg starts at segs, meaning none found; the loop keeps the last segment with a nonzero range
  // offset.
  size_t segs = c.SegCountX2 / 2, seg = segs;
  for (size_t i = 0; i < segs; ++i)
    if (c.IdRangeOffset[i] != 0) seg = i;
  ASSERT_LT(seg, segs) << "the test font needs a range-offset segment";
  uint32_t code = c.StartCode[seg];
  // Point that segment far past the glyph array.
  ByteArray font = FSans;
  size_t cmap = TableAt(font, "cmap");
  // Starts from the first subtable and prefers the one for platform 3, encoding 1. Subtable
  // offsets count from the start of cmap.
  size_t sub = cmap + BE32(font, cmap + 8);
  for (size_t k = 0; k < BE16(font, cmap + 2); ++k)
    if (BE16(font, cmap + 4 + 8 * k) == 3 && BE16(font, cmap + 6 + 8 * k) == 1) sub = cmap + BE32(font, cmap + 8 + 8 * k);
  // Format 4 has a 14-byte header, then the end codes, a two-byte pad, the start codes and the
  // deltas. With 3 segments the range offsets begin at 14 + 6 + 2 + 6 + 6 = 34.
  size_t rangeOffsets = sub + 14 + 2 * segs + 2 + 2 * segs + 2 * segs;
  SetBE16(font, rangeOffsets + 2 * seg, 0xFFFE);
  TElOTFFileInfo g;
  // Loading must still succeed: the bad offset only matters when a code of that segment is looked
  // up.
  g.LoadFromFile(Write(font), false);
  EXPECT_EQ(g.GetInternal()->GlyphIndexOf(code), 0);
}

TEST_F(OTFTest, BadGlyphLocations) {
  // Short loca: entries are half offsets.
  size_t loca = TableAt(FSans, "loca");
  ByteArray font = FSans;
  // Entry gB + 1 is also the start of ga. Two less than the start of gB puts the end of gB four
  // bytes before its start.
  SetBE16(font, loca + 2 * (gB + 1), BE16(font, loca + 2 * gB) - 2);  // end below start
  SetBE16(font, loca + 2 * (ga + 1), 0xFFFF);                          // end past glyf
  std::string path = Write(font);
  TElOTFFileInfo f;
  // The damaged locations do not stop the load; they are refused when the glyph is read.
  f.LoadFromFile(path, false);
  TElFileStream in(path, fmOpenRead);
  const TElOTFFileInfoInternal& t = *f.GetInternal();
  for (int64_t glyph : {int64_t(gB), int64_t(ga)}) {
    try {
      t.ReadGlyphData(in, glyph);
      ADD_FAILURE() << glyph;
    } catch (const EElOTFError& e) {
      EXPECT_STREQ(e.what(), SOTFInvalidGlyphData) << glyph;
    }
  }
  // The ids just outside the range: -1, and 11 in a font of 11 glyphs.
  for (int64_t glyph : {int64_t(-1), int64_t(gAdieresisacute + 1)})
    EXPECT_THROW(t.ReadGlyphData(in, glyph), EElOTFError) << glyph;
}

// Byte offset of a glyph's data in the file.
size_t GlyphAt(const ByteArray& font, uint16_t glyph) {
  // Holds for short locations only, where the stored value is half the byte offset.
  return TableAt(font, "glyf") + 2 * size_t(BE16(font, TableAt(font, "loca") + 2 * glyph));
}

// Only BuildFontProgram is guarded. An exception from loading or resolving would escape and fail
// the test, so a returned message is known to come from the build.
std::string SubsetError(const std::string& path, const std::string& text) {
  TElOTFFileInfo f;
  f.LoadFromFile(path, false);
  TElOTFSubset s(&f);
  s.AddChars(text);
  s.ResolveGlyphs();
  try {
    s.BuildFontProgram();
  } catch (const EElOTFError& e) {
    return e.what();
  }
  return "";
}

TEST_F(OTFTest, DamagedCompositesAreRefused) {
  // Aacute: header, then (flags, glyph, two byte args) for A and acute.
  size_t aacute = GlyphAt(FSans, gAacute);
  // A contour count of -1 marks a composite glyph; the patches below rely on that layout.
  ASSERT_EQ(int16_t(BE16(FSans, aacute)), -1);
  ByteArray selfRef = FSans;
  SetBE16(selfRef, aacute + 10 + 2, gAacute);
  EXPECT_EQ(SubsetError(Write(selfRef, "self.ttf"), "\u00C1"), SOTFInvalidGlyphData);
  // Two glyphs that contain each other.
  ByteArray cycle = FSans;
  // U+1EA0 maps to a glyph that has Aacute as a component, so pointing the first component of
  // Aacute back at it closes the loop.
  SetBE16(cycle, aacute + 10 + 2, gAdieresisacute);
  EXPECT_EQ(SubsetError(Write(cycle, "cycle.ttf"), "\u1EA0"), SOTFInvalidGlyphData);
  // The last component claims more follow.
  ByteArray overrun = FSans;
  // The glyph header takes 10 bytes and the first component 6 (flags, glyph, two byte arguments),
  // so the second starts at 16.
  size_t lastFlags = aacute + 10 + 6;  // A has byte offsets
  SetBE16(overrun, lastFlags, BE16(overrun, lastFlags) | 0x0020);
  EXPECT_EQ(SubsetError(Write(overrun, "overrun.ttf"), "\u00C1"), SOTFInvalidGlyphData);
  // The last component claims a 2x2 matrix that the glyph does not hold.
  ByteArray matrix = FSans;
  SetBE16(matrix, lastFlags, BE16(matrix, lastFlags) | 0x0080);
  EXPECT_EQ(SubsetError(Write(matrix, "matrix.ttf"), "\u00C1"), SOTFInvalidGlyphData);
  // The undamaged font builds with the same characters, so the refusals above come from the
  // patches.
  EXPECT_EQ(SubsetError(kFonts + "ovik_sans.ttf", "\u00C1\u1EA0"), "");
}

TEST_F(OTFTest, SubsetEntriesWidthsAndText) {
  TElOTFFileInfo f;
  f.LoadFromFile(kFonts + "ovik_sans.ttf", false);
  TElOTFSubset s(&f);
  s.AddChars("B\u1EA0A ");
  s.AddChars("AC");
  // Encoding needs resolved glyphs, and resolving closes the character set: AddChars throws
  // afterwards.
  EXPECT_THROW(s.EncodeText("A"), EElOTFError);
  s.ResolveGlyphs();
  EXPECT_THROW(s.AddChars("x"), EElOTFError);
  EXPECT_FALSE(s.AllCharsCovered());  // C
  // A reference to the live list: it has 6 entries now, sorted by character with repeats merged,
  // and 9 once the build has added the components.
  const auto& e = s.GetEntries();
  const std::pair<uint32_t, uint32_t> expect[] = {{0, gNotdef}, {0x20, gSpace}, {0x41, gA}, {0x42, gB},
                                                  {0x43, 0}, {0x1EA0, gAdieresisacute}};
  ASSERT_EQ(e.size(), std::size(expect));
  for (size_t i = 0; i < e.size(); ++i) {
    EXPECT_EQ(e[i]->FCharacter, expect[i].first);
    EXPECT_EQ(e[i]->FGlyph, expect[i].second);
  }
  // A: 1401 units = 684, B: 1405 = 686, unmapped C takes the default 600.
  EXPECT_EQ(s.GetTextWidth("AB\nBBC\r"), 686 + 686 + 600);
  // The byte order mark takes no width. The text before it measured as its widest line: BBC is
  // 1972, AB only 1370.
  EXPECT_EQ(s.GetTextWidth("\uFEFFA"), 684);
  EXPECT_DOUBLE_EQ(s.GetTextWidthAtSize("A", 10), 6.84);
  // The codes written are characters, not glyph ids. U+0416 is written though it was never added,
  // and the byte order mark is dropped.
  EXPECT_EQ(s.EncodeText("A\u0416\uFEFF"), "<00410416>");

  ByteArray program = s.BuildFontProgram();
  // Components come after the characters, met in order: Aacute, dieresis, acute.
  ASSERT_EQ(e.size(), 9u);
  EXPECT_EQ(e[6]->FGlyph, gAacute);
  EXPECT_EQ(e[7]->FGlyph, gDieresis);
  EXPECT_EQ(e[8]->FGlyph, gAcute);
  EXPECT_TRUE(e[5]->FComposite && e[6]->FComposite);
  // Bytes 12 and 18 hold the glyph ids of the first and second component, rewritten from the
  // font's ids to positions in the subset.
  EXPECT_EQ(BE16(e[5]->FGlyphData, 12), 6);
  EXPECT_EQ(BE16(e[6]->FGlyphData, 12), 2);  // A, already entry 2
  EXPECT_EQ(BE16(e[6]->FGlyphData, 18), 8);
  // The whole file sums to the magic number.
  uint32_t sum = 0;
  ASSERT_EQ(program.size() % 4, 0u);
  // The sum wraps modulo 2^32, as font checksums do.
  for (size_t i = 0; i < program.size(); i += 4) sum += BE32(program, i);
  EXPECT_EQ(sum, 0xB1B0AFBAu);

  ByteArray map = s.CIDToGIDMap();
  ASSERT_EQ(map.size(), 0x20000u);
  // The map holds two bytes for each of 65536 codes: code 0x41 leads to entry 2 of the subset, not
  // to a glyph id of the source font.
  EXPECT_EQ(BE16(map, 0x41 * 2), 2);
  EXPECT_EQ(BE16(map, 0x1EA0 * 2), 5);
  EXPECT_EQ(BE16(map, 0), 0);
  EXPECT_EQ(TElOTFSubset::SubsetTag(0), "REZAAA+");
  // The last three letters count in base 26 with A as zero: 27 is 1 * 26 + 1, hence ABB.
  EXPECT_EQ(TElOTFSubset::SubsetTag(27), "REZABB+");
  ByteArray cmap = TElOTFSubset::IdentityToUnicode();
  std::string text(cmap.begin(), cmap.end());
  EXPECT_EQ(text.substr(0, 51), "/CIDInit /ProcSet findresource begin\r\n12 dict begin");
  EXPECT_TRUE(text.ends_with("\r\nend\r\nend\r\n%%EndResource\r\n%%EOF")) << text;

  // fontTools reads the program back, checksums included, and every glyph
  // expands.
  std::string out = Write(program, "subset.ttf");
  int status = 0;
  std::string r = test::RunTool(
      "/usr/bin/python3 -c \"from fontTools.ttLib import TTFont\n"
      "f = TTFont('" + out + "', checkChecksums=2)\n"
      "g = f['glyf']\n"
      "[g[n].expand(g) for n in f.getGlyphOrder()]\n"
      "print(f['maxp'].numGlyphs, g[f.getGlyphOrder()[5]].getComponentNames(g))\" 2>&1",
      &status);
  EXPECT_EQ(status, 0) << r;
  // Error output is merged into r, so even a warning would break this match. Entry 5 must name
  // entries 6 and 7 as its components.
  EXPECT_EQ(r, "9 ['glyph00006', 'glyph00007']\n");
}

TEST_F(OTFTest, NonBmpCharacterIsRefused) {
  TElOTFFileInfo f;
  TElOTFSubset unloaded(&f);
  // Resolving without a loaded font throws, even with no characters added.
  EXPECT_THROW(unloaded.ResolveGlyphs(), EElOTFError);
  f.LoadFromFile(kFonts + "ovik_sans.ttf", false);
  TElOTFSubset s(&f);
  // AddChars accepts the character; the refusal comes from ResolveGlyphs.
  s.AddChars("A\U0001F600");
  try {
    s.ResolveGlyphs();
    ADD_FAILURE();
  } catch (const EElOTFError& e) {
    EXPECT_STREQ(e.what(), SOTFNonBMP);
  }
}

}  // namespace
}  // namespace ovik
