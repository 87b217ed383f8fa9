// The PDF signer's widget: texts, fonts (standard, TrueType by name or from
// a font folder), actions, the font and build-record settings, the system
// font lists, and font names that try to reach files.
#include <gtest/gtest.h>

#include <barrier>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <stdlib.h>

#include "components/core/collections.h"
#include "components/core/core_exception.h"
#include "components/pdf/pdf_fonts.h"
#include "components/pdf/pdf_signer.h"
#include "components/pdf/pdf_utils.h"
#include "components/pki/records/certificate_record.h"
#include "pdf/document/build_properties.h"
#include "pdf/document/signature_records.h"
#include "pdf/fonts/font_records.h"
#include "pdf/fonts/widget_texts.h"
#include "rtl/bytes.h"
#include "rtl/exceptions.h"
#include "rtl/streams.h"
#include "rtl/string_list.h"
#include "rtl/text.h"
#include "tests/support/error_of.h"
#include "tests/support/expect_code.h"
#include "tests/support/run_tool.h"

namespace ovik {
namespace {

const std::string kWidgetProbe = OVIK_PROBE_PATH;
const std::string kWidgetPki = OVIK_TEST_DATA_DIR "/pdf/pades/make_pki.sh";
// Unsigned and two pages long. The tests use it as the default input.
const std::string kWidgetBase = OVIK_TEST_DATA_DIR "/pdf/files/base.pdf";
const std::string kWidgetFonts = OVIK_TEST_DATA_DIR "/pdf/fonts";
// Has a 1.2 header, which makes it possible to see whether a font raised the version.
const std::string kWidgetBase12 = OVIK_TEST_DATA_DIR "/components/pdf/base_v12.pdf";

// Single quotes for the shell. The text may not contain one itself, which also limits the JSON
// handed to it further down.
std::string WQuote(const std::string& s) { return "'" + s + "'"; }
// Follows links and is true for folders as well as files. The tests use it to show that a refused
// call created nothing.
bool WExists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

using test::ExpectCoreCode;

// A folder tree with the fixture font, a file that only looks like a font,
// and a key to sign with. The system font folders point into it, so that
// no test reads the machine's own fonts.
class PdfSignerWidget : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/ovik_pdfw_XXXXXX";
    Dir = mkdtemp(tmpl);
    int status = 0;
    // The steps are joined with &&, so a status of 0 means that every one of them worked. The NSS
    // database gets the test root as a trusted authority, which lets pdfsig build the signer's
    // chain. The canary file has a font's extension but holds plain text.
    const std::string out = test::ShellRun(
        "sh " + WQuote(kWidgetPki) + " " + WQuote(Dir) + " && cd " + WQuote(Dir) +
            " && mkdir -p data/fonts none canary && cp " + WQuote(kWidgetFonts + "/ovik_sans.ttf") +
            " data/fonts/ && printf 'OVIK-CANARY-7f3a9c' > canary/canary.ttf && mkdir nss &&"
            " certutil -N -d sql:nss --empty-password && certutil -A -d sql:nss -n ca -t CT,C,C -i ca.pem",
        &status);
    ASSERT_EQ(status, 0) << out;
    // These change the environment of the whole process, and child processes inherit it. Setting
    // them before the first test makes the font search see one real folder, data/fonts, while the
    // other two variables lead to an empty folder.
    setenv("XDG_DATA_HOME", (Dir + "/data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (Dir + "/none").c_str(), 1);
    setenv("HOME", (Dir + "/none").c_str(), 1);
  }
  static void TearDownTestSuite() { test::ShellRun("rm -rf " + WQuote(Dir)); }
  static std::string At(const std::string& name) { return Dir + "/" + name; }
  // Commands run inside the temporary folder, so relative names work. As the redirection is
  // appended at the end, it applies to the last command of a chain.
  static std::string Run(const std::string& cmd, int* status = nullptr) {
    return test::ShellRun("cd " + WQuote(Dir) + " && " + cmd + " 2>&1", status);
  }
  // Reaches the list that the Do_AddWidget calls fill, so entries can be checked without drawing
  // or signing. The reference points into s.
  static TElPDFSignatureWidgetTextList& Texts(CPDFSigner& s) {
    return s.GetNewSignature()->GetNativeSignature()->GetWidgetProps().GetCustomTexts();
  }
  // A visible widget whose texts use FontName; signs In (base.pdf unless
  // given) into Out.
  static void SignVisible(CPDFSigner& s, const std::string& Out, const std::string& In = kWidgetBase) {
    // A local object passed by address, so the signing has to finish before this function returns.
    // Callers make their font settings on s beforehand, because this one call both adds the text
    // and signs.
    CCertificate signer(At("signer.p12"), "pw");
    s.SetInputFile(In);
    s.SetOutputFile(At(Out));
    s.SetSigningCertificate(&signer);
    s.GetNewSignature()->SetLevel(pslBES);
    s.SetConfigProp("AutoCollectRevocationInfo", "False");
    s.SetIgnoreChainValidationErrors(true);
    // Leaves "AB 012" as the text to look for. The fixture font holds few glyphs, without Z for
    // example, so other text cannot be put here freely.
    s.GetWidget()->SetHideDefaultText(true);
    s.Do_AddWidgetText("AB 012", 5, 20, "8");
    s.Do_Sign();
  }
  static inline std::string Dir;
};

TEST_F(PdfSignerWidget, TextsFromSizesSettingsAndJson) {
  CPDFSigner s(nullptr, nullptr);
  // The return value is the index of the new entry. One size serves both axes, so "9" gives 9 and
  // 9, while "9 12" gives 9 across and 12 upwards.
  EXPECT_EQ(s.Do_AddWidgetText("a", 5, 6, "9"), 0);
  EXPECT_EQ(s.Do_AddWidgetText("b", 5, 6, "9 12"), 1);
  // A bad size raises the conversion error itself, not a CoreException. It leaves no entry behind,
  // as the next index is still 2.
  EXPECT_THROW(s.Do_AddWidgetText("c", 5, 6, "x"), EConvertError);
  EXPECT_EQ(Texts(s).GetItem(0)->FFontSizeX, 9);
  EXPECT_EQ(Texts(s).GetItem(0)->FFontSizeY, 9);
  EXPECT_EQ(Texts(s).GetItem(1)->FFontSizeY, 12);
  // The two forms of the settings give the same entry.
  EXPECT_EQ(s.Do_AddWidgetTextEx("t", " fontsize=8; x=10;y = 20;font=Courier;"), 2);
  EXPECT_EQ(s.Do_AddWidgetTextEx("t", R"({"fontsize": "8", "x": 10, "y": 20, "font": "Courier"})"), 3);
  for (int32_t i : {2, 3}) {
    const TElPDFSignatureWidgetText& t = *Texts(s).GetItem(i);
    EXPECT_EQ(t.FFontSizeX, 8);
    EXPECT_EQ(t.FFontSizeY, 8);
    EXPECT_EQ(t.FX, 10);
    EXPECT_EQ(t.FY, 20);
    // Courier is stored as a number, and both forms have to arrive at the same one.
    EXPECT_EQ(t.FStandardFont, 3);
  }
  // Covers empty and blank text, an unknown name, a missing or non-numeric value, a nested array,
  // a trailing comma and a list at the top level. Each is refused with the same code.
  for (const char* bad : {"", "  ", "colour=red", "x", "x=ten", R"({"x": [1]})", R"({"x": 1,})", "[1]"})
    ExpectCoreCode([&] { s.Do_AddWidgetTextEx("t", bad); }, 0x100001, "Invalid value");
  EXPECT_EQ(Texts(s).Count(), 4) << "a refused call adds no entry";
  // Raw drawing operators share the list with the texts and take the next index, so their order is
  // kept. A line break is added to separate them from what follows.
  EXPECT_EQ(s.Do_AddWidgetCustomData("0.0 0.0 0.0 rg"), 4);
  EXPECT_EQ(Texts(s).GetItem(4)->FCustomData, "0.0 0.0 0.0 rg\r\n");
  // Setting the count to 0 empties the whole list, custom data included.
  s.SetConfigProp("CustomTextCount", "0");
  EXPECT_EQ(Texts(s).Count(), 0);
}

TEST_F(PdfSignerWidget, ActionsMeasureCoverAndList) {
  CPDFSigner s(nullptr, nullptr);
  s.SetConfigProp("FontPaths", kWidgetFonts);
  // Turns braced pairs into the collection ExecuteAction expects, so each check below fits on a
  // line. Action names ignore letter case, as "gettextwidth" shows.
  auto act = [&](const char* id, std::vector<std::pair<std::string, std::string>> params) {
    CStringNameValuePairCollection p;
    for (auto& [n, v] : params) p.AddPair(n, v);
    return s.ExecuteAction(id, p);
  };
  EXPECT_EQ(act("GetTextWidth", {{"FontName", "Helvetica"}, {"Text", ""}}), "0");
  // Without a size the width is in thousandths of the font size: Helvetica's A and B are 667 each,
  // together 1334. With FontSize 10 the next check gets 1334 * 10 / 1000 = 13.34.
  EXPECT_EQ(act("GetTextWidth", {{"FontName", "helvetica"}, {"Text", "AB"}}), "1334");
  EXPECT_EQ(act("gettextwidth", {{"FontName", "Helvetica"}, {"Text", "AB"}, {"FontSize", "10"}}), "13.34");
  // A FontName made of blanks counts as missing and is refused.
  ExpectCoreCode([&] { act("GetTextWidth", {{"FontName", " "}, {"Text", "AB"}}); }, 0x100001, "Invalid value");
  ExpectCoreCode([&] { act("GetTextWidth", {{"FontName", "Helvetica"}, {"Text", "A"}, {"FontSize", "big"}}); },
                 0x100001, "Invalid value");
  // The fixture font's "A" and "B" are 1434 and 1229 units of 2048.
  const std::string ttf = act("GetTextWidth", {{"FontName", "ovik_sans.ttf"}, {"Text", "AB"}});
  // StrToInt also demands a whole number. By the glyph widths above, the two letters are about 700
  // and 600 thousandths, but the check asks no more than a positive result.
  EXPECT_GT(StrToInt(ttf), 0) << ttf;
  // The fixture font has A, B and one Cyrillic letter but no Z, which gives one answer of each
  // kind.
  EXPECT_EQ(act("IsAllGlyphsAvailable", {{"FontName", "ovik_sans"}, {"Text", "AB\u0416"}}), "True");
  EXPECT_EQ(act("IsAllGlyphsAvailable", {{"FontName", "ovik_sans"}, {"Text", "AZ"}}), "False");
  // A standard font answers True even for a Cyrillic letter, unlike the TrueType font, whose own
  // glyphs decide.
  EXPECT_EQ(act("IsAllGlyphsAvailable", {{"FontName", "Courier"}, {"Text", "\u0416"}}), "True");
  ExpectCoreCode([&] { act("IsAllGlyphsAvailable", {{"FontName", "NoSuchFont"}, {"Text", "A"}}); }, 0x100002,
                 "Font not found: NoSuchFont");
  // Comes from the folder set up through the environment. Each name ends with a line break, the
  // last one too.
  EXPECT_EQ(act("GetSystemFontNames", {}), "Ovik Test Sans Regular\r\n");
  const std::string index = act("AddImage", {{"ImageData", "hex:FFD8FFD9"}, {"ImageWidth", "1"}, {"ImageHeight", "1"},
                                             {"ImageType", "JPEG"}, {"X", "1"}, {"Y", "2"}, {"Width", "30"},
                                             {"Height", "40"}});
  // The list was empty, so the image is entry 0. It is stored as custom data among the texts.
  EXPECT_EQ(index, "0");
  // The size and position become a matrix: width 30 and height 40 on the diagonal, then the offset
  // 1 and 2, each written with two decimals or as a plain 0.
  EXPECT_NE(Texts(s).GetItem(0)->FCustomData.find("30.00 0 0 40.00 1.00 2.00 cm /ImgRes"), std::string::npos)
      << Texts(s).GetItem(0)->FCustomData;
  ExpectCoreCode([&] { act("AddImage", {{"ImageData", "00"}, {"ImageType", "gif"}}); }, 0x100001, "Invalid value");
  // Still one entry, so the refused image type added nothing.
  EXPECT_EQ(Texts(s).Count(), 1);
}

// The application's widget through the probe: no background, an oblique
// standard font, anchored bottom right of the last page, two lines.
TEST_F(PdfSignerWidget, ApplicationWidgetAtBottomRightOfLastPage) {
  int status = 0;
  // The text options carry the text, its position and its size, separated by semicolons. The data
  // option before each text sets its colour, so the order of the options matters.
  const std::string out = Run(kWidgetProbe + " pdf signer " + WQuote(kWidgetBase) +
                                  " app.pdf --p12 signer.p12:pw --widget BackgroundStyle=1"
                                  " --widget FontName=Helvetica-Oblique --widget PositionAnchor=2"
                                  " --widget PagesToPlaceOn=last --widget HideDefaultText=true"
                                  " --config WidgetWidth=200 --config WidgetHeight=40"
                                  " --widget-data '0.0 0.0 0.0 rg' --widget-text 'Signed on: 2026-12-15;5;22;9'"
                                  " --widget-data '0.0 0.0 0.0 rg' --widget-text 'Signer: Test Signer;5;8;9 9'",
                              &status);
  ASSERT_EQ(status, 0) << out;
  // The fixture's last page is page 2. The line placed at height 22 must come out before the one
  // at height 8.
  const std::string text = Run("pdftotext -f 2 -l 2 app.pdf -");
  EXPECT_NE(text.find("Signed on: 2026-12-15\nSigner: Test Signer"), std::string::npos) << text;
  const std::string fonts = Run("pdffonts app.pdf");
  EXPECT_NE(fonts.find("Helvetica-Oblique"), std::string::npos) << fonts;
  // The box's right and bottom edges touch the last page's.
  const std::string box = Run(
      "/usr/bin/python3 -c \"import pikepdf,sys; p = pikepdf.open(sys.argv[1]); pg = p.pages[-1]; "
      "a = [a for a in pg.get('/Annots', []) if a.get('/FT') == '/Sig'][0]; "
      "print([round(float(x)) for x in a.Rect], [round(float(x)) for x in pg.MediaBox])\" app.pdf");
  // The page is 612 wide, so a box of 200 by 40 at the bottom right runs from 612 - 200 = 412 to
  // 612 and from 0 to 40.
  EXPECT_EQ(box, "[412, 0, 612, 40] [0, 0, 612, 792]\n");
  const std::string sig = Run("pdfsig -nssdir sql:nss app.pdf");
  EXPECT_NE(sig.find("Signature is Valid."), std::string::npos) << sig;
  // Signing was the last thing done to the file, so the signature has to reach its end.
  EXPECT_NE(sig.find("Total document signed"), std::string::npos) << sig;
}

// Job settings name fonts; only the application may hand a path.
TEST_F(PdfSignerWidget, FontNamesFromSettingsCannotNameFiles) {
  // The file exists and is a good font. A refusal below is therefore due to the form of the name
  // and not to a missing file.
  const std::string font = At("data/fonts/ovik_sans.ttf");
  // Tries the prefix in both letter cases, a bare absolute path, and relative paths with a slash
  // and with a backslash.
  for (const std::string& name : {"ttf:" + font, "TTF: " + font, font, std::string("../fonts/ovik_sans"),
                                  std::string("..\\ovik_sans")}) {
    SCOPED_TRACE(name);
    CPDFSigner s(nullptr, nullptr);
    s.SetConfigProp("FontName", name);
    ExpectCoreCode([&] { SignVisible(s, "refused.pdf"); }, 0x100002, "may not hold a path");
    EXPECT_FALSE(WExists(At("refused.pdf")));
    // A font named in a text's own settings falls under the same rule, and is refused when the
    // text is added, before any signing.
    ExpectCoreCode([&] { s.Do_AddWidgetTextEx("x", "font=" + name); }, 0x100002, "may not hold a path");
  }
  // A font folder's file is embedded only once it parses as a font.
  CPDFSigner s(nullptr, nullptr);
  // Here the name is a plain one and the folder is permitted, so the file is found. It is the
  // content that fails, and any exception type is accepted for that.
  s.SetConfigProp("FontDir", At("canary"));
  s.SetConfigProp("FontName", "canary");
  EXPECT_ANY_THROW(SignVisible(s, "canary.pdf"));
  EXPECT_FALSE(WExists(At("canary.pdf")));
  // The application itself may name a file.
  CPDFSigner allowed(nullptr, nullptr);
  // The permission is given by a method call and not through SetConfigProp, so job settings alone
  // do not grant it.
  allowed.SetAllowFontFilePaths(true);
  allowed.SetConfigProp("FontName", "ttf:" + font);
  SignVisible(allowed, "allowed.pdf");
  const std::string fonts = Run("pdffonts allowed.pdf");
  // pdffonts shows this type for a composite font with TrueType outlines, so the program was
  // embedded and not replaced by a standard font.
  EXPECT_NE(fonts.find("CID TrueType"), std::string::npos) << fonts;
}

// TrueType by name through the font folders, and from a font folder with
// no metrics file: embedded subsets, a valid signature, the text readable.
TEST_F(PdfSignerWidget, TrueTypeWidgetsSignValidAndShowTheirText) {
  // Each case differs in how the font is found: by its full name in the system folders, by file
  // name through FontPaths, or by file name in FontDir. The checks that follow are the same for
  // all three.
  struct Case {
    const char* out;
    std::function<void(CPDFSigner&)> setup;
  } cases[] = {
      {"by_name.pdf", [](CPDFSigner& s) { s.SetConfigProp("FontName", "Ovik Test Sans Regular"); }},
      {"by_file.pdf",
       [](CPDFSigner& s) {
         s.SetConfigProp("FontPaths", kWidgetFonts);
         s.SetConfigProp("FontName", "ovik_sans");
       }},
      {"font_dir.pdf",
       [](CPDFSigner& s) {
         s.SetConfigProp("FontDir", kWidgetFonts);
         s.SetConfigProp("FontName", "ovik_sans");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    CPDFSigner s(nullptr, nullptr);
    // The font settings go in first, since SignVisible adds the text and signs in one step.
    c.setup(s);
    SignVisible(s, c.out);
    const std::string fonts = Run(std::string("pdffonts ") + c.out);
    EXPECT_NE(fonts.find("CID TrueType"), std::string::npos) << fonts;
    const std::string sig = Run(std::string("pdfsig -nssdir sql:nss ") + c.out);
    EXPECT_NE(sig.find("Signature is Valid."), std::string::npos) << sig;
    int status = 0;
    const std::string check = Run(std::string("qpdf --check ") + c.out, &status);
    EXPECT_EQ(status, 0) << check;
    const std::string text = Run(std::string("pdftotext ") + c.out + " -");
    // Getting the characters back shows that the embedded subset still maps its codes to text,
    // which a correct drawing alone would not prove.
    EXPECT_NE(text.find("AB 012"), std::string::npos) << text;
  }
}

// A 1.2 file cannot carry an embedded TrueType font: the widget's font
// raises it to 1.6, unless a signature already holds it to its header.
TEST_F(PdfSignerWidget, TrueTypeWidgetRaisesAnOldVersionUnlessSigned) {
  // The first row uses a standard font and must keep the 1.2 header. The two others embed TrueType
  // through different routes and must both end at 1.6.
  struct Case {
    const char* out;
    const char* fontDir;
    const char* fontName;
    const char* header;
  } cases[] = {
      {"v12_standard.pdf", "", "Courier", "%PDF-1.2"},
      {"v12_by_name.pdf", "", "Ovik Test Sans Regular", "%PDF-1.6"},
      {"v12_font_dir.pdf", kWidgetFonts.c_str(), "ovik_sans", "%PDF-1.6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    CPDFSigner s(nullptr, nullptr);
    // An empty folder name leaves the setting untouched, so the rows without one use the system
    // folders.
    if (*c.fontDir) s.SetConfigProp("FontDir", c.fontDir);
    s.SetConfigProp("FontName", c.fontName);
    SignVisible(s, c.out, kWidgetBase12);
    // Eight characters are exactly the length of a header such as "%PDF-1.6".
    const std::string head = StringOf(ReadFileBytes(At(c.out))).substr(0, 8);
    EXPECT_EQ(head, c.header);
    int status = 0;
    const std::string check = Run(std::string("qpdf --check ") + c.out, &status);
    EXPECT_EQ(status, 0) << check;
    const std::string sig = Run(std::string("pdfsig -nssdir sql:nss ") + c.out);
    EXPECT_NE(sig.find("Signature is Valid."), std::string::npos) << sig;
    EXPECT_NE(sig.find("Total document signed"), std::string::npos) << sig;
    // The widget draws: its page renders without complaint and differs
    // from the unsigned page.
    const std::string render = Run(std::string("pdftoppm -r 36 -gray -f 1 -l 1 ") + c.out + " > page.pgm && " +
                                   "pdftoppm -r 36 -gray -f 1 -l 1 " + WQuote(kWidgetBase12) + " > plain.pgm");
    EXPECT_EQ(render, "");
    // Compares small grey images of the first page, signed and unsigned. Equal bytes would mean
    // that the widget left no mark.
    EXPECT_NE(ReadFileBytes(At("page.pgm")), ReadFileBytes(At("plain.pgm")));
  }
  // The standard font kept the file as it was: only a revision was added.
  int status = 0;
  // The original bytes must be a prefix of the signed file. stat supplies the length, so only the
  // added revision is left out of the comparison.
  const std::string kept = Run("cmp -n $(stat -c%s " + WQuote(kWidgetBase12) + ") " + WQuote(kWidgetBase12) +
                                   " v12_standard.pdf",
                               &status);
  EXPECT_EQ(status, 0) << kept;
  // Signed at 1.2, the file refuses the raise and stays untouched.
  const ByteArray signedBytes = ReadFileBytes(At("v12_standard.pdf"));
  CPDFSigner s(nullptr, nullptr);
  s.SetConfigProp("FontName", "Ovik Test Sans Regular");
  int32_t code = 0;
  // ErrorOf hands back the message and stores the code through the pointer, so both can be checked
  // after a single attempt.
  EXPECT_EQ(test::ErrorOf([&] { SignVisible(s, "v12_resigned.pdf", At("v12_standard.pdf")); }, &code),
            "Cannot modify version in signed document");
  EXPECT_EQ(code, 0xB0053);
  EXPECT_FALSE(WExists(At("v12_resigned.pdf")));
  // The input is compared with the copy taken before the attempt, as the refused call must not
  // write to it.
  EXPECT_EQ(ReadFileBytes(At("v12_standard.pdf")), signedBytes);
}

// Unicode font metrics beside the font program: map entries and widths
// from "U" lines, the descriptor from the font-wide keys; lines that do
// not parse are left out.
TEST_F(PdfSignerWidget, FontFolderMetricsShapeTheCompositeFont) {
  const std::string common =
      "StartFontMetrics 4.1\nFontName OvikUfm\nWeight Bold\nItalicAngle -12\nAscender 900\nDescender -200\n"
      "IsFixedPitch true\nFontBBox -10 -200 1000 900\nU 32 ; WX 250 ; N space ; G 3\nU 65 ; WX 700 ; N A ; G 1\n"
      "U 66 ; WX 800 ; N B ; G 2\ngarbage\nU 67 ; WX x ; N C ; G 4\nU 68 WX 5\nU 70000 ; WX 9 ; N big ; G 5\n";
  // Both cases use the same body. In the first, two .notdef lines follow and the earlier one
  // counts, giving 999 and not 111. The second has none, so the missing width falls back to 600.
  struct Case {
    const char* name;
    std::string ufm;
    const char* missing;
  } cases[] = {
      {"notdef", common + "U -1 ; WX 999 ; N .notdef ; G 0\nU -1 ; WX 111 ; N .notdef ; G 0\n", "999"},
      {"default", common, "600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = At(std::string("ufm_") + c.name);
    // A folder for each case, because the metrics file is looked for beside the font program under
    // the same base name.
    Run("mkdir -p " + WQuote(dir) + " && cp " + WQuote(kWidgetFonts + "/ovik_sans.ttf") + " " + WQuote(dir));
    // The temporary stream is destroyed at the end of this statement, so the file is complete
    // before the signer reads it.
    std::ofstream(dir + "/ovik_sans.ufm") << c.ufm;
    CPDFSigner s(nullptr, nullptr);
    s.SetConfigProp("FontDir", dir);
    s.SetConfigProp("FontName", "ovik_sans");
    const std::string out = std::string("ufm_") + c.name + ".pdf";
    SignVisible(s, out);
    // Prints selected slices of the glyph map. Each code takes two bytes, so code 32 sits at
    // offset 64, and codes 65, 66 and 67 at 130, 132 and 134.
    std::ofstream(At("facts.py")) << R"(import pikepdf, sys
pdf = pikepdf.open(sys.argv[1])
for o in pdf.objects:
    if isinstance(o, pikepdf.Dictionary) and '/CIDToGIDMap' in o:
        m, d = o.CIDToGIDMap.read_bytes(), o.FontDescriptor
        w = [int(x) if isinstance(x, int) else [int(y) for y in x] for x in o.W]
        print(len(m), m[64:66].hex(), m[130:136].hex(), m[134:138].hex(), o.BaseFont, int(d.MissingWidth),
              int(d.Flags), int(d.StemV), int(d.CapHeight), [int(x) for x in d.FontBBox], w)
)";
    const std::string facts = Run("/usr/bin/python3 facts.py " + out);
    // The map has 65536 * 2 = 131072 bytes, and codes 67 and 68 stay 0 because their lines were
    // dropped. Flags 97 is 1 for fixed pitch, 32 for nonsymbolic and 64 for italic. The cap height
    // of 900 equals the Ascender, as the text has no line of its own for it. Widths of
    // neighbouring codes are grouped, here 65 and 66.
    EXPECT_EQ(facts, std::string("131072 0003 000100020000 00000000 /OvikUfm ") + c.missing +
                         " 97 120 900 [-10, -200, 1000, 900] [32, [250], 65, [700, 800]]\n");
  }
}

// Lines the metrics reader must leave out, each beside one it keeps.
TEST(PdfFontMetrics, BadLinesAreLeftOut) {
  TElPDFCIDFontDescriptor d;
  TElPDFCIDFont cid;
  // The bad lines have a width or glyph number out of range, the last code 65535, fields in the
  // wrong order, an angle that overflows or an ascender that is no number. The good line for code
  // 35 still counts with a closing semicolon and a carriage return.
  ReadUnicodeFontMetrics("U 33 ; WX 1e300 ; N x ; G 4\nU 34 ; WX 5 ; N y ; G 99999\nU 65535 ; WX 5 ; N z ; G 7\n"
                         "U 36 ; N q ; WX 5 ; G 8\nItalicAngle 1e999\nAscender nan\nFontBBox 1 2\n"
                         "U 35 ; WX 500 ; N ok ; G 9 ;\r\nStdVW 80",
                         d, cid);
  ASSERT_EQ(cid.FCIDToGIDMap.size(), 131072u);
  // Looks at the low byte of each entry. The glyph numbers offered, 4, 99999, 8 and 7, all have a
  // low byte other than zero, so a 0 shows that the line was dropped. For code 65535 the index is
  // 131071, the last one in the map.
  for (size_t code : {33, 34, 36, 65535})
    if (2 * code + 1 < cid.FCIDToGIDMap.size()) { EXPECT_EQ(cid.FCIDToGIDMap[2 * code + 1], 0) << code; }
  // 71 is 2 * 35 + 1, the low byte of the entry for code 35.
  EXPECT_EQ(cid.FCIDToGIDMap[71], 9);
  EXPECT_EQ(d.FItalicAngle, 0);
  EXPECT_EQ(d.FAscent, 0);
  // A box line with two numbers instead of four still sets the left and bottom edges.
  EXPECT_EQ(d.FBBoxLeft, 1);
  EXPECT_EQ(d.FBBoxBottom, 2);
  EXPECT_EQ(d.FStemV, 80);
  // No .notdef line was given, so this is the default width.
  EXPECT_EQ(d.FMissingWidth, 600);
  // Only the nonsymbolic flag is left, since neither a usable italic angle nor a fixed pitch was
  // read.
  EXPECT_EQ(d.FFlags, 32u);
}

TEST_F(PdfSignerWidget, FontImageAndBuildSettingsByName) {
  CPDFSigner s(nullptr, nullptr);
  // The default comes from the environment set up for the suite. Of the three places named there,
  // data is the one with a fonts folder, and it is the one listed.
  EXPECT_EQ(s.GetConfigProp("FontPaths"), At("data") + "/fonts\r\n");
  s.SetConfigProp("fontpaths", "/a\r\n/b");
  // A value is read back with a line break after every path, although the last one was given
  // without.
  EXPECT_EQ(s.GetConfigProp("FontPaths"), "/a\r\n/b\r\n");
  s.SetConfigProp("BackgroundImageColorSpace", "rgb");
  // Names of colour spaces are accepted in any letter case and returned in their standard
  // spelling.
  EXPECT_EQ(s.GetConfigProp("BackgroundImageColorSpace"), "RGB");
  ExpectCoreCode([&] { s.SetConfigProp("BackgroundMaskImageColorSpace", "Lab"); }, 0x100004, "Invalid value");
  s.SetConfigProp("BackgroundMaskImageBitsPerComponent", "1");
  EXPECT_EQ(s.GetConfigProp("BackgroundMaskImageBitsPerComponent"), "1");
  s.SetConfigProp("TitleFontSize", "11");
  EXPECT_EQ(s.GetConfigProp("TitleFontSize"), "11");
  EXPECT_EQ(s.GetConfigProp("BuildApplicationVersion"), "");
  s.SetConfigProp("BuildApplicationName", "Ovik");
  s.SetConfigProp("BuildApplicationVersion", "2.1");
  // The single settings and the JSON text are two views of the same records: the version set by
  // name appears as REx under App.
  EXPECT_EQ(s.GetConfigProp("BuildProperties"), R"({"App":{"Name":"Ovik","REx":"2.1"}})");
  ExpectCoreCode([&] { s.SetConfigProp("BuildProperties", R"({"SigQ": "x"})"); }, 0x100001, "Invalid value");
  EXPECT_EQ(s.GetConfigProp("BuildApplicationName"), "Ovik") << "a refused value changes nothing";
  // Replaces the records as a whole, so the App entry from before is gone. The revision is a whole
  // number and 2.6 is rounded to 3.
  s.SetConfigProp("BuildProperties", R"({"Filter": {"Name": "Adobe.PPKLite", "R": 2.6}})");
  EXPECT_EQ(s.GetConfigProp("BuildProperties"), R"({"Filter":{"Name":"Adobe.PPKLite","R":3}})");
}

// The probe's font list against fontTools' (3,1,1033) full names, and an
// option string read and written back.
TEST_F(PdfSignerWidget, ProbeFontsMatchFontToolsAndOptionsRoundTrip) {
  // Assignments before the command apply to that command alone. The folder none is relative and
  // works because Run changes into the temporary folder.
  const std::string env = "HOME=none XDG_DATA_HOME=" + WQuote(At("data")) + " XDG_DATA_DIRS=none ";
  const std::string listed = Run(env + kWidgetProbe + " pdf fonts");
  EXPECT_EQ(listed, "path: " + At("data") + "/fonts\nfont: Ovik Test Sans Regular=" + At("data") +
                        "/fonts/ovik_sans.ttf\n");
  // Asks for name 4, the full name, on the Windows platform in US English. This gives a second
  // reading of the font that does not depend on the probe.
  const std::string tools = Run("/usr/bin/python3 -c \"import sys; from fontTools.ttLib import TTFont; "
                                "print(TTFont(sys.argv[1])['name'].getName(4, 3, 1, 1033))\" " +
                                WQuote(At("data/fonts/ovik_sans.ttf")));
  // Trim removes the line end printed by Python, and the equals sign makes sure that the whole
  // name matches.
  EXPECT_NE(listed.find("font: " + Trim(tools) + "="), std::string::npos) << tools;
  // Blanks and letter case do not matter on the way in. The text comes back in standard spelling
  // and in its own order, not in the order given.
  EXPECT_EQ(Run(kWidgetProbe + " pdf options pades ' compressdss ,UseUndefBEREncoding '"),
            "value: 40\ntext: UseUndefBEREncoding,CompressDSS\n");
  int status = 0;
  const std::string refused = Run(kWidgetProbe + " pdf options assembly SplitHybridReferenceSection", &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(refused.find("Invalid value"), std::string::npos) << refused;
}

// Files attached in an edit session go into the signed revision;
// revalidation works on the open document only.
TEST_F(PdfSignerWidget, EditSessionAttachesFilesAndRevalidates) {
  CPDFSigner s(nullptr, nullptr);
  CCertificate signer(At("signer.p12"), "pw");
  // Nothing has been opened yet, so both calls must be refused by the state of the session,
  // whatever their arguments are.
  ExpectCoreCode([&] { s.Do_AttachBytes(BytesOf("x"), "", "x.txt", "", "", "", ""); }, 0x100003,
                 "The document is not opened");
  ExpectCoreCode([&] { s.Do_Revalidate(0); }, 0x100003, "The document is not opened");
  {
    std::ofstream(At("note.txt")) << "attached from a file";
  }
  // The first round signs base.pdf with two attachments; the second opens
  // that result and checks its signature again.
  s.SetInputFile(kWidgetBase);
  s.SetOutputFile(At("attached.pdf"));
  s.SetSigningCertificate(&signer);
  s.SetConfigProp("AutoCollectRevocationInfo", "False");
  s.SetIgnoreChainValidationErrors(true);
  s.GetWidget()->SetInvisible(true);
  // The session starts here: attachments are accepted between this call and Do_Sign, so that the
  // signature covers them.
  s.Do_Open();
  // A date that cannot be read stops the call before anything is attached. The count of two files
  // further down depends on that.
  EXPECT_ANY_THROW(s.Do_AttachBytes(BytesOf("x"), "bad", "bad.txt", "", "", "not a date", ""));
  s.Do_AttachBytes(BytesOf("attached as bytes"), "bytes", "bytes.txt", "From bytes", "text/plain",
                   "2024-03-01 14:05:09", "");
  s.Do_AttachFile(At("note.txt"), "file", "note.txt", "From a file", "text/plain", "", "");
  // The document is open now, but it is not signed yet, so even index 0 does not exist.
  ExpectCoreCode([&] { s.Do_Revalidate(0); }, 0x100001, "Index out of bounds");
  s.Do_Sign();
  // The output is examined only after the session is closed.
  s.Do_Close(true);
  const std::string list = Run("pdfdetach -list attached.pdf");
  EXPECT_NE(list.find("2 embedded files"), std::string::npos) << list;
  EXPECT_NE(list.find("bytes.txt"), std::string::npos) << list;
  EXPECT_NE(list.find("note.txt"), std::string::npos) << list;
  // Saves the attachment under another name, so that the text comes from the PDF and not from the
  // note.txt still lying in the folder.
  EXPECT_EQ(Run("pdfdetach -savefile note.txt -o got.txt attached.pdf && cat got.txt"), "attached from a file");
  const std::string sig = Run("pdfsig -nssdir sql:nss attached.pdf");
  EXPECT_NE(sig.find("Signature is Valid."), std::string::npos) << sig;

  // A fresh signer, so that the signature is read from the file and not remembered from the
  // signing.
  CPDFSigner again(nullptr, nullptr);
  again.SetInputFile(At("attached.pdf"));
  again.SetOutputFile(At("again.pdf"));
  again.Do_Open();
  again.Do_Revalidate(0);
  // The result is read from the signature record after Do_Revalidate has run for that index.
  EXPECT_EQ(again.GetSignatures()->GetSignature(0)->GetSignatureValidationResult(), svtValid);
  ExpectCoreCode([&] { again.Do_Revalidate(1); }, 0x100001, "Index out of bounds");
  again.Do_Close(false);
}

// The owner sees each widget before it is drawn and may ask for another.
class WidgetSink : public TObject, public IPdfsignerEvents {
public:
  int Prepared = 0, PreRendered = 0;
  // Counts one kind of event and ignores the rest, so that other notifications do not disturb the
  // total.
  void FireNotification(const std::string& EventID, const std::string&) override {
    if (EventID == "SignatureWidgetPrepare") ++Prepared;
  }
  void FirePreRenderWidget(bool& AddAnother, bool& ResetAnother) override {
    EXPECT_FALSE(AddAnother);
    // The comparison is evaluated first: the counter goes up and both flags become true on the
    // first call and false from the second on. Without that stop every widget would ask for one
    // more.
    AddAnother = ResetAnother = ++PreRendered == 1;
  }
};

TEST_F(PdfSignerWidget, PreRenderWidgetAddsAnotherWidget) {
  WidgetSink sink;
  CPDFSigner s(&sink, nullptr);
  s.GetWidget()->SetHeader("First widget");
  SignVisible(s, "two_widgets.pdf");
  // The prepare event fires for the added widget as well, so both counters end at 2.
  EXPECT_EQ(sink.Prepared, 2);
  EXPECT_EQ(sink.PreRendered, 2);
  const std::string widgets = Run(
      "/usr/bin/python3 -c \"import pikepdf,sys; p = pikepdf.open(sys.argv[1]); "
      "print(sum(1 for pg in p.pages for a in pg.get('/Annots', []) if a.get('/FT') == '/Sig'))\" two_widgets.pdf");
  // Counts the signature annotations over all pages, so it does not matter which page the second
  // widget is put on.
  EXPECT_EQ(widgets, "2\n");
  const std::string sig = Run("pdfsig -nssdir sql:nss two_widgets.pdf");
  EXPECT_NE(sig.find("Signature is Valid."), std::string::npos) << sig;
}

// Build records: members and types as written and read; every record and
// flag survives the trip; jq reads the text.
TEST(PdfBuildJson, RecordsAsJsonAndBack) {
  TElPDFBuildProperties p;
  // Empty records give empty text and not "{}", which makes an unset value easy to tell.
  EXPECT_EQ(CPDFUtils::BuildPropertiesToJson(p), "");
  p.GetApp().FName = "Ovik";
  p.GetApp().FREx = "1.0";
  p.GetApp().FOS.Add("Linux");
  // Sets a flag to false explicitly. It must still be written out, because a flag that is absent
  // and one that is false are different things in these records.
  p.GetApp().SetTrustedMode(false);
  p.GetFilter().FName = "Adobe.PPKLite";
  // Days counted from 30 December 1899 with the time of day as the fraction, so the .5 is noon.
  // The text form is checked below.
  p.GetFilter().FDate = 46371.5;
  p.GetFilter().FV = 2;
  p.GetPubSec().FName = "Ovik \"PubSec\" \u00e9";
  p.GetPubSec().SetPreRelease(true);
  p.GetSigQ().FName = "Q";
  p.GetSigQ().SetPreview(true);
  p.GetSigQ().SetNonEFontNoWarn(false);
  const std::string json = CPDFUtils::BuildPropertiesToJson(p);
  TElPDFBuildProperties back;
  CPDFUtils::BuildPropertiesFromJson(json, back);
  // Writing the records read back must give the identical text, which compares all of them at once
  // without going through their fields.
  EXPECT_EQ(CPDFUtils::BuildPropertiesToJson(back), json);
  EXPECT_NE(json.find(R"("TrustedMode":false)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("Date":"2026-12-15 12:00:00")"), std::string::npos) << json;
  int status = 0;
  // printf with '%s' leaves the backslashes of the JSON alone. The text is put in single quotes,
  // which works because none of the values contains one.
  const std::string jq = test::ShellRun("printf '%s' " + WQuote(json) + " | jq -c '[.App.OS[0], .SigQ.Preview]'", &status);
  EXPECT_EQ(status, 0) << jq;
  EXPECT_EQ(Trim(jq), R"(["Linux",true])");

  // The record is still full from the round trip, so this shows that blank text clears it and does
  // not merely add nothing.
  for (const char* blank : {"", "  \r\n"}) {
    CPDFUtils::BuildPropertiesFromJson(blank, back);
    EXPECT_TRUE(back.IsEmpty());
  }
  // Wrong types at several depths, a date that cannot be read, a list at the top, text cut short,
  // a number too large for the field and a member given twice. All must end in the same error.
  for (const char* bad : {R"({"SigQ": "x"})", R"({"App": {"R": "2"}})", R"({"App": {"OS": ["a", 1]}})",
                          R"({"PubSec": {"PreRelease": 1}})", R"({"Filter": {"Date": "yesterday"}})", "[1]", "{",
                          R"({"App": {"R": 1e300}})", R"({"App": {}, "App": {}})"})
    ExpectCoreCode([&] { CPDFUtils::BuildPropertiesFromJson(bad, back); }, 0x100001, "Invalid value");
}

// The font lists are built once, also when several threads ask first.
TEST(PdfSystemFonts, ListedOnceAcrossThreadsAndCached) {
  char tmpl[] = "/tmp/ovik_pdfsf_XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  // The tree mixes an extension in capitals, a font of another format, a file that is no font and
  // a subfolder, so the walk has to cope with each of them.
  test::ShellRun("mkdir -p " + WQuote(dir + "/a/b") + " && cp " + WQuote(kWidgetFonts + "/ovik_sans.ttf") + " " +
                 WQuote(dir + "/a/Sans.TTF") + " && cp " + WQuote(kWidgetFonts + "/ovik_cff.otf") + " " +
                 WQuote(dir + "/a/cff.otf") + " && printf junk > " + WQuote(dir + "/a/junk.ttf") + " && cp " +
                 WQuote(kWidgetFonts + "/ovik_sans.ttf") + " " + WQuote(dir + "/a/b/deeper.ttf"));
  // Enough files that a walk lasts while every thread arrives.
  for (int i = 1; i <= 100; ++i)
    std::filesystem::copy_file(kWidgetFonts + "/ovik_sans.ttf", dir + "/a/m" + std::to_string(i) + ".ttf");
  // The folders come from a function, so the cache can be tested on a tree of its own. One of the
  // two does not exist, which must not disturb the walk.
  TSystemFontCache cache([&] { return std::vector<std::string>{dir + "/a", dir + "/missing"}; });
  constexpr int kThreads = 8;
  // Holds the threads back until all eight have arrived, so that their first requests fall
  // together.
  std::barrier start(kThreads);
  // Each thread writes to its own element of a vector that does not change size, so no lock is
  // needed.
  std::vector<std::vector<std::string>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[i] = cache.Names();
    });
  // All threads must have ended before their results and the counter are read.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(cache.GetWalkCount(), 1);
  // One name for all: the last file in name order wins.
  const std::vector<std::string> expected{"Ovik Test Sans Regular=" + dir + "/a/m99.ttf"};
  // The order is by text and not by number: m100.ttf comes before m2.ttf, and m99.ttf is the last
  // of all. Every thread must see this finished list and not a partial one.
  for (const auto& names : seen) EXPECT_EQ(names, expected);
  test::ShellRun("rm -rf " + WQuote(dir));
  // The folder has just been removed, so a new walk would find nothing and give a different
  // answer.
  EXPECT_EQ(cache.Names(), expected) << "answered from the cache";
  EXPECT_EQ(cache.GetWalkCount(), 1);
}

}  // namespace
}  // namespace ovik
