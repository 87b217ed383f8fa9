/*
 * Loads a TrueType-outline font into memory and answers glyph lookups from it. LoadFromFile starts
 * a fresh table object and has Parse read the header, the directory and then the needed tables in
 * a fixed order, because some are decoded with values from others. Glyph outlines stay on disk:
 * just the position of glyf is kept, and ReadGlyphData fetches one outline through loca. Malformed
 * or unsupported input ends in an exception, and the font counts as loaded after the last check,
 * the embedding licence, has passed.
 */
#include "pdf/fonts/otf_file_info.h"

#include <cmath>

#include "pdf/fonts/otf_subset.h"
#include "platform/font_folders.h"
#include "rtl/text.h"
#include "rtl/trace.h"

namespace ovik {

namespace {

// Big-endian reader over one table: every read is checked against the table.
class OTFTableReader {
public:
  explicit OTFTableReader(ByteSpan data, size_t pos = 0) : FData(data), FPos(pos) {}
  size_t Pos() const noexcept { return FPos; }
  size_t Size() const noexcept { return FData.size(); }
  // Takes any position; one past the end is caught by the next read.
  void Seek(size_t pos) { FPos = pos; }
  uint8_t U8() {
    Need(1);
    return FData[FPos++];
  }
  uint16_t U16() {
    Need(2);
    uint16_t v = uint16_t(FData[FPos] << 8 | FData[FPos + 1]);
    FPos += 2;
    return v;
  }
  int16_t I16() { return int16_t(U16()); }
  uint32_t U32() {
    // The high half is read in its own statement because C++ leaves the operand order of | open,
    // and both reads move FPos.
    uint32_t hi = U16();
    return hi << 16 | U16();
  }
  int64_t I64() {
    uint64_t hi = U32();
    return int64_t(hi << 32 | U32());
  }

private:
  void Need(size_t n) {
    // FPos is compared first, since Seek may have put it past the end and the unsigned subtraction
    // would then wrap. The message names the last byte wanted: a U16 at position 9 of a 10-byte
    // table reports index 10 outside [0, 9].
    if (FPos > FData.size() || FData.size() - FPos < n) {
      size_t last = FData.empty() ? 0 : FData.size() - 1;
      throw EElOTFError(Format("Array index %lld is out of bounds [0, %lld]", (long long)(FPos + n - 1),
                               (long long)last));
    }
  }
  ByteSpan FData;
  size_t FPos;
};

// One bit per table that Parse must have decoded, and kHaveAll is their sum. The glyf table has no
// bit because it is not decoded; Parse checks its length instead.
enum : uint32_t {
  kHaveCmap = 1, kHaveHead = 2, kHaveHhea = 4, kHaveHmtx = 8, kHaveLoca = 16,
  kHaveMaxp = 32, kHaveName = 64, kHaveOS2 = 128, kHavePost = 256, kHaveAll = 511
};

[[noreturn]] void Unsupported() { throw EElOTFError(SOTFUnsupportedVersion); }

// Takes the reader by value, so the caller's position does not move. Reading through to
// GlyphDataFormat proves the table holds at least 54 bytes, which WriteProgram counts on when it
// patches bytes 8 to 11 and 50 to 51 of its copy.
void ParseHead(OTFTableReader r, TElOTFHeadTable& h) {
  h.Version = r.U32();
  if (h.Version != 0x00010000) Unsupported();
  h.FontRevision = r.U32();
  h.CheckSumAdjustment = r.U32();
  h.MagicNumber = r.U32();
  h.Flags = r.U16();
  h.UnitsPerEm = r.U16();
  h.Created = r.I64();
  h.Modified = r.I64();
  h.XMin = r.I16(); h.YMin = r.I16(); h.XMax = r.I16(); h.YMax = r.I16();
  h.MacStyle = r.U16();
  h.LowestRecPPEM = r.U16();
  h.FontDirectionHint = r.I16();
  h.IndexToLocFormat = r.I16();
  h.GlyphDataFormat = r.I16();
}

// Consumes 36 bytes; WriteProgram later overwrites the last two, the metric count, in its copy.
void ParseHhea(OTFTableReader r, TElOTFHheaTable& h) {
  h.Version = r.U32();
  if (h.Version != 0x00010000) Unsupported();
  h.Ascender = r.I16(); h.Descender = r.I16(); h.LineGap = r.I16();
  h.AdvanceWidthMax = r.U16();
  h.MinLeftSideBearing = r.I16(); h.MinRightSideBearing = r.I16(); h.XMaxExtent = r.I16();
  h.CaretSlopeRise = r.I16(); h.CaretSlopeRun = r.I16(); h.CaretOffset = r.I16();
  for (int16_t& v : h.Reserved) v = r.I16();
  h.MetricDataFormat = r.I16();
  h.NumberOfHMetrics = r.U16();
  // Every glyph past the long metrics takes the last advance: without one
  // there is nothing to take.
  if (h.NumberOfHMetrics == 0) Unsupported();
}

void ParseMaxp(OTFTableReader r, TElOTFMaxpTable& m) {
  m.Version = r.U32();
  if (m.Version != 0x00010000) Unsupported();
  // The pointers follow the order of the fields in the table, so this list must not be rearranged.
  for (uint16_t* f : {&m.NumGlyphs, &m.MaxPoints, &m.MaxContours, &m.MaxCompositePoints, &m.MaxCompositeContours,
                      &m.MaxZones, &m.MaxTwilightPoints, &m.MaxStorage, &m.MaxFunctionDefs, &m.MaxInstructionDefs,
                      &m.MaxStackElements, &m.MaxSizeOfInstructions, &m.MaxComponentElements, &m.MaxComponentDepth})
    *f = r.U16();
}

void ParsePost(OTFTableReader r, TElOTFPostTable& p) {
  p.Version = r.U32();
  if (p.Version != 0x00010000 && p.Version != 0x00020000 && p.Version != 0x00025000 && p.Version != 0x00030000)
    Unsupported();
  // Signed 16.16 fixed point: -819200 stands for -12.5 degrees.
  p.ItalicAngle = int32_t(r.U32());
  p.UnderlinePosition = r.I16();
  p.UnderlineThickness = r.I16();
  p.IsFixedPitch = r.U32();
  p.MinMemType42 = r.U32(); p.MaxMemType42 = r.U32(); p.MinMemType1 = r.U32(); p.MaxMemType1 = r.U32();
  // Versions 2.0 and 2.5 go on with glyph name data that begins with this count; the names
  // themselves are not read.
  if (p.Version == 0x00020000 || p.Version == 0x00025000) p.NumGlyphs = r.U16();
}

// The table grew with its versions, so the later groups are read only when the version promises
// them. Fields of an older table keep their zeros, and users of SCapHeight or UsDefaultChar have
// to look at Version first.
void ParseOS2(OTFTableReader r, TElOTFOS2Table& o) {
  o.Version = r.U16();
  o.XAvgCharWidth = r.I16();
  o.UsWeightClass = r.U16(); o.UsWidthClass = r.U16(); o.FsType = r.U16();
  o.YSubscriptXSize = r.I16(); o.YSubscriptYSize = r.I16(); o.YSubscriptXOffset = r.I16(); o.YSubscriptYOffset = r.I16();
  o.YSuperscriptXSize = r.I16(); o.YSuperscriptYSize = r.I16(); o.YSuperscriptXOffset = r.I16();
  o.YSuperscriptYOffset = r.I16();
  o.YStrikeoutSize = r.I16(); o.YStrikeoutPosition = r.I16(); o.SFamilyClass = r.I16();
  // The ten one-byte Panose values are read as blocks of 4, 4 and 2 bytes.
  o.Panose1 = r.U32(); o.Panose2 = r.U32(); o.Panose3 = r.U16();
  o.UlUnicodeRange1 = r.U32(); o.UlUnicodeRange2 = r.U32(); o.UlUnicodeRange3 = r.U32(); o.UlUnicodeRange4 = r.U32();
  o.AchVendID = r.U32();
  o.FsSelection = r.U16(); o.UsFirstCharIndex = r.U16(); o.UsLastCharIndex = r.U16();
  o.STypoAscender = r.I16(); o.STypoDescender = r.I16(); o.STypoLineGap = r.I16();
  o.UsWinAscent = r.U16(); o.UsWinDescent = r.U16();
  if (o.Version >= 1) {
    o.UlCodePageRange1 = r.U32();
    o.UlCodePageRange2 = r.U32();
  }
  if (o.Version >= 2) {
    o.SxHeight = r.I16(); o.SCapHeight = r.I16();
    o.UsDefaultChar = r.U16(); o.UsBreakChar = r.U16(); o.UsMaxContext = r.U16();
  }
  if (o.Version >= 5) {
    o.UsLowerOpticalPointSize = r.U16();
    o.UsUpperOpticalPointSize = r.U16();
  }
}

// Keeps the Windows Unicode BMP subtable (platform 3, encoding 1), which must be in format 4; if
// the directory lists several, the last one is taken. When there is none it returns without an
// error and SegCountX2 stays 0, which Parse turns into a refusal.
void ParseCmap(ByteSpan table, TElOTFCmapSubtableFormat4& c) {
  OTFTableReader r(table);
  if (r.U16() != 0) Unsupported();
  uint16_t count = r.U16();
  bool found = false;
  uint32_t offset = 0;
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t platform = r.U16(), encoding = r.U16();
    uint32_t off = r.U32();
    if (platform == 3 && encoding == 1) {
      found = true;
      offset = off;
    }
  }
  if (!found) return;
  r.Seek(offset);
  if (r.U16() != 4) Unsupported();
  c.Length = r.U16();
  // The subtable ends where its length says, and never past the table.
  if (c.Length < 14 || offset > table.size() || table.size() - offset < c.Length) Unsupported();
  // Starts at 4 because format and length are already read. Being cut to the subtable, this reader
  // stops the segment arrays from running into whatever follows.
  OTFTableReader s(table.subspan(offset, c.Length), 4);
  c.Language = s.U16();
  c.SegCountX2 = s.U16();
  // The field is twice the segment count, so an odd value cannot be right.
  if (c.SegCountX2 % 2) Unsupported();
  c.SearchRange = s.U16(); c.EntrySelector = s.U16(); c.RangeShift = s.U16();
  size_t segs = c.SegCountX2 / 2;
  c.EndCode.resize(segs); c.StartCode.resize(segs); c.IdDelta.resize(segs); c.IdRangeOffset.resize(segs);
  for (auto& v : c.EndCode) v = s.U16();
  c.ReservedPad = s.U16();
  for (auto& v : c.StartCode) v = s.U16();
  for (auto& v : c.IdDelta) v = s.I16();
  for (auto& v : c.IdRangeOffset) v = s.U16();
  // The glyph array has no count of its own: it fills what is left of the subtable after the four
  // segment arrays.
  c.GlyphIdArray.resize((s.Size() - s.Pos()) / 2);
  for (auto& v : c.GlyphIdArray) v = s.U16();
}

// Decodes big-endian UTF-16 into UTF-8. A last odd byte is ignored, and a string that reaches
// outside the table raises the same message as the table reader.
std::string NameString(ByteSpan table, size_t pos, size_t length) {
  if (pos > table.size() || table.size() - pos < length) {
    size_t last = table.empty() ? 0 : table.size() - 1;
    throw EElOTFError(Format("Array index %lld is out of bounds [0, %lld]", (long long)(pos + length - 1),
                             (long long)last));
  }
  std::u16string units;
  for (size_t i = 0; i + 1 < length; i += 2) units.push_back(char16_t(table[pos + i] << 8 | table[pos + i + 1]));
  return Utf16ToUtf8(units);
}

// Collects the Windows Unicode names: id 6 is the PostScript name, id 1 the family and id 4 the
// full name, the last taken in US English (1033) alone. For ids 6 and 1 a later record replaces an
// earlier one, whatever its language.
void ParseName(ByteSpan table, TElOTFFileInfoInternal& t) {
  OTFTableReader r(table);
  r.U16();
  uint16_t count = r.U16(), stringOffset = r.U16();
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t platform = r.U16(), encoding = r.U16(), language = r.U16(), nameId = r.U16();
    uint16_t length = r.U16(), offset = r.U16();
    if (platform != 3 || encoding != 1) continue;
    // Record offsets count from the string storage, which itself starts stringOffset bytes into
    // the table.
    size_t pos = size_t(stringOffset) + offset;
    if (nameId == 6) t.FPostscriptName = NameString(table, pos, length);
    else if (nameId == 1) t.FFamilyName = NameString(table, pos, length);
    else if (nameId == 4 && language == 1033) t.FFullFontName = NameString(table, pos, length);
  }
}

}  // namespace

