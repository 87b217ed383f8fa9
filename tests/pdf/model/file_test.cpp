// The file object, indirect objects and references, the access helpers, and
// a one-page PDF assembled from the objects that qpdf accepts.
#include <gtest/gtest.h>

#include "pdf/model/pdf_errors.h"
#include "pdf/model/pdf_file.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf_test_support.h"

namespace ovik {
namespace {

using pdftest::Parse;

// The number is set before AddObject because the tests look the object up by it. The generation is
// left at its default, which is written out as 0.
TElPDFIndirect* NewObject(TElPDFFile& f, int32_t number, TElPDFObject* value) {
  auto* ind = new TElPDFIndirect(&f);
  ind->SetNumber(number);
  ind->SetValue(value);
  f.AddObject(ind);
  return ind;
}

// Builds a new reference on each call and looks nothing up. The target is first sought when
// GetIndirect runs, so a reference may name an object that is added later.
TElPDFRef* Ref(TElPDFFile& f, int32_t n, int32_t g = 0) {
  auto* r = new TElPDFRef(&f);
  r->SetReference(n, g);
  return r;
}

// A file whose loader returns prepared objects and counts the reads.
class LoadingFile : public TElPDFFile {
public:
  using TElPDFFile::TElPDFFile;
  // The count goes up before the hook runs, so a read that raises or yields null is still counted.
  // With no hook set, null stands for an object that cannot be read.
  TElPDFIndirect* ReadIndirectObject(TElStream*, int32_t number, int32_t generation) override {
    ++Reads;
    if (OnRead) return OnRead(number, generation);
    return nullptr;
  }
  std::function<TElPDFIndirect*(int32_t, int32_t)> OnRead;
  int Reads = 0;
};

TEST(PDFXRefs, SortedByGenerationThenNumber) {
  TElPDFFile f(nullptr);
  TElPDFXRefs* x = f.GetXRefs();
  x->Add(7, 0, 70, false, false);
  x->Add(3, 0, 30, false, false);
  x->Add(2, 1, 21, false, false);
  x->Add(5, 0, 50, false, false);
  x->Add(5, 1, 51, false, false);
  // The generation outranks the number: 2 1 comes after 7 0 although 2 is the smallest number.
  const int want[][2] = {{3, 0}, {5, 0}, {7, 0}, {2, 1}, {5, 1}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(x->GetEntry(i)->FNumber, want[i][0]);
    EXPECT_EQ(x->GetEntry(i)->FGeneration, want[i][1]);
  }
  EXPECT_EQ(f.FindXRefEntry(5, 1)->FOffset, 51);
  // With both flags false a duplicate key is refused with -1 and the first entry keeps its offset
  // of 30.
  EXPECT_EQ(x->Add(3, 0, 99, false, false), -1);
  EXPECT_EQ(f.FindXRefEntry(3, 0)->FOffset, 30);
  x->AddCompressed(3, 0, 9, 2, false, true);
  EXPECT_TRUE(f.FindXRefEntry(3, 0)->FCompressed);
  // With the last flag set the entry is replaced in place. The result is its index, 0, because 3 0
  // sorts first, and the compressed mark left by AddCompressed goes away with the old entry.
  EXPECT_EQ(x->Add(3, 0, 33, false, true), 0);
  EXPECT_FALSE(f.FindXRefEntry(3, 0)->FCompressed);
  EXPECT_EQ(f.FindXRefEntry(3, 0)->FOffset, 33);
  // With the first flag set the same kind of duplicate raises instead of returning -1.
  try {
    x->Add(7, 0, 1, true, false);
    FAIL();
  } catch (const EElPDFError& e) {
    EXPECT_EQ(e.GetCode(), 0xB001B);
    EXPECT_STREQ(e.what(), "Object [7, 0] already exists");
  }
  EXPECT_EQ(f.GetMaxObjectNumber(), 7);
}

TEST(PDFNumberSet, SmallAndLargeNumbersAlike) {
  // Numbers held as bits and those past them (or below zero) in the hash
  // set answer the same way, each set apart, merged and cleared.
  const int32_t numbers[] = {0, 1, 63, 64, 4095, (1 << 20) - 1, 1 << 20, INT32_MAX, -1, INT32_MIN};
  TElPDFNumberSet a, b;
  for (int32_t n : numbers) {
    // Insert reports whether the number was new, so the second call for the same number has to
    // return false.
    EXPECT_FALSE(a.Contains(n)) << n;
    EXPECT_TRUE(a.Insert(n)) << n;
    EXPECT_FALSE(a.Insert(n)) << n;
    EXPECT_TRUE(a.Contains(n)) << n;
  }
  // 62 and 65 lie right beside the inserted 63 and 64, and -2 beside -1. A slip in the bit
  // position or in the handling of negative numbers would show up here.
  for (int32_t n : {2, 62, 65, 1 << 21, -2}) EXPECT_FALSE(a.Contains(n)) << n;
  EXPECT_TRUE(b.Insert(70));
  // The merge keeps what b already held, here 70, and must not write back into a.
  b.InsertAll(a);
  for (int32_t n : numbers) EXPECT_TRUE(b.Contains(n)) << n;
  EXPECT_TRUE(b.Contains(70));
  EXPECT_FALSE(a.Contains(70));
  b.Clear();
  for (int32_t n : numbers) EXPECT_FALSE(b.Contains(n)) << n;
  // True here means Clear forgot the large number as well, not just hid it from Contains.
  EXPECT_TRUE(b.Insert(1 << 20));
}

TEST(PDFFile, VersionClearAndOwnership) {
  TElPDFFile f(nullptr);
  // Setting 0 on a fresh file leaves the rewrite flag off, while 170 turns it on.
  f.SetVersion(0);
  EXPECT_FALSE(f.GetRequiresRewrite());
  f.SetVersion(170);
  EXPECT_TRUE(f.GetRequiresRewrite());
  auto* n = new TElPDFReal(&f);
  n->SetIntValue(1);
  NewObject(f, 1, n);
  f.SetLineEnd("\r\n");
  // Clear(false) empties the lookup and puts the line end back to a single line feed, but the
  // objects live on, so n can still be read. After Clear(true) the test reads no object added
  // earlier.
  f.Clear(false);
  EXPECT_EQ(StringOf(n->RawData()), "1");  // still alive until the file goes
  EXPECT_EQ(f.FindObject(1, 0), nullptr);
  EXPECT_EQ(StringOf(f.GetLineEnd()), "\n");
  NewObject(f, 1, new TElPDFNull(&f));
  f.Clear(true);
  EXPECT_EQ(f.GetObjects()->GetCount(), 0);
  EXPECT_EQ(f.FindObject(1, 0), nullptr);
  NewObject(f, 1, new TElPDFNull(&f));
  EXPECT_NE(f.FindObject(1, 0), nullptr);
  try {
    // The object list takes indirect objects; a bare value is turned away with a type error.
    f.AddObject(new TElPDFNull(&f));
    FAIL();
  } catch (const EElPDFTypeError& e) {
    EXPECT_EQ(e.GetCode(), 0xB000C);
  }
}

TEST(PDFIndirect, SerializedFormAndChangeTracking) {
  TElPDFFile f(nullptr);
  auto* three = new TElPDFReal(&f);
  three->SetIntValue(3);
  TElPDFIndirect* ind = NewObject(f, 7, three);
  EXPECT_EQ(StringOf(ind->GetRawData()), "7 0 obj\n3\nendobj");
  // The offset counts from the start of the indirect object: "7 0 obj" and its line feed take 8
  // bytes.
  EXPECT_EQ(three->GetWriteOffset(), 8);
  EXPECT_TRUE(ind->IsChanged());
  auto* zero = new TElPDFIndirect(&f);
  // An indirect object that was never given a number is not recorded among the updates, even when
  // it is marked.
  zero->MarkChanged();
  EXPECT_EQ(zero->FindUpdate(), -1);
  ind->MarkDeleted();
  EXPECT_FALSE(ind->IsChanged());
  // Deleting turns IsChanged off but leaves the object's single update entry in the list. Setting
  // a value afterwards turns IsChanged on again.
  EXPECT_EQ(f.GetUpdates().size(), 1u);
  ind->SetValue(new TElPDFNull(&f));
  EXPECT_TRUE(ind->IsChanged());
  EXPECT_EQ(StringOf(ind->GetRawData()), "7 0 obj\n\nendobj");
  TElMemoryStream out;
  // Two bytes go out first so that the object starts at 2 in the stream. The value must still
  // report 8, its place within the object and not within the stream.
  out.WriteBuffer("ab", 2);
  ind->UpdateRawData();
  // The number was replaced by a null above and is now put back, which works only because SetValue
  // does not free the value it replaces.
  ind->SetValue(three);
  ind->UpdateRawData();
  ind->SaveToStream(out);
  EXPECT_EQ(StringOf(out.Bytes()), "ab7 0 obj\n3\nendobj");
  EXPECT_EQ(three->GetWriteOffset(), 8);
  EXPECT_THROW(ind->Clone(), EElPDFError);
}

TEST(PDFRef, LazyResolutionThroughTheTable) {
  LoadingFile f(nullptr);
  auto* loaded = new TElPDFIndirect(&f);
  loaded->SetNumber(5);
  loaded->TElPDFIndirect::SetValue(new TElPDFNull(&f));
  // Setting the value recorded the object as changed, and a reference would find it through that
  // record. Clearing the list forces the lookup through ReadIndirectObject.
  f.GetUpdates().clear();
  // A reference to an object the file cannot read stays unresolved.
  auto* missing = Ref(f, 5);
  EXPECT_EQ(missing->GetIndirect(), nullptr);
  EXPECT_EQ(missing->GetIndirect(), nullptr);
  EXPECT_FALSE(missing->GetResolved());
  // A failed lookup is not remembered: each of the two GetIndirect calls tried the read again.
  EXPECT_EQ(f.Reads, 2);
  // An object read for a key the table does not know is an internal error.
  f.OnRead = [&](int32_t, int32_t) { return loaded; };
  try {
    missing->GetIndirect();
    FAIL();
  } catch (const EElPDFTypeError& e) {
    EXPECT_EQ(e.GetCode(), 0xB0001);
  }
  // With a table reference, two references share one read.
  auto* table = Ref(f, 5);
  f.GetObjects()->Add(table);
  f.Reads = 0;
  auto* a = Ref(f, 5);
  auto* b = Ref(f, 5);
  EXPECT_EQ(a->GetIndirect(), loaded);
  EXPECT_EQ(b->GetIndirect(), loaded);
  // The first reference triggers the read and the second gets the result through the table
  // reference, which also becomes the loaded object's parent.
  EXPECT_EQ(f.Reads, 1);
  EXPECT_EQ(loaded->GetParent(), table);
  EXPECT_EQ(a->Clone()->GetParent(), nullptr);
  EXPECT_EQ(static_cast<TElPDFRef*>(a->Clone())->GetIndirect(), loaded);
}

TEST(PDFRef, ObjectsMadeInMemoryResolveOnceRecorded) {
  TElPDFFile f(nullptr);
  TElPDFIndirect* ind = NewObject(f, 4, new TElPDFNull(&f));
  f.GetUpdates().clear();
  // The object is still in the file's list, but without an update record the reference goes
  // unresolved, as this file has no stream to read from.
  EXPECT_EQ(Ref(f, 4)->GetIndirect(), nullptr);
  ind->MarkChanged();
  EXPECT_EQ(Ref(f, 4)->GetIndirect(), ind);
}

TEST(PDFRef, ObjectLoadingThatNeedsItselfRaises) {
  // Loading 6 0 reads its stream's /Length, which is 6 0 R again.
  LoadingFile f(nullptr);
  f.GetObjects()->Add(Ref(f, 6));
  // The hook asks for the very object whose read is under way, so the nested lookup has to raise
  // or the two would call each other without end.
  f.OnRead = [&](int32_t n, int32_t g) -> TElPDFIndirect* {
    Ref(f, n, g)->GetIndirect();
    return nullptr;
  };
  try {
    Ref(f, 6)->GetIndirect();
    FAIL();
  } catch (const EElPDFParseError& e) {
    EXPECT_EQ(e.GetCode(), 0xB0004);
  }
  EXPECT_LE(f.Reads, 2);
  f.OnRead = nullptr;
  EXPECT_EQ(Ref(f, 6)->GetIndirect(), nullptr);  // the guard is released
}

TEST(PDFFile, EncryptedAndIndexOfObject) {
  TElPDFFile f(nullptr);
  auto* trailer = new TElPDFDictionary(&f);
  f.SetTrailer(trailer);
  trailer->AddEntry("Encrypt", Ref(f, 9));
  // The Encrypt entry alone is not enough: it points to 9 0, which does not exist until the
  // dictionary is added.
  EXPECT_FALSE(f.IsEncrypted());
  auto* dict = new TElPDFDictionary(&f);
  NewObject(f, 9, dict);
  EXPECT_TRUE(f.IsEncrypted());
  EXPECT_EQ(f.IndexOfObject(dict), 0);
  // A value and a reference to it lead to the same index, and an object the file does not hold
  // gives -1.
  EXPECT_EQ(f.IndexOfObject(Ref(f, 9)), 0);
  EXPECT_EQ(f.IndexOfObject(new TElPDFNull(&f)), -1);
}

TEST(PDFHelpers, TypedGetters) {
  TElPDFFile f(nullptr);
  NewObject(f, 3, Parse(f, "42"));
  auto* d = dynamic_cast<TElPDFDictionary*>(Parse(f, "<</I 3 0 R /R 1.5 /N/Name /S(str) /B true /A[1] /D<<>> /Big 3000000000>>"));
  ASSERT_NE(d, nullptr);
  // The integer getter follows 3 0 R to 42. The real getter leaves the same entry unresolved and
  // returns its default.
  EXPECT_EQ(GetDictInteger(d, "I", 0, false), 42);
  EXPECT_EQ(GetDictReal(d, "I", -1, false), -1);  // not resolved
  EXPECT_EQ(GetDictReal(d, "R", 0, true), 1.5);
  EXPECT_EQ(GetDictName(d, "N", "", true), "Name");
  EXPECT_EQ(StringOf(GetDictString(d, "S", true)), "str");
  EXPECT_TRUE(GetDictString(d, "Missing", false).empty());
  EXPECT_TRUE(GetDictBoolean(d, "B", false, true));
  EXPECT_NE(GetDictArray(d, "A", true), nullptr);
  // An entry of the wrong type counts as missing when the last argument is false.
  EXPECT_EQ(GetDictArray(d, "D", false), nullptr);
  EXPECT_NE(GetDictDictionary(d, "D", true), nullptr);
  // 3000000000 exceeds the 32-bit maximum of 2147483647, so the default comes back instead of a
  // wrapped number.
  EXPECT_EQ(GetDictInteger(d, "Big", 7, false), 7);
  // An absent key, a wrong type and a number out of range all raise the same code with an empty
  // message once the entry is required.
  for (const char* key : {"Missing", "N", "Big"}) {
    try {
      GetDictInteger(d, key, 0, true);
      ADD_FAILURE() << key;
    } catch (const EElPDFSilentError& e) {
      EXPECT_EQ(e.GetCode(), 0xB0006);
      EXPECT_STREQ(e.what(), "");
    }
  }
}

TEST(PDFHelpers, TextStringsAndDates) {
  EXPECT_EQ(EncodePDFTextString("Plain"), BytesOf("Plain"));
  // One character beyond ASCII switches the whole string to big-endian UTF-16 behind FE FF, so K
  // becomes 00 4B and the last letter, U+0161, becomes 01 61.
  EXPECT_EQ(EncodePDFTextString("K\xC3\xB4\xC5\xA1"), (ByteArray{0xFE, 0xFF, 0, 'K', 0, 0xF4, 1, 0x61}));
  EXPECT_EQ(DecodePDFTextString(ByteArray{0xFE, 0xFF, 0, 'K', 1, 0x61}), "K\xC5\xA1");
  // One byte after the mark cannot form a UTF-16 unit, so all three bytes are read as single-byte
  // characters. The literal is split to keep the A out of the hex escape.
  EXPECT_EQ(DecodePDFTextString(ByteArray{0xFE, 0xFF, 0x41}), "\xC3\xBE\xC3\xBF" "A");
  EXPECT_EQ(DateTimeToPDFDate(EncodeDateTime(2024, 3, 5, 7, 8, 9, 500), false), "D:20240305070809Z");
  EXPECT_EQ(DateTimeToPDFDate(EncodeDate(999, 1, 1), false), "D:09990101000000Z");
  EXPECT_EQ(PDFDateToDateTime("D:20240305"), EncodeDate(2024, 3, 5));
  // The offset is subtracted to reach UTC: 10:00 at +02'00' is 08:00, and below 10:00 at -01'30'
  // is 11:30.
  EXPECT_EQ(PDFDateToDateTime("D:20240305100000+02'00'"), EncodeDateTime(2024, 3, 5, 8, 0, 0, 0));
  EXPECT_EQ(PDFDateToDateTime("D:20240305100000-01'30'"), EncodeDateTime(2024, 3, 5, 11, 30, 0, 0));
  // Month 13 gives 0, the same result as an empty string.
  EXPECT_EQ(PDFDateToDateTime("D:20241305"), 0);
  EXPECT_EQ(PDFDateToDateTime(""), 0);
  EXPECT_EQ(PDFDateToDateTime("2024"), EncodeDate(2024, 1, 1));
  EXPECT_EQ(PDFDateToDateTime("D:18000101120000"), EncodeDateTime(1800, 1, 1, 12, 0, 0, 0));
  std::string zone = GetTimeZoneSuffix();
  // The suffix depends on the machine's time zone, so only its shape can be checked.
  EXPECT_TRUE(zone == "Z00'00'" || (zone.size() == 7 && (zone[0] == '+' || zone[0] == '-'))) << zone;
}

// Writes the file the way a full save lays it out: header, objects, table, trailer.
std::string WriteFile(TElPDFFile& f, TElPDFDictionary* trailer) {
  TElMemoryStream out;
  out.WriteBytes(BytesOf("%PDF-1.4\n"));
  std::vector<int64_t> offsets;
  for (int32_t i = 0; i < f.GetObjects()->GetCount(); ++i) {
    auto* ind = static_cast<TElPDFRef*>(f.GetObjects()->GetItem(i))->GetIndirect();
    // The position is taken before the object is written, since the table must point at the first
    // digit of its header.
    offsets.push_back(out.GetPosition());
    ind->SaveToStream(out);
    out.WriteBytes(BytesOf("\n"));
  }
  int64_t xref = out.GetPosition();
  // The table numbers objects by their order alone, so callers must have added 1, 2, 3 and so on
  // without gaps. The extra entry is the free object 0.
  std::string table = Format("xref\n0 %zu\n0000000000 65535 f \n", offsets.size() + 1);
  for (int64_t o : offsets) table += Format("%010lld 00000 n \n", static_cast<long long>(o));
  out.WriteBytes(BytesOf(table + "trailer\n"));
  // Marks the trailer as changed so that its bytes are made from the entries set in memory.
  trailer->SetChanged(true);
  trailer->SaveToStream(out);
  out.WriteBytes(BytesOf(Format("\nstartxref\n%lld\n%%%%EOF\n", static_cast<long long>(xref))));
  return StringOf(out.Bytes());
}

TEST(PDFFile, OnePageDocumentPassesQpdfCheck) {
  if (!pdftest::HaveQpdf()) GTEST_SKIP() << "qpdf missing (package qpdf)";
  TElPDFFile f(nullptr);
  auto* catalog = new TElPDFDictionary(&f);
  SetDictName(catalog, "Type", "Catalog");
  SetDictRef(catalog, "Pages", Ref(f, 2));
  SetDictString(catalog, "Lang", BytesOf("en (GB)"), PDF_STRING_LITERAL);
  catalog->SetChanged(true);
  NewObject(f, 1, catalog);
  auto* pages = new TElPDFDictionary(&f);
  SetDictName(pages, "Type", "Pages");
  auto* kids = new TElPDFArray(&f);
  kids->Add(Ref(f, 3));
  kids->SetChanged(true);
  pages->AddEntry("Kids", kids);
  SetDictInteger(pages, "Count", 1);
  pages->SetChanged(true);
  NewObject(f, 2, pages);
  auto* page = new TElPDFDictionary(&f);
  SetDictName(page, "Type", "Page");
  SetDictRef(page, "Parent", Ref(f, 2));
  SetDictRealRect(page, "MediaBox", 0, 0, 595.276, 841.89);
  SetDictRef(page, "Contents", Ref(f, 4));
  auto* font = dynamic_cast<TElPDFDictionary*>(Parse(f, "<</Font<</F1<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>>>>>"));
  page->AddEntry("Resources", font);
  page->SetChanged(true);
  NewObject(f, 3, page);
  TElPDFStream* content = CreatePDFStream(&f);
  content->SetData(BytesOf("BT /F1 24 Tf 72 720 Td (Hello \\(PDF\\)) Tj ET"));
  content->Compress(false);
  NewObject(f, 4, content);
  auto* info = new TElPDFDictionary(&f);
  SetDictString(info, "Title", EncodePDFTextString("K\xC3\xB4\xC5\xA1"), PDF_STRING_HEX);
  SetDictString(info, "CreationDate", BytesOf(DateTimeToPDFDate(EncodeDate(2024, 1, 2), false)), PDF_STRING_LITERAL);
  info->SetChanged(true);
  NewObject(f, 5, info);
  auto* trailer = new TElPDFDictionary(&f);
  // Five objects plus the free entry 0, matching the count WriteFile puts in the table.
  SetDictInteger(trailer, "Size", 6);
  SetDictRef(trailer, "Root", Ref(f, 1));
  SetDictRef(trailer, "Info", Ref(f, 5));
  std::string path = pdftest::TempName("page.pdf");
  WriteFileBytes(path, BytesOf(WriteFile(f, trailer)));
  int status = 0;
  std::string out = pdftest::Shell("qpdf --check " + path + " 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("No syntax or stream encoding errors found"), std::string::npos) << out;
  // The content stream was compressed, so qpdf has to unpack it before the text can be searched
  // for.
  std::string text = pdftest::Shell("qpdf --qdf --object-streams=disable " + path + " - 2>&1");
  EXPECT_NE(text.find("(Hello \\(PDF\\)) Tj"), std::string::npos) << text;
  std::remove(path.c_str());
}

}  // namespace
}  // namespace ovik
