// Arrays, dictionaries and the object table: how they rebuild their bytes,
// which operations replace and which append, and the sorted index.
#include <gtest/gtest.h>

#include "pdf/model/pdf_errors.h"
#include "pdf/model/pdf_file.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf_test_support.h"

namespace ovik {
namespace {

using pdftest::Written;

TElPDFReal* Int(TElPDFFile& f, int64_t v) {
  auto* r = new TElPDFReal(&f);
  r->SetIntValue(v);
  return r;
}

TElPDFName* Name(TElPDFFile& f, const std::string& n) {
  auto* r = new TElPDFName(&f);
  r->SetName(n);
  return r;
}

TEST(PDFArray, RebuildsWithLineEndsOrSeparator) {
  TElPDFFile f(nullptr);
  auto* a = new TElPDFArray(&f);
  for (int v : {1, 2, 3}) a->Add(Int(f, v));
  EXPECT_TRUE(a->RawData().empty());  // not rebuilt until marked changed
  a->SetChanged(true);
  EXPECT_EQ(StringOf(a->RawData()), "[\n1\n2\n3\n]");
  for (int i = 0; i < 3; ++i) a->GetItem(i)->SetTrailingData({});
  a->SetOpening({});
  a->SetSeparator(BytesOf(" "));
  a->SetChanged(true);
  EXPECT_EQ(StringOf(a->RawData()), "[1 2 3]");
  EXPECT_EQ(a->GetItem(2)->GetWriteOffset(), 5);
  // A number setter asks its container to rebuild.
  static_cast<TElPDFReal*>(a->GetItem(0))->SetIntValue(10);
  EXPECT_EQ(StringOf(a->RawData()), "[10 2 3]");
}

TEST(PDFArray, SpacingOfEveryLengthIsKeptAndCopied) {
  TElPDFFile f(nullptr);
  auto* a = new TElPDFArray(&f);
  for (int v : {1, 2}) a->Add(Int(f, v));
  a->SetOpening({});
  // In place up to 15 octets, on the heap past them; a value set from its own octets.
  const std::string longer = " % a comment longer than fifteen octets\n";
  a->GetItem(0)->SetTrailingData(BytesOf(longer));
  a->GetItem(1)->SetTrailingData(BytesOf(std::string(15, ' ')));
  a->GetItem(0)->SetTrailingData(a->GetItem(0)->GetTrailingData());
  a->GetItem(1)->SetTrailingData(a->GetItem(1)->GetTrailingData().subspan(14));
  a->SetSeparator(BytesOf(std::string(16, ' ')));
  a->SetChanged(true);
  EXPECT_EQ(StringOf(a->RawData()), "[1" + longer + std::string(16, ' ') + "2 ]");
  auto* copy = static_cast<TElPDFArray*>(a->Clone());
  a->GetItem(0)->SetTrailingData({});
  copy->SetChanged(true);
  EXPECT_EQ(StringOf(copy->RawData()), "[1" + longer + std::string(16, ' ') + "2 ]");
}

TEST(PDFArray, SpaceOnlyWhereTwoTokensWouldMerge) {
  TElPDFFile f(nullptr);
  auto* a = new TElPDFArray(&f);
  auto* s = new TElPDFString(&f);
  s->SetValue(BytesOf("x"));
  auto* empty = new TElPDFArray(&f);
  empty->SetOpening({});
  empty->SetChanged(true);
  auto* h = new TElPDFString(&f);
  h->SetStringForm(PDF_STRING_HEX);
  h->SetValue(BytesOf("y"));
  for (TElPDFObject* o : std::initializer_list<TElPDFObject*>{Name(f, "A"), Int(f, 1), Name(f, "B"), s, Int(f, 2), h,
                                                              empty, Int(f, 3)})
    a->Add(o);
  for (int i = 0; i < a->GetCount(); ++i) a->GetItem(i)->SetTrailingData({});
  a->SetOpening({});
  a->SetChanged(true);
  EXPECT_EQ(StringOf(a->RawData()), "[/A 1/B(x)2<79>[]3]");
}

TEST(PDFArray, RemoveAndClearDropParents) {
  TElPDFFile f(nullptr);
  auto* a = new TElPDFArray(&f);
  auto* one = Int(f, 1);
  a->Add(one);
  EXPECT_EQ(one->GetParent(), a);
  a->Remove(one);
  EXPECT_EQ(one->GetParent(), nullptr);
  EXPECT_THROW(a->Remove(one), EListError);
  EXPECT_EQ(a->GetItem(5), nullptr);
  a->SetItem(5, one);  // outside the list: nothing
  EXPECT_EQ(a->GetCount(), 0);
}

TEST(PDFDictionary, CodeBuiltLayout) {
  TElPDFFile f(nullptr);
  auto* d = new TElPDFDictionary(&f);
  SetDictName(d, "Type", "Catalog");
  auto* ref = new TElPDFRef(&f);
  ref->SetReference(2, 0);
  SetDictRef(d, "Pages", ref);
  SetDictIntRect(d, "Box", 0, 0, 1, 2);
  SetDictName(d, "Next", "X");
  d->SetChanged(true);
  EXPECT_EQ(StringOf(d->RawData()), "<<\n/Type /Catalog\n/Pages 2 0 R\n/Box [\n0\n0\n1\n2\n]/Next /X\n>>");
  EXPECT_EQ(d->GetValue("Pages")->GetWriteOffset(), 25);  // after "<<\n/Type /Catalog\n/Pages "
}

TEST(PDFDictionary, RepeatedKeysLastOneCounts) {
  TElPDFFile f(nullptr);
  auto* d = new TElPDFDictionary(&f);
  auto* x = Name(f, "X");
  auto* y = Name(f, "Y");
  auto* z = Name(f, "Z");
  d->AddEntry("Type", x);
  d->AddEntry("Type", y);
  EXPECT_EQ(d->GetCount(), 2);
  EXPECT_EQ(d->GetValue("Type"), y);
  d->SetValue("Type", z);
  EXPECT_EQ(d->GetItem(0), x);
  EXPECT_EQ(d->GetItem(1), z);
  d->RemoveKey("Type");
  EXPECT_EQ(d->GetValue("Type"), x);
  d->RemoveKey("Absent");
  EXPECT_EQ(d->GetCount(), 1);
}

TEST(PDFDictionary, InPlaceSettersFollowReferences) {
  TElPDFFile f(nullptr);
  auto* ind = new TElPDFIndirect(&f);
  ind->SetNumber(4);
  ind->SetValue(Int(f, 7));
  f.AddObject(ind);
  auto* d = new TElPDFDictionary(&f);
  auto* ref = new TElPDFRef(&f);
  ref->SetReference(4, 0);
  d->AddEntry("N", ref);
  d->SetChanged(true);
  std::string before = StringOf(d->RawData());
  d->SetIntegerValue("N", 9, true);
  EXPECT_EQ(StringOf(d->RawData()), before);
  EXPECT_EQ(StringOf(ind->GetValue()->RawData()), "9");
  EXPECT_EQ(GetDictInteger(d, "N", 0, false), 9);
  // Without reuse a second entry is appended, and it is the one in effect.
  d->SetIntegerValue("N", 5, false);
  EXPECT_EQ(d->GetCount(), 2);
  EXPECT_EQ(GetDictInteger(d, "N", 0, false), 5);
  d->SetStringValue("S", "a", PDF_STRING_HEX, true);
  d->SetStringValue("S", "b", PDF_STRING_LITERAL, true);
  EXPECT_EQ(d->GetCount(), 3);
  EXPECT_EQ(StringOf(d->GetValue("S")->RawData()), "(b)");
  d->SetNameValue("T", "A", true);
  d->SetNameValue("T", "B", true);
  d->SetBooleanValue("U", true, true);
  d->SetBooleanValue("U", false, true);
  EXPECT_EQ(d->GetCount(), 5);
  EXPECT_EQ(GetDictName(d, "T", "", true), "B");
  EXPECT_FALSE(GetDictBoolean(d, "U", true, true));
}

TEST(PDFDictionary, CloneKeepsKeysAndSharesReferencedObjects) {
  TElPDFFile f(nullptr);
  auto* ind = new TElPDFIndirect(&f);
  ind->SetNumber(3);
  ind->SetValue(Int(f, 1));
  f.AddObject(ind);
  auto* d = new TElPDFDictionary(&f);
  auto* ref = new TElPDFRef(&f);
  ref->SetReference(3, 0);
  d->AddEntry("R", ref);
  d->AddEntry("R", Int(f, 2));
  d->SetChanged(true);
  auto* c = dynamic_cast<TElPDFDictionary*>(d->Clone());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetCount(), 2);
  EXPECT_EQ(StringOf(c->RawData()), StringOf(d->RawData()));
  EXPECT_EQ(static_cast<TElPDFRef*>(c->GetItem(0))->GetIndirect(), ind);
  auto* withStream = new TElPDFArray(&f);
  withStream->Add(CreatePDFStream(&f));
  EXPECT_THROW(withStream->Clone(), EElPDFError);
}

TEST(PDFContainers, SelfContainmentRaisesInsteadOfRecursing) {
  TElPDFFile f(nullptr);
  auto* a = new TElPDFArray(&f);
  a->SetChanged(true);
  auto* b = new TElPDFArray(&f);
  b->SetChanged(true);
  a->Add(b);
  try {
    b->Add(a);
    FAIL() << "a cycle was rebuilt";
  } catch (const EElPDFError& e) {
    EXPECT_EQ(e.GetCode(), 0xB000D);
  }
  EXPECT_THROW(a->Clone(), EElPDFError);
}

TEST(PDFObjectTable, SortedIndexAndErrors) {
  TElPDFFile f(nullptr);
  auto* t = new TElPDFRefSortedArray(&f);
  auto ref = [&](int n, int g) {
    auto* r = new TElPDFRef(&f);
    r->SetReference(n, g);
    return r;
  };
  t->Add(ref(5, 0));
  t->Add(ref(3, 0));
  t->Add(ref(4, 0));
  t->Add(ref(1, 1));
  t->Add(ref(9, 0));
  EXPECT_EQ(t->Search(3, 0), 0);
  EXPECT_EQ(t->Search(4, 0), 1);
  EXPECT_EQ(t->Search(5, 0), 2);
  EXPECT_EQ(t->Search(9, 0), 3);
  EXPECT_EQ(t->Search(1, 1), 4);  // generation sorts first
  EXPECT_EQ(t->Find(4, 0), t->GetItem(2));
  EXPECT_EQ(t->Find(4, 1), nullptr);
  try {
    t->Add(ref(3, 0));
    FAIL();
  } catch (const EElPDFError& e) {
    EXPECT_EQ(e.GetCode(), 0xB0001);
    EXPECT_STREQ(e.what(), "Internal error");
  }
  try {
    t->Add(Name(f, "A"));
    FAIL();
  } catch (const EElPDFTypeError& e) {
    EXPECT_EQ(e.GetCode(), 0xB0009);
    EXPECT_STREQ(e.what(), "Invalid type TElPDFName in Root object list");
  }
  EXPECT_EQ(t->GetCount(), 5);
  t->Remove(t->Find(4, 0));
  EXPECT_EQ(t->Find(4, 0), nullptr);
  t->SetItem(0, ref(4, 0));  // replaces (5, 0)
  EXPECT_EQ(t->Find(5, 0), nullptr);
  EXPECT_NE(t->Find(4, 0), nullptr);
  EXPECT_THROW(t->Clone(), EElPDFError);
  t->Clear();
  EXPECT_EQ(t->Find(3, 0), nullptr);
  EXPECT_EQ(new TElPDFRefSortedArray(&f) != nullptr, true);
}

}  // namespace
}  // namespace ovik