// Fills the tables from the stream. FParsed gathers bits and is not cleared here, so each load
// needs a new object, which LoadFromFile provides.
void TElOTFFileInfoInternal::Parse(TElStream& stream) {
  FGlyfOffset = FGlyfLength = 0;
  int64_t fileSize = stream.GetSize();
  uint8_t header[12];
  stream.SetPosition(0);
  stream.ReadBuffer(header, sizeof header);
  OTFTableReader h(ByteSpan(header, sizeof header));
  FSfntVersion = h.U32();
  // Accepts TrueType outlines alone; CFF-based fonts ('OTTO') and collections ('ttcf') carry
  // another value here.
  if (FSfntVersion != 0x00010000) Unsupported();
  FNumTables = h.U16(); FSearchRange = h.U16(); FEntrySelector = h.U16(); FRangeShift = h.U16();
  // A directory record is four 32-bit fields, 16 bytes, as read in the loop below.
  ByteArray dir(size_t(FNumTables) * 16);
  stream.ReadBuffer(dir.data(), int64_t(dir.size()));
  OTFTableReader d(dir);
  FTables.resize(FNumTables);
  for (auto& rec : FTables) {
    rec.Tag = d.U32(); rec.CheckSum = d.U32(); rec.Offset = d.U32(); rec.Length = d.U32();
  }
  auto load = [&](const TElOTFTableRecord& rec) {
    // Checked before the buffer is allocated, so a corrupt length cannot ask for gigabytes. The
    // sum is made in 64 bits because two 32-bit values could wrap.
    if (int64_t(rec.Offset) + rec.Length > fileSize) throw EReadError("Stream read error");
    ByteArray data(rec.Length);
    stream.SetPosition(rec.Offset);
    stream.ReadBuffer(data.data(), int64_t(data.size()));
    return data;
  };
  // head, hhea and maxp first: loca and hmtx are read with their values
  // whatever order the directory has.
  static const uint32_t kOrder[] = {OTFTag("head"), OTFTag("hhea"), OTFTag("maxp"), OTFTag("cmap"), OTFTag("hmtx"),
                                    OTFTag("loca"), OTFTag("name"), OTFTag("OS/2"), OTFTag("post"), OTFTag("glyf")};
  for (uint32_t tag : kOrder) {
    // The first directory record with a tag is used; a duplicate is ignored.
    int32_t idx = TableIndexOf(tag);
    if (idx < 0) continue;
    const TElOTFTableRecord& rec = FTables[size_t(idx)];
    // Outlines can be most of a font's size, so only their place is noted; the range is checked
    // here because load is skipped.
    if (tag == OTFTag("glyf")) {
      if (int64_t(rec.Offset) + rec.Length > fileSize) throw EReadError("Stream read error");
      FGlyfOffset = rec.Offset;
      FGlyfLength = rec.Length;
      continue;
    }
    ByteArray data = load(rec);
    OTFTableReader r(data);
    if (tag == OTFTag("head")) {
      ParseHead(r, FHead);
      FParsed |= kHaveHead;
    } else if (tag == OTFTag("hhea")) {
      ParseHhea(r, FHhea);
      FParsed |= kHaveHhea;
    } else if (tag == OTFTag("maxp")) {
      ParseMaxp(r, FMaxp);
      FParsed |= kHaveMaxp;
    } else if (tag == OTFTag("post")) {
      ParsePost(r, FPost);
      FParsed |= kHavePost;
    } else if (tag == OTFTag("OS/2")) {
      ParseOS2(r, FOS2);
      FParsed |= kHaveOS2;
    } else if (tag == OTFTag("cmap")) {
      ParseCmap(data, FCmap);
      FParsed |= kHaveCmap;
    } else if (tag == OTFTag("name")) {
      ParseName(data, *this);
      FParsed |= kHaveName;
    } else if (tag == OTFTag("hmtx")) {
      // Without hhea the number of long metrics is unknown and the table cannot be split.
      if (!(FParsed & kHaveHhea)) Unsupported();
      FHMetrics.resize(FHhea.NumberOfHMetrics);
      for (auto& m : FHMetrics) {
        m.AdvanceWidth = r.U16();
        m.Lsb = r.I16();
      }
      // Glyphs after the long metrics share the last advance and store just a bearing, so the rest
      // of the table is read as 16-bit bearings.
      FLeftSideBearings.resize((data.size() - r.Pos()) / 2);
      for (auto& v : FLeftSideBearings) v = r.I16();
      FParsed |= kHaveHmtx;
    } else if (tag == OTFTag("loca")) {
      if (!(FParsed & kHaveHead)) Unsupported();
      bool shortForm = FHead.IndexToLocFormat == 0;
      FLoca.resize(data.size() / (shortForm ? 2 : 4));
      // The short form stores half the byte offset: a stored 100 means byte 200. FLoca holds byte
      // offsets in both cases.
      for (auto& v : FLoca) v = shortForm ? uint32_t(r.U16()) * 2 : r.U32();
      FParsed |= kHaveLoca;
    }
  }
  // The segment count is tested besides the bits because ParseCmap succeeds, and its bit is set,
  // even when no usable subtable was found.
  if (FParsed != kHaveAll || FGlyfLength == 0 || FCmap.SegCountX2 == 0) Unsupported();

  // The fallback width comes from the OS/2 default character, then glyph 0, then the space, taking
  // the first that is not zero. It needs cmap and hmtx, so it waits until the loop is done.
  if (FOS2.Version >= 2) FDefaultGlyphWidth = AdvanceWidthOf(GlyphIndexOf(FOS2.UsDefaultChar));
  if (FDefaultGlyphWidth == 0) FDefaultGlyphWidth = AdvanceWidthOf(0);
  if (FDefaultGlyphWidth == 0) FDefaultGlyphWidth = AdvanceWidthOf(GlyphIndexOf(0x20));

  // A low nibble of exactly 2 is a restricted licence, and 0x0200 permits bitmaps only. With a
  // further permission bit set, as in 0x0006, the nibble is 6 and the font is accepted.
  if ((FOS2.FsType & 0x000F) == 2 || (FOS2.FsType & 0x0200)) throw EElOTFError(SOTFNoEmbedding);
}

