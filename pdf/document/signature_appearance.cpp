// The normal appearance of a visible signature: a form tree whose inner
// stream draws the background (emblem, image or nothing), the standard texts
// (signer, date, details, algorithm) and the caller's own lines, with the
// fonts and images it needs written beside it.
#include <algorithm>
#include <cmath>
#include <memory>

#include "pdf/document/document_errors.h"
#include "pdf/document/document_records.h"
#include "pdf/document/pdf_document.h"
#include "pdf/fonts/otf_subset.h"
#include "pdf/fonts/standard_fonts.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_indirect.h"
#include "pdf/model/pdf_stream.h"
#include "rtl/text.h"

namespace ovik {
namespace {

// Separates the signer details into lines in PrepareWidgetTexts, which steps over it by adding 2,
// so its length must stay two characters.
const char* const kCRLF = "\r\n";
// Extended characters take the single-byte codes 128 to 255, which leaves room for exactly 128 of
// them.
constexpr size_t kMaxExtendedChars = 128;

std::string N2(double v) { return Format("%.2f", v); }

// The font is selected at size 1, so the matrix carries the real size in s and t and the baseline
// origin in x and y. TextMatrix(8.4, 8.4, 2, 59.6) gives "8.40 0.00 0.00 8.40 2.00 59.60".
std::string TextMatrix(double s, double t, double x, double y) {
  return N2(s) + " 0.00 0.00 " + N2(t) + " " + N2(x) + " " + N2(y);
}

// Pads with zeros on the left and never cuts: Pad(7, 2) is "07", and Pad(123, 2) stays "123".
std::string Pad(int value, int width) {
  std::string s = IntToStr(value);
  return s.size() < size_t(width) ? std::string(size_t(width) - s.size(), '0') + s : s;
}

// The first range runs from the Hebrew marks through the Arabic letters and their neighbouring
// scripts; the other two hold the Hebrew and Arabic presentation forms, so text that is already
// shaped also counts as right-to-left.
bool IsRTL(char32_t c) {
  return (c >= 0x0591 && c <= 0x07FF) || (c >= 0xFB1D && c <= 0xFDFD) || (c >= 0xFE70 && c <= 0xFEFC);
}

// Presentation forms of the Arabic letters that are reshaped: isolated,
// final, initial, medial (0 where the letter has none of that form).
struct TArabicForms {
  char32_t Letter, Isolated, Final, Initial, Medial;
};

// U+0622..U+063A and U+0641..U+064A follow the presentation-forms block in
// order; letters that do not join on the left have two forms only.
std::vector<TArabicForms> BuildArabicForms() {
  // A letter listed here takes two codes of the block instead of four. One wrong entry would shift
  // the forms of every letter after it.
  static const char32_t kTwoForms[] = {0x0622, 0x0623, 0x0624, 0x0625, 0x0627, 0x0629, 0x062F,
                                       0x0630, 0x0631, 0x0632, 0x0648, 0x0649};
  std::vector<TArabicForms> forms;
  // The running position in the presentation-forms block. U+0622 takes U+FE81 and U+FE82, so
  // U+0623 starts at U+FE83; U+0626 is the first with four forms, U+FE89 to U+FE8C.
  char32_t next = 0xFE81;
  for (char32_t c = 0x0622; c <= 0x064A; ++c) {
    // The codes between the two letter ranges have no place in the block, so they are passed over
    // without moving the position.
    if (c > 0x063A && c < 0x0641) continue;
    if (std::find(std::begin(kTwoForms), std::end(kTwoForms), c) != std::end(kTwoForms)) {
      forms.push_back({c, next, next + 1, 0, 0});
      next += 2;
    } else {
      forms.push_back({c, next, next + 1, next + 2, next + 3});
      next += 4;
    }
  }
  // These two letters have their forms outside the consecutive run, so their codes are written
  // out.
  forms.push_back({0x0671, 0xFB50, 0xFB51, 0, 0});
  forms.push_back({0x06C1, 0xFBA6, 0xFBA7, 0xFBA8, 0xFBA9});
  // Letters without presentation forms keep their code.
  for (char32_t c : {0x066E, 0x06AA, 0x06E4}) forms.push_back({c, c, c, c, c});
  return forms;
}

// A null result means the character is not reshaped, and ApplyTextDirection also reads it as a
// neighbour that does not join. The table is built on the first call and lives until the program
// ends, so the returned pointer stays valid.
const TArabicForms* ArabicFormsOf(char32_t c) {
  static const std::vector<TArabicForms> kForms = BuildArabicForms();
  for (const TArabicForms& f : kForms)
    if (f.Letter == c) return &f;
  return nullptr;
}

// Drawn in a 97 by 97 box, the size BuildAppearance divides by when it scales the emblem. The
// first two outlines are filled together by the even-odd rule, which leaves the inner one as a
// hole; the last outline is then filled inside that hole. Both q operators are closed here.
std::string NewStyleEmblem() {
  return "q\r\n0 0 97.0 97.0 re\r\nW* n\r\nq\r\n0.83 0.9 0.9 rg\r\n0 i\r\n48.0 1.0 m\r\n96.0 48.0 l\r\n"
         "48.0 96.0 l\r\n1.0 48.0 l\r\n48.0 1.0 l\r\n55.0 16.0 m\r\n87.0 48.0 l\r\n55.0 80.0 l\r\n24.0 48.0 l\r\n"
         "55.0 16.0 l\r\nh\r\nf*\r\n55.0 26.0 m\r\n77.0 48.0 l\r\n55.0 70.0 l\r\n47.0 62.0 l\r\n61.5 48.0 l\r\n"
         "47.0 34.0 l\r\n55.0 26.0 l\r\nh\r\nf\r\nQ\r\nQ\r\n\r\n";
}

// Reuses the same outlines and swaps just the opening operators, adding a scale of about two
// thirds. The prefix is cut by its length, so it must match the start of NewStyleEmblem byte for
// byte. The right corner at x = 96 lands at 96 * 0.6666718 + 1.4997559, about 65.5, inside the new
// clip.
std::string LegacyEmblem() {
  std::string e = NewStyleEmblem();
  e.replace(0, std::string("q\r\n0 0 97.0 97.0 re\r\nW* n\r\nq\r\n").size(),
            "q\r\n1.5 1 66.001 66.001 re\r\nW* n\r\nq\r\n0.6666718 0 0 0.6666718 1.4997559 0.3330841 cm\r\n");
  return e;
}

// The working state of one build: texts, fonts, subsets and the extended
// characters of the single-byte encoding.
class TWidgetAppearance {
public:
  TWidgetAppearance(TElPDFDocument& document, TElPDFSignature& signature)
      : FDocument(document), FSignature(signature), FProps(signature.GetWidgetProps()) {}

