// Font records as PDF objects, standard-font widths and glyph names.
#include <gtest/gtest.h>

#include "pdf/fonts/font_records.h"
#include "pdf/fonts/otf_subset.h"
#include "pdf/fonts/pdf_image.h"
#include "pdf/fonts/standard_fonts.h"
#include "pdf/fonts/widget_texts.h"
#include "pdf/model/pdf_stream.h"
#include "pdf/model/pdf_containers.h"
#include "pdf/model/pdf_errors.h"
#include "pdf/model/pdf_file.h"
#include "pdf/model/pdf_indirect.h"
#include "rtl/text.h"

namespace ovik {
namespace {

class RecordSink : public TElPDFObjectSink {
public:
  TElPDFFile* GetSinkFile() override { return &FFile; }
  TElPDFIndirect* AddObject(TElPDFObject* object, int32_t& number, int32_t& generation) override {
    FAdded.push_back(object);
    number = int32_t(FAdded.size()) + 10;
    generation = 0;
    auto* ind = new TElPDFIndirect(&FFile);
    ind->SetNumber(number);
    ind->SetValue(object);
    return ind;
  }
  bool GetOpened() const noexcept override { return FOpened; }
  TElPDFRef* CreateReference(int32_t number, int32_t generation) override {
    auto* ref = new TElPDFRef(&FFile);
    ref->SetReference(number, generation);
    return ref;
  }
  static std::string Text(TElPDFObject* o) {
    TElMemoryStream m;
    o->SaveToStream(m);
    return std::string(m.Memory(), m.Memory() + m.GetSize());
  }
  // Line breaks and runs of blanks as one space, for layout-free checks.
  static std::string Flat(TElPDFObject* o) {
    std::string out;
    for (char c : Text(o)) {
      bool blank = c == ' ' || c == '\r' || c == '\n';
      if (!blank) out += c;
      else if (!out.empty() && out.back() != ' ') out += ' ';
    }
    return out;
  }
  TElPDFFile FFile{nullptr};
  std::vector<TElPDFObject*> FAdded;
  bool FOpened = true;
};

TEST(StandardFontsTest, NamesAndIndexes) {
  EXPECT_EQ(GetStandardFontIndex("times-bold"), 5);
  EXPECT_EQ(GetStandardFontIndex("ZapfDingbats"), 14);
  EXPECT_EQ(GetStandardFontIndex("Arial"), 0);
  EXPECT_EQ(GetStandardFontName(1), "Helvetica");
  EXPECT_EQ(GetStandardFontName(12), "Courier-BoldOblique");
  EXPECT_EQ(GetStandardFontName(0), "");
  EXPECT_EQ(GetStandardFontName(15), "");
}

TEST(StandardFontsTest, TextWidths) {
  struct Case {
    const char* font;
    const char* text;
    int32_t width;
  };
  const Case cases[] = {
      {"Courier", "ab\nabc", 1800}, {"Helvetica", "A", 667}, {"Helvetica", "\u0416", 923},
      {"Times-Roman", "\u4E00", 778}, {"Helvetica-Bold", "\u4E00", 750},
      {"Helvetica", " ", 278}, {"Times-BoldItalic", " ", 250},
      {"Helvetica-Oblique", "A", 667}, {"Helvetica-Bold", "A", 722}, {"Helvetica-BoldOblique", "A", 722},
      {"Times-Roman", "A", 722}, {"Times-Bold", "A", 722}, {"Times-Italic", "A", 611}, {"Times-BoldItalic", "A", 667},
      {"Helvetica-BoldOblique", "a", 556}, {"Times-Roman", "a", 444}, {"Times-Italic", "a", 500},
      {"Helvetica", "\u20AC", 556}, {"Times-Bold", "\u20AC", 500},
      // The soft hyphen is drawn as the hyphen, as WinAnsi encodes it.
      {"Helvetica", "\u00AD", 333}, {"Times-Roman", "\u00AD", 333},
      // Lines end at CR or LF; the widest counts. BOMs count nothing.
      {"Helvetica", "AA\r\nA\uFEFF", 1334}, {"Courier-Oblique", "\xF0\x9F\x98\x80", 600},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetStandardTextWidth(c.text, GetStandardFontIndex(c.font)), c.width) << c.font << " " << c.text;
  EXPECT_DOUBLE_EQ(GetStandardTextWidthInPoints("A", 12, 1), 8.004);
  for (int32_t index : {0, 13, 14, 15}) {
    try {
      GetStandardTextWidth("A", index);
      ADD_FAILURE() << index;
    } catch (const EElPDFError& e) {
      EXPECT_STREQ(e.what(), "Bad parameters");
      EXPECT_EQ(e.GetCode(), 0);
    }
  }
  const uint16_t table[] = {500, 10, 12, 1, 2, 3, 20, 20, 9};
  EXPECT_EQ(LookupWidth(table, std::size(table), 11), 2);
  EXPECT_EQ(LookupWidth(table, std::size(table), 20), 9);
  EXPECT_EQ(LookupWidth(table, std::size(table), 15), 500);
  EXPECT_EQ(LookupWidth(table, std::size(table), 21), 500);
  EXPECT_EQ(LookupWidth(nullptr, 0, 11), 0);
}

TEST(StandardFontsTest, GlyphNames) {
  const std::pair<uint32_t, const char*> cases[] = {{0x41, "A"},         {0xA0, "nbspace"}, {0x2206, "Delta"},
                                                    {0x2126, "Ohm"},     {0xAD, "sfthyphen"}, {0x416, "Zhecyrillic"},
                                                    {0x4E00, ""},        {0, ""}};
  for (auto [cp, name] : cases) EXPECT_EQ(GetGlyphName(cp), name) << std::hex << cp;
}

TEST(FontRecordsTest, EncodingDifferences) {
  RecordSink sink;
  TElPDFEncoding e;
  e.SetDifference(32, "space");
  e.SetDifference(33, "exclam");
  e.SetDifference(65, "A");
  std::string t = RecordSink::Flat(e.GetDictionary(sink));
  EXPECT_NE(t.find("/Differences [ 32 /space /exclam 65 /A ]"), std::string::npos) << t;
  TElPDFEncoding z;
  z.SetDifference(0, ".notdef");
  t = RecordSink::Flat(z.GetDictionary(sink));
  EXPECT_NE(t.find("[ 0 /.notdef ]"), std::string::npos) << t;
  try {
    z.SetDifference(256, "x");
    ADD_FAILURE();
  } catch (const EElPDFError& err) {
    EXPECT_STREQ(err.what(), "Index out of bounds (256)");
    EXPECT_EQ(err.GetCode(), 0xB0003);
  }
}

TEST(FontRecordsTest, WidthArrays) {
  RecordSink sink;
  TElPDFMetricW w;
  w.AddWidth(1, 500);
  w.AddWidth(2, 600);
  w.AddWidth(3, 700);
  w.AddRange(10, 20, 1000);
  w.AddWidth(30, 250);
  EXPECT_EQ(RecordSink::Text(w.BuildArray(sink)), "[1 [500 600 700] 10 20 1000 30 [250]]\n");
  TElPDFMetricW2 w2;
  w2.AddMetric(5, 0, -1000, 500, 880);
  w2.AddMetric(6, 9, -1000, 500, 880);
  EXPECT_EQ(RecordSink::Text(w2.BuildArray(sink)), "[5 [-1000 500 880] 6 9 -1000 500 880]\n");
  TElPDFSimpleFont f;
  f.FFirstChar = 32;
  f.FLastChar = 33;
  f.FWidths = {278, 278};
  std::string t = RecordSink::Text(f.GetDictionary(sink));
  EXPECT_NE(t.find("/Widths [278 278]\r\n"), std::string::npos) << t;
  EXPECT_NE(t.find("/BaseFont /Helvetica"), std::string::npos) << t;
}

TEST(FontRecordsTest, CompositeAddsItsDescendant) {
  RecordSink sink;
  TElPDFCIDSystemInfo info;
  info.FRegistry = "Adobe";
  info.FOrdering = "Identity";
  info.AddToDocument(sink);
  TElPDFCIDFont cid;
  cid.FSubtype = "CIDFontType2";
  cid.FBaseFont = "X";
  cid.FCIDSystemInfo = &info;
  cid.FDW2 = {880};
  cid.FCIDToGIDMapName = "Identity";
  TElPDFCompositeFont type0;
  type0.FBaseFont = "X";
  type0.FEncodingName = "Identity-H";
  type0.FDescendantFont = &cid;
  std::string t = RecordSink::Flat(type0.GetDictionary(sink));
  ASSERT_EQ(sink.FAdded.size(), 2u);
  EXPECT_EQ(cid.GetObjectNumber(), 12);
  EXPECT_NE(t.find("/DescendantFonts [ 12 0 R ]"), std::string::npos) << t;
  std::string c = RecordSink::Flat(sink.FAdded[1]);
  EXPECT_EQ(c.find("/DW2"), std::string::npos) << c;
  EXPECT_NE(c.find("/CIDSystemInfo 11 0 R"), std::string::npos) << c;
  EXPECT_NE(c.find("/CIDToGIDMap /Identity"), std::string::npos) << c;
}

std::string ImageError(TElPDFImage& image, RecordSink& sink) {
  try {
    TElPDFImage::WriteImage(image, sink);
  } catch (const EElPDFError& e) {
    return Format("%X %s", e.GetCode(), e.what());
  }
  return "";
}

TEST(PDFImageTest, DictionariesByType) {
  RecordSink sink;
  TElPDFImage jpeg;
  jpeg.SetImageType(PDF_IMAGE_JPEG);
  jpeg.FBitsPerComponent = 0;
  jpeg.FWidth = 4;
  jpeg.FHeight = 3;
  jpeg.FData = {0xFF, 0xD8};
  TElPDFImage::WriteImage(jpeg, sink);
  std::string t = RecordSink::Flat(sink.FAdded.back());
  EXPECT_NE(t.find("/Type /XObject /Subtype /Image /Width 4 /Height 3 /Filter /DCTDecode /BitsPerComponent 8 "
                   "/ColorSpace /DeviceRGB"), std::string::npos) << t;
  jpeg.FBitsPerComponent = 8;
  TElPDFImage::WriteImage(jpeg, sink);
  t = RecordSink::Flat(sink.FAdded.back());
  EXPECT_EQ(t.find("BitsPerComponent"), t.rfind("BitsPerComponent")) << t;
  EXPECT_EQ(jpeg.FObjectNumber, 12);

  TElPDFImage jp2;
  TElPDFImage::WriteImage(jp2, sink);
  t = RecordSink::Flat(sink.FAdded.back());
  EXPECT_EQ(t.find("ColorSpace"), std::string::npos) << t;
  EXPECT_EQ(t.find("BitsPerComponent"), std::string::npos) << t;

  // Raw samples with a stencil mask: the mask goes first and is referenced.
  TElPDFImage raw;
  raw.SetImageType(PDF_IMAGE_CUSTOM);
  raw.FData = ByteArray(12, 0x80);
  raw.GetMask()->SetImageType(PDF_IMAGE_STENCIL_INVERTED);
  raw.GetMask()->FData = {0xF0};
  size_t before = sink.FAdded.size();
  TElPDFImage::WriteImage(raw, sink);
  ASSERT_EQ(sink.FAdded.size(), before + 2);
  std::string m = RecordSink::Flat(sink.FAdded[before]);
  EXPECT_NE(m.find("/BitsPerComponent 1 /ImageMask true /Decode [ 1 0 ]"), std::string::npos) << m;
  EXPECT_EQ(m.find("ColorSpace"), std::string::npos) << m;
  t = RecordSink::Flat(sink.FAdded.back());
  EXPECT_NE(t.find(Format("/Mask %d 0 R", raw.GetMask()->FObjectNumber)), std::string::npos) << t;
  EXPECT_NE(t.find("/Filter /FlateDecode"), std::string::npos) << t;
  auto* stream = static_cast<TElPDFStream*>(sink.FAdded.back());
  EXPECT_EQ(stream->GetDecodedData(), raw.FData);
}

TEST(PDFImageTest, RefusedImages) {
  RecordSink sink;
  TElPDFImage image;
  image.GetMask();  // an empty mask of type 0
  image.FColorKeyMask = std::make_unique<std::vector<int32_t>>(std::vector<int32_t>{0, 10});
  EXPECT_EQ(ImageError(image, sink), "B0056 Unsupported mask image type");
  image.GetMask()->SetImageType(PDF_IMAGE_STENCIL);
  EXPECT_EQ(ImageError(image, sink), "");
  EXPECT_NE(RecordSink::Flat(sink.FAdded.back()).find("/Mask [ 0 10 ]"), std::string::npos);
  image.FImageType = 5;
  EXPECT_EQ(ImageError(image, sink), "B0055 Unsupported image type");
  image.FImageType = PDF_IMAGE_JPEG;
  image.FColorSpace = 4;
  EXPECT_EQ(ImageError(image, sink), "B0057 Unsupported color space type");
  sink.FOpened = false;
  EXPECT_EQ(ImageError(image, sink), "B0047 Document is not opened");
  TElPDFImage copy;
  copy.Assign(image);
  EXPECT_EQ(copy.GetMask()->FImageType, PDF_IMAGE_STENCIL);
  EXPECT_EQ(*copy.FColorKeyMask, *image.FColorKeyMask);
}

TEST(WidgetTextsTest, ListAndAssign) {
  TElPDFSignatureWidgetTextList list;
  EXPECT_EQ(list.AddItem(nullptr), -1);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.AddText("one", 1, 2, 9), 0);
  EXPECT_EQ(list.GetItem(0)->FFontResourceName, "T1_0");
  EXPECT_EQ(list.GetItem(0)->FFontSizeY, 9);
  auto* fontStandIn = reinterpret_cast<TElOTFFileInfo*>(&list);
  auto* subsetStandIn = reinterpret_cast<TElOTFSubset*>(&list);
  list.GetItem(0)->FFont = fontStandIn;
  list.GetItem(0)->FSubset = subsetStandIn;
  TElPDFSignatureWidgetTextList copy;
  copy.Assign(list);
  EXPECT_EQ(copy.GetItem(0)->FText, "one");
  EXPECT_EQ(copy.GetItem(0)->FFont, fontStandIn);
  EXPECT_EQ(copy.GetItem(0)->FSubset, nullptr);
  try {
    list.GetItem(1);
    ADD_FAILURE();
  } catch (const EElPDFError& e) {
    EXPECT_STREQ(e.what(), "Index out of bounds (1)");
    EXPECT_EQ(e.GetCode(), 0xB0003);
  }
  EXPECT_THROW(list.Remove(-1), EElPDFError);
  list.Remove(0);
  EXPECT_EQ(list.Count(), 0);
}

TEST(FontRecordsTest, SubsetFontObjects) {
  TElOTFFileInfo info;
  info.LoadFromFile(OVIK_TEST_DATA_DIR "/pdf/fonts/ovik_sans.ttf", false);
  TElOTFSubset subset(&info);
  subset.SetResourceName("T1_0");
  subset.AddChars("AB");
  subset.ResolveGlyphs();
  std::vector<std::unique_ptr<TElPDFCustomFont>> fonts;
  std::vector<std::unique_ptr<TElPDFCustomFontObject>> objects;
  subset.CreateFontObjects(fonts, objects, 27);
  ASSERT_EQ(fonts.size(), 2u);
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(fonts[0]->FResourceName, "T1_0");
  RecordSink sink;
  for (auto& o : objects) o->AddToDocument(sink);
  fonts[0]->AddToDocument(sink);
  std::vector<std::string> texts;
  for (TElPDFObject* o : sink.FAdded) texts.push_back(RecordSink::Flat(o));
  auto find = [&](const std::string& what) {
    for (const std::string& t : texts)
      if (t.find(what) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(find("/Registry (Adobe) /Ordering (Identity) /Supplement 0"));
  EXPECT_TRUE(find("/FontName /REZABB+OvikTestSans-Regular /FontFamily (Ovik Test Sans) /Flags 32 "
                   "/FontBBox [ 24 0 879 977 ]"));
  // usWinAscent 1901, usWinDescent 483, sCapHeight 1493, glyph 0 1229 units wide.
  EXPECT_TRUE(find("/Ascent 928 /Descent -236 /CapHeight 729 /StemV 70 /MissingWidth 600 /FontFile2"));
  EXPECT_TRUE(find("/Subtype /CIDFontType2 /BaseFont /REZABB+OvikTestSans-Regular"));
  EXPECT_TRUE(find("/DW 600 /W [65 [684 686]]"));
  EXPECT_TRUE(find("/Subtype /Type0 /BaseFont /REZABB+OvikTestSans-Regular /ToUnicode"));
  EXPECT_TRUE(find("/Encoding /Identity-H /DescendantFonts"));
  bool sawMap = false;
  for (TElPDFObject* o : sink.FAdded)
    if (auto* s = dynamic_cast<TElPDFStream*>(o); s && s->GetDecodedData().size() == 0x20000) {
      sawMap = true;
      EXPECT_NE(RecordSink::Flat(s).find("/Filter /FlateDecode"), std::string::npos);
      EXPECT_LT(s->GetEncodedData().size(), 1000u);
    }
  EXPECT_TRUE(sawMap);
}

}  // namespace
}  // namespace ovik