// Finds the first segment that holds the code and maps it there; 0, the missing glyph, is the
// answer for codes above 0xFFFF or outside the segments.
uint16_t TElOTFFileInfoInternal::GlyphIndexOf(uint32_t code) const noexcept {
  size_t segs = FCmap.SegCountX2 / 2;
  if (code > 0xFFFF) return 0;
  for (size_t i = 0; i < segs; ++i) {
    if (FCmap.StartCode[i] > code || code > FCmap.EndCode[i]) continue;
    // The sum is taken modulo 65536, which is how negative deltas work: code 65 with delta -29
    // gives 65 + 65507 = 65572, cut to 36.
    if (FCmap.IdRangeOffset[i] == 0) return uint16_t(code + uint16_t(FCmap.IdDelta[i]));
    // The offset counts from the segment's own idRangeOffset word; one that
    // lands outside glyphIdArray maps to the missing glyph.
    int64_t index = int64_t(FCmap.IdRangeOffset[i] / 2) + int64_t(code - FCmap.StartCode[i]) - int64_t(segs - i);
    // With 3 segments, segment 1 and an offset of 4, the first code gives 2 + 0 - 2 = 0, the first
    // array entry; the next code gives 1.
    if (index < 0 || index >= int64_t(FCmap.GlyphIdArray.size())) return 0;
    uint16_t g = FCmap.GlyphIdArray[size_t(index)];
    // A stored 0 means no glyph and must not have the delta added, or it would turn into some
    // other glyph.
    return g == 0 ? 0 : uint16_t(g + uint16_t(FCmap.IdDelta[i]));
  }
  return 0;
}

