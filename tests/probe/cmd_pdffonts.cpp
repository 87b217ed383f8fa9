// ovik-probe pdf font-sample | text-width: the PDF font records.
#include <cstring>
#include <memory>

#include "pdf/fonts/font_records.h"
#include "pdf/fonts/otf_subset.h"
#include "pdf/fonts/pdf_image.h"
#include "pdf/fonts/standard_fonts.h"
#include "pdf/model/pdf_containers.h"
#include "pdf/model/pdf_file.h"
#include "pdf/model/pdf_indirect.h"
#include "probe.h"
#include "rtl/text.h"

namespace ovik::probe {
namespace {

// Writes one-page sample PDFs that show a text in a standard or embedded font, or an image with an
// optional mask, and measures a text in a standard font. A sample command fills a font or image
// record, lets it add its objects to a SampleSink, and reads the record's object number back for
// the page's resources. Write then lays the page objects, the collected objects and the
// cross-reference table into one byte array, so it has to come last.
const char* kPdfFontsUsage =
    "pdf font-sample OUT.pdf (--std NAME | --ttf FILE.ttf) TEXT | pdf text-width NAME TEXT | "
    "pdf image-sample OUT.pdf (--jpeg F | --jp2 F | --raw F W H | --stencil F W H [--invert]) [--mask F W H]";

// Collects the records' objects, numbered after the four page objects.
class SampleSink : public TElPDFObjectSink {
public:
  TElPDFFile* GetSinkFile() override { return &FFile; }
  // Numbers follow the order of the calls: the first object gets 5, the second 6. Write relies on
  // this, as it lists the objects by their place in FObjects.
  TElPDFIndirect* AddObject(TElPDFObject* object, int32_t& number, int32_t& generation) override {
    auto* ind = new TElPDFIndirect(&FFile);
    ind->SetNumber(int32_t(FObjects.size()) + 5);
    ind->SetGeneration(0);
    object->SetTrailingData(BytesOf("\n"));
    ind->SetValue(object);
    FObjects.push_back(ind);
    number = ind->GetNumber();
    generation = 0;
    return ind;
  }
  bool GetOpened() const noexcept override { return true; }
  TElPDFRef* CreateReference(int32_t number, int32_t generation) override {
    auto* ref = new TElPDFRef(&FFile);
    ref->SetReference(number, generation);
    return ref;
  }
  // A one-page file: catalog, pages, page, content, then the collected objects.
  ByteArray Write(const std::string& resources, const std::string& content) {
    TElMemoryStream out;
    std::vector<int64_t> offsets;
    auto put = [&](const std::string& s) { out.WriteBuffer(s.data(), int64_t(s.size())); };
    // The four bytes above 127 in a comment line mark the file as binary for transfer tools.
    put("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
    const std::string fixed[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << " + resources +
            " >> /Contents 4 0 R >>",
        Format("<< /Length %zu >>\nstream\n", content.size()) + content + "\nendstream"};
    for (size_t i = 0; i < 4; ++i) {
      offsets.push_back(out.GetPosition());
      put(Format("%zu 0 obj\n", i + 1) + fixed[i] + "\nendobj\n");
    }
    // Going in list order keeps the offset at index i with object i + 1: index 4 holds object 5,
    // the first one collected.
    for (TElPDFIndirect* ind : FObjects) {
      offsets.push_back(out.GetPosition());
      ind->SaveToStream(out);
      put("\n");
    }
    // Taken before the table's first byte, as startxref has to point at the word xref. Entry 0
    // heads the free list, so the table and /Size count one more than the offsets: four page
    // objects and two collected ones give 7.
    int64_t xref = out.GetPosition();
    put(Format("xref\n0 %zu\n0000000000 65535 f \n", offsets.size() + 1));
    // Readers find an entry by multiplying, so each must be exactly 20 bytes, the space before the
    // newline included.
    for (int64_t o : offsets) put(Format("%010lld 00000 n \n", (long long)o));
    put(Format("trailer\n<< /Size %zu /Root 1 0 R >>\nstartxref\n%lld\n%%%%EOF\n", offsets.size() + 1,
               (long long)xref));
    return ByteArray(out.Memory(), out.Memory() + out.GetSize());
  }

private:
  TElPDFFile FFile{nullptr};
  std::vector<TElPDFIndirect*> FObjects;
};

// WinAnsiEncoding bytes of a text; characters outside it become '?'.
ByteArray Utf8ToWinAnsi(const std::string& text) {
  // Index i stands for byte 0x80 + i, and 0 marks a byte without a character. U+2019 sits at index
  // 18 and so becomes 0x92.
  static const uint16_t k80[32] = {0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                   0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013,
                                   0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};
  ByteArray out;
  for (char32_t c : Utf8ToUtf32(text)) {
    uint8_t b = '?';
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) b = uint8_t(c);
    for (int i = 0; i < 32; ++i)
      if (k80[i] && k80[i] == c) b = uint8_t(0x80 + i);
    out.push_back(b);
  }
  return out;
}

// Parentheses and backslashes are escaped so that they cannot end or alter the PDF string: a(b
// becomes (a\(b). Other bytes go in raw.
std::string LiteralString(ByteSpan bytes) {
  std::string s = "(";
  for (uint8_t b : bytes) {
    if (b == '(' || b == ')' || b == '\\') s += '\\';
    s += char(b);
  }
  return s + ")";
}

int RunFontSample(const Args& a) {
  if (a.size() != 5 || (a[2] != "--std" && a[2] != "--ttf")) return Usage(kPdfFontsUsage);
  SampleSink sink;
  std::string shown, fontRef;
  std::vector<std::unique_ptr<TElPDFCustomFont>> fonts;
  std::vector<std::unique_ptr<TElPDFCustomFontObject>> objects;
  // Declared ahead of the branch, so it outlives the subset that holds its address.
  TElOTFFileInfo info;
  if (a[2] == "--std") {
    if (GetStandardFontIndex(a[3]) == 0) return Usage(kPdfFontsUsage);
    auto font = std::make_unique<TElPDFSimpleFont>();
    font->FBaseFont = GetStandardFontName(GetStandardFontIndex(a[3]));
    font->FEncodingName = "WinAnsiEncoding";
    font->AddToDocument(sink);
    fontRef = Format("%d 0 R", font->GetObjectNumber());
    shown = LiteralString(Utf8ToWinAnsi(a[4]));
  } else {
    info.LoadFromFile(a[3], false);
    TElOTFSubset subset(&info);
    // Must match the /F1 of the content stream and the resource dictionary below.
    subset.SetResourceName("F1");
    subset.AddChars(a[4]);
    subset.ResolveGlyphs();
    subset.CreateFontObjects(fonts, objects, 0);
    for (auto& o : objects) o->AddToDocument(sink);
    fonts[0]->AddToDocument(sink);
    fontRef = Format("%d 0 R", fonts[0]->GetObjectNumber());
    shown = subset.EncodeText(a[4]);
  }
  std::string content = "BT /F1 18 Tf 40 700 Td " + shown + " Tj ET";
  WriteFileBytes(a[1], sink.Write("/Font << /F1 " + fontRef + " >>", content));
  return 0;
}

// Pixel size from a JPEG's start-of-frame marker.
bool JpegSize(const ByteArray& d, int32_t& w, int32_t& h) {
  // Starts behind the two-byte start-of-image marker. A segment's length counts its own two bytes
  // but not the marker, hence the step of 2 + len: length 16 at position 2 leads to 20.
  size_t p = 2;
  while (p + 9 < d.size() && d[p] == 0xFF) {
    uint8_t m = d[p + 1];
    size_t len = size_t(d[p + 2]) << 8 | d[p + 3];
    // C4, C8 and CC lie inside the start-of-frame range but mark other segments. A frame header
    // has one precision byte after the length, then the height before the width.
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      h = d[p + 5] << 8 | d[p + 6];
      w = d[p + 7] << 8 | d[p + 8];
      return true;
    }
    p += 2 + len;
  }
  return false;
}

// Pixel size from a JPEG 2000 file's image header box, or a bare codestream's SIZ.
bool Jp2Size(const ByteArray& d, int32_t& w, int32_t& h) {
  auto be32 = [&](size_t p) { return int32_t(uint32_t(d[p]) << 24 | d[p + 1] << 16 | d[p + 2] << 8 | d[p + 3]); };
  for (size_t p = 0; p + 16 <= d.size(); ++p) {
    if (std::memcmp(&d[p], "ihdr", 4) == 0) {
      h = be32(p + 4);
      w = be32(p + 8);
      return true;
    }
    if (d[p] == 0xFF && d[p + 1] == 0x51 && p + 14 <= d.size()) {
      // SIZ gives the extent of the reference grid and the image's offset in it: extent 1000 and
      // offset 200 make a width of 800.
      w = be32(p + 6) - be32(p + 14);
      h = be32(p + 10) - be32(p + 18);
      return true;
    }
  }
  return false;
}

int RunImageSample(const Args& a) {
  if (a.size() < 4) return Usage(kPdfFontsUsage);
  TElPDFImage image;
  // Index of the first argument not yet consumed. What is left after the image must be a full
  // --mask group or nothing: --raw F W H moves it to 6, so a mask makes 10 arguments.
  size_t i = 2;
  const std::string& kind = a[i];
  if (kind == "--jpeg" || kind == "--jp2") {
    image.SetImageType(kind == "--jpeg" ? PDF_IMAGE_JPEG : PDF_IMAGE_JPEG2000);
    image.FData = ReadFileArg(a[i + 1]);
    bool ok = kind == "--jpeg" ? JpegSize(image.FData, image.FWidth, image.FHeight)
                               : Jp2Size(image.FData, image.FWidth, image.FHeight);
    if (!ok) throw EConvertError("no image size in " + a[i + 1]);
    i += 2;
  } else if ((kind == "--raw" || kind == "--stencil") && a.size() >= i + 4) {
    bool invert = kind == "--stencil" && a.size() > i + 4 && a[i + 4] == "--invert";
    image.SetImageType(kind == "--raw" ? PDF_IMAGE_CUSTOM : invert ? PDF_IMAGE_STENCIL_INVERTED : PDF_IMAGE_STENCIL);
    image.FData = ReadFileArg(a[i + 1]);
    image.FWidth = StrToInt(a[i + 2]);
    image.FHeight = StrToInt(a[i + 3]);
    i += invert ? 5 : 4;
  } else {
    return Usage(kPdfFontsUsage);
  }
  if (a.size() == i + 4 && a[i] == "--mask") {
    TElPDFImage* mask = image.GetMask();
    mask->SetImageType(PDF_IMAGE_STENCIL);
    mask->FData = ReadFileArg(a[i + 1]);
    mask->FWidth = StrToInt(a[i + 2]);
    mask->FHeight = StrToInt(a[i + 3]);
  } else if (a.size() != i) {
    return Usage(kPdfFontsUsage);
  }
  SampleSink sink;
  // Has to run before the resources are formatted, as they name the image by its FObjectNumber.
  TElPDFImage::WriteImage(image, sink);
  // An image fills the unit square, so this matrix shows it at one point per pixel, its lower left
  // corner at 40, 400.
  std::string content = Format("q %d 0 0 %d 40 400 cm /Im1 Do Q", image.FWidth, image.FHeight);
  WriteFileBytes(a[1], sink.Write(Format("/XObject << /Im1 %d 0 R >>", image.FObjectNumber), content));
  return 0;
}

int RunTextWidth(const Args& a) {
  if (a.size() != 3) return Usage(kPdfFontsUsage);
  int32_t index = GetStandardFontIndex(a[1]);
  PrintLine(IntToStr(GetStandardTextWidth(a[2], index)));
  return 0;
}

}  // namespace

int RunPdfFonts(const Args& a) {
  if (a[0] == "font-sample") return RunFontSample(a);
  if (a[0] == "text-width") return RunTextWidth(a);
  if (a[0] == "image-sample") return RunImageSample(a);
  return Usage(kPdfFontsUsage);
}

}  // namespace ovik::probe