  void Build(TElPDFDictionary* widget, double width, double height, int32_t rotation);
  std::string ApplyTextDirection(const std::string& text) const;
  static std::string DefaultDateText(TDateTime time);
  static std::string FormatDate(TDateTime time, const std::string& pattern);

private:
  // One custom text with the font chosen for it. After ChooseFonts at most one of Font and
  // StandardFont is set, and Subset accompanies Font. The pointers are borrowed: Item from the
  // widget properties, Subset from FSubsets.
  struct TLine {
    TElPDFSignatureWidgetText* Item = nullptr;
    // An index from 1 to 14, or 0 for no standard font.
    uint8_t StandardFont = 0;
    TElOTFFileInfo* Font = nullptr;
    TElOTFSubset* Subset = nullptr;
    std::string ResourceName;
  };

  TElPDFRef* Add(TElPDFObject* object);
  TElPDFStream* NewForm(double x1, double y1, double x2, double y2);
  TElPDFStream* CreateLayerForm(const char* content);
  void PrepareWidgetTexts();
  void ChooseFonts();
  void CollectExtendedChars(const std::string& text);
  void CollectCharacters();
  void BuildEncoding();
  void BuildFontWidths(TElPDFSimpleFont& font);
  void WriteFonts(TElPDFDictionary* resources);
  void WriteImages(TElPDFDictionary* resources);
  std::string EncodeTextString(const std::string& text, const TLine* line) const;
  std::string TextBlock(const std::string& resource, const std::string& matrix, const std::string& shown) const;
  std::string StandardTexts(const std::string (&matrices)[6]) const;
  std::string CustomLines() const;
  std::string BuildAppearance(double w, double h);
  std::string BuildLegacyAppearance(double w, double h);

  TElPDFDocument& FDocument;
  TElPDFSignature& FSignature;
  TElPDFSignatureWidgetProps& FProps;

  // These texts are stored after ApplyTextDirection, in the form in which they are both collected
  // and shown.
  std::string FHeaderText, FAlgorithmInfoText, FSignerCaptionText, FAlgorithmCaptionText, FDateText;
  std::vector<std::string> FSignerInfoLines;
  // The position in this list is the character code less 128, so the order must not change between
  // CollectCharacters and the encoding of the texts.
  std::vector<char32_t> FExtendedChars;
  // Starts at the space and drops when a text holds a lower code; BuildFontWidths starts its width
  // table here.
  int32_t FFirstChar = 32;

  std::vector<TLine> FLines;
  uint8_t FWidgetStandardFont = 0;
  TElOTFFileInfo* FWidgetFont = nullptr;
  TElOTFSubset* FWidgetSubset = nullptr;
  // Decided at the end of ChooseFonts, before BuildEncoding attaches an encoding to the fonts.
  // Tested any later, the first font would no longer look plain and the texts would be encoded
  // another way.
  bool FStandardFont = false;
  bool FNeedEncoding = false;
  // The widget's own fonts first, then those made here.
  std::vector<TElPDFCustomFont*> FFonts;
  std::vector<TElPDFCustomFontObject*> FFontObjects;
  // Owns what ChooseFonts and WriteFonts create, while FFonts holds plain pointers to the same
  // objects. The objects are on the heap, so those pointers survive growth of this vector.
  std::vector<std::unique_ptr<TElPDFCustomFont>> FOwnFonts;
  std::vector<std::unique_ptr<TElPDFCustomFontObject>> FOwnObjects;
  // Held by pointer so that FWidgetSubset and the Subset of each line stay valid while more
  // subsets are added.
  std::vector<std::unique_ptr<TElOTFSubset>> FSubsets;
};

// Gives the object a number in the document and returns a new reference to it. Apart from the one
// for /N, Build uses these references just for their number and generation.
TElPDFRef* TWidgetAppearance::Add(TElPDFObject* object) {
  int32_t number = 0, generation = 0;
  FDocument.AddObject(object, number, generation);
  return FDocument.CreateReference(number, generation);
}

// A form XObject with an identity matrix and the given box, without resources or content. The
// matrix is stored as an array because Build replaces its numbers when the widget is rotated.
TElPDFStream* TWidgetAppearance::NewForm(double x1, double y1, double x2, double y2) {
  TElPDFStream* form = CreatePDFStream(FDocument.GetPDFFile());
  TElPDFDictionary* d = form->GetDictionary();
  SetDictName(d, "Subtype", "Form");
  auto* m = new TElPDFArray(FDocument.GetPDFFile());
  m->SetSeparator(ByteArray{' '});
  for (int v : {1, 0, 0, 1, 0, 0}) AddArrayInteger(m, v);
  m->SetChanged(true);
  d->AddEntry("Matrix", m);
  SetDictName(d, "Type", "XObject");
  SetDictRealRect(d, "BBox", x1, y1, x2, y2);
  SetDictInteger(d, "FormType", 1);
  return form;
}

// A 100 by 100 layer that has its resources and content before it is added to the document, so
// Build need not refresh it afterwards.
TElPDFStream* TWidgetAppearance::CreateLayerForm(const char* content) {
  TElPDFStream* form = NewForm(0, 0, 100, 100);
  auto* resources = new TElPDFDictionary(FDocument.GetPDFFile());
  auto* procSet = new TElPDFArray(FDocument.GetPDFFile());
  AddArrayName(procSet, "PDF");
  procSet->SetChanged(true);
  resources->AddEntry("ProcSet", procSet);
  resources->SetChanged(true);
  form->GetDictionary()->AddEntry("Resources", resources);
  form->SetData(BytesOf(content));
  return form;
}

// Reversed into visual order when it holds right-to-left text, then Arabic
// letters take their joined forms from their neighbours in that order.
std::string TWidgetAppearance::ApplyTextDirection(const std::string& text) const {
  std::u32string cps = Utf8ToUtf32(text);
  // Kept so that text which comes out unchanged is returned with its input bytes rather than
  // converted there and back.
  const std::u32string original = cps;
  if (FProps.FAutoReverseRTLText && std::any_of(cps.begin(), cps.end(), IsRTL)) std::reverse(cps.begin(), cps.end());
  if (FProps.FAutoReshapeArabicSymbols) {
    // Neighbours are looked up in this copy. In cps the letter on the left may already be a
    // presentation form, which the table does not know, and the joining would be lost.
    const std::u32string visual = cps;
    for (size_t i = 0; i < visual.size(); ++i) {
      const TArabicForms* f = ArabicFormsOf(visual[i]);
      if (!f) continue;
      const bool before = i > 0 && ArabicFormsOf(visual[i - 1]);
      const bool after = i + 1 < visual.size() && ArabicFormsOf(visual[i + 1]);
      char32_t form = f->Isolated;
      // In visual order the left neighbour is the next letter read. Three U+0628 in a row become,
      // from left to right, U+FE90 (final), U+FE92 (medial) and U+FE91 (initial). A two-form
      // letter falls back to its final form here.
      if (before && after) form = f->Medial ? f->Medial : f->Final;
      else if (after) form = f->Final;
      else if (before) form = f->Initial ? f->Initial : f->Isolated;
      cps[i] = form;
    }
  }
  return cps == original ? text : Utf32ToUtf8(cps);
}

// The format used when the properties give no pattern, such as "2024.03.09 07:05:00".
std::string TWidgetAppearance::DefaultDateText(TDateTime time) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  DecodeDateTime(time, y, mo, d, h, mi, s, ms);
  return Pad(y, 4) + "." + Pad(mo, 2) + "." + Pad(d, 2) + " " + Pad(h, 2) + ":" + Pad(mi, 2) + ":" + Pad(s, 2);
}

// d dd ddd dddd, m mm mmm mmmm, yy yyyy, h hh, n nn, s ss, z zzz and quoted
// text; anything else is copied.
std::string TWidgetAppearance::FormatDate(TDateTime time, const std::string& pattern) {
  // The list starts with Sunday as 0. Day 2, 1900-01-01, gives (2 + 7 + 6) % 7 = 1, Monday; the
  // added 7 keeps days before day 0 from giving a negative index.
  static const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  static const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                  "July",    "August",   "September", "October", "November", "December"};
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  DecodeDateTime(time, y, mo, d, h, mi, s, ms);
  // 1899-12-30, day 0, was a Saturday.
  const int weekday = int(((int64_t(std::floor(time)) % 7) + 7 + 6) % 7);
  std::string out;
  for (size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    // Text between two equal quotes is copied without them, so letters such as d or m can be shown
    // as they are. A quote that is never closed takes the rest of the pattern.
    if (c == '"' || c == '\'') {
      const size_t end = pattern.find(c, i + 1);
      out += pattern.substr(i + 1, (end == std::string::npos ? pattern.size() : end) - i - 1);
      i = end == std::string::npos ? pattern.size() : end + 1;
      continue;
    }
    // Letters count in either case, and a run of the same letter selects the format. For 9 March
    // 2024, 07:05, "dd.mm.yyyy hh:nn" gives "09.03.2024 07:05".
    const char lower = char(std::tolower(uint8_t(c)));
    size_t run = 1;
    while (i + run < pattern.size() && std::tolower(uint8_t(pattern[i + run])) == lower) ++run;
    switch (lower) {
      case 'd':
        // Letters beyond the fourth start a new group: "ddddd" gives the weekday name followed by
        // the day number.
        run = std::min<size_t>(run, 4);
        out += run == 1 ? IntToStr(d) : run == 2 ? Pad(d, 2) : run == 3 ? std::string(kDays[weekday]).substr(0, 3)
                                                                         : std::string(kDays[weekday]);
        break;
      // Months in every position, even after an hour; minutes are written with n.
      case 'm':
        run = std::min<size_t>(run, 4);
        out += run == 1 ? IntToStr(mo) : run == 2 ? Pad(mo, 2) : run == 3 ? std::string(kMonths[mo - 1]).substr(0, 3)
                                                                           : std::string(kMonths[mo - 1]);
        break;
      case 'y':
        run = run >= 3 ? std::min<size_t>(run, 4) : 2;
        out += run == 4 ? Pad(y, 4) : Pad(y % 100, 2);
        break;
      case 'h':
      case 'n':
      case 's': {
        const int value = lower == 'h' ? h : lower == 'n' ? mi : s;
        run = std::min<size_t>(run, 2);
        out += run == 1 ? IntToStr(value) : Pad(value, 2);
        break;
      }
      case 'z':
        run = run >= 3 ? 3 : 1;
        out += run == 1 ? IntToStr(ms) : Pad(ms, 3);
        break;
      default:
        // One byte is copied at a time, so a character of several UTF-8 bytes passes through
        // whole.
        run = 1;
        out += c;
    }
    i += run;
  }
  return out;
}

