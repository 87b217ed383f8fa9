// Arrays, dictionaries and the object table: how they rebuild their bytes,
// which operations replace and which append, and the sorted index.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "pdf/model/pdf_errors.h"
#include "pdf/model/pdf_file.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_indirect.h"
#include "pdf/model/pdf_stream.h"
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

TEST(PDFArray, ElementsThatWriteThemselvesLandInPlace) {
  // An indirect object writes itself; the elements around it keep their
  // places, and each write offset finds its element in the bytes.
  TElPDFFile f(nullptr);
  auto* a = new TElPDFArray(&f);
  a->SetOpening({});
  a->SetSeparator(BytesOf(" "));
  auto* ind = new TElPDFIndirect(&f);
  ind->SetNumber(7);
  ind->SetValue(Int(f, 8));
  for (TElPDFObject* o : {static_cast<TElPDFObject*>(Int(f, 5)), static_cast<TElPDFObject*>(ind),
                          static_cast<TElPDFObject*>(Name(f, "N"))}) {
    o->SetTrailingData({});
    a->Add(o);
  }
  a->SetChanged(true);
  const std::string raw = StringOf(a->RawData());
  EXPECT_EQ(raw, "[5 7 0 obj\n8\nendobj /N]");
  for (int32_t i = 0; i < a->GetCount(); ++i) {
    TElPDFObject* o = a->GetItem(i);
    EXPECT_EQ(raw.substr(size_t(o->GetWriteOffset()), size_t(o->GetLength())), StringOf(o->GetRawData())) << i;
  }
}

// Each element's place in its container's bytes, and its length, against
// the bytes themselves, through the whole tree.
void ExpectPlacesMatch(TElPDFArray* c) {
  const std::string raw = StringOf(c->RawData());
  for (int32_t i = 0; i < c->GetCount(); ++i) {
    TElPDFObject* o = c->GetItem(i);
    EXPECT_EQ(raw.substr(size_t(o->GetWriteOffset()), size_t(o->GetLength())), StringOf(o->RawData())) << raw;
    if (auto* inner = dynamic_cast<TElPDFArray*>(o)) ExpectPlacesMatch(inner);
  }
}