uint16_t TElOTFFileInfoInternal::AdvanceWidthOf(uint32_t glyph) const noexcept {
  if (FHMetrics.empty()) return 0;
  // Glyphs beyond the long metrics repeat the last advance, as in a monospaced font that stores
  // one.
  return FHMetrics[std::min<size_t>(glyph, FHMetrics.size() - 1)].AdvanceWidth;
}

int16_t TElOTFFileInfoInternal::LeftSideBearingOf(uint32_t glyph) const noexcept {
  if (glyph < FHMetrics.size()) return FHMetrics[glyph].Lsb;
  // With 3 long metrics, glyph 5 takes bearing 2 of the second list; a glyph beyond both lists
  // gets 0.
  size_t i = glyph - FHMetrics.size();
  return i < FLeftSideBearings.size() ? FLeftSideBearings[i] : 0;
}

ByteArray TElOTFFileInfoInternal::ReadGlyphData(TElStream& stream, int64_t glyph) const {
  // An outline runs from its own loca entry to the next, so the last entry is an end mark and not
  // a glyph.
  if (glyph < 0 || glyph + 1 >= int64_t(FLoca.size())) throw EElOTFError(SOTFInvalidGlyphId);
  uint32_t start = FLoca[size_t(glyph)], end = FLoca[size_t(glyph) + 1];
  if (end > FGlyfLength || end < start) throw EElOTFError(SOTFInvalidGlyphData);
  ByteArray data(end - start);
  // Equal offsets are normal for glyphs without an outline, such as the space, and give an empty
  // array without touching the stream.
  if (!data.empty()) {
    stream.SetPosition(int64_t(FGlyfOffset) + start);
    stream.ReadBuffer(data.data(), int64_t(data.size()));
  }
  return data;
}

