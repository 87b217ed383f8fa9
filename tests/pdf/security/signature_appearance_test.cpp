// The appearance of a visible signature: its form tree, the standard texts
// and their layout, escaping and the single-byte encoding of other
// characters, TrueType subsets and standard fonts of extra lines, checked in
// the bytes and through pdftotext, pdffonts and pdfsig.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "pdf/document/document_test_support.h"
#include "pdf/fonts/otf_file_info.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_indirect.h"
#include "pdf/model/pdf_stream.h"
#include "signing_test_support.h"
#include "support/run_tool.h"

namespace ovik {
namespace {

const std::string kSans = OVIK_TEST_DATA_DIR "/pdf/fonts/ovik_sans.ttf";

std::string AppearanceTemp(const std::string& leaf) {
  return "/tmp/ovik_pdfap_" + std::to_string(getpid()) + leaf;
}

TElPDFDictionary* Dict(TElPDFObject* o) { return dynamic_cast<TElPDFDictionary*>(ResolvePDFObject(o)); }

TElPDFStream* XObject(TElPDFStream* form, const char* name) {
  TElPDFDictionary* res = form ? Dict(form->GetDictionary()->GetValue("Resources")) : nullptr;
  TElPDFDictionary* xo = res ? Dict(res->GetValue("XObject")) : nullptr;
  return xo ? dynamic_cast<TElPDFStream*>(ResolvePDFObject(xo->GetValue(name))) : nullptr;
}

void ExpectParts(const std::string& text, std::initializer_list<std::string> parts) {
  for (const std::string& part : parts) EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

std::string Text(TElPDFStream* s) { return s ? StringOf(s->GetDecodedData()) : std::string("(missing)"); }

// The text of an array entry of a dictionary, numbers as written.
std::string ArrayText(TElPDFDictionary* d, const char* key) {
  std::string out;
  TElPDFArray* a = GetDictArray(d, key, false);
  for (int32_t i = 0; a && i < a->GetCount(); ++i)
    if (auto* n = dynamic_cast<TElPDFReal*>(ResolvePDFObject(a->GetItem(i))))
      out += (out.empty() ? "" : " ") + FloatToStr(n->GetValue());
  return out;
}

class SignatureAppearance : public sectest::SigningFixture {
protected:
  static ByteArray LetterPage() {
    return BytesOf(doctest::BuildPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"}));
  }
  // A visible box at 100, 500 on the open document, 200 by 136.
  TElPDFSignatureWidgetProps& AddVisible(TElPDFDocument& doc, TElMemoryCertStorage* storage = nullptr) {
    TElPDFSignature* s = AddSigned(doc, storage);
    s->FInvisible = false;
    TElPDFSignatureWidgetProps& w = s->GetWidgetProps();
    w.FAutoPos = w.FAutoSize = w.FAutoRotate = false;
    w.FPositionAnchor = ppaBottomLeft;
    w.FOffsetX = 100;
    w.FOffsetY = 500;
    w.FWidth = 200;
    w.FHeight = 136;
    return w;
  }
  // A one-page letter document signed with a visible box of the given
  // settings; the saved bytes.
  template <class Setup>
  std::string SignVisible(Setup&& setup) {
    TElMemoryStream io(LetterPage());
    TElPDFDocument doc;
    doc.Open(io);
    TElPDFSignatureWidgetProps& w = AddVisible(doc);
    setup(*w.GetSignature(), w);
    doc.Close(true);
    return StringOf(io.Bytes());
  }

  struct TTree {
    TElMemoryStream Bytes;
    TElPDFDocument Doc;
    TElPDFStream *N = nullptr, *FRM = nullptr, *N2 = nullptr;
  };
  // Opens the result and follows /AP /N to FRM and n2.
  static void Open(TTree& t, const std::string& out) {
    t.Bytes.WriteBytes(BytesOf(out));
    t.Bytes.SetPosition(0);
    t.Doc.Open(t.Bytes);
    ASSERT_EQ(t.Doc.GetSignatureCount(), 1);
    TElPDFArray* annots = GetDictArray(t.Doc.GetPageInfo(0)->FPage, "Annots", false);
    ASSERT_TRUE(annots && annots->GetCount() == 1);
    TElPDFDictionary* field = Dict(annots->GetItem(0));
    ASSERT_NE(field, nullptr);
    TElPDFDictionary* ap = Dict(field->GetValue("AP"));
    ASSERT_NE(ap, nullptr);
    t.N = dynamic_cast<TElPDFStream*>(ResolvePDFObject(ap->GetValue("N")));
    t.FRM = XObject(t.N, "FRM");
    t.N2 = XObject(t.FRM, "n2");
    ASSERT_NE(t.N2, nullptr);
  }

  // The output of an outside tool run on the bytes; pdftotext writes to stdout.
  static std::string Tool(const std::string& out, const std::string& command) {
    const std::string file = AppearanceTemp(".pdf");
    WriteFileBytes(file, BytesOf(out));
    std::string result = test::RunTool(command + " " + file + (command == "pdftotext" ? " -" : "") + " 2>/dev/null");
    std::remove(file.c_str());
    return result;
  }
};

// Default settings: emblem, the signer's name, the date, "Signer:" with the
// subject lines, "Public key:" with the algorithm, all in Helvetica; readers
// find the texts and the signature stays valid.
TEST_F(SignatureAppearance, DefaultBoxShowsSignerDateAndKey) {
  const std::string out = SignVisible([](TElPDFSignature&, TElPDFSignatureWidgetProps&) {});
  TTree t;
  Open(t, out);
  EXPECT_EQ(Text(t.N), "q 1 0 0 1 0 0 cm /FRM Do Q\r\n");
  EXPECT_EQ(Text(t.FRM), "q 1 0 0 1 0 0 cm /n0 Do Q\r\nq 1 0 0 1 0 0 cm /n2 Do Q\r\n\r\n");
  EXPECT_EQ(Text(XObject(t.FRM, "n0")), "% DSBlank\r\n\r\n");
  EXPECT_EQ(XObject(t.FRM, "n1"), nullptr);
  EXPECT_EQ(ArrayText(t.N->GetDictionary(), "BBox"), "0 0 200 136");
  const std::string n2 = Text(t.N2);
  // U = (136 - 4) / 66 = 2: title 16.8, section title 13.4, section text 9.6.
  ExpectParts(n2,
       {std::string("q\r\n2.02 0 0 1.36 2.00 2.00 cm\r\nq\r\n0 0 97.0 97.0 re\r\nW* n\r\n"),
        std::string("Q\r\nq\r\n1 0 0 1 0 0 cm\r\n0 0 200.00 136.00 re\r\nW* n\r\n"),
        std::string("/T1_0 1 Tf\r\n0 Tc 0 Tw 0 Ts 100 Tz 0 Tr 16.80 0.00 0.00 16.80 2.00 117.20 Tm\r\n(Ovik Signer)Tj\r\n"),
        std::string("13.40 0.00 0.00 13.40 2.00 85.00 Tm\r\n(Signer:)Tj\r\n"),
        std::string("9.60 0.00 0.00 9.60 11.60 81.00 Tm\r\n0 -1.2 TD\r\n(CN=Ovik Signer)Tj\r\nT*\r\n(C=SK)Tj\r\n"),
        std::string("(Public key:)Tj\r\n"), std::string("(RSA/2048 bits)Tj\r\n"), std::string("Q\r\nQ\r\n\r\n")});
  EXPECT_TRUE(std::regex_search(n2, std::regex(R"(\(\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d\)Tj)"))) << n2;
  TElPDFDictionary* fonts = Dict(Dict(t.N2->GetDictionary()->GetValue("Resources"))->GetValue("Font"));
  ASSERT_NE(fonts, nullptr);
  EXPECT_EQ(GetDictName(Dict(fonts->GetValue("T1_0")), "BaseFont", "", false), "Helvetica");

  const std::string text = Tool(out, "pdftotext");
  for (const char* word : {"Ovik Signer", "Signer:", "CN=Ovik Signer", "Public key:"})
    EXPECT_NE(text.find(word), std::string::npos) << word << "\n" << text;
  EXPECT_NE(Tool(out, "pdfsig").find("Signature is Valid."), std::string::npos);
}

// Parentheses and backslashes are escaped; other characters take codes from
// 128 on in an encoding of their own, with widths from Helvetica's metrics.
TEST_F(SignatureAppearance, TextsAreEscapedAndEncoded) {
  const std::string out = SignVisible([](TElPDFSignature&, TElPDFSignatureWidgetProps& w) {
    w.FHeader = "a(b)\\c";
    w.FSignerInfo = "Žilina\r\nčaša";
    w.FShowDate = false;
  });
  TTree t;
  Open(t, out);
  const std::string n2 = Text(t.N2);
  EXPECT_NE(n2.find("(a\\(b\\)\\\\c)Tj"), std::string::npos) << n2;
  EXPECT_NE(n2.find("(\x80ilina)Tj\r\nT*\r\n(\x81" "a\x82" "a)Tj"), std::string::npos) << n2;
  EXPECT_NE(n2.find("0 0 0 0 0 0 Tm"), std::string::npos);
  TElPDFDictionary* font = Dict(Dict(Dict(t.N2->GetDictionary()->GetValue("Resources"))->GetValue("Font"))->GetValue("T1_0"));
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(GetDictInteger(font, "FirstChar", 0, false), 32);
  EXPECT_EQ(GetDictInteger(font, "LastChar", 0, false), 130);
  TElPDFArray* widths = GetDictArray(font, "Widths", false);
  ASSERT_NE(widths, nullptr);
  ASSERT_EQ(widths->GetCount(), 99);
  EXPECT_EQ(ArrayText(font, "Widths").substr(0, 8), "278 278 ");  // space and "!"
  TElPDFDictionary* encoding = Dict(font->GetValue("Encoding"));
  ASSERT_NE(encoding, nullptr);
  EXPECT_EQ(GetDictName(encoding, "BaseEncoding", "", false), "WinAnsiEncoding");
  TElPDFArray* differences = GetDictArray(encoding, "Differences", false);
  ASSERT_NE(differences, nullptr);
  std::string listed;
  for (int32_t i = 0; i < differences->GetCount(); ++i) {
    TElPDFObject* item = ResolvePDFObject(differences->GetItem(i));
    if (auto* n = dynamic_cast<TElPDFName*>(item)) listed += " /" + n->GetName();
    else if (auto* r = dynamic_cast<TElPDFReal*>(item)) listed += " " + FloatToStr(r->GetValue());
  }
  EXPECT_EQ(listed, " 128 /Zcaron /ccaron /scaron");
  const std::string text = Tool(out, "pdftotext");
  for (const char* word : {"a(b)\\c", "Žilina", "čaša"}) EXPECT_NE(text.find(word), std::string::npos) << word;
}

// Right-to-left text is drawn reversed when asked, and Arabic letters take
// their joined forms; the encoding lists the characters as drawn.
TEST_F(SignatureAppearance, RightToLeftTexts) {
  const std::string hebrew = "\u05E9\u05DC\u05D5\u05DD", arabic = "\u0628\u0628\u0628 \u0627\u0628";
  struct Case {
    bool Reverse, Reshape;
    std::string Header, Listed;
  } cases[] = {{false, false, hebrew, "g5E9 g5DC g5D5 g5DD"},
               {true, false, hebrew, "g5DD g5D5 g5DC g5E9"},
               {false, true, arabic, "gFE90 gFE92 gFE91 gFE8E"},
               {true, true, "\u0627\u0628", "gFE90 gFE8D"}};
  for (const Case& c : cases) {
    const std::string out = SignVisible([&](TElPDFSignature&, TElPDFSignatureWidgetProps& w) {
      w.FHeader = c.Header;
      w.FShowDate = false;
      w.FAutoReverseRTLText = c.Reverse;
      w.FAutoReshapeArabicSymbols = c.Reshape;
      w.OnGlyphNameNeeded = [](TElPDFDocument*, uint32_t code) { return Format("g%X", unsigned(code)); };
    });
    TTree t;
    Open(t, out);
    TElPDFDictionary* font =
        Dict(Dict(Dict(t.N2->GetDictionary()->GetValue("Resources"))->GetValue("Font"))->GetValue("T1_0"));
    TElPDFArray* differences = GetDictArray(Dict(font->GetValue("Encoding")), "Differences", false);
    ASSERT_NE(differences, nullptr);
    std::string listed;
    for (int32_t i = 0; i < differences->GetCount(); ++i)
      if (auto* n = dynamic_cast<TElPDFName*>(ResolvePDFObject(differences->GetItem(i))))
        listed += (listed.empty() ? "" : " ") + n->GetName();
    EXPECT_EQ(listed, c.Listed) << c.Reverse << c.Reshape;
  }
}

// A quarter turn swaps the inner form's box and turns it; the status
// layers come with their scale.
TEST_F(SignatureAppearance, TurnedBoxWithStatusLayers) {
  const std::string out = SignVisible([](TElPDFSignature&, TElPDFSignatureWidgetProps& w) {
    w.SetRotate(90);
    w.FShowVisualStatus = true;
  });
  TTree t;
  Open(t, out);
  EXPECT_EQ(ArrayText(t.N->GetDictionary(), "BBox"), "0 0 136 200");
  EXPECT_EQ(ArrayText(t.N2->GetDictionary(), "Matrix"), "0 -1 1 0 0 200");
  EXPECT_EQ(ArrayText(t.N2->GetDictionary(), "BBox"), "0 0 200 136");
  EXPECT_EQ(Text(t.FRM),
            "q 1 0 0 1 0 0 cm /n0 Do Q\r\nq 0.25 0 0 0.25 0 0 cm /n1 Do Q\r\nq 1 0 0 1 0 0 cm /n2 Do Q\r\n"
            "q 0.25 0 0 0.25 0 0 cm /n3 Do Q\r\n\r\n");
  EXPECT_EQ(Text(XObject(t.FRM, "n3")), "% DSUnknown\r\n\r\n");
  EXPECT_NE(Tool(out, "pdfsig").find("Signature is Valid."), std::string::npos);
}

// An image background stretched over the box and a placed image, both
// image objects of the inner form; rendering fills the box with the red
// background and a green square at the placed spot.
TEST_F(SignatureAppearance, ImageBackgroundAndPlacedImage) {
  const std::string out = SignVisible([](TElPDFSignature&, TElPDFSignatureWidgetProps& w) {
    w.FBackgroundStyle = 2;
    w.FHideDefaultText = true;
    TElPDFImage& bg = w.GetBackground();
    bg.SetImageType(PDF_IMAGE_CUSTOM);
    bg.FWidth = bg.FHeight = 2;
    bg.FData = ByteArray(12, 0);
    for (size_t i = 0; i < 12; i += 3) bg.FData[i] = 0xFF;
    auto* square = new TElPDFImage();
    square->SetImageType(PDF_IMAGE_CUSTOM);
    square->FWidth = square->FHeight = 1;
    square->FData = {0, 0xFF, 0};
    square->FResourceName = "Sq";
    w.AddImage(square, 20, 30, 40, 40);
  });
  TTree t;
  Open(t, out);
  const std::string n2 = Text(t.N2);
  EXPECT_EQ(n2.rfind("q\r\n100.00 0 0 68.00 0.00 0.00 cm\r\nq 2 0 0 2 0 0 cm /SBBgImg Do Q\r\nQ\r\n", 0), 0u) << n2;
  EXPECT_NE(n2.find("q 40.00 0 0 40.00 20.00 30.00 cm /Sq Do Q\r\n"), std::string::npos) << n2;
  EXPECT_EQ(n2.find(" Tf"), std::string::npos);
  for (const char* name : {"SBBgImg", "Sq"}) {
    TElPDFStream* image = XObject(t.N2, name);
    ASSERT_NE(image, nullptr) << name;
    EXPECT_EQ(GetDictName(image->GetDictionary(), "Subtype", "", false), "Image");
  }
  // One pixel per point: the box spans 100..300 by 792-636..792-500.
  const std::string file = AppearanceTemp("_img.pdf"), png = AppearanceTemp("_img");
  WriteFileBytes(file, BytesOf(out));
  test::RunTool("pdftoppm -r 72 -singlefile " + file + " " + png);
  const ByteArray ppm = ReadFileBytes(png + ".ppm");
  std::remove(file.c_str());
  std::remove((png + ".ppm").c_str());
  ASSERT_GT(ppm.size(), 612u * 792u * 3u);
  const size_t header = ppm.size() - 612u * 792u * 3u;
  auto pixel = [&](int x, int y) {
    const size_t at = header + (size_t(y) * 612 + size_t(x)) * 3;
    return Format("%02X%02X%02X", ppm[at], ppm[at + 1], ppm[at + 2]);
  };
  EXPECT_EQ(pixel(110, 160), "FF0000");  // background, top left of the box
  EXPECT_EQ(pixel(290, 280), "FF0000");  // bottom right
  EXPECT_EQ(pixel(140, 236), "00FF00");  // the square: 120..160 by 222..262
  EXPECT_EQ(pixel(90, 160), "FFFFFF");   // left of the box
}

// The legacy layout: its own text box and clip, the inner form's box kept
// inside by one point, compressed on request.
TEST_F(SignatureAppearance, LegacyLayoutCompressed) {
  const std::string out = SignVisible([](TElPDFSignature&, TElPDFSignatureWidgetProps& w) {
    w.FUseLegacyVisualStyle = true;
    w.FAutoFontSize = false;
    w.FCompressWidgetData = true;
  });
  TTree t;
  Open(t, out);
  EXPECT_EQ(GetDictName(t.N2->GetDictionary(), "Filter", "", false), "FlateDecode");
  EXPECT_EQ(ArrayText(t.N2->GetDictionary(), "BBox"), "1 1 199 135");
  const std::string n2 = Text(t.N2);
  // The emblem stretched to the box; clip 200*66/67 by 136*66/70, the text
  // box its whole points 197 by 128.
  ExpectParts(n2,
       {std::string("q\r\n2.86 0 0 1.94 1 1 cm\r\nq\r\n1.5 1 66.001 66.001 re\r\nW* n\r\nq\r\n0.6666718 0 0 "),
        std::string("Q\r\nq\r\n1.00 0 0 1.00 1 1 cm\r\n1 1 197.01 128.23 re\r\n"),
        std::string("8.77 0.00 0.00 8.77 1.00 118.00 Tm\r\n(Ovik Signer)Tj"),
        std::string("4.89 0.00 0.00 4.89 148.10 112.01 Tm")});
}

// Extra lines in standard fonts: a line in the widget's font shares /T1_0,
// others get /TS_ and their position, an earlier line's font is reused.
TEST_F(SignatureAppearance, StandardFontsOfExtraLines) {
  struct Case {
    uint8_t Widget;
    std::string Resources;
  } cases[] = {{3, "T1_0:Courier T1_0 T1_0 TS_3:Times-Roman"}, {0, "T1_0:Helvetica TS_1:Courier TS_1 TS_3:Times-Roman"}};
  for (const Case& c : cases) {
    const std::string out = SignVisible([&](TElPDFSignature&, TElPDFSignatureWidgetProps& w) {
      w.FStandardFontIndex = c.Widget;
      for (uint8_t font : {3, 3, 2}) {
        TElPDFSignatureWidgetText* line = w.GetCustomTexts().GetItem(w.GetCustomTexts().AddText("line", 2, 2, 6));
        line->FStandardFont = font;
        line->FFontResourceName = "X";
      }
    });
    TTree t;
    Open(t, out);
    TElPDFDictionary* fonts = Dict(Dict(t.N2->GetDictionary()->GetValue("Resources"))->GetValue("Font"));
    ASSERT_NE(fonts, nullptr);
    const std::string n2 = Text(t.N2);
    std::string got;
    auto base = [&](const std::string& name) { return GetDictName(Dict(fonts->GetValue(name)), "BaseFont", "?", false); };
    got += "T1_0:" + base("T1_0");
    const std::string rest = n2.substr(n2.find("(RSA/2048 bits)Tj"));
    const std::regex selectFont(R"(/(\w+) 1 Tf)");
    for (std::sregex_iterator i(rest.begin(), rest.end(), selectFont), e; i != e; ++i) {
      const std::string name = (*i)[1];
      got += " " + name + (name.rfind("TS_", 0) == 0 && got.find(name) == std::string::npos ? ":" + base(name) : "");
    }
    EXPECT_EQ(got, c.Resources) << int(c.Widget);
  }
}

// A TrueType widget font: every text is drawn from one embedded subset, and
// characters outside Latin-1 come out as written.
TEST_F(SignatureAppearance, TrueTypeSubsetCarriesAllTexts) {
  TElOTFFileInfo font;
  font.LoadFromFile(kSans, false);
  const std::string out = SignVisible([&](TElPDFSignature&, TElPDFSignatureWidgetProps& w) {
    w.FFontFile = &font;
    w.FHeader = "AB \u0416a";
    w.GetCustomTexts().AddText("Aa\u00C1\u00E1", 2, 2, 7);
  });
  TTree t;
  Open(t, out);
  const std::string n2 = Text(t.N2);
  EXPECT_EQ(n2.find("(Signer:)"), std::string::npos) << "texts are hex glyph codes";
  EXPECT_NE(n2.find("Tf\r\n0 Tc 0 Tw 0 Ts 100 Tz 0 Tr 7.00 0.00 0.00 7.00 2.00 2.00 Tm\r\n<"), std::string::npos);
  const std::string fonts = Tool(out, "pdffonts");
  EXPECT_TRUE(std::regex_search(fonts, std::regex(R"([A-Z]{6}\+\S+ +CID TrueType +Identity-H +yes +yes +yes)")))
      << fonts;
  const std::string text = Tool(out, "pdftotext");
  for (const char* word : {"AB \u0416a", "Aa\u00C1\u00E1"})
    EXPECT_NE(text.find(word), std::string::npos) << word << "\n" << text;
  EXPECT_NE(Tool(out, "pdfsig").find("Signature is Valid."), std::string::npos);
}

// Date patterns: tokens of the day, month, year and time, quoted text.
TEST_F(SignatureAppearance, DatePatterns) {
  struct Case {
    std::string Format, Shown;
  } cases[] = {{"", "(2024.02.29 07:05:09)"},
               {"dddd d mmmm yyyy 'at' h:nn:ss", "(Thursday 29 February 2024 at 7:05:09)"},
               {"ddd dd-mmm-yy hh\"h\"nn.zzz", "(Thu 29-Feb-24 07h05.000)"},
               {"d/m/yyyy", "(29/2/2024)"}};
  for (const Case& c : cases) {
    const std::string out = SignVisible([&](TElPDFSignature&, TElPDFSignatureWidgetProps& w) {
      w.FDisplayedTime = EncodeDateTime(2024, 2, 29, 7, 5, 9, 0);
      w.FDateFormat = c.Format;
    });
    TTree t;
    Open(t, out);
    EXPECT_NE(Text(t.N2).find(c.Shown + "Tj"), std::string::npos) << c.Format;
  }
}

// Two documents saved at once on two threads, each building its appearance
// with standard fonts and a TrueType subset and signing; run under
// ThreadSanitizer this shows that nothing is shared unguarded.
TEST_F(SignatureAppearance, TwoThreadsSignAtOnce) {
  constexpr int kThreads = 2;
  TElOTFFileInfo font;
  font.LoadFromFile(kSans, false);
  std::unique_ptr<TElMemoryCertStorage> signers[kThreads];
  std::unique_ptr<TElMemoryStream> io[kThreads];
  std::unique_ptr<TElPDFDocument> docs[kThreads];
  for (int i = 0; i < kThreads; ++i) {
    signers[i] = sectest::LoadSigner();
    io[i] = std::make_unique<TElMemoryStream>(LetterPage());
    docs[i] = std::make_unique<TElPDFDocument>();
    docs[i]->Open(*io[i]);
    TElPDFSignatureWidgetProps& w = AddVisible(*docs[i], signers[i].get());
    w.FHeader = "\u00C1\u010D";
    w.GetCustomTexts().GetItem(w.GetCustomTexts().AddText("Aa\u0416", 2, 2, 7))->FFont = &font;
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back([&, i] { docs[i]->Close(true); });
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    TElPDFDocument check;
    TElMemoryStream again(io[i]->Bytes());
    check.Open(again);
    ASSERT_EQ(check.GetSignatureCount(), 1) << i;
    EXPECT_TRUE(check.GetSignature(0)->Validate(false)) << i;
  }
}

}  // namespace
}  // namespace ovik
