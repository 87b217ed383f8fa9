// Records of the PDF components: attachment records, widget and signature
// settings, the page selection of a new signature and the encryption facts.
#include <gtest/gtest.h>

#include "components/pdf/mail_attachment.h"
#include "components/pdf/pdf_records.h"
#include "pdf/document/document_records.h"
#include "pdf/document/pdf_document.h"
#include "pdf/model/pdf_permissions.h"
#include "test_processor.h"

namespace ovik {
namespace {

using test::CodeOf;

TEST(PDFRecords, MailAttachmentContentTypeDatesAndAssign) {
  struct Case {
    const char* PresetSubtype;
    const char* Value;
    const char* Type;
    const char* Subtype;
  };
  // A value with one slash is split at it, so "text/" sets an empty subtype. Without a slash the
  // preset subtype stays, and "a/b/c" with its two slashes is kept whole as the type.
  const Case cases[] = {
      {"", "application/pdf", "application", "pdf"}, {"html", "text/plain", "text", "plain"},
      {"html", "text", "text", "html"},               {"x", "a/b/c", "a/b/c", "x"},
      {"x", "text/", "text", ""},
  };
  for (const Case& c : cases) {
    CMailAttachment a;
    a.SetContentSubtype(c.PresetSubtype);
    a.SetContentType(c.Value);
    EXPECT_EQ(a.GetContentType(), c.Type) << c.Value;
    EXPECT_EQ(a.GetContentSubtype(), c.Subtype) << c.Value;
  }
  // The explicit std::string matters: the class also has a constructor taking bool, and a bare
  // literal would convert to that one first.
  CMailAttachment a(std::string("image/png"));
  EXPECT_EQ(a.GetSize(), -1);
  EXPECT_EQ(a.GetCreationDate(), "");
  a.SetCreationDate("2024-03-01 14:05:09");
  EXPECT_EQ(a.GetCreationDate(), "2024-03-01 14:05:09");
  // A date that cannot be parsed raises an error and leaves the earlier one in place, while an
  // empty string clears it to 0.
  EXPECT_NE(CodeOf([&] { a.SetCreationDate("not a date"); }), -1);
  EXPECT_EQ(a.GetCreationDate(), "2024-03-01 14:05:09");
  a.SetCreationDate("");
  EXPECT_EQ(a.GetCreationDateTime(), 0);
  a.SetSize(10);
  a.SetData(ByteArray{1, 2});
  CMailAttachment b(true);
  b.Assign(&a);
  EXPECT_EQ(b.GetData(), (ByteArray{1, 2}));
  EXPECT_FALSE(b.IsImage());
  // Assigning null resets the record to its defaults, size -1 and empty type; assigning an object
  // of another class is an error.
  b.Assign(nullptr);
  EXPECT_EQ(b.GetSize(), -1);
  EXPECT_EQ(b.GetContentType(), "");
  CPDFPage page;
  EXPECT_NE(CodeOf([&] { b.Assign(&page); }), -1);
}

TEST(PDFRecords, WidgetBackgroundAndFlags) {
  // Declared before the widget, so the native signature the widget is bound to outlives it.
  CPDFSignature sig;
  CPDFWidget w;
  w.Bind(sig.GetNativeSignature());
  struct Pos {
    const char* In;
    const char* Out;
  };
  // The text is trimmed and lower-cased, CENTRE becomes center, and runs of blanks shrink to one.
  // A part that is no number counts as 0, but there must be exactly two parts, and a refused value
  // changes nothing.
  for (const Pos& p : {Pos{"  CENTRE ", "center"}, Pos{"10 20", "10 20"}, Pos{"10  20", "10 20"},
                       Pos{"10.5 20", "10.5 20"}, Pos{"abc 5", "0 5"}}) {
    w.SetBackgroundPosition(p.In);
    EXPECT_EQ(w.GetBackgroundPosition(), p.Out) << p.In;
  }
  for (const char* bad : {"5", "1 2 3"}) EXPECT_EQ(CodeOf([&] { w.SetBackgroundPosition(bad); }), 0x100004) << bad;
  EXPECT_EQ(w.GetBackgroundPosition(), "0 5");

  // The style follows the data as long as it was not chosen: setting data moves 0 to 2 and
  // emptying it moves back to 0. An explicit 1 stays when data arrives.
  EXPECT_EQ(w.GetBackgroundStyle(), 0);
  w.SetBackgroundData(ByteArray{1});
  EXPECT_EQ(w.GetBackgroundStyle(), 2);
  w.SetBackgroundData(ByteArray{});
  EXPECT_EQ(w.GetBackgroundStyle(), 0);
  w.SetBackgroundStyle(1);
  w.SetBackgroundData(ByteArray{1});
  EXPECT_EQ(w.GetBackgroundStyle(), 1);
  EXPECT_EQ(CodeOf([&] { w.SetBackgroundStyle(3); }), 0x100004);

  w.SetBackgroundMask(ByteArray{0xFF});
  EXPECT_FALSE(w.GetInvertMask());
  w.SetInvertMask(true);
  w.SetBackgroundMask(ByteArray{0x0F});
  EXPECT_TRUE(w.GetInvertMask());
  w.SetBackgroundImageType(2);
  EXPECT_EQ(w.GetBackgroundImageType(), 2);
  EXPECT_EQ(CodeOf([&] { w.SetBackgroundImageType(3); }), 0x100004);

  EXPECT_EQ(w.GetRenderOptions(), 8);
  // 63 sets the six lowest bits and is accepted. 64 lies just above them and yields 0, without an
  // error and without keeping the 63.
  w.SetRenderOptions(63);
  EXPECT_EQ(w.GetRenderOptions(), 63);
  w.SetRenderOptions(64);
  EXPECT_EQ(w.GetRenderOptions(), 0);
  // The angle is brought into a full turn, -90 + 360 = 270. An angle such as 45, which is no
  // quarter turn, is refused and 270 stays.
  w.SetRotate(-90);
  EXPECT_EQ(w.GetRotate(), 270);
  EXPECT_EQ(CodeOf([&] { w.SetRotate(45); }), 0xB0004);
  EXPECT_EQ(w.GetRotate(), 270);
  w.SetPositionAnchor(9);
  EXPECT_EQ(w.GetPositionAnchor(), ppaDefault);

  CPDFWidget copy;
  int refreshed = 0;
  copy.OnRefreshBackgroundData = [&](CPDFWidget*) { ++refreshed; };
  copy.Assign(&w);
  EXPECT_EQ(refreshed, 1);
  EXPECT_EQ(copy.GetBackgroundStyle(), 1);
  EXPECT_EQ(copy.GetRotate(), 270);
  EXPECT_EQ(copy.GetBackgroundPosition(), "0 5");
}

TEST(PDFRecords, SignatureSettings) {
  CPDFSignature s;
  s.SetHashAlgorithm("");
  EXPECT_EQ(s.GetHashAlgorithm(), "SHA256");
  EXPECT_EQ(s.GetPage(), -1);
  EXPECT_EQ(s.GetSignatureValidationResult(), svtUnknown);
  EXPECT_EQ(s.GetChainValidationResult(), 3);
  s.SetPolicyID("1.2.3");
  EXPECT_EQ(s.GetPolicyID(), "1.2.3");
  // The identifier is held as the content bytes of an encoded OID: the first two arcs share a
  // byte, 1 * 40 + 2 = 42 = 0x2A, and the 3 follows.
  EXPECT_EQ(s.GetPolicyIdentifier(), (ByteArray{0x2A, 0x03}));
  EXPECT_EQ(CodeOf([&] { s.SetPolicyID("1.x.3"); }), 0x100004);
  EXPECT_EQ(s.GetPolicyID(), "1.2.3");
  // Bare and "hex:" input is hex in either case, and "base64:" is recognised in either case too.
  // "Cgs=" is the bytes 0A 0B, so all four read back as the same upper-case hex.
  for (const char* v : {"hex:0a0b", "0A0B", "base64:Cgs=", "BASE64:Cgs="}) {
    s.SetPolicyHash(v);
    EXPECT_EQ(s.GetPolicyHash(), "0A0B") << v;
  }
  // Malformed digests are refused and the one set before stays.
  for (const char* v : {"0A0", "hex:0G", "base64:C*s="}) {
    // "0A0" has an odd number of digits, G is no hex digit, and the asterisk is outside the base64
    // alphabet.
    EXPECT_EQ(CodeOf([&] { s.SetPolicyHash(v); }), 0x100004) << v;
    EXPECT_EQ(s.GetPolicyHash(), "0A0B") << v;
  }
  s.SetPolicyHash("");
  EXPECT_EQ(s.GetPolicyHash(), "");
  s.SetAllowedChanges(7);
  EXPECT_EQ(s.GetAllowedChanges(), 3);
  s.SetOffsetX(-100);
  CPDFSignature t;
  t.Assign(&s);
  EXPECT_EQ(t.GetPolicyID(), "1.2.3");
  EXPECT_EQ(t.GetOffsetX(), -100);
}

// Page selection of a new signature on a document of n pages.
std::vector<int> PlacedPages(int n, const std::string& pages, int preset = 0) {
  TElPDFSignature sig(nullptr);
  TElPDFSignatureWidgetProps& p = sig.GetWidgetProps();
  p.SetPageCount(n);
  // Writes the flag of each page, so exactly the preset one is marked before the text is applied.
  // This makes it visible when the text leaves the selection alone.
  for (int i = 0; i < n; ++i) p.SetPageFlag(i, i == preset);
  ApplyPagesToPlaceOn(p, pages);
  std::vector<int> r;
  for (int i = 0; i < n; ++i)
    if (p.GetPageFlag(i)) r.push_back(i);
  return r;
}

TEST(PDFRecords, PagesToPlaceOn) {
  struct Case {
    int Pages;
    const char* Text;
    std::vector<int> Expected;
  };
  // Page numbers count from 0, and the preset is page 3. Empty text therefore gives {3}, while 7
  // and -1, which lie outside five pages, fall back to page 0.
  const Case cases[] = {
      {5, "last", {4}},         {5, "first,last", {0, 4}}, {5, "2-3", {2, 3}},
      {5, "7", {0}},            {5, "", {3}},              {5, "ALL", {0, 1, 2, 3, 4}},
      {5, "*", {0, 1, 2, 3, 4}}, {5, " 1 , 3 ", {1, 3}},   {5, "-1", {0}},
      // Clamped before the walk: the whole document at once.
      {2, "0-2000000000", {0, 1}}, {3, "1-2147483647", {1, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(PlacedPages(c.Pages, c.Text, 3), c.Expected) << c.Text;
  std::string message;
  EXPECT_NE(CodeOf([] { PlacedPages(5, "3-1"); }, &message), -1);
  EXPECT_EQ(message, "Invalid integer range: 3-1");
  EXPECT_NE(CodeOf([] { PlacedPages(5, "a"); }), -1);
}

TEST(PDFRecords, AssignToSignatureMeasuresNegativeOffsetsFromTheFirstPage) {
  TElPDFDocument doc;
  TElFileStream in(OVIK_TEST_DATA_DIR "/components/pdf/fields.pdf", fmOpenRead);
  doc.Open(in);
  ASSERT_GT(doc.GetPageCount(), 0);
  const int32_t width = doc.GetPageInfo(0)->FWidth;
  for (int32_t x : {-100, 100}) {
    CPDFSignature record;
    CPDFWidget widget;
    widget.Bind(record.GetNativeSignature());
    record.SetOffsetX(x);
    TElPDFSignature dest(&doc);
    dest.GetWidgetProps().SetPageCount(doc.GetPageCount());
    record.AssignToSignature(&dest, &doc, true, &widget);
    // A negative offset is added to the width of page 0, so -100 lands at width - 100 and turns
    // automatic positioning on; 100 is taken as it is.
    EXPECT_EQ(dest.GetWidgetProps().FOffsetX, x < 0 ? width + x : x);
    EXPECT_EQ(dest.GetWidgetProps().FAutoPos, x < 0);
  }
  doc.Close();
}

TEST(PDFRecords, DocumentInfoPermissionsAndPageRounding) {
  TElPDFPermissions p;
  p.SetPrint(true);
  p.SetFillInForms(true);
  EXPECT_EQ(CPDFDocumentInfo::LoadPermissions(p), 0x50);
  CPDFDocumentInfo info;
  EXPECT_EQ(info.GetEncryptionAlgorithmId(), 0x7FFF);
  TElPDFPageInfo page;
  page.FMediaBox = {0, 0, 595.5, 842.5};
  // The crop box is converted first: 0.5 rounds to 0 and 1.5 to 2, both to even. 3e10 does not fit
  // 32 bits, and the conversion stops there, so the media box, valid in itself, is not reached.
  page.FCropBox = {0.5, 1.5, 3e10, 2};
  CPDFPage rec;
  rec.Import(page);
  EXPECT_EQ(rec.GetCropLLX(), 0);
  EXPECT_EQ(rec.GetCropLLY(), 2);
  EXPECT_EQ(rec.GetCropURX(), 0);  // out of range: this and the rest stay
  EXPECT_EQ(rec.GetMediaURX(), 0);
  page.FCropBox = {0, 0, 0, 0};
  rec.Import(page);
  EXPECT_EQ(rec.GetCropURX(), 596);  // no crop box: the media box
  EXPECT_EQ(rec.GetMediaURX(), 596);
  EXPECT_EQ(rec.GetMediaURY(), 842);
}

}  // namespace
}  // namespace ovik