// A container read by the parser makes its bytes when they are first asked
// for: the bytes, the places of its elements and the lengths are the same
// whichever is asked first (an element's place, an inner container's bytes,
// the outer one's), and a change made before then is in them once brought up
// to date, as a save does.
TEST(PDFDictionary, ParsedBytesAndPlacesAreMadeWhenFirstAsked) {
  const std::string text = "<< /A [ 1  2 ] /B << /C (x) /D [ /E [ ] ] >>\n>>";
  for (int first = 0; first < 4; ++first) {
    SCOPED_TRACE(first);
    TElPDFFile f(nullptr);
    auto* d = dynamic_cast<TElPDFDictionary*>(pdftest::Parse(f, text));
    ASSERT_NE(d, nullptr);
    auto* b = dynamic_cast<TElPDFDictionary*>(d->GetValue("B"));
    ASSERT_NE(b, nullptr);
    auto* x = dynamic_cast<TElPDFString*>(b->GetValue("C"));
    ASSERT_NE(x, nullptr);
    if (first == 0) {
      EXPECT_EQ(x->GetWriteOffset(), 6);
    } else if (first == 1) {
      EXPECT_EQ(StringOf(b->RawData()), "<< /C (x) /D [ /E [ ] ] >>");
    } else if (first == 2) {
      EXPECT_EQ(b->GetLength(), 26);
      EXPECT_EQ(d->GetLength(), int64_t(text.size()));
    }
    EXPECT_EQ(StringOf(d->RawData()), text);
    ExpectPlacesMatch(d);
    if (first == 3) {
      x->SetValue(BytesOf("longer"));
      d->UpdateRawData();
      EXPECT_EQ(StringOf(d->RawData()), "<< /A [ 1  2 ] /B << /C (longer) /D [ /E [ ] ] >>\n>>");
      ExpectPlacesMatch(d);
    }
  }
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

// A table built in bulk is the table built one reference at a time: the
// same order of items, every reference found, and a key already present (or
// given twice) refused before anything is added.
TEST(PDFObjectTable, AddAllMergesAsAddsOneByOne) {
  TElPDFFile f(nullptr);
  auto ref = [&](int n, int g) {
    auto* r = new TElPDFRef(&f);
    r->SetReference(n, g);
    return r;
  };
  std::mt19937 rng(7);
  std::vector<std::pair<int, int>> keys;
  for (int n = 1; n <= 600; ++n) keys.emplace_back(n, n % 7 == 0 ? 1 : 0);
  std::shuffle(keys.begin(), keys.end(), rng);
  auto* single = new TElPDFRefSortedArray(&f);
  auto* bulk = new TElPDFRefSortedArray(&f);
  // The first third one by one on both, the rest at once on one of them.
  std::vector<TElPDFRef*> rest;
  for (size_t i = 0; i < keys.size(); ++i) {
    single->Add(ref(keys[i].first, keys[i].second));
    if (i < keys.size() / 3) bulk->Add(ref(keys[i].first, keys[i].second));
    else rest.push_back(ref(keys[i].first, keys[i].second));
  }
  bulk->AddAll(rest);
  ASSERT_EQ(bulk->GetCount(), single->GetCount());
  for (int32_t i = 0; i < single->GetCount(); ++i) {
    auto* a = static_cast<TElPDFRef*>(single->GetItem(i));
    auto* b = static_cast<TElPDFRef*>(bulk->GetItem(i));
    ASSERT_EQ(a->GetNumber(), b->GetNumber());
    EXPECT_EQ(single->Search(a->GetNumber(), a->GetGeneration()), bulk->Search(b->GetNumber(), b->GetGeneration()));
    EXPECT_EQ(bulk->Find(b->GetNumber(), b->GetGeneration()), b);
  }
  EXPECT_EQ(bulk->Find(601, 0), nullptr);
  EXPECT_EQ(bulk->Search(601, 0), single->Search(601, 0));
  // One by one still works after a bulk merge, in the middle and at the end.
  auto* late = ref(1000, 0);
  bulk->Add(late);
  EXPECT_EQ(bulk->Find(1000, 0), late);
  bulk->Remove(late);
  EXPECT_EQ(bulk->Find(1000, 0), nullptr);
  const int32_t count = bulk->GetCount();
  for (const std::vector<std::pair<int, int>>& wrong :
       {std::vector<std::pair<int, int>>{{700, 0}, {43, 0}},
        std::vector<std::pair<int, int>>{{701, 0}, {701, 0}}}) {
    std::vector<TElPDFRef*> refs;
    for (auto [n, g] : wrong) refs.push_back(ref(n, g));
    EXPECT_THROW(bulk->AddAll(refs), EElPDFError);
    EXPECT_EQ(bulk->GetCount(), count);
    EXPECT_EQ(bulk->Find(700, 0), nullptr);
    EXPECT_EQ(bulk->Find(701, 0), nullptr);
  }
}

// The kind test gives what the run-time type check gives, for every class
// of object and every class it is asked of (a dictionary is an array; a
// class deriving from one with a bit is told by the run-time check).
TEST(PDFObjectKinds, CastMatchesDynamicCast) {
  TElPDFFile f(nullptr);
  std::vector<TElPDFObject*> objects = {
      new TElPDFNull(&f),      new TElPDFBoolean(&f),   new TElPDFReal(&f),  new TElPDFString(&f),
      new TElPDFComment(&f),   new TElPDFName(&f),      new TElPDFArray(&f), new TElPDFDictionary(&f),
      new TElPDFStream(&f),    new TElPDFIndirect(&f),  new TElPDFRef(&f),   new TElPDFXRef(&f),
      new TPDFEndA(&f),        new TPDFEndD(&f),        new TPDFEndObj(&f),  new TElPDFRefSortedArray(&f),
      nullptr};
  for (TElPDFObject* o : objects) {
    const std::string name = o ? o->ClassName() : "nil";
    EXPECT_EQ(PDFCast<TElPDFReal>(o), dynamic_cast<TElPDFReal*>(o)) << name;
    EXPECT_EQ(PDFCast<TElPDFName>(o), dynamic_cast<TElPDFName*>(o)) << name;
    EXPECT_EQ(PDFCast<TElPDFComment>(o), dynamic_cast<TElPDFComment*>(o)) << name;
    EXPECT_EQ(PDFCast<TElPDFArray>(o), dynamic_cast<TElPDFArray*>(o)) << name;
    EXPECT_EQ(PDFCast<TElPDFDictionary>(o), dynamic_cast<TElPDFDictionary*>(o)) << name;
    EXPECT_EQ(PDFCast<TElPDFStream>(o), dynamic_cast<TElPDFStream*>(o)) << name;
    EXPECT_EQ(PDFCast<TElPDFIndirect>(o), dynamic_cast<TElPDFIndirect*>(o)) << name;
    EXPECT_EQ(PDFCast<TElPDFXRef>(o), dynamic_cast<TElPDFXRef*>(o)) << name;
    EXPECT_EQ(PDFCast<TPDFEndA>(o), dynamic_cast<TPDFEndA*>(o)) << name;
    EXPECT_EQ(PDFCast<TPDFEndD>(o), dynamic_cast<TPDFEndD*>(o)) << name;
    EXPECT_EQ(PDFCast<TPDFEndObj>(o), dynamic_cast<TPDFEndObj*>(o)) << name;
    EXPECT_EQ(PDFCast<TElPDFRefSortedArray>(o), dynamic_cast<TElPDFRefSortedArray*>(o)) << name;
    EXPECT_EQ(PDFCast<TElPDFString>(o), dynamic_cast<TElPDFString*>(o)) << name;
    EXPECT_EQ(PDFCast<TElPDFCpxObj>(o), dynamic_cast<TElPDFCpxObj*>(o)) << name;
    const TElPDFObject* c = o;
    EXPECT_EQ(PDFCast<TElPDFArray>(c), dynamic_cast<const TElPDFArray*>(c)) << name;
  }
}

}  // namespace
}  // namespace ovik