// Settles every standard text before fonts are chosen and characters collected. A field set to
// "#auto" is filled from the signature handler, and the date from the displayed or the signing
// time.
void TWidgetAppearance::PrepareWidgetTexts() {
  FSignerCaptionText = ApplyTextDirection(FProps.FSignerCaption);
  FAlgorithmCaptionText = ApplyTextDirection(FProps.FAlgorithmCaption);
  FHeaderText = FProps.FHeader;
  std::string details = FProps.FSignerInfo;
  FAlgorithmInfoText = FProps.FAlgorithmInfo;
  if (FHeaderText == "#auto" || details == "#auto" || FAlgorithmInfoText == "#auto") {
    // These stand when the signature has no handler or the handler cannot describe the signer.
    std::string name = "UNKNOWN SIGNER", info = "Not available", algorithm = "Unknown";
    if (TElPDFSecurityHandler* h = FSignature.GetHandler()) {
      // The answer goes into separate strings because a handler may clear them and return false,
      // as the base class does; the defaults above must survive that.
      std::string n, i, a;
      if (h->GetSignerDescription(n, i, a)) {
        name = n;
        info = i;
        algorithm = a;
      }
    }
    if (FHeaderText == "#auto") FHeaderText = name;
    if (details == "#auto") details = info;
    if (FAlgorithmInfoText == "#auto") FAlgorithmInfoText = algorithm;
  }
  FSignerInfoLines.clear();
  // At most four lines are kept and the rest is dropped, since the layout reserves room for no
  // more. A CRLF at the very end adds no empty line.
  while (!details.empty() && FSignerInfoLines.size() < 4) {
    const size_t at = details.find(kCRLF);
    // Each line is turned on its own, so reversing right-to-left text does not change the order of
    // the lines. Without a CRLF, find returns npos and substr takes all that is left.
    FSignerInfoLines.push_back(ApplyTextDirection(details.substr(0, at)));
    details = at == std::string::npos ? std::string() : details.substr(at + 2);
  }
  FHeaderText = ApplyTextDirection(FHeaderText);
  FAlgorithmInfoText = ApplyTextDirection(FAlgorithmInfoText);
  // With the date switched off the text stays empty and the signing time is left untouched.
  FDateText.clear();
  if (!FProps.FShowDate) return;
  // The shown time is the one the signature dictionary records.
  if (FSignature.FSigningTime == 0) FSignature.FSigningTime = NowUTC();
  // A displayed time of 0 means none was set.
  TDateTime time = FProps.FDisplayedTime != 0 ? FProps.FDisplayedTime : FSignature.FSigningTime;
  std::string pattern = FProps.FDateFormat;
  const std::string upper = UpperCase(pattern);
  // A leading L asks for local time: "L" alone uses the default format, and "L:hh:nn" shows hours
  // and minutes in local time. The test ignores case, but the rest of the pattern is taken with
  // its own case.
  if (upper == "L" || upper.rfind("L:", 0) == 0) {
    time = UTCToLocal(time);
    pattern = upper == "L" ? std::string() : pattern.substr(2);
  }
  FDateText = ApplyTextDirection(pattern.empty() ? DefaultDateText(time) : FormatDate(time, pattern));
}

