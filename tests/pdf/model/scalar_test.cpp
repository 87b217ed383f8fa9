// Scalar kinds: values read from raw bytes, bytes written by setters.
#include <gtest/gtest.h>

#include <vector>

#include "pdf/model/pdf_bytes.h"
#include "pdf/model/pdf_errors.h"
#include "pdf/model/pdf_file.h"
#include "pdf/model/pdf_indirect.h"
#include "pdf_test_support.h"
#include "rtl/text.h"

namespace ovik {
namespace {

struct LiteralCase {
  const char* raw;
  std::string value;
  bool valid;
};

TEST(PDFString, LiteralAndHexDecoding) {
  TElPDFFile file(nullptr);
  const LiteralCase cases[] = {
      {"(a(b)c)", "a(b)c", true},
      {"(a\\)b)", "a)b", true},
      {"(abc\\\\)", "abc\\", true},
      {"(a(b)", "a(b", true},  // closes at its last byte
      {"(\\101\\60)", "A0", true},
      {"(\\0053)", std::string("\x05") + "3", true},
      {"(\\q)", "q", true},
      {"(a\\\r\nb)", "ab", true},
      {"(a\r\nb)", "a\nb", true},
      {"(a\rb)", "a\nb", true},
      {"(a\\", "", false},
      {"<>", "", true},
      {"<4>", "\x40", true},
      {"<ABC>", "\xAB\xC0", true},
      {"<4G>", "", false},
      {"<", "", false},
      {"x", "", false},
  };
  for (const auto& c : cases) {
    auto* s = new TElPDFString(&file);
    s->SetRawData(BytesOf(c.raw));
    EXPECT_EQ(StringOf(s->GetValue()), c.value) << c.raw;
    EXPECT_EQ(s->GetInvalid(), !c.valid) << c.raw;
  }
}

TEST(PDFString, WritingForms) {
  TElPDFFile file(nullptr);
  auto* s = new TElPDFString(&file);
  const ByteArray v = {0x07, 0x28, 0xE9, '\n', '\\'};
  s->SetStringForm(PDF_STRING_LITERAL_OCTAL);
  s->SetValue(v);
  EXPECT_EQ(StringOf(s->RawData()), "(\\007\\(\\351\\n\\\\)");
  s->SetStringForm(PDF_STRING_LITERAL);
  s->SetValue(v);
  EXPECT_EQ(StringOf(s->RawData()), "(\x07\\(\xE9\\n\\\\)");
  s->SetStringForm(PDF_STRING_HEX);
  s->SetValue(v);
  EXPECT_EQ(StringOf(s->RawData()), "<0728E90A5C>");
  EXPECT_EQ(s->GetValue(), v);
}

TEST(PDFName, EscapesBothWays) {
  TElPDFFile file(nullptr);
  auto* n = new TElPDFName(&file);
  n->SetName("Font Name#1");
  EXPECT_EQ(StringOf(n->RawData()), "/Font#20Name#231");
  EXPECT_EQ(n->GetName(), "Font Name#1");
  const std::pair<const char*, const char*> reads[] = {
      {"/A#42C", "ABC"}, {"/A#2", ""}, {"/A B", ""}, {"/", ""}, {"A", ""}, {"/#e9", "\xC3\xA9"}};
  for (auto [raw, name] : reads) {
    n->SetRawData(BytesOf(raw));
    EXPECT_EQ(n->GetName(), name) << raw;
    EXPECT_EQ(n->GetInvalid(), std::string(name).empty()) << raw;
  }
}

TEST(PDFReal, SetValueFormatsWithoutExponentOrLocale) {
  TElPDFFile file(nullptr);
  auto* r = new TElPDFReal(&file);
  const std::pair<long double, const char*> cases[] = {
      {1.5L, "1.5"}, {2.0L, "2"}, {1e-9L, "0"}, {100, "100"}, {123.456789012L, "123.45678901"},
      {-0.25L, "-0.25"}, {1e20L, "100000000000000000000"}, {-1e-12L, "0"}};
  for (auto [v, text] : cases) {
    r->SetValue(v);
    EXPECT_EQ(StringOf(r->RawData()), text);
  }
  r->SetIntValue(-7);
  EXPECT_EQ(StringOf(r->RawData()), "-7");
}

TEST(PDFReal, ParsingAndIntegers) {
  TElPDFFile file(nullptr);
  auto* r = new TElPDFReal(&file);
  struct Case {
    const char* raw;
    long double value;
    bool integer;
    bool invalid;
  };
  const Case cases[] = {
      {"-.5", -0.5L, false, false},      {"12.", 12, false, false},      {"+7", 7, true, false},
      {" -12 ", 0, true, true},          {"+-1", 0, false, true},        {"1.0", 1, false, false},
      {"2147483648", 2147483648.0L, false, false}, {"2147483647", 2147483647.0L, true, false},
      {"12345678901", 12345678901.0L, true, false}, {"1e5", 0, false, true}, {".", 0, false, true},
  };
  for (const auto& c : cases) {
    r->SetRawData(BytesOf(c.raw));
    EXPECT_EQ(r->IsInteger(), c.integer) << c.raw;
    EXPECT_EQ(r->GetInvalid(), c.invalid) << c.raw;
    if (!c.invalid) { EXPECT_EQ(r->GetValue(), c.value) << c.raw; }
  }
  // The integer value of every form is the rounded number it reads as,
  // whether it is read digit by digit (up to 18 with a sign) or not.
  for (const char* raw : {"0", "-0", "+7", "007", "-42", "123456789012345678", "-123456789012345678",
                          "1234567890123456789", "99999999999999999999", "2.5", "-2.5", "12.", "-.5", " -12 ",
                          "+-1", "1e5", "", "+", "-", "9x"}) {
    r->SetRawData(BytesOf(raw));
    EXPECT_EQ(r->GetIntValue(), RoundHalfUp(r->GetValue())) << raw;
  }
  r->SetRawData(BytesOf("-123456789012345678"));
  EXPECT_EQ(r->GetIntValue(), -123456789012345678);
  EXPECT_EQ(RoundHalfUp(2.5L), 3);
  EXPECT_EQ(RoundHalfUp(-2.5L), -2);
  EXPECT_EQ(RoundHalfUp(-2.6L), -3);
  EXPECT_EQ(RoundHalfUp(1e30L), 0);
}

TEST(PDFObject, CloneRerendersScalars) {
  TElPDFFile file(nullptr);
  auto* b = new TElPDFBoolean(&file);
  b->SetRawData(BytesOf("True"));
  EXPECT_EQ(StringOf(b->Clone()->RawData()), "false");
  auto* r = new TElPDFReal(&file);
  r->SetRawData(BytesOf("+7"));
  EXPECT_EQ(StringOf(r->Clone()->RawData()), "7");
  r->SetRawData(BytesOf("1.250"));
  EXPECT_EQ(StringOf(r->Clone()->RawData()), "1.25");
  auto* n = new TElPDFNull(&file);
  n->SetRawData(BytesOf("null"));
  EXPECT_EQ(StringOf(n->Clone()->RawData()), "null");
  auto* base = new TElPDFObject(&file);
  try {
    base->Clone();
    FAIL();
  } catch (const EElPDFError& e) {
    EXPECT_EQ(e.GetCode(), 0xB0001);
    EXPECT_STREQ(e.what(), "Failed to clone object");
  }
}

TEST(PDFObject, SaveRecordsOffsetAndLengthOfRawDataOnly) {
  TElPDFFile file(nullptr);
  auto* r = new TElPDFReal(&file);
  r->SetIntValue(42);
  TElMemoryStream out;
  out.WriteBuffer("xx", 2);
  r->SaveToStream(out);
  EXPECT_EQ(StringOf(out.Bytes()), "xx42\n");
  EXPECT_EQ(r->GetWriteOffset(), 2);
  EXPECT_EQ(r->GetLength(), 2);
}

TEST(PDFObject, AsReferenceAnswersAsTheTypeCheck) {
  // Every kind the parser makes, and the table's own references: the
  // virtual answer agrees with dynamic_cast.
  TElPDFFile file(nullptr);
  std::vector<TElPDFObject*> objects;
  for (const char* text : {"null", "true", "12.5", "(s)", "<41>", "/N", "[1 0 R]", "<</A 1 0 R>>", "%c\n", "]", ">>"})
    objects.push_back(pdftest::Parse(file, text));
  auto* list = static_cast<TElPDFArray*>(pdftest::Parse(file, "[0 0 R 2 0 %c\nR]"));
  objects.push_back(list->GetItem(0));
  objects.push_back(list->GetItem(1));
  objects.push_back(new TElPDFIndirect(&file));
  objects.push_back(new TElPDFStream(&file));
  auto* table = new TElPDFRef(&file);
  table->SetReference(3, 0);
  objects.push_back(table);
  objects.push_back(new TElPDFRefSortedArray(&file));
  for (TElPDFObject* o : objects) {
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->AsReference(), dynamic_cast<TElPDFRef*>(o)) << o->ClassName();
  }
  EXPECT_NE(table->AsReference(), nullptr);
}

TEST(PDFName, IsNameAnswersAsTheDecodedName) {
  // Plain names are compared as written, the rest decoded: the answer and
  // the validity mark agree with GetName() == text on every pair.
  const std::string raws[] = {"/Page", "/Pages", "/PagesX", "/Pag", "/P#61ge", "/Pag#65s", "/", "Page", "/page",
                              "/Page\xE9", "/Pa ge", "/Pa#zz", "/Pa(ge", "/#50age", "/Pa#6", "/Pa#6G", "/#"};
  const std::string texts[] = {"Page", "Pages", "", "Pag\xC3\xA9", "P", "Pa ge"};
  TElPDFFile file(nullptr);
  for (const std::string& raw : raws) {
    // The bytes as read are judged as GetName judges them.
    auto* read = new TElPDFName(&file);
    read->SetRawData(BytesOf(raw));
    auto* decoded = new TElPDFName(&file);
    decoded->TElPDFObject::SetRawData(BytesOf(raw));
    decoded->GetName();
    EXPECT_EQ(read->GetInvalid(), decoded->GetInvalid()) << raw;
    for (const std::string& text : texts) {
      auto* fast = new TElPDFName(&file);
      auto* general = new TElPDFName(&file);
      fast->TElPDFObject::SetRawData(BytesOf(raw));
      general->TElPDFObject::SetRawData(BytesOf(raw));
      EXPECT_EQ(fast->IsName(text), general->GetName() == text) << raw << " " << text;
      EXPECT_EQ(fast->GetInvalid(), general->GetInvalid()) << raw << " " << text;
    }
  }
}

TEST(PDFBytes, HeapFormsCopyMoveAndReassign) {
  // In place up to 15 octets, one block for copied ones, a vector taken over:
  // every pair of forms assigned, copied and moved keeps the octets.
  const std::vector<ByteArray> values = {ByteArray(), ByteArray(15, 'a'), ByteArray(16, 'b'), ByteArray(4000, 'c')};
  for (const ByteArray& a : values)
    for (const ByteArray& b : values)
      for (bool moved : {false, true}) {
        TElPDFBytes x(a);
        if (moved) x = ByteArray(b);
        else x.Assign(ByteSpan(b));
        EXPECT_EQ(ToByteArray(x.Span()), b);
        EXPECT_EQ(x.size(), b.size());
        TElPDFBytes copy(x), taken(std::move(copy));
        EXPECT_EQ(ToByteArray(taken.Span()), b);
        EXPECT_TRUE(copy.empty());
        x.Assign(x.Span());  // from its own octets
        EXPECT_EQ(ToByteArray(x.Span()), b);
      }
}

TEST(PDFBytes, Routines) {
  EXPECT_EQ(OctalEscape(0), "000");
  EXPECT_EQ(OctalEscape(255), "377");
  ByteArray t = {0, ' ', '\f', 'a', '\r', '\n', 0x09};
  TrimPDFWhiteSpace(t);
  EXPECT_EQ(StringOf(t), "\fa");
  ByteArray all = {' ', '\n'};
  TrimPDFWhiteSpace(all);
  EXPECT_TRUE(all.empty());
  EXPECT_EQ(FormatFixedWidth("12", 5), "00012");
  EXPECT_EQ(FormatFixedWidth("1234567", 5), "34567");
  EXPECT_EQ(FormatFixedWidth("12345", 5), "12345");
  ByteArray buf;
  size_t pos = AppendByte(buf, 0, 'a');
  EXPECT_EQ(buf.size(), 128u);
  pos = AppendBytes(buf, pos, ByteArray(300, 'b'));
  EXPECT_EQ(pos, 301u);
  EXPECT_EQ(buf.size(), 301u);  // 288 would not hold position 300
  ByteArray target(3, 0);
  CopyBytesClipped(BytesOf("abcdef"), 4, target, 1, 10);
  EXPECT_EQ(StringOf(target), std::string("\0ef", 3));
  EXPECT_TRUE(IsPDFSpaceOrDelimiter('%'));
  EXPECT_TRUE(IsPDFRegular(0x80));
  EXPECT_FALSE(IsPDFRegular('\f'));
  EXPECT_FALSE(IsPDFNotEOL('\r'));
}

}  // namespace
}  // namespace ovik
