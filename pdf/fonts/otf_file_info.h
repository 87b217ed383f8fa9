/*
 * TElOTFFileInfo is the object callers load; it owns one TElOTFFileInfoInternal per load, which
 * keeps the decoded tables and does the lookups. A character code goes through GlyphIndexOf to a
 * glyph number, which then selects an advance, a bearing or, with an open stream, the outline
 * bytes. Table values stay in font units until ToThousandths scales them for PDF. LoadFromFile
 * replaces the internal object, so pointers from GetInternal or GetFile do not outlive the next
 * load.
 */
#pragma once
// Reader of TrueType-outline OpenType fonts: names, metrics, the BMP
// character map and, on demand, glyph outlines.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pdf/fonts/otf_errors.h"
#include "rtl/bytes.h"
#include "rtl/streams.h"

namespace ovik {

// Packs four characters as they stand in the file, first one highest: "head" gives 0x68656164. The
// array type admits just four-character literals, so short tags need their space, as in "cvt ".
constexpr uint32_t OTFTag(const char (&t)[5]) {
  return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
         uint32_t(uint8_t(t[3]));
}

// Offset counts from the start of the file, and Length leaves out the padding after the table.
struct TElOTFTableRecord {
  uint32_t Tag = 0, CheckSum = 0, Offset = 0, Length = 0;
};

struct TElOTFHeadTable {
  uint32_t Version = 0, FontRevision = 0, CheckSumAdjustment = 0, MagicNumber = 0;
  // UnitsPerEm is the divisor of ToThousandths, which returns 0 when it is 0.
  uint16_t Flags = 0, UnitsPerEm = 0;
  int64_t Created = 0, Modified = 0;
  int16_t XMin = 0, YMin = 0, XMax = 0, YMax = 0;
  uint16_t MacStyle = 0, LowestRecPPEM = 0;
  // IndexToLocFormat selects how loca is stored: 0 for halved 16-bit offsets, otherwise 32-bit
  // ones.
  int16_t FontDirectionHint = 0, IndexToLocFormat = 0, GlyphDataFormat = 0;
};

struct TElOTFHheaTable {
  uint32_t Version = 0;
  int16_t Ascender = 0, Descender = 0, LineGap = 0;
  uint16_t AdvanceWidthMax = 0;
  int16_t MinLeftSideBearing = 0, MinRightSideBearing = 0, XMaxExtent = 0, CaretSlopeRise = 0,
          CaretSlopeRun = 0, CaretOffset = 0, Reserved[4] = {}, MetricDataFormat = 0;
  // At least 1 once parsed, since the last long metric serves the glyphs after it.
  uint16_t NumberOfHMetrics = 0;
};

struct TElOTFMaxpTable {
  uint32_t Version = 0;
  uint16_t NumGlyphs = 0, MaxPoints = 0, MaxContours = 0, MaxCompositePoints = 0, MaxCompositeContours = 0,
           MaxZones = 0, MaxTwilightPoints = 0, MaxStorage = 0, MaxFunctionDefs = 0, MaxInstructionDefs = 0,
           MaxStackElements = 0, MaxSizeOfInstructions = 0, MaxComponentElements = 0, MaxComponentDepth = 0;
};

struct TElOTFPostTable {
  uint32_t Version = 0;
  // Signed 16.16 fixed-point degrees; dividing by 65536 gives the angle.
  int32_t ItalicAngle = 0;
  int16_t UnderlinePosition = 0, UnderlineThickness = 0;
  uint32_t IsFixedPitch = 0, MinMemType42 = 0, MaxMemType42 = 0, MinMemType1 = 0, MaxMemType1 = 0;
  uint16_t NumGlyphs = 0;
};

struct TElOTFOS2Table {
  uint16_t Version = 0;
  int16_t XAvgCharWidth = 0;
  // FsType holds the embedding permissions that Parse checks last.
  uint16_t UsWeightClass = 0, UsWidthClass = 0, FsType = 0;
  int16_t YSubscriptXSize = 0, YSubscriptYSize = 0, YSubscriptXOffset = 0, YSubscriptYOffset = 0;
  int16_t YSuperscriptXSize = 0, YSuperscriptYSize = 0, YSuperscriptXOffset = 0, YSuperscriptYOffset = 0;
  int16_t YStrikeoutSize = 0, YStrikeoutPosition = 0, SFamilyClass = 0;
  uint32_t Panose1 = 0, Panose2 = 0;
  uint16_t Panose3 = 0;
  uint32_t UlUnicodeRange1 = 0, UlUnicodeRange2 = 0, UlUnicodeRange3 = 0, UlUnicodeRange4 = 0;
  uint32_t AchVendID = 0;
  // In FsSelection, 0x0020 marks a bold face and 0x0080 asks for the typographic ascent and
  // descent instead of the Windows ones.
  uint16_t FsSelection = 0, UsFirstCharIndex = 0, UsLastCharIndex = 0;
  int16_t STypoAscender = 0, STypoDescender = 0, STypoLineGap = 0;
  uint16_t UsWinAscent = 0, UsWinDescent = 0;
  uint32_t UlCodePageRange1 = 0, UlCodePageRange2 = 0;
  // Present from version 2 on; in older tables this line and the next stay 0.
  int16_t SxHeight = 0, SCapHeight = 0;
  uint16_t UsDefaultChar = 0, UsBreakChar = 0, UsMaxContext = 0;
  uint16_t UsLowerOpticalPointSize = 0, UsUpperOpticalPointSize = 0;
};

// The four segment lists run in parallel: one index gives a range of codes, its delta and its
// offset into GlyphIdArray.
struct TElOTFCmapSubtableFormat4 {
  uint16_t Length = 0, Language = 0, SegCountX2 = 0, SearchRange = 0, EntrySelector = 0, RangeShift = 0;
  std::vector<uint16_t> EndCode;
  uint16_t ReservedPad = 0;
  std::vector<uint16_t> StartCode;
  std::vector<int16_t> IdDelta;
  std::vector<uint16_t> IdRangeOffset;
  std::vector<uint16_t> GlyphIdArray;
};

// An advance and a left side bearing, both in font units.
struct TElOTFLongHorMetric {
  uint16_t AdvanceWidth = 0;
  int16_t Lsb = 0;
};
using TElOTFLongHorMetricArray = std::vector<TElOTFLongHorMetric>;

// Named here just for a parameter; the .cpp gets the full type from otf_subset.h.
class TElOTFGlyphInfo;

// The tables of one load; read-only once loaded.
class TElOTFFileInfoInternal {
public:
  uint16_t GlyphIndexOf(uint32_t code) const noexcept;
  uint16_t AdvanceWidthOf(uint32_t glyph) const noexcept;
  int16_t LeftSideBearingOf(uint32_t glyph) const noexcept;
  ByteArray ReadGlyphData(TElStream& stream, int64_t glyph) const;
  int32_t ToThousandths(int32_t value) const noexcept;
  int32_t TableIndexOf(uint32_t tag) const noexcept;
  void ResolveGlyphInfos(std::vector<std::unique_ptr<TElOTFGlyphInfo>>& entries) const;