// Gives every text a font and a resource name: T1_0 for the widget's font, TS_n for a standard
// font and TT_n for a font file first used by custom line n. Equal fonts share one name. Subsets
// are just created here; their fonts are made in WriteFonts.
void TWidgetAppearance::ChooseFonts() {
  // Indexes past the 14 standard fonts name none.
  auto standard = [](uint8_t index) { return index <= 14 ? index : uint8_t(0); };
  for (int32_t i = 0; i < FProps.GetCustomTexts().Count(); ++i) {
    TElPDFSignatureWidgetText* item = FProps.GetCustomTexts().GetItem(i);
    FLines.push_back({item, standard(item->FStandardFont), item->FFont, nullptr, item->FFontResourceName});
  }
  for (int32_t i = 0; i < FProps.GetFontCount(); ++i) FFonts.push_back(FProps.GetFont(i));
  for (int32_t i = 0; i < FProps.GetFontObjectCount(); ++i) FFontObjects.push_back(FProps.GetFontObject(i));
  bool needFonts = false;
  FWidgetStandardFont = standard(FProps.FStandardFontIndex);
  FWidgetFont = FProps.FFontFile;
  if (FWidgetStandardFont || FWidgetFont) {
    // A font file takes precedence over a standard font index.
    if (FWidgetFont) FWidgetStandardFont = 0;
    needFonts = !FProps.FHideDefaultText;
    // A line with text but no font of its own takes the widget's font, unless it names some other
    // resource, which is left as the caller's choice.
    for (TLine& l : FLines)
      if (!l.Item->FText.empty() && !l.Font && !l.StandardFont && (l.ResourceName == "T1_0" || l.ResourceName.empty())) {
        l.Font = FWidgetFont;
        l.StandardFont = FWidgetStandardFont;
      }
    // Done after the lines have taken the font: with the standard texts hidden, the widget itself
    // needs none, and lines that took it get their own TS_ or TT_ name below.
    if (FProps.FHideDefaultText) FWidgetStandardFont = 0, FWidgetFont = nullptr;
    if (FWidgetStandardFont) FNeedEncoding = true;
  }
  for (TLine& l : FLines) {
    if (l.Font) l.StandardFont = 0;
    // A line without text gets no font made for it; its custom data is still written by
    // CustomLines.
    if (l.Item->FText.empty()) {
      l.Font = nullptr;
      l.StandardFont = 0;
    } else if (l.Font || l.StandardFont) {
      needFonts = true;
      if (l.StandardFont) FNeedEncoding = true;
    }
  }
  // The plain pointer is stored before ownership moves to FOwnFonts; the object itself stays where
  // it is.
  auto simpleFont = [&](uint8_t index, const std::string& resource) {
    auto font = std::make_unique<TElPDFSimpleFont>();
    font->FBaseFont = GetStandardFontName(index);
    font->FResourceName = resource;
    FFonts.push_back(font.get());
    FOwnFonts.push_back(std::move(font));
  };
  if (needFonts) {
    if (FWidgetStandardFont) simpleFont(FWidgetStandardFont, "T1_0");
    for (size_t i = 0; i < FLines.size(); ++i) {
      TLine& l = FLines[i];
      if (!l.StandardFont) continue;
      // A line with the widget's own standard font shares T1_0 instead of having a second font
      // made.
      if (l.StandardFont == FWidgetStandardFont) {
        l.ResourceName = "T1_0";
        continue;
      }
      auto earlier = std::find_if(FLines.begin(), FLines.begin() + ptrdiff_t(i),
                                  [&](const TLine& e) { return e.StandardFont == l.StandardFont; });
      if (earlier != FLines.begin() + ptrdiff_t(i)) {
        l.ResourceName = earlier->ResourceName;
      } else {
        l.ResourceName = "TS_" + IntToStr(int32_t(i + 1));
        simpleFont(l.StandardFont, l.ResourceName);
      }
    }
    if (FWidgetFont) {
      FSubsets.push_back(std::make_unique<TElOTFSubset>(FWidgetFont));
      FWidgetSubset = FSubsets.back().get();
      FWidgetSubset->SetResourceName("T1_0");
    }
    for (size_t i = 0; i < FLines.size(); ++i) {
      TLine& l = FLines[i];
      if (!l.Font) continue;
      if (l.Font == FWidgetFont) {
        l.ResourceName = "T1_0";
        l.Subset = FWidgetSubset;
        continue;
      }
      // Fonts are compared by pointer. Lines with the same font file share one subset, which then
      // collects the characters of all of them.
      auto earlier = std::find_if(FLines.begin(), FLines.begin() + ptrdiff_t(i),
                                  [&](const TLine& e) { return e.Font == l.Font; });
      if (earlier != FLines.begin() + ptrdiff_t(i)) {
        l.ResourceName = earlier->ResourceName;
        l.Subset = earlier->Subset;
      } else {
        l.ResourceName = "TT_" + IntToStr(int32_t(i + 1));
        FSubsets.push_back(std::make_unique<TElOTFSubset>(l.Font));
        l.Subset = FSubsets.back().get();
        l.Subset->SetResourceName(l.ResourceName);
      }
    }
  }
  // Something may have to be shown and no font exists yet. The empty name becomes T1_0 in
  // WriteFonts, as no other font has a name.
  if (FFonts.empty() && FSubsets.empty() && (!FProps.FHideDefaultText || !FLines.empty())) simpleFont(1, "");
  // The standard texts are shown in /T1_0; when only the lines' own fonts
  // were made, Helvetica stands under that name.
  if (!FProps.FHideDefaultText && !FWidgetSubset) {
    const bool named = std::any_of(FFonts.begin(), FFonts.end(), [](TElPDFCustomFont* f) {
      return f->FResourceName == "T1_0" || f->FResourceName.empty();
    });
    if (!named) simpleFont(1, "T1_0");
  }
  // Just the first font is examined, and subset fonts are not in the list yet. When it is a simple
  // font without an encoding, texts that have no subset are written with the 128-and-up codes.
  auto* first = FFonts.empty() ? nullptr : dynamic_cast<TElPDFSimpleFont*>(FFonts.front());
  FStandardFont = first && !first->FEncoding && first->FEncodingName.empty();
  if (FStandardFont) FNeedEncoding = true;
}

// Fills the table behind codes 128 to 255, each character once in order of first use. When it is
// full the remaining characters get no code, and EncodeTextString leaves them out.
void TWidgetAppearance::CollectExtendedChars(const std::string& text) {
  for (char32_t c : Utf8ToUtf32(text)) {
    if (FExtendedChars.size() >= kMaxExtendedChars) return;
    if (c > 127 && c != 0xFFFF) {
      if (std::find(FExtendedChars.begin(), FExtendedChars.end(), c) == FExtendedChars.end())
        FExtendedChars.push_back(c);
    } else if (int32_t(c) < FFirstChar) {
      FFirstChar = int32_t(c);
    }
  }
}