// Converts font units to the thousandths of an em that PDF uses: at 2048 units per em, 1229
// becomes 600. Under the default rounding mode halves go to the even number, so 128 units, 62.5,
// become 62.
int32_t TElOTFFileInfoInternal::ToThousandths(int32_t value) const noexcept {
  int32_t v = int16_t(value);
  if (FHead.UnitsPerEm == 0) return 0;
  if (FHead.UnitsPerEm == 1000) return v;
  return int32_t(std::nearbyint(double(v) * 1000.0 / FHead.UnitsPerEm));
}

int32_t TElOTFFileInfoInternal::TableIndexOf(uint32_t tag) const noexcept {
  for (size_t i = 0; i < FTables.size(); ++i)
    if (FTables[i].Tag == tag) return int32_t(i);
  return -1;
}

// Fills in just what is still zero, so it can run again over entries that already have a glyph or
// width. A component entry with a glyph but no character keeps its glyph and gets its metrics.
void TElOTFFileInfoInternal::ResolveGlyphInfos(std::vector<std::unique_ptr<TElOTFGlyphInfo>>& entries) const {
  for (auto& e : entries) {
    if (e->FCharacter > 0 && e->FGlyph == 0) e->FGlyph = GlyphIndexOf(e->FCharacter);
    if (e->FAdvanceWidth == 0) {
      e->FAdvanceWidth = AdvanceWidthOf(e->FGlyph);
      e->FLeftSideBearing = LeftSideBearingOf(e->FGlyph);
    }
  }
}

