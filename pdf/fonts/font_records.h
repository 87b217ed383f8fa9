/*
 * Holds the values of a font until they are written: callers fill the public fields, and
 * GetDictionary turns a record into its PDF dictionary for a given TElPDFObjectSink. Records point
 * at one another with raw pointers, a composite font to its descendant and a CID font to its
 * descriptor and system info, so whoever owns them must keep the whole chain alive until it is
 * written. The object and generation numbers stay on the record between calls, and ForgetObject
 * must clear them before the record goes into another document.
 */
#pragma once
// In-memory font records that become PDF font dictionaries: encodings,
// descriptors, simple, Type0 and CID fonts, and the /W and /W2 tables.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pdf/fonts/pdf_object_sink.h"
#include "rtl/bytes.h"

namespace ovik {

class TElPDFArray;
class TElPDFDictionary;

// Font parts: encodings, descriptors, CID system info.
class TElPDFCustomFontObject {
public:
  virtual ~TElPDFCustomFontObject() = default;
  virtual TElPDFDictionary* GetDictionary(TElPDFObjectSink& document) = 0;
  void AddToDocument(TElPDFObjectSink& document);
  int32_t GetObjectNumber() const noexcept { return FObjectNumber; }
  int32_t GetGeneration() const noexcept { return FGeneration; }
  // Written again, as new objects, by the next AddToDocument.
  void ForgetObject() noexcept { FObjectNumber = FGeneration = 0; }

protected:
  // Zero is the start value and what ForgetObject restores; PDF reserves object 0 for the free
  // list, so it cannot be the number of a written record.
  int32_t FObjectNumber = 0;
  int32_t FGeneration = 0;
};

class TElPDFEncoding : public TElPDFCustomFontObject {
public:
  TElPDFDictionary* GetDictionary(TElPDFObjectSink& document) override;
  // Codes outside 0..255 raise 0xB0003.
  void SetDifference(int32_t code, const std::string& glyphName);
  std::string FBaseEncoding;
  // Indexed by one-byte character code: the glyph name for code 65 belongs in slot 65.
  std::array<std::string, 256> FDifferences;
};

class TElPDFFontDescriptor : public TElPDFCustomFontObject {
public:
  TElPDFDictionary* GetDictionary(TElPDFObjectSink& document) override;
  std::string FFontName, FFontFamily, FFontStretch;
  int32_t FFontWeight = 0;
  // PDF descriptor bits; CreateFontObjects sets 1 for fixed pitch, 32 for nonsymbolic and 64 for
  // italic, so an italic fixed-pitch font gets 97.
  uint32_t FFlags = 0;
  int32_t FBBoxLeft = 0, FBBoxRight = 0, FBBoxBottom = 0, FBBoxTop = 0;
  // In degrees, negative for type that leans to the right.
  double FItalicAngle = 0;
  // In thousandths of the em, like the box above; FDescent is negative below the baseline.
  int32_t FAscent = 0, FDescent = 0, FLeading = 0, FCapHeight = 0, FXHeight = 0, FStemV = 0, FStemH = 0,
          FAvgWidth = 0, FMaxWidth = 0, FMissingWidth = 0;
  // PDF allows at most one of the three in a descriptor: Type 1, TrueType and, for the third, a
  // format named by its stream's subtype.
  ByteArray FFontFile, FFontFile2, FFontFile3;
  std::string FCharSet;
};

class TElPDFCIDFontDescriptor : public TElPDFFontDescriptor {
public:
  TElPDFDictionary* GetDictionary(TElPDFObjectSink& document) override;
  std::string FLang;
  ByteArray FCIDSet;
};

class TElPDFCIDSystemInfo : public TElPDFCustomFontObject {
public:
  TElPDFDictionary* GetDictionary(TElPDFObjectSink& document) override;
  std::string FRegistry, FOrdering;
  int32_t FSupplement = 0;
};

class TElPDFMetricW {
public:
  void AddWidth(int32_t cid, int32_t width);
  void AddRange(int32_t first, int32_t last, int32_t width);
  TElPDFArray* BuildArray(TElPDFObjectSink& document) const;
  int32_t GetCount() const noexcept { return FCount; }

private:
  void Append(int32_t first, int32_t last, int32_t width);
  int32_t FCount = 0;
  // Parallel lists: one index describes one run of CIDs that share a width.
  std::vector<int32_t> FFirst, FLast, FWidth;
};

class TElPDFMetricW2 {
public:
  void AddMetric(int32_t first, int32_t last, int32_t vertical, int32_t x, int32_t y);
  TElPDFArray* BuildArray(TElPDFObjectSink& document) const;
  int32_t GetCount() const noexcept { return int32_t(FFirst.size()); }

private:
  // GetCount looks at FFirst alone, so the five lists must grow together.
  std::vector<int32_t> FFirst, FLast, FVertical, FX, FY;
};

class TElPDFCustomFont {
public:
  virtual ~TElPDFCustomFont() = default;
  virtual TElPDFDictionary* GetDictionary(TElPDFObjectSink& document);
  void AddToDocument(TElPDFObjectSink& document);
  int32_t GetObjectNumber() const noexcept { return FObjectNumber; }
  int32_t GetGeneration() const noexcept { return FGeneration; }
  void ForgetObject() noexcept { FObjectNumber = FGeneration = 0; }

  std::string FSubtype, FBaseFont, FResourceName;
  ByteArray FToUnicode;

protected:
  int32_t FObjectNumber = 0;
  int32_t FGeneration = 0;
};

class TElPDFSimpleFont : public TElPDFCustomFont {
public:
  // Helvetica is one of the standard 14 PDF fonts, so the default needs no embedded program.
  TElPDFSimpleFont() {
    FSubtype = "Type1";
    FBaseFont = "Helvetica";
  }
  TElPDFDictionary* GetDictionary(TElPDFObjectSink& document) override;
  std::string FEncodingName;
  TElPDFEncoding* FEncoding = nullptr;  // not owned
  std::string FName;
  TElPDFFontDescriptor* FFontDescriptor = nullptr;  // not owned
  int32_t FFirstChar = 0, FLastChar = 0;
  // PDF expects FLastChar - FFirstChar + 1 entries: codes 32 to 126 take 95 widths.
  std::vector<int32_t> FWidths;
};

class TElPDFCompositeFont : public TElPDFCustomFont {
public:
  TElPDFCompositeFont() { FSubtype = "Type0"; }
  TElPDFDictionary* GetDictionary(TElPDFObjectSink& document) override;
  TElPDFCustomFont* FDescendantFont = nullptr;  // not owned
  std::string FEncodingName;
  ByteArray FEncodingCMap;
};

class TElPDFCIDFont : public TElPDFCustomFont {
public:
  TElPDFDictionary* GetDictionary(TElPDFObjectSink& document) override;
  TElPDFCIDSystemInfo* FCIDSystemInfo = nullptr;     // not owned
  TElPDFCIDFontDescriptor* FFontDescriptor = nullptr;  // not owned
  // The width of the CIDs that FW does not list.
  int32_t FDW = 0;
  TElPDFMetricW FW;
  std::vector<int32_t> FDW2;
  TElPDFMetricW2 FW2;
  std::string FCIDToGIDMapName;
  // Two big-endian bytes per CID, so a map of all 65536 CIDs takes 0x20000 bytes.
  ByteArray FCIDToGIDMap;
};

}  // namespace ovik