// Sends each text to the subset that will show it, or else to the extended characters. It must see
// every text that is shown later, since a character missed here has no code.
void TWidgetAppearance::CollectCharacters() {
  if (!FNeedEncoding && FSubsets.empty()) return;
  FExtendedChars.clear();
  std::vector<const std::string*> standard = {&FSignerCaptionText, &FAlgorithmCaptionText, &FHeaderText, &FDateText,
                                              &FAlgorithmInfoText};
  for (const std::string& l : FSignerInfoLines) standard.push_back(&l);
  for (const std::string* t : standard) {
    if (FWidgetSubset) FWidgetSubset->AddChars(*t);
    else CollectExtendedChars(*t);
  }
  for (const TLine& l : FLines) {
    // The same transformation as in CustomLines, because the reversed and reshaped characters are
    // the ones drawn.
    const std::string text = ApplyTextDirection(l.Item->FText);
    if (l.Subset) l.Subset->AddChars(text);
    else CollectExtendedChars(text);
  }
}

// Fills the width table, whose entries must match the codes from FFirstChar to FLastChar one for
// one. From 32 with three extended characters, the last code is 130 and there are 99 widths.
void TWidgetAppearance::BuildFontWidths(TElPDFSimpleFont& font) {
  const int32_t k = GetStandardFontIndex(font.FBaseFont);
  const bool callbackOnly = k == 0 || k == 13 || k == 14;
  // These fonts have no built-in widths here, so without the callback the font is left without a
  // table.
  if (callbackOnly && !FProps.OnCharWidthNeeded) return;
  font.FFirstChar = FFirstChar;
  font.FLastChar = 127 + int32_t(FExtendedChars.size());
  font.FWidths.clear();
  auto width = [&](char32_t c, int32_t code) {
    int32_t w = 0;
    if (!callbackOnly) {
      // Four of the fonts have one fixed width. In the others, control characters and the soft
      // hyphen keep width 0.
      if (k == 3 || k == 6 || k == 9 || k == 12) w = 600;
      else if (c >= 32 && c != 0xAD) w = GetStandardTextWidth(Utf32ToUtf8(std::u32string(1, c)), k);
    }
    // The callback comes last, so it can replace a built-in width; it is given the code, not the
    // character.
    if (FProps.OnCharWidthNeeded) FProps.OnCharWidthNeeded(&FDocument, code, w);
    font.FWidths.push_back(w);
  };
  for (int32_t code = FFirstChar; code <= 127; ++code) width(char32_t(code), code);
  for (size_t i = 0; i < FExtendedChars.size(); ++i) width(FExtendedChars[i], 128 + int32_t(i));
}

void TWidgetAppearance::BuildEncoding() {
  // Plain ASCII text needs no differences, so the fonts then stay without an encoding and a width
  // table.
  if (FExtendedChars.empty()) return;
  auto encoding = std::make_unique<TElPDFEncoding>();
  encoding->FBaseEncoding = "WinAnsiEncoding";
  for (size_t i = 0; i < FExtendedChars.size(); ++i) {
    const char32_t c = FExtendedChars[i];
    std::string name;
    // The glyph name comes from the caller first, then from the built-in list, and last from the
    // code: U+FE91 would become "uniFE91".
    if (FProps.OnGlyphNameNeeded) name = FProps.OnGlyphNameNeeded(&FDocument, uint32_t(c));
    if (name.empty()) name = GetGlyphName(uint32_t(c));
    if (name.empty()) name = Format("uni%04X", unsigned(c));
    encoding->SetDifference(128 + int32_t(i), name);
  }
  for (TElPDFCustomFont* f : FFonts)
    if (auto* simple = dynamic_cast<TElPDFSimpleFont*>(f); simple && !simple->FEncoding && simple->FEncodingName.empty()) {
      // All simple fonts without an encoding share this one object, since the codes are common to
      // all texts; fonts that came with their own encoding are skipped.
      simple->FEncoding = encoding.get();
      BuildFontWidths(*simple);
    }
  FFontObjects.push_back(encoding.get());
  FOwnObjects.push_back(std::move(encoding));
}

void TWidgetAppearance::WriteFonts(TElPDFDictionary* resources) {
  // Gives each signature its own range of 26 numbers for its subsets. With two signatures in the
  // document, the second subset gets 2 * 26 + 1 = 53.
  const int32_t tagBase = FDocument.GetSignatureCount() * 26;
  for (size_t i = 0; i < FSubsets.size(); ++i) {
    // By now CollectCharacters has added every character, and the texts are encoded with the
    // subset only after this.
    FSubsets[i]->ResolveGlyphs();
    std::vector<std::unique_ptr<TElPDFCustomFont>> fonts;
    std::vector<std::unique_ptr<TElPDFCustomFontObject>> objects;
    FSubsets[i]->CreateFontObjects(fonts, objects, tagBase + int32_t(i));
    for (auto& f : fonts) {
      FFonts.push_back(f.get());
      FOwnFonts.push_back(std::move(f));
    }
    for (auto& o : objects) {
      FFontObjects.push_back(o.get());
      FOwnObjects.push_back(std::move(o));
    }
  }
  if (FFonts.empty()) return;
  // Encodings and other font objects are added before the fonts that may refer to them. An object
  // number of 0 marks one that is not in the document yet.
  for (TElPDFCustomFontObject* o : FFontObjects)
    if (o->GetObjectNumber() == 0) o->AddToDocument(FDocument);
  bool cid = false;
  for (TElPDFCustomFont* f : FFonts) {
    if (f->GetObjectNumber() == 0) f->AddToDocument(FDocument);
    cid = cid || dynamic_cast<TElPDFCIDFont*>(f) != nullptr;
  }
  if (cid && FDocument.GetVersion() < 130) {
    // Raised in the catalog: a new header would mean rewriting the file.
    if (TElPDFDictionary* catalog = FDocument.GetCatalog()) {
      catalog->SetNameValue("Version", "1.3", true);
      if (TElPDFIndirect* owner = IndirectOwnerOf(catalog)) owner->MarkChanged();
    }
  }
  auto* fonts = new TElPDFDictionary(FDocument.GetPDFFile());
  const bool anyNamed =
      std::any_of(FFonts.begin(), FFonts.end(), [](TElPDFCustomFont* f) { return !f->FResourceName.empty(); });
  for (size_t i = 0; i < FFonts.size(); ++i) {
    TElPDFCustomFont* f = FFonts[i];
    // An unnamed font is left out of the dictionary because no text could select it. When no font
    // has a name, the first becomes T1_0, the name the standard texts use.
    const std::string name = !f->FResourceName.empty() ? f->FResourceName : (!anyNamed && i == 0) ? "T1_0" : "";
    if (!name.empty()) SetDictRef(fonts, name, FDocument.CreateReference(f->GetObjectNumber(), f->GetGeneration()));
  }
  fonts->SetChanged(true);
  resources->AddEntry("Font", fonts);
}