  std::string FFileName;
  uint32_t FSfntVersion = 0;
  uint16_t FNumTables = 0, FSearchRange = 0, FEntrySelector = 0, FRangeShift = 0;
  std::vector<TElOTFTableRecord> FTables;
  TElOTFHeadTable FHead;
  TElOTFHheaTable FHhea;
  TElOTFMaxpTable FMaxp;
  TElOTFPostTable FPost;
  TElOTFOS2Table FOS2;
  TElOTFCmapSubtableFormat4 FCmap;
  TElOTFLongHorMetricArray FHMetrics;
  std::vector<int16_t> FLeftSideBearings;
  std::string FPostscriptName, FFamilyName, FFullFontName;
  // Byte offsets into glyf, already doubled if the font used the short form; glyph n spans entries
  // n and n + 1.
  std::vector<uint32_t> FLoca;
  // Range of the outlines in the file; ReadGlyphData adds FGlyfOffset to a loca offset.
  uint32_t FGlyfOffset = 0, FGlyfLength = 0;
  // In font units, for characters without a width of their own; it can still be 0.
  int32_t FDefaultGlyphWidth = 0;

private:
  // Lets LoadFromFile call Parse, which outside code cannot run.
  friend class TElOTFFileInfo;
  void Parse(TElStream& stream);
  // Starts at 0 and only gains bits, which ties an object to a single load.
  uint32_t FParsed = 0;  // bit per required table
};

class TElOTFFileInfo {
public:
  TElOTFFileInfo() = default;
  ~TElOTFFileInfo();
  TElOTFFileInfo(const TElOTFFileInfo&) = delete;
  TElOTFFileInfo& operator=(const TElOTFFileInfo&) = delete;

  void LoadFromFile(const std::string& fileName, bool keepOpen);
  // Empty before the first load, as are the two names below.
  std::string GetFullFontName() const { return FInternal ? FInternal->FFullFontName : std::string(); }
  std::string GetPostscriptName() const { return FInternal ? FInternal->FPostscriptName : std::string(); }
  std::string GetFamilyName() const { return FInternal ? FInternal->FFamilyName : std::string(); }

  // Tables of the last load; nullptr before the first one.
  const TElOTFFileInfoInternal* GetInternal() const noexcept { return FInternal.get(); }
  // False after a failed load even though GetInternal then returns an object, so test this before
  // using the tables.
  bool GetLoaded() const noexcept { return FInternal && FLoaded; }
  // The file kept open by LoadFromFile(..., true); nullptr otherwise.
  TElStream* GetFile() const noexcept { return FFile.get(); }

private:
  std::unique_ptr<TElOTFFileInfoInternal> FInternal;
  std::unique_ptr<TElStream> FFile;
  bool FLoaded = false;
};

// The first existing font folder (see platform/font_folders.h), or empty.
std::string GetSystemFontsFolder();

}  // namespace ovik
