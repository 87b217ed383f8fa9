#pragma once
// Subsets a TrueType font to the characters of a text: the glyph list, the
// subset font program, text widths and the hex strings that show the text.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pdf/fonts/font_records.h"
#include "pdf/fonts/otf_file_info.h"

namespace ovik {

class TElOTFGlyphInfo {
public:
  uint32_t FCharacter = 0;  // 0 for .notdef and for component glyphs
  uint32_t FCID = 0;
  uint32_t FGlyph = 0;  // in the source font
  uint16_t FAdvanceWidth = 0;
  int16_t FLeftSideBearing = 0;
  ByteArray FGlyphData;  // component references point into the subset
  bool FComposite = false;
};

class TElOTFSubset {
public:
  explicit TElOTFSubset(TElOTFFileInfo* fileInfo) : FFileInfo(fileInfo) {}

  void AddChars(const std::string& text);
  void ResolveGlyphs();
  bool AllCharsCovered() const;
  int32_t GetTextWidth(const std::string& text) const;
  double GetTextWidthAtSize(const std::string& text, double fontSize) const;
  std::string EncodeText(const std::string& text) const;
  // Reads the used glyphs (components included) and writes the subset
  // TrueType program.
  ByteArray BuildFontProgram();

  // Writes the subset and makes its PDF records: the Type0 font and the CID
  // font go to fonts, the CID system info and the descriptor to objects; the
  // caller owns them.
  void CreateFontObjects(std::vector<std::unique_ptr<TElPDFCustomFont>>& fonts,
                         std::vector<std::unique_ptr<TElPDFCustomFontObject>>& objects, int32_t tagNumber);

  // "REZ" + three letters from the number + "+".
  static std::string SubsetTag(int32_t tagNumber);
  // The identity ToUnicode CMap and the 128 KB CID-to-glyph map.
  static ByteArray IdentityToUnicode();
  ByteArray CIDToGIDMap() const;

  const std::vector<std::unique_ptr<TElOTFGlyphInfo>>& GetEntries() const noexcept { return FEntries; }
  const std::string& GetResourceName() const noexcept { return FResourceName; }
  void SetResourceName(const std::string& v) { FResourceName = v; }
  TElOTFFileInfo* GetFileInfo() const noexcept { return FFileInfo; }

private:
  const TElOTFFileInfoInternal& Loaded() const;
  void CheckResolved() const;
  void PrepareGlyphs(TElStream& font);
  ByteArray WriteProgram(TElStream& font) const;

  TElOTFFileInfo* FFileInfo;
  std::vector<std::unique_ptr<TElOTFGlyphInfo>> FEntries;
  std::string FText;
  std::string FResourceName;
};

// Code points of a text the way the subsetter counts them: surrogate pairs
// joined, U+FEFF/U+FFFE and unpaired high surrogates dropped, a high
// surrogate at the very end as U+FFFD.
std::vector<uint32_t> OTFTextCodePoints(const std::string& text);

}  // namespace ovik