void TWidgetAppearance::WriteImages(TElPDFDictionary* resources) {
  if (FProps.GetImageCount() == 0 && FProps.FBackgroundStyle != 2) return;
  auto* xobjects = new TElPDFDictionary(FDocument.GetPDFFile());
  auto ref = [&](TElPDFImage& image) { return FDocument.CreateReference(image.FObjectNumber, image.FGeneration); };
  if (FProps.FBackgroundStyle == 2) {
    // The image is written first because the reference is built from its object number. The name
    // SBBgImg must match the one drawn by the two appearance builders.
    TElPDFImage::WriteImage(FProps.GetBackground(), FDocument);
    SetDictRef(xobjects, "SBBgImg", ref(FProps.GetBackground()));
  }
  for (int32_t i = 0; i < FProps.GetImageCount(); ++i) {
    TElPDFImage& image = *FProps.GetImage(i);
    TElPDFImage::WriteImage(image, FDocument);
    // An image without a resource name is still written to the document but not listed, so the
    // content cannot draw it by name.
    if (!image.FResourceName.empty()) SetDictRef(xobjects, image.FResourceName, ref(image));
  }
  xobjects->SetChanged(true);
  resources->AddEntry("XObject", xobjects);
}

// Returns a complete string operand for Tj. A null line means a standard text in the widget's
// font. The choice between subset, code table, CID and callback must follow the one made in
// ChooseFonts, or the codes would not match the font.
std::string TWidgetAppearance::EncodeTextString(const std::string& text, const TLine* line) const {
  TElOTFSubset* subset = line ? line->Subset : FWidgetSubset;
  const uint8_t standard = line ? line->StandardFont : FWidgetStandardFont;
  if (subset) return subset->EncodeText(text);
  std::string bytes;
  if (FStandardFont || standard) {
    for (char32_t c : Utf8ToUtf32(text)) {
      if (c == 0xFFFF) continue;
      if (c <= 127) {
        bytes += char(c);
        continue;
      }
      // The code is the position in the collected list: the third extended character becomes byte
      // 130. One that found no room in the list is dropped.
      auto at = std::find(FExtendedChars.begin(), FExtendedChars.end(), c);
      if (at != FExtendedChars.end()) bytes += char(128 + (at - FExtendedChars.begin()));
    }
  } else if (FProps.FHasCIDFont) {
    // Hexadecimal digits need no escaping, so this returns before the loop below.
    return "<" + BinaryToHex(Utf8ToUtf16BE(text, false), true) + ">";
  } else {
    bytes = FProps.OnEncodeText ? StringOf(FProps.OnEncodeText(&FDocument, text)) : StringOf(LowBytesOfUtf16(text));
  }
  std::string out = "(";
  for (char c : bytes) {
    // A bare parenthesis or backslash would be read as part of the string syntax; a(b is written
    // as (a\(b).
    if (c == '\\' || c == '(' || c == ')') out += '\\';
    out += c;
  }
  return out + ")";
}

// The text state is kept inside q and Q, so no block affects the next. `shown` must end with a
// line break, because ET follows it directly.
std::string TWidgetAppearance::TextBlock(const std::string& resource, const std::string& matrix,
                                         const std::string& shown) const {
  return "q\r\nBT\r\n/" + resource + " 1 Tf\r\n0 Tc 0 Tw 0 Ts 100 Tz 0 Tr " + matrix + " Tm\r\n" + shown +
         "ET\r\nQ\r\n";
}

// Header, date, signer caption, signer details, algorithm caption,
// algorithm text.
std::string TWidgetAppearance::StandardTexts(const std::string (&m)[6]) const {
  if (FProps.FHideDefaultText) return "";
  auto shown = [&](const std::string& text) { return EncodeTextString(text, nullptr) + "Tj\r\n"; };
  // TD moves down by 1.2 of the text size and also sets the leading to 1.2, which each T* below
  // uses for the next line.
  std::string details = "0 -1.2 TD\r\n";
  for (size_t i = 0; i < FSignerInfoLines.size(); ++i) {
    if (FSignerInfoLines[i].empty()) continue;
    details += (i > 0 ? "T*\r\n" : "") + shown(FSignerInfoLines[i]);
  }
  return TextBlock("T1_0", m[0], shown(FHeaderText)) + TextBlock("T1_0", m[1], shown(FDateText)) +
         TextBlock("T1_0", m[2], shown(FSignerCaptionText)) +
         "q\r\nBT\r\n/T1_0 1 Tf\r\n0 Tc 0 Tw 0 Ts 100 Tz 0 Tr " + m[3] + " Tm\r\n" + details + "ET\r\nQ\r\n" +
         TextBlock("T1_0", m[4], shown(FAlgorithmCaptionText)) + TextBlock("T1_0", m[5], shown(FAlgorithmInfoText));
}

std::string TWidgetAppearance::CustomLines() const {
  std::string out;
  for (const TLine& l : FLines) {
    const TElPDFSignatureWidgetText& t = *l.Item;
    // Copied into the content as raw operators, even when the line has no text and outside any q
    // and Q, so the graphics state it changes carries over to what follows.
    if (!t.FCustomData.empty()) out += StringOf(LowBytesOfUtf16(t.FCustomData));
    if (t.FText.empty()) continue;
    out += TextBlock(l.ResourceName.empty() ? "T1_0" : l.ResourceName,
                     TextMatrix(t.FFontSizeX, t.FFontSizeY, t.FX, t.FY),
                     EncodeTextString(ApplyTextDirection(t.FText), &l) + "Tj\r\n");
  }
  return out;
}