TElOTFFileInfo::~TElOTFFileInfo() = default;

void TElOTFFileInfo::LoadFromFile(const std::string& fileName, bool keepOpen) {
  static constexpr const char* kArea = "PDF";
  static constexpr const char* kUnit = "SBOpenTypeFont";
  static constexpr const char* kClass = "TElOTFFileInfo";
  // The previous font and its open file go first, so a failed load leaves GetLoaded false and not
  // the old font behind a new name.
  FInternal.reset();
  FFile.reset();
  FLoaded = false;
  FInternal = std::make_unique<TElOTFFileInfoInternal>();
  FInternal->FFileName = fileName;
  auto file = std::make_unique<TElFileStream>(fileName, fmOpenRead);
  if (TraceEnabled(llTrace))
    GlobalTrace().Write(llTrace, kArea, kUnit, kClass, "LoadFromFile", "Loading font: " + fileName);
  FInternal->Parse(*file);
  // Set after Parse returns; an exception from it leaves the flag false although FInternal already
  // exists.
  FLoaded = true;
  if (TraceEnabled(llTrace))
    GlobalTrace().Write(llTrace, kArea, kUnit, kClass, "LoadFromFile",
                        "Font loaded, FullFontName: " + GetFullFontName() + ", PostscriptName: " +
                            GetPostscriptName() + ", FamilyName: " + GetFamilyName());
  // Otherwise the file closes on return, and BuildFontProgram opens it again by FFileName.
  if (keepOpen) FFile = std::move(file);
}

std::string GetSystemFontsFolder() {
  std::vector<std::string> folders = GetFontFolders(GetFontFolderRoots());
  return folders.empty() ? std::string() : folders.front();
}

}  // namespace ovik
