// The PDF signer's widget: its fonts (standard, TrueType, or a font folder
// with Unicode font metrics), custom texts, actions and widget settings.
#include <cmath>
#include <filesystem>

#include "components/core/base_utils.h"
#include "components/core/core_exception.h"
#include "components/core/dav_utils.h"
#include "components/core/json.h"
#include "components/pdf/pdf_fonts.h"
#include "components/pdf/pdf_signer.h"
#include "components/pdf/pdf_utils.h"
#include "components/pki/records/ades_signature.h"
#include "pdf/document/build_properties.h"
#include "pdf/document/pdf_document.h"
#include "pdf/document/signature_records.h"
#include "pdf/fonts/font_records.h"
#include "pdf/fonts/otf_file_info.h"
#include "pdf/fonts/otf_subset.h"
#include "pdf/fonts/pdf_image.h"
#include "pdf/fonts/standard_fonts.h"
#include "pdf/fonts/widget_texts.h"
#include "rtl/exceptions.h"
#include "rtl/streams.h"
#include "rtl/string_list.h"
#include "rtl/text.h"

namespace ovik {

namespace {

constexpr int32_t kWidgetInvalid = 0x100001;
constexpr int32_t kWidgetFontNotFound = 0x100002;

// Being noreturn, it can end a switch case or an else branch with no value returned after it.
[[noreturn]] void WidgetInvalidValue() { CDavUtils::RaiseException(kWidgetInvalid, "Invalid value"); }

// Embedded TrueType fonts came after 1.2. The new header needs a full
// rewrite, so a document that already holds a signature refuses it.
void RaiseVersionForTrueTypeWidget(TElPDFDocument* Doc) {
  // Versions are held as hundredths, so 120 becomes 160 while 130 stays. A null document is
  // accepted, as the font may be set up with no document open.
  if (Doc && Doc->GetVersion() <= 120) Doc->SetVersion(160);
}

// A CoreException passes; anything else of the general class becomes the
// wrapped 0x100001 "Invalid value".
template <class F>
auto WrapAsInvalidValue(F&& Body) -> decltype(Body()) {
  // The CoreException clause stands first so that errors already carrying a code and message of
  // their own are not turned into "Invalid value". Fatal exceptions pass through unchanged too.
  try {
    return Body();
  } catch (const CoreException&) {
    throw;
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    CBaseUtils::RaiseException(&e, kWidgetInvalid, "Invalid value");
  }
}

bool IsRegularFile(const std::string& Path) {
  // The error_code overload makes a missing or unreadable path answer false instead of throwing,
  // so callers can probe several candidates in a row.
  std::error_code ec;
  return !Path.empty() && std::filesystem::is_regular_file(Path, ec);
}

// A font name that cannot leave the folder it is looked up in.
bool IsPlainFontName(std::string_view Name) {
  // "Arial.ttf" passes; "../x", "a/b" and also "a..b" do not. The cast in the loop matters where
  // char is signed: without it the bytes of a UTF-8 name would be negative, count as control
  // characters and be refused.
  if (Name.empty() || Name.find("..") != std::string_view::npos) return false;
  for (char c : Name)
    if (c == '/' || c == '\\' || uint8_t(c) < 0x20) return false;
  return true;
}

// Whatever follows the last dot counts, so "Arial.ttf" has an extension and "Arial." has none.
// GetTrueTypeFont consults the system name list only for names without one.
bool HasExtension(const std::string& Name) {
  const size_t dot = Name.rfind('.');
  return dot != std::string::npos && dot + 1 < Name.size();
}

// "9" gives both sizes 9; "9 12" gives 9 and 12.
void ParseFontSizes(const std::string& Value, double& X, double& Y) {
  // Cut at the first blank; Trim then removes further blanks, so "9   12" still gives 9 and 12.
  const size_t blank = Value.find(' ');
  if (blank == std::string::npos) {
    X = Y = CDavUtils::StrToFloat(Value);
  } else {
    X = CDavUtils::StrToFloat(Trim(Value.substr(0, blank)));
    Y = CDavUtils::StrToFloat(Trim(Value.substr(blank + 1)));
  }
}

// Maps each two-byte code to the same Unicode value, for example <0041> to U+0041. This holds
// because the composite font is written with Identity-H and its codes are Unicode values, so text
// can be extracted from the widget again.
std::string ToUnicodeCMap(const std::string& F) {
  return "%!PS-Adobe-3.0 Resource-CMap\r\n%%BeginResource: CMap " + F + "-Map-Name\r\n%%Title: (" + F +
         "-Map-Name Adobe UCS 0)\r\n%%Version: 1\r\n/CIDInit /ProcSet findresource begin\r\n12 dict begin\r\n"
         "begincmap\r\n/CIDSystemInfo 3 dict dup begin\r\n/Registry (Adobe) def\r\n/Ordering (UCS) def\r\n"
         "/Supplement 0 def\r\nend def\r\n/CMapName /" + F + "-Map-Name def\r\n/CMapVersion 1 def\r\n"
         "/CMapType 0 def\r\n/WMode 0 def\r\n1 begincodespacerange\r\n<0000> <FFFF>\r\nendcodespacerange\r\n"
         "1 beginbfrange\r\n<0000> <FFFF> <0000>\r\nendbfrange\r\nendcmap\r\n"
         "CMapName currentdict /CMap defineresource pop\r\nend\r\nend\r\n%%EndResource\r\n%%EOF";
}

// Metrics, glyph map and widths from the font itself, for a font folder
// that holds no metrics file: without them the codes would select glyphs
// by Unicode value.
void MetricsFromFont(const TElOTFFileInfo& Font, TElPDFCIDFontDescriptor& D, TElPDFCIDFont& Cid) {
  // Lengths are converted from the font's own units to thousandths of the em, the scale PDF font
  // descriptors use.
  const TElOTFFileInfoInternal& f = *Font.GetInternal();
  D.FFontName = Font.GetPostscriptName().empty() ? Font.GetFullFontName() : Font.GetPostscriptName();
  // Flag values of a PDF font descriptor: 32 for nonsymbolic, 1 for fixed pitch, 64 for italic. A
  // fixed-pitch italic font gets 97.
  D.FFlags = 32 | (f.FPost.IsFixedPitch ? 1 : 0) | (f.FPost.ItalicAngle ? 64 : 0);
  // The angle is stored as 16.16 fixed point: -786432 gives -12 degrees.
  D.FItalicAngle = double(f.FPost.ItalicAngle) / 65536.0;
  D.FAscent = f.ToThousandths(f.FHhea.Ascender);
  D.FDescent = f.ToThousandths(f.FHhea.Descender);
  // A font that states no capital height gets its ascent instead.
  D.FCapHeight = f.FOS2.SCapHeight ? f.ToThousandths(f.FOS2.SCapHeight) : D.FAscent;
  D.FBBoxLeft = f.ToThousandths(f.FHead.XMin);
  D.FBBoxBottom = f.ToThousandths(f.FHead.YMin);
  D.FBBoxRight = f.ToThousandths(f.FHead.XMax);
  D.FBBoxTop = f.ToThousandths(f.FHead.YMax);
  // The stem width is chosen from the weight class: 700 gives 120, 400 gives 70.
  D.FStemV = f.FOS2.UsWeightClass >= 600 ? 120 : 70;
  D.FMissingWidth = f.ToThousandths(f.AdvanceWidthOf(0));
  // Two bytes for each of the 65536 codes, high byte first. Glyph 0x0123 for code 0x41 puts 0x01
  // at offset 130 and 0x23 at 131. Codes without a glyph keep their zeros, which select glyph 0.
  ByteArray map(131072, 0);
  for (uint32_t code = 0; code < 65535; ++code) {
    const uint16_t glyph = f.GlyphIndexOf(code);
    if (!glyph) continue;
    map[2 * code] = uint8_t(glyph >> 8);
    map[2 * code + 1] = uint8_t(glyph);
    Cid.FW.AddWidth(int32_t(code), f.ToThousandths(f.AdvanceWidthOf(glyph)));
  }
  Cid.FCIDToGIDMap = std::move(map);
}

}  // namespace

// --- fonts -----------------------------------------------------------------------------

TElStringList& CPDFSigner::FontPaths() {
  // The system folders are read on first use. If the "FontPaths" setting was written earlier, the
  // list exists already and the system folders are not added to it.
  if (!FFontPaths) {
    FFontPaths = std::make_unique<TElStringList>();
    CPDFUtils::GetSystemFontPaths(*FFontPaths);
  }
  return *FFontPaths;
}

// Pairs of font name and file path, read from the system once and then kept. Fonts installed later
// are not seen by this signer.
TElStringList& CPDFSigner::FontNamesWithPaths() {
  if (!FFontNamesWithPaths) {
    FFontNamesWithPaths = std::make_unique<TElStringList>();
    CPDFUtils::GetSystemFontNames(*FFontNamesWithPaths);
  }
  return *FFontNamesWithPaths;
}

// Resolves a font name to a parsed font. The name is tried in the cache, as an allowed path, in
// the system list and last in the font folders; "FreeSans" missing from the system list is looked
// for as FreeSans.ttf. The cache owns the result, so callers hold the pointer without freeing it.
TElOTFFileInfo* CPDFSigner::GetTrueTypeFont(const std::string& Name) {
  auto notFound = [&] { CDavUtils::RaiseException(kWidgetFontNotFound, "Font not found: " + Name); };
  if (Name.empty()) notFound();
  std::string key = Name;
  const bool prefixed = key.size() >= 4 && SameText(std::string_view(key).substr(0, 4), "ttf:");
  // The prefix marks the rest as a file. It is therefore refused below whenever file paths are not
  // allowed, even if a plain name follows it.
  if (prefixed) key = Trim(key.substr(4));
  // Names come from settings that documents and jobs may carry; a path
  // there would embed any file the process can read.
  const bool paths = FAllowFontFilePaths;
  if (!paths && (prefixed || !IsPlainFontName(key)))
    CDavUtils::RaiseException(kWidgetFontNotFound, "Font names may not hold a path: " + Name);
  // Entries are stored under the key that was finally opened, usually a full path. The lookup is
  // repeated each time the key changes, which lets a second request for the same plain name find
  // the font loaded by the first.
  if (auto at = FCachedFonts.find(key); at != FCachedFonts.end()) return at->second.get();
  if (!paths || !IsRegularFile(key)) {
    // Only a path from the system list, or one the application allowed,
    // is opened as it stands; plain names are looked up in the folders.
    bool listed = false;
    if (!HasExtension(key)) {
      const std::string path = FontNamesWithPaths().GetValue(key);
      listed = !path.empty();
      // A listed name is replaced by its path; any other gets the usual extension and goes on to
      // the folder search.
      key = listed ? path : key + ".ttf";
      if (auto at = FCachedFonts.find(key); at != FCachedFonts.end()) return at->second.get();
    }
    if (!((listed || paths) && IsRegularFile(key))) {
      std::string found;
      TElStringList& folders = FontPaths();
      // The first folder holding the file wins, so the order of FontPaths decides between files of
      // the same name.
      for (int32_t i = 0; i < folders.GetCount() && found.empty(); ++i) {
        if (folders.Get(i).empty()) continue;
        const std::string candidate = folders.Get(i) + "/" + key;
        // Normalised so that one file reached through differently spelled folders shares a single
        // cache entry.
        if (IsRegularFile(candidate)) found = std::filesystem::absolute(candidate).lexically_normal().string();
      }
      if (found.empty()) notFound();
      key = found;
      if (auto at = FCachedFonts.find(key); at != FCachedFonts.end()) return at->second.get();
    }
  }
  auto font = std::make_unique<TElOTFFileInfo>();
  // Loaded before the cache is touched, so a file that fails to parse leaves no entry behind.
  font->LoadFromFile(key, false);
  return (FCachedFonts[key] = std::move(font)).get();
}

// Builds the four linked records of a composite font and embeds the font program. Metrics come
// from Name.ufm when it exists, for FreeSerif from its fixed values with the .w and .ctg files,
// and otherwise from the font itself. Until the end the records belong to this function, so a
// failure on the way frees them and adds nothing to Props.
void CPDFSigner::LoadFontFromFontDir(const std::string& Folder, const std::string& Name,
                                     TElPDFSignatureWidgetProps& Props) {
  if (!IsPlainFontName(Name))
    CDavUtils::RaiseException(kWidgetFontNotFound, "Font names may not hold a path: " + Name);
  auto type0 = std::make_unique<TElPDFCompositeFont>();
  auto cid = std::make_unique<TElPDFCIDFont>();
  auto info = std::make_unique<TElPDFCIDSystemInfo>();
  auto desc = std::make_unique<TElPDFCIDFontDescriptor>();
  std::string dir = Folder;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  const std::string program = dir + Name + ".ttf";
  // The bytes go into the document only once they parse as a font.
  TElOTFFileInfo font;
  font.LoadFromFile(program, false);
  desc->FFontFile2 = ReadFileBytes(program);
  if (IsRegularFile(dir + Name + ".ufm")) {
    ReadUnicodeFontMetrics(StringOf(ReadFileBytes(dir + Name + ".ufm")), *desc, *cid);
  } else if (Name == "FreeSerif") {
    desc->FFontName = "FreeSerif";
    desc->FAscent = desc->FCapHeight = desc->FBBoxTop = 1166;
    desc->FDescent = desc->FBBoxBottom = -446;
    desc->FFlags = 32;
    desc->FBBoxLeft = -672;
    desc->FBBoxRight = 1588;
    desc->FStemV = 70;
    desc->FMissingWidth = cid->FDW = 700;
    TElStringList widths;
    widths.SetText(StringOf(ReadFileBytes(dir + Name + ".w")));
    // A line of two numbers sets a single width and one of three sets a range; lines with any
    // other count, blank ones included, are skipped.
    for (int32_t i = 0; i < widths.GetCount(); ++i) {
      const StringArray n = SplitString(Trim(widths.Get(i)), ' ');
      if (n.size() == 2) cid->FW.AddWidth(CDavUtils::StrToInt(n[0]), CDavUtils::StrToInt(n[1]));
      else if (n.size() == 3)
        cid->FW.AddRange(CDavUtils::StrToInt(n[0]), CDavUtils::StrToInt(n[1]), CDavUtils::StrToInt(n[2]));
    }
    // The code-to-glyph table is taken ready-made from the file, in place of the one
    // MetricsFromFont would compute.
    cid->FCIDToGIDMap = ReadFileBytes(dir + Name + ".ctg");
  } else {
    MetricsFromFont(font, *desc, *cid);
  }
  type0->FBaseFont = desc->FFontName;
  // With this encoding each two-byte code of the text is used directly as the CID, and
  // FCIDToGIDMap then turns it into a glyph.
  type0->FEncodingName = "Identity-H";
  type0->FResourceName = "T1_0";
  type0->FToUnicode = BytesOf(ToUnicodeCMap(Name));
  // The links are plain pointers between records. They stay valid after the release calls below,
  // which pass on the same objects.
  type0->FDescendantFont = cid.get();
  cid->FSubtype = "CIDFontType2";
  cid->FBaseFont = desc->FFontName;
  info->FRegistry = "Adobe";
  info->FOrdering = "UCS";
  cid->FCIDSystemInfo = info.get();
  cid->FFontDescriptor = desc.get();
  // Ownership moves to Props only here, after the file reads and parsing that may throw.
  Props.AddFont(type0.release());
  Props.AddFont(cid.release());
  Props.AddFontObject(info.release());
  Props.AddFontObject(desc.release());
}

// Chooses between a standard font, a TrueType file and a composite font from FFontDir. Earlier
// font objects are cleared first, so the method can run again for every widget.
void CPDFSigner::ApplyWidgetFont(TElPDFSignatureWidgetProps& Props) {
  Props.ClearFontObjects();
  Props.FFontFile = nullptr;
  const std::string& name = FWidget->GetFontName();
  // An unnamed font or an invisible widget ends here: no file is looked up and the document
  // version is not raised.
  if (name.empty() || FWidget->GetInvisible()) {
    Props.FStandardFontIndex = 1;  // Helvetica
    Props.FStandardFont = true;
    return;
  }
  if (FFontDir.empty()) {
    // Index 0 means that the name is not a standard font, which sends it to the TrueType lookup
    // below.
    const int32_t standard = GetStandardFontIndex(name);
    Props.FStandardFontIndex = uint8_t(standard);
    Props.FStandardFont = standard != 0;
    if (standard == 0) {
      RaiseVersionForTrueTypeWidget(FPDFDocument.get());
      // Borrowed from the font cache of the signer, which must outlive its use in Props.
      Props.FFontFile = GetTrueTypeFont(Trim(name));
    }
    return;
  }
  // With a font folder set, standard names get no special treatment: "Helvetica" would also have
  // to exist there as a .ttf file.
  RaiseVersionForTrueTypeWidget(FPDFDocument.get());
  // The composite font carries the texts; no simple font may take its name.
  Props.FStandardFontIndex = 0;
  LoadFontFromFontDir(FFontDir, name, Props);
}

// Prepares one of the signature's widgets and lets the application decide whether another follows.
// The notification comes first, then the pre-render event, then the preparation, so changes made
// by handlers in either event still reach this widget.
void CPDFSigner::HandlePrepareSignatureWidget(TElPDFSignature& Signature, bool& IsLastSignatureWidget) {
  // Set before the notification, so that a handler reading it gets the name of the signature at
  // hand.
  FNewSignature->SetSignatureName(Signature.FSignatureName);
  FLastSignatureWidget = IsLastSignatureWidget;
  // A handler may change LastSignatureWidget through Config meanwhile.
  if (FSink) FSink->FireNotification("SignatureWidgetPrepare", std::string());
  IsLastSignatureWidget = FLastSignatureWidget;
  bool reset = false;
  if (FSink) {
    // The event asks the opposite question to the flag. If this is the last widget, addAnother
    // starts false; a handler that sets it to true turns IsLastSignatureWidget to false.
    bool addAnother = !IsLastSignatureWidget;
    FSink->FirePreRenderWidget(addAnother, reset);
    IsLastSignatureWidget = !addAnother;
  }
  PrepareSignatureWidget(Signature);
  FireSupercoreIntercept(0, "PDFSigner.SignatureWidgetPrepare.PdfSignature", nullptr);
  // Done after the preparation, so the reset affects the next widget and not the one just built.
  if (reset) ResetWidget();
}

// --- widget texts --------------------------------------------------------------------

int32_t CPDFSigner::Do_AddWidgetText(const std::string& Text, int32_t X, int32_t Y, const std::string& FontSize) {
  double sx = 0, sy = 0;
  // Parsed before the list is touched, so a size that cannot be read adds no entry.
  ParseFontSizes(FontSize, sx, sy);
  TElPDFSignatureWidgetTextList& texts = FNewSignature->GetNativeSignature()->GetWidgetProps().GetCustomTexts();
  if (FontSize.find(' ') == std::string::npos) return texts.AddText(Text, X, Y, sx);
  return texts.AddTextEx(Text, X, Y, sx, sy);
}

// Reads the settings in either syntax into name and value pairs and then handles both alike.
// "x=10;y=20;fontsize=9 12;font=Arial" equals {"x":10,"y":20,"fontsize":"9 12","font":"Arial"}.
// Unset positions are 0 and unset sizes 10.
int32_t CPDFSigner::Do_AddWidgetTextEx(const std::string& Text, const std::string& Settings) {
  const std::string settings = Trim(Settings);
  if (settings.empty()) WidgetInvalidValue();
  return WrapAsInvalidValue([&] {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (settings[0] == '{') {
      const TJSONValue o = JSONParse(settings);
      if (o.GetKind() != jkObject) WidgetInvalidValue();
      for (const TJSONValue::Member& m : o.Members()) {
        const TJSONValue& v = m.second;
        std::string text;
        // Numbers are taken as their text, so they pass through the same conversion as quoted
        // values. Null becomes an empty text; arrays and nested objects are refused.
        switch (v.GetKind()) {
          case jkString: text = v.AsString(); break;
          case jkNumber: text = v.AsNumberText(); break;
          case jkBoolean: text = v.AsBoolean() ? "true" : "false"; break;
          case jkNull: break;
          default: WidgetInvalidValue();
        }
        pairs.emplace_back(m.first, Trim(text));
      }
    } else {
      for (const std::string& part : SplitString(settings, ';')) {
        // Blank parts are skipped, which allows a trailing semicolon.
        if (Trim(part).empty()) continue;
        const size_t eq = part.find('=');
        if (eq == std::string::npos) WidgetInvalidValue();
        // Only the first equals sign divides, so a value may contain more of them. A semicolon in
        // a value needs the JSON form.
        pairs.emplace_back(Trim(part.substr(0, eq)), Trim(part.substr(eq + 1)));
      }
    }
    double x = 0, y = 0, sx = 10, sy = 10;
    std::string fontName;
    // Pairs apply in the order given and a later one wins: "fontsizex=8;fontsize=9" ends with both
    // sizes 9, while the reverse order leaves 8 and 9.
    for (const auto& [name, value] : pairs) {
      auto is = [&](const char* key) { return SameText(name, key); };
      if (is("fontsize")) ParseFontSizes(value, sx, sy);
      else if (is("fontsizex")) sx = CDavUtils::StrToFloat(value);
      else if (is("fontsizey")) sy = CDavUtils::StrToFloat(value);
      else if (is("x")) x = CDavUtils::StrToFloat(value);
      else if (is("y")) y = CDavUtils::StrToFloat(value);
      else if (is("fontname") || is("font")) fontName = value;
      else WidgetInvalidValue();
    }
    // The font is found first, so that a refused one leaves no entry.
    int32_t standard = 0;
    TElOTFFileInfo* font = nullptr;
    if (!fontName.empty()) {
      // A standard font takes precedence over a file of the same name.
      standard = GetStandardFontIndex(fontName);
      if (standard == 0) font = GetTrueTypeFont(fontName);
    }
    TElPDFSignatureWidgetTextList& texts = FNewSignature->GetNativeSignature()->GetWidgetProps().GetCustomTexts();
    const int32_t index = texts.AddTextEx(Text, x, y, sx, sy);
    // At most one of the two is set. With no font named, the index is 0 and the pointer null. The
    // pointer belongs to the font cache.
    texts.GetItem(index)->FStandardFont = uint8_t(standard);
    texts.GetItem(index)->FFont = font;
    return index;
  });
}

// Adds an entry of its own holding just the data. The line end is appended here, so callers need
// not supply it.
int32_t CPDFSigner::Do_AddWidgetCustomData(const std::string& CustomData) {
  TElPDFSignatureWidgetTextList& texts = FNewSignature->GetNativeSignature()->GetWidgetProps().GetCustomTexts();
  const int32_t index = texts.Add();
  texts.GetItem(index)->FCustomData = CustomData + "\r\n";
  return index;
}

void CPDFSigner::ResetWidget() { FWidget->Reset(); }

// --- actions ---------------------------------------------------------------------------

std::string CPDFSigner::ExecuteAction(const std::string& ActionID, CStringNameValuePairCollection& Params) {
  // Actions are compared by name one after another; an unmatched one goes to the base class at the
  // end. Results are always text, numbers and truth values included.
  auto is = [&](const char* id) { return SameText(ActionID, id); };
  auto fontParam = [&] {
    const std::string name = Trim(Params.GetPairValue("FontName"));
    if (name.empty()) WidgetInvalidValue();
    return name;
  };
  if (is("GetTextWidth")) {
    const std::string name = fontParam();
    const std::string text = Params.GetPairValue("Text");
    const std::string sizeText = Trim(Params.GetPairValue("FontSize"));
    const bool sized = !sizeText.empty();
    // Converted before the test for empty text, so a malformed size is reported even when the
    // width would be "0".
    const double size = sized ? WrapAsInvalidValue([&] { return CDavUtils::StrToFloat(sizeText); }) : 0;
    if (text.empty()) return "0";
    if (const int32_t standard = GetStandardFontIndex(name)) {
      // With a size the answer is a decimal width in points; without one it is the unscaled
      // integer width.
      return sized ? CDavUtils::FloatToStr(GetStandardTextWidthInPoints(text, size, standard))
                   : IntToStr(GetStandardTextWidth(text, standard));
    }
    // The characters must be added and their glyphs resolved before the subset can be measured.
    // The subset is local, while the parsed font stays in the cache for the next call.
    TElOTFSubset subset(GetTrueTypeFont(name));
    subset.AddChars(text);
    subset.ResolveGlyphs();
    return sized ? CDavUtils::FloatToStr(subset.GetTextWidthAtSize(text, size)) : IntToStr(subset.GetTextWidth(text));
  }
  if (is("IsAllGlyphsAvailable")) {
    const std::string name = fontParam();
    const std::string text = Params.GetPairValue("Text");
    // These two cases are answered without loading a font file.
    if (text.empty() || GetStandardFontIndex(name) != 0) return "True";
    TElOTFSubset subset(GetTrueTypeFont(name));
    subset.AddChars(text);
    subset.ResolveGlyphs();
    return subset.AllCharsCovered() ? "True" : "False";
  }
  if (is("GetSystemFontNames")) {
    TElStringList& names = FontNamesWithPaths();
    std::string out;
    // Every name is followed by a line end, the last one too, so an empty list gives an empty
    // string.
    for (int32_t i = 0; i < names.GetCount(); ++i) out += names.GetName(i) + "\r\n";
    return out;
  }
  if (is("AddImage")) {
    // Held here until all parameters have been read; a refused value frees the image and leaves
    // the widget as it was.
    auto image = std::make_unique<TElPDFImage>();
    return WrapAsInvalidValue([&] {
      auto real = [&](const char* name) { return CDavUtils::StrToFloat(Trim(Params.GetPairValue(name))); };
      image->FData = CAdESUtils::ParseBinaryValue(Params.GetPairValue("ImageData"));
      image->FWidth = CDavUtils::StrToInt(Trim(Params.GetPairValue("ImageWidth")));
      image->FHeight = CDavUtils::StrToInt(Trim(Params.GetPairValue("ImageHeight")));
      // The type is required: an absent one matches none of the names and is refused.
      const std::string type = Params.GetPairValue("ImageType");
      if (SameText(type, "jpeg2000")) image->SetImageType(PDF_IMAGE_JPEG2000);
      else if (SameText(type, "jpeg")) image->SetImageType(PDF_IMAGE_JPEG);
      else if (SameText(type, "custom")) image->SetImageType(PDF_IMAGE_CUSTOM);
      else WidgetInvalidValue();
      // Optional: when absent, the image keeps its initial value.
      if (const std::string bits = Trim(Params.GetPairValue("ImageBitsPerComponent")); !bits.empty())
        image->FBitsPerComponent = CDavUtils::StrToInt(bits);
      image->FColorSpace = uint8_t(CPDFUtils::ImageColorSpaceTypeFromString(Params.GetPairValue("ImageColorSpace")));
      const std::string interpolate = Params.GetPairValue("ImageInterpolate");
      image->FInterpolate = SameText(interpolate, "true") || interpolate == "1";
      // Read before the image is released, because a failing conversion must come while the
      // unique_ptr still owns it.
      const double x = real("X"), y = real("Y"), w = real("Width"), h = real("Height");
      TElPDFSignatureWidgetProps& props = FNewSignature->GetNativeSignature()->GetWidgetProps();
      // The count before the addition is the index an appended entry takes: with two entries
      // present the answer is "2".
      const int32_t before = props.GetCustomTexts().Count();
      props.AddImage(image.release(), x, y, w, h);
      return IntToStr(before);
    });
  }
  return CPDFCustomDecryptionProcessor::ExecuteAction(ActionID, Params);
}

// --- font, image and build-record settings ------------------------------------------

bool CPDFSigner::GetWidgetConfig(const std::string& Name, std::string& Value) {
  // Returns false for a name it does not know and leaves Value untouched, so the caller can tell
  // an unknown setting from an empty one.
  auto is = [&](const char* key) { return SameText(Name, key); };
  TElPDFSignature& sig = *FNewSignature->GetNativeSignature();
  TElPDFSignatureWidgetProps& props = sig.GetWidgetProps();
  // Reading this setting fills the list from the system if nothing has set or used it yet.
  if (is("FontPaths")) Value = FontPaths().GetText();
  else if (is("TitleFontSize")) Value = FWidget->GetTitleFontSize();
  else if (is("SectionTextFontSize")) Value = FWidget->GetSectionTextFontSize();
  else if (is("SectionTitleFontSize")) Value = FWidget->GetSectionTitleFontSize();
  else if (is("DateFontSize")) Value = FWidget->GetDateFontSize();
  else if (is("BackgroundImageColorSpace"))
    Value = CPDFUtils::ImageColorSpaceTypeToString(props.GetBackground().FColorSpace);
  else if (is("BackgroundImageBitsPerComponent")) Value = EncodeConfigProp(props.GetBackground().FBitsPerComponent);
  else if (is("BackgroundImageInterpolate")) Value = EncodeConfigProp(props.GetBackground().FInterpolate);
  else if (is("BackgroundMaskImageColorSpace"))
    Value = CPDFUtils::ImageColorSpaceTypeToString(props.GetBackground().GetMask()->FColorSpace);
  else if (is("BackgroundMaskImageBitsPerComponent"))
    Value = EncodeConfigProp(props.GetBackground().GetMask()->FBitsPerComponent);
  else if (is("BackgroundMaskImageInterpolate"))
    Value = EncodeConfigProp(props.GetBackground().GetMask()->FInterpolate);
  else if (is("BuildProperties")) Value = CPDFUtils::BuildPropertiesToJson(sig.GetBuildProperties());
  else if (is("BuildApplicationName")) Value = sig.GetBuildProperties().GetApp().FName;
  else if (is("BuildApplicationVersion")) {
    const TElPDFApplicationBuildData& app = sig.GetBuildProperties().GetApp();
    // The text form wins over the number. An FR of 5 with no text gives "5"; an FR of 0 counts as
    // unset and gives an empty string.
    Value = !app.FREx.empty() ? app.FREx : app.FR != 0 ? IntToStr(app.FR) : std::string();
  } else return false;
  return true;
}

// Counterpart of GetWidgetConfig for the same names. The values go to the widget settings or to
// the new signature's records, and false means that the name is not handled here.
bool CPDFSigner::SetWidgetConfig(const std::string& Name, const std::string& Value) {
  auto is = [&](const char* key) { return SameText(Name, key); };
  TElPDFSignature& sig = *FNewSignature->GetNativeSignature();
  TElPDFSignatureWidgetProps& props = sig.GetWidgetProps();
  if (is("FontPaths")) {
    // Created empty rather than through FontPaths(), which would first read the system folders
    // only to have them replaced.
    if (!FFontPaths) FFontPaths = std::make_unique<TElStringList>();
    FFontPaths->SetText(Value);
  } else if (is("TitleFontSize")) FWidget->SetTitleFontSize(Value);
  else if (is("SectionTextFontSize")) FWidget->SetSectionTextFontSize(Value);
  else if (is("SectionTitleFontSize")) FWidget->SetSectionTitleFontSize(Value);
  else if (is("DateFontSize")) FWidget->SetDateFontSize(Value);
  else if (is("BackgroundImageColorSpace"))
    props.GetBackground().FColorSpace = uint8_t(CPDFUtils::ImageColorSpaceTypeFromString(Value));
  else if (is("BackgroundImageBitsPerComponent")) props.GetBackground().FBitsPerComponent = DecodeIntConfigProp(Value);
  else if (is("BackgroundImageInterpolate")) props.GetBackground().FInterpolate = DecodeBoolConfigProp(Value);
  else if (is("BackgroundMaskImageColorSpace"))
    props.GetBackground().GetMask()->FColorSpace = uint8_t(CPDFUtils::ImageColorSpaceTypeFromString(Value));
  else if (is("BackgroundMaskImageBitsPerComponent"))
    props.GetBackground().GetMask()->FBitsPerComponent = DecodeIntConfigProp(Value);
  else if (is("BackgroundMaskImageInterpolate"))
    props.GetBackground().GetMask()->FInterpolate = DecodeBoolConfigProp(Value);
  else if (is("BuildProperties")) {
    // Parsed aside first, so that a failure leaves the records as they were.
    TElPDFBuildProperties parsed;
    CPDFUtils::BuildPropertiesFromJson(Value, parsed);
    sig.GetBuildProperties().Assign(parsed);
  } else if (is("BuildApplicationName")) sig.GetBuildProperties().GetApp().FName = Value;
  else if (is("BuildApplicationVersion")) sig.GetBuildProperties().GetApp().FREx = Value;
  else return false;
  return true;
}

}  // namespace ovik