std::string TWidgetAppearance::BuildAppearance(double w, double h) {
  // One unit of a design 66 units high with a margin of 2 above and below. At h = 70 the unit is 1
  // and the title size is 8.4.
  const double u = (h - 4) / 66;
  auto size = [&](double set, double automatic) {
    // A size from the properties counts only with automatic sizing off and when it is above zero.
    return !FProps.FAutoFontSize && set > 0.00001 ? set : automatic;
  };
  const double title = size(FProps.FTitleFontSize, 8.4 * u), date = size(FProps.FDateFontSize, 4.7 * u),
               sectionTitle = size(FProps.FSectionTitleFontSize, 6.7 * u),
               sectionText = size(FProps.FSectionTextFontSize, 4.8 * u);
  // The identity, which remains when there is no background or the image has no size.
  double sx = 1, sy = 1, ox = 0, oy = 0;
  TElPDFImage& bg = FProps.GetBackground();
  if (FProps.FBackgroundStyle == 0) {
    // Fits the 97-unit emblem into the widget less a margin of 2 on every side; at w = 101 the
    // scale is 1.
    sx = (w - 4) / 97;
    sy = (h - 4) / 97;
    ox = oy = 2;
  } else if (FProps.FBackgroundStyle == 2 && FProps.FAutoStretchBackground) {
    if (bg.FWidth >= 1 && bg.FHeight >= 1) {
      // The content draws the image at its pixel size, so this factor brings it to the widget's.
      // An image 200 pixels wide in a widget 100 wide gets 0.5.
      sx = w / bg.FWidth;
      sy = h / bg.FHeight;
    }
  } else if (FProps.FBackgroundStyle == 2) {
    if (FProps.FBackgroundPosition == pbpCustom) {
      ox = FProps.FBackgroundOffsetX;
      oy = FProps.FBackgroundOffsetY;
    } else {
      // Centres the background: a width of 80 in a widget of 200 starts at 60.
      ox = (w - FProps.FBackgroundWidth) / 2;
      oy = (h - FProps.FBackgroundHeight) / 2;
    }
    sx = bg.FWidth >= 1 ? FProps.FBackgroundWidth / bg.FWidth : 1;
    sy = bg.FHeight >= 1 ? FProps.FBackgroundHeight / bg.FHeight : 1;
  }
  // Baselines of the title, signer caption and algorithm caption, from the top down. With h = 70
  // and automatic sizes they are 59.6, 43.5 and 9.8. Five text heights are left for the details,
  // enough for four lines spaced 1.2 apart.
  const double y1 = h - title - 2, y2 = y1 - title - sectionTitle - u,
               y3 = y2 - 2 * u - 5 * sectionText - sectionTitle - u;
  // Aligns the date to the right by estimate, taking half the font size for each character and one
  // spare. The 19 characters of the default format at size 4.7 need 47, so the text starts at w -
  // 49.
  const double dateX = w - 2 - (double(Utf8ToUtf16(FDateText).size()) + 1) * date / 2;
  const std::string m[6] = {TextMatrix(title, title, 2, y1),
                            FProps.FShowDate ? TextMatrix(date, date, dateX, y1 - date - 1.1 * u) : "0 0 0 0 0 0",
                            TextMatrix(sectionTitle, sectionTitle, 2, y2),
                            TextMatrix(sectionText, sectionText, 2 + sectionText, y2 - 2 * u),
                            TextMatrix(sectionTitle, sectionTitle, 2, y3),
                            TextMatrix(sectionText, sectionText, 2 + sectionText, y3 - sectionText - 2 * u)};
  std::string background;
  if (FProps.FBackgroundStyle == 2)
    background = !FProps.FCustomBackgroundContentStream.empty()
                     ? StringOf(LowBytesOfUtf16(FProps.FCustomBackgroundContentStream))
                     : Format("q %d 0 0 %d 0 0 cm /SBBgImg Do Q\r\n", bg.FWidth, bg.FHeight);
  else if (FProps.FBackgroundStyle == 0)
    background = NewStyleEmblem();
  // The background is drawn under its own matrix, which Q undoes before the texts. The second clip
  // is set one unit up and to the right, then the origin moves back, so the text positions stay in
  // widget coordinates.
  return "q\r\n" + N2(sx) + " 0 0 " + N2(sy) + " " + N2(ox) + " " + N2(oy) + " cm\r\n" + background +
         "Q\r\nq\r\n1 0 0 1 0 0 cm\r\n0 0 " + N2(w) + " " + N2(h) + " re\r\nW* n\r\nq\r\n1 0 0 1 1 1 cm\r\n0 0 " +
         N2(w) + " " + N2(h) + " re\r\nW n\r\n1 0 0 1 -1 -1 cm\r\n0 g\r\n1 i\r\n" + StandardTexts(m) + CustomLines() +
         "Q\r\nQ\r\n\r\n";
}

// Lays the texts out in a fixed design 70 units high. With automatic font sizes that design is
// scaled to the widget; otherwise the scale stays 1 and the clip and layout box grow instead. At w
// = 134 the first way gives tx = 2, the second a box 132 wide.
std::string TWidgetAppearance::BuildLegacyAppearance(double w, double h) {
  double title = 8.77, date = 4.89, sectionTitle = 7, sectionText = 5, tx = 1, ty = 1, clipW = 66, clipH = 66,
         boxW = 70, boxH = 70;
  if (FProps.FAutoFontSize) {
    if (!FProps.FAutoSize) {
      tx = w / 67;
      ty = h / 70;
    }
  } else {
    auto size = [](double set, double def) { return set > 0.00001 ? set : def; };
    title = size(FProps.FTitleFontSize, title);
    date = size(FProps.FDateFontSize, date);
    sectionTitle = size(FProps.FSectionTitleFontSize, sectionTitle);
    sectionText = size(FProps.FSectionTextFontSize, sectionText);
    clipW = w * 66 / 67;
    clipH = h * 66 / 70;
    boxW = std::floor(clipW);
    boxH = std::floor(clipH);
  }
  // The background has a scale of its own, relative to 70 units. When stretched, it follows the
  // text scale or, with fixed font sizes, the widget's size.
  double bx = FProps.FBackgroundWidth / 70, by = FProps.FBackgroundHeight / 70;
  if (FProps.FAutoStretchBackground) {
    bx = FProps.FAutoFontSize ? tx : w / 70;
    by = FProps.FAutoFontSize ? ty : h / 70;
  }
  // Sizes are rounded up to whole units. With the default sizes and a box of 70 the baselines are
  // 60, 43 and 8.
  const double y1 = boxH - std::ceil(title) - 1, y2 = y1 - std::ceil(title) - std::ceil(sectionTitle) - 1,
               y3 = y2 - 2 - 5 * std::ceil(sectionText) - std::ceil(sectionTitle) - 1;
  const std::string m[6] = {TextMatrix(title, title, 1, y1),
                            FProps.FShowDate ? TextMatrix(date, date, boxW - 10 * date, y1 - date - 1.1) : "0 0 0 0 0 0",
                            TextMatrix(sectionTitle, sectionTitle, 1, y2),
                            TextMatrix(sectionText, sectionText, sectionText, y2 - 2),
                            TextMatrix(sectionTitle, sectionTitle, 1, y3),
                            TextMatrix(sectionText, sectionText, sectionText, y3 - std::ceil(sectionText) - 2)};
  std::string background;
  if (FProps.FBackgroundStyle == 2)
    background = !FProps.FCustomBackgroundContentStream.empty()
                     ? StringOf(LowBytesOfUtf16(FProps.FCustomBackgroundContentStream))
                     : "q 66 0 0 66 0 0 cm /SBBgImg Do Q\r\n";
  else if (FProps.FBackgroundStyle == 0)
    background = LegacyEmblem();
  return "q\r\n" + N2(bx) + " 0 0 " + N2(by) + " 1 1 cm\r\n" + background + "Q\r\nq\r\n" + N2(tx) + " 0 0 " +
         N2(ty) + " 1 1 cm\r\n1 1 " + N2(clipW) + " " + N2(clipH) + " re\r\nW* n\r\nq\r\n1 0 0 1 1 1 cm\r\n0 0 " +
         N2(clipW) + " " + N2(clipH) + " re\r\nW n\r\n1 0 0 1 -1 -1 cm\r\n0 g\r\n1 i\r\n" + StandardTexts(m) +
         CustomLines() + "Q\r\nQ\r\n\r\n";
}

// Builds the tree /N, FRM, then the layers n0 to n3, and puts the visible content into n2. The
// forms are added to the document early so they can refer to each other by number; n2 is filled
// last, when its fonts and images have been written.
void TWidgetAppearance::Build(TElPDFDictionary* widget, double width, double height, int32_t rotation) {
  TElPDFFile* file = FDocument.GetPDFFile();
  const bool status = FProps.FShowVisualStatus;
  TElPDFStream* n = NewForm(0, 0, width, height);
  TElPDFStream* frm = NewForm(0, 0, width, height);
  TElPDFStream* n0 = CreateLayerForm("% DSBlank\r\n\r\n");
  TElPDFStream* n1 = status ? CreateLayerForm("% DSBlank\r\n\r\n") : nullptr;
  const bool turned = rotation % 180 == 90;
  // The content is laid out upright, so for a quarter turn it gets the widget's sides exchanged;
  // the matrix of n2 turns it back into the widget's box.
  const double wf = turned ? height : width, hf = turned ? width : height;
  TElPDFStream* n2 = FProps.FUseLegacyVisualStyle ? NewForm(1, 1, wf - 1, hf - 1) : NewForm(0, 0, wf, hf);
  TElPDFStream* n3 = status ? CreateLayerForm("% DSUnknown\r\n\r\n") : nullptr;
  if (rotation == 90 || rotation == 180 || rotation == 270) {
    auto* m = dynamic_cast<TElPDFArray*>(n2->GetDictionary()->GetValue("Matrix"));
    // The rows are for 90, 180 and 270 degrees. For 90 degrees in a widget 100 wide and 200 high,
    // the content box is 200 by 100; its corner (0, 0) goes to (0, 200) and (200, 100) to (100,
    // 0), which fills the widget.
    const double values[3][6] = {{0, -1, 1, 0, 0, height}, {-1, 0, 0, -1, width, height}, {0, 1, -1, 0, width, 0}};
    // Removes the identity numbers written by NewForm; otherwise the array would hold twelve.
    m->Clear();
    for (double v : values[rotation / 90 - 1]) AddArrayReal(m, v);
    m->SetChanged(true);
  }

  auto* ap = new TElPDFDictionary(file);
  ap->SetChanged(true);
  TElPDFRef* nRef = Add(n);
  SetDictRef(ap, "N", nRef);
  while (widget->GetValue("AP")) widget->RemoveKey("AP");
  // The loop before this removes every earlier /AP, repeated keys included, so the new entry is
  // the only one.
  widget->AddEntry("AP", ap);
  TElPDFRef* frmRef = Add(frm);
  TElPDFRef* n0Ref = Add(n0);
  TElPDFRef* n1Ref = n1 ? Add(n1) : nullptr;
  TElPDFRef* n2Ref = Add(n2);
  TElPDFRef* n3Ref = n3 ? Add(n3) : nullptr;

  // Gives a form its resources. A null reference is skipped, which leaves n1 and n3 out when no
  // status is shown, and each entry gets a reference object of its own.
  auto formResources = [&](TElPDFStream* form, std::vector<std::pair<const char*, TElPDFRef*>> items) {
    auto* resources = new TElPDFDictionary(file);
    auto* xobjects = new TElPDFDictionary(file);
    for (auto& [name, ref] : items)
      if (ref) SetDictRef(xobjects, name, FDocument.CreateReference(ref->GetNumber(), ref->GetGeneration()));
    xobjects->SetChanged(true);
    resources->AddEntry("XObject", xobjects);
    auto* procSet = new TElPDFArray(file);
    AddArrayName(procSet, "PDF");
    procSet->SetChanged(true);
    resources->AddEntry("ProcSet", procSet);
    resources->SetChanged(true);
    form->GetDictionary()->AddEntry("Resources", resources);
  };
  formResources(n, {{"FRM", frmRef}});
  n->SetData(BytesOf("q 1 0 0 1 0 0 cm /FRM Do Q\r\n"));
  formResources(frm, {{"n0", n0Ref}, {"n1", n1Ref}, {"n2", n2Ref}, {"n3", n3Ref}});
  if (status) {
    const std::string m =
        FProps.FCustomVisualStatusMatrix.empty() ? std::string("0.25 0 0 0.25 0 0") : FProps.FCustomVisualStatusMatrix;
    // The layers paint in this order, so n3 lies above the content of n2. The default matrix
    // reduces the 100 by 100 status layers to 25 by 25. The names must match the resources set
    // above.
    frm->SetData(BytesOf("q 1 0 0 1 0 0 cm /n0 Do Q\r\nq " + m + " cm /n1 Do Q\r\nq 1 0 0 1 0 0 cm /n2 Do Q\r\nq " + m +
                         " cm /n3 Do Q\r\n\r\n"));
  } else {
    frm->SetData(BytesOf("q 1 0 0 1 0 0 cm /n0 Do Q\r\nq 1 0 0 1 0 0 cm /n2 Do Q\r\n\r\n"));
  }

  // Each appearance writes the widget's fonts anew.
  for (int32_t i = 0; i < FProps.GetFontCount(); ++i) FProps.GetFont(i)->ForgetObject();
  for (int32_t i = 0; i < FProps.GetFontObjectCount(); ++i) FProps.GetFontObject(i)->ForgetObject();
  // The order of these steps is fixed: fonts are chosen for finished texts, characters are
  // collected for the chosen fonts, the encoding is built from those characters, and the content
  // is encoded last.
  PrepareWidgetTexts();
  ChooseFonts();
  CollectCharacters();
  BuildEncoding();
  auto* resources = new TElPDFDictionary(file);
  WriteFonts(resources);
  auto* procSet = new TElPDFArray(file);
  AddArrayName(procSet, "PDF");
  AddArrayName(procSet, "Text");
  procSet->SetChanged(true);
  resources->AddEntry("ProcSet", procSet);
  WriteImages(resources);
  resources->SetChanged(true);
  n2->GetDictionary()->AddEntry("Resources", resources);
  // Custom content replaces the generated operators, but the fonts and images are already among
  // the resources and can be used by it.
  if (!FProps.FCustomAppearance.empty()) n2->SetData(FProps.FCustomAppearance);
  else
    n2->SetData(BytesOf(FProps.FUseLegacyVisualStyle ? BuildLegacyAppearance(wf, hf) : BuildAppearance(wf, hf)));
  if (FProps.FCompressWidgetData) n2->Compress(false);
  // These three forms received resources or data after they were added to the document, so the raw
  // data of their objects is brought up to date. The small layers were complete when added.
  for (TElPDFStream* s : {n, frm, n2})
    if (TElPDFIndirect* owner = IndirectOwnerOf(s)) owner->UpdateRawData();
}

}  // namespace

void TElPDFDocument::BuildWidgetAppearance(TElPDFSignature& sig, TElPDFDictionary* widget, double width,
                                           double height, int32_t rotation) {
  // The builder is a temporary that lives for this one call, so its texts, fonts and subsets are
  // not carried over to the next appearance.
  TWidgetAppearance(*this, sig).Build(widget, width, height, rotation);
}

}  // namespace ovik
