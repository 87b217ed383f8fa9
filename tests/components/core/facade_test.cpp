/*
 * Tests TsbxRecord and TsbxList through small record and collection classes that count their
 * constructions and destructions in the global g. A list hands out one façade per element, keeps
 * it for later calls and frees it together with that element, whichever view asked for it. Façades
 * made directly by a test either own their object or merely wrap it. SetUp zeroes the counters,
 * and TearDown then demands that no record is alive and that as many façades were freed as made,
 * so each test also checks for leaks.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "components/core/dav_utils.h"
#include "components/core/sbx_facade.h"

namespace ovik {
namespace facade_test {

// Live inner objects, made façades and freed façades, so that ownership shows.
struct Counters {
  int LiveRecs = 0;
  int FacadesMade = 0;
  int FacadesFreed = 0;
  bool FailClone = false;  // the next Assign of a record raises
};
Counters g;

class CRec : public CDavContainerComponentBase {
public:
  CRec() { ++g.LiveRecs; }
  explicit CRec(std::string v) : Value(std::move(v)) { ++g.LiveRecs; }
  // A loading constructor: "core" raises a CoreException with a code, "other"
  // a foreign exception; the object is never built then.
  CRec(const std::string& data, int) : CRec(data) {
    // The delegated constructor has finished by now, so a throw from this body still runs ~CRec
    // and takes LiveRecs back down. LoadingConstructorWrapsCoreExceptions counts on that.
    if (data == "core") CDavUtils::RaiseException(SB_ERROR_INVALID_VALUE, "Failed to load the record");
    if (data == "other") throw std::runtime_error("disk on fire");
  }
  ~CRec() override { --g.LiveRecs; }
  void Assign(CDavContainerComponentBase* source) override {
    // The flag is not cleared here, so further calls raise too until a test or TearDown resets it.
    // Value is still untouched at this point.
    if (g.FailClone) CDavUtils::RaiseException("clone refused");
    auto* r = dynamic_cast<CRec*>(source);
    // A null source also ends here, as dynamic_cast gives null for it; past this line r is valid.
    if (!r) CDavUtils::RaiseInvalidObjectTypeException();
    Value = r->Value;
  }
  std::unique_ptr<CDavContainerComponentBase> CreateInstance() override { return std::make_unique<CRec>(); }
  std::string Value;
};

class CRecCollection : public CDavCollectionComponentBase {
public:
  std::unique_ptr<CDavCollectionComponentBase> CreateInstance() override { return std::make_unique<CRecCollection>(); }
  std::unique_ptr<CDavContainerComponentBase> CreateElementInstance() override { return std::make_unique<CRec>(); }
};

// FacadesMade goes up in the constructor bodies, after the base has been built. If the base
// constructor or LoadInner throws, nothing is counted and ~TsbxA does not run, so made and freed
// still match.
class TsbxA : public TsbxRecord<TsbxA, CRec> {
public:
  TsbxA() { ++g.FacadesMade; }
  explicit TsbxA(CRec* obj) : TsbxRecord(obj) { ++g.FacadesMade; }
  TsbxA(const std::string& data, int) : TsbxRecord(OwnedTag{}, LoadInner(data, 0)) { ++g.FacadesMade; }
  ~TsbxA() override { ++g.FacadesFreed; }
  const char* ClassName() const noexcept override { return "TsbxA"; }
  std::string GetValue() const { return FObj->Value; }
  void SetValue(std::string v) { FObj->Value = std::move(v); }
};

class TsbxAList : public TsbxList<TsbxAList, TsbxA, CRecCollection> {
public:
  using TsbxList::TsbxList;
  const char* ClassName() const noexcept override { return "TsbxAList"; }
};

// Unrelated to CRec, so that wrapping it as a TsbxA or passing it to a TsbxAList can be shown to
// fail. Its objects are not counted in g.
class COther : public CDavContainerComponentBase {
public:
  std::unique_ptr<CDavContainerComponentBase> CreateInstance() override { return std::make_unique<COther>(); }
};
class TsbxB : public TsbxRecord<TsbxB, COther> {
public:
  using TsbxRecord::TsbxRecord;
  const char* ClassName() const noexcept override { return "TsbxB"; }
};

class Facades : public ::testing::Test {
protected:
  void SetUp() override { g = Counters(); }
  // Runs after the locals of the test body are destroyed, so whatever is still counted here was
  // really left behind.
  void TearDown() override {
    g.FailClone = false;
    EXPECT_EQ(g.LiveRecs, 0) << "inner objects left behind";
    EXPECT_EQ(g.FacadesMade, g.FacadesFreed) << "façades left behind";
  }
  // An owned list of records "0".."n-1".
  static std::unique_ptr<TsbxAList> Make(int n) {
    auto l = std::make_unique<TsbxAList>();
    for (int i = 0; i < n; ++i) {
      CRec r(std::to_string(i));
      // Add stores a copy, so r may die at the end of each turn.
      l->Add(&r);
    }
    return l;
  }
  // Puts a comma after each value, the last one too: three records give "0,1,2,", and a null
  // element shows as "-". GetItem makes a façade for each element that has none yet, so a call can
  // raise FacadesMade.
  static std::string Values(TsbxAList& l) {
    std::string s;
    for (int32_t i = 0; i < l.GetCount(); ++i) s += (l.GetItem(i) ? l.GetItem(i)->GetValue() : "-") + ",";
    return s;
  }
  // Exceptions that are not an E pass through and fail the test, so the template argument checks
  // the type while the result checks the text.
  template <class E = Exception>
  static std::string MessageOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const E& e) {
      return e.what();
    }
    return "(no exception)";
  }
};

TEST_F(Facades, ItemCacheAndIdentity) {
  auto l = Make(3);
  TsbxA* first = l->GetItem(1);
  EXPECT_EQ(l->GetItem(1), first);
  // The element belongs to the list's collection; a façade that is handed out only refers to it.
  EXPECT_FALSE(first->OwnsObj());
  // Wrap takes a façade or an inner object and in both cases finds the façade that already exists.
  // For a foreign object it returns null, where the list methods raise.
  EXPECT_EQ(TsbxAList::Wrap(first), first);
  EXPECT_EQ(TsbxAList::Wrap(first->Unwrap()), first);
  COther foreign;
  EXPECT_EQ(TsbxAList::Wrap(&foreign), nullptr);

  TsbxA mine;
  mine.SetValue("x");
  // The list now holds a copy of mine at index 3, so looking up mine itself finds nothing, while
  // the façade of the copy and its inner object are both found.
  EXPECT_EQ(l->Add(&mine), 3);
  EXPECT_FALSE(l->Contains(&mine));
  EXPECT_EQ(l->IndexOf(&mine), -1);
  EXPECT_TRUE(l->Contains(l->GetItem(3)));
  EXPECT_EQ(l->IndexOf(l->GetItem(3)), 3);
  EXPECT_EQ(l->IndexOf(l->GetItem(3)->Unwrap()), 3);
  EXPECT_EQ(l->GetItem(3)->GetValue(), "x");
  EXPECT_FALSE(l->Contains(nullptr));
}

TEST_F(Facades, WalkingMakesOneFacadePerElement) {
  CRecCollection owned;
  // AddOwnedElement takes over the record itself instead of copying it as the list's Add does.
  for (int i = 0; i < 100000; ++i) owned.AddOwnedElement(std::make_unique<CRec>());
  {
    TsbxAList view(&owned, true);
    // Two walks make 200000 GetItem calls but only 100000 façades, because the second walk has to
    // find those of the first.
    for (int walk = 0; walk < 2; ++walk)
      for (int32_t i = 0; i < view.GetCount(); ++i) ASSERT_NE(view.GetItem(i), nullptr);
    EXPECT_EQ(g.FacadesMade, 100000);
  }
  // The view goes, the façades stay with their elements.
  EXPECT_EQ(g.FacadesFreed, 0);
  owned.Clear();
  EXPECT_EQ(g.FacadesFreed, 100000);
}

TEST_F(Facades, ReadOnlyViewRefusesChanges) {
  CRecCollection owned;
  owned.AddOwnedElement(std::make_unique<CRec>("a"));
  owned.AddOwnedElement(std::make_unique<CRec>("b"));
  TsbxAList view(&owned, true);
  // Fetched before the refused calls and compared after each of them: the same pointer shows that
  // neither the element nor its façade was replaced.
  TsbxA* a = view.GetItem(0);
  TsbxA other;
  auto source = Make(1);
  struct Case {
    const char* Name;
    std::function<void()> Op;
  } cases[] = {
      {"Add", [&] { view.Add(&other); }},
      {"Insert", [&] { view.Insert(0, &other); }},
      {"Remove", [&] { view.Remove(a); }},
      {"RemoveAt", [&] { view.RemoveAt(0); }},
      {"Clear", [&] { view.Clear(); }},
      {"SetItem", [&] { view.SetItem(0, &other); }},
      {"SetItem null", [&] { view.SetItem(1, nullptr); }},
      {"Assign", [&] { view.Assign(source.get()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(MessageOf(c.Op), "Operation prohibited: list is read-only.");
    EXPECT_EQ(Values(view), "a,b,");
    EXPECT_EQ(view.GetItem(0), a);
  }
  // The view's refusal does not show in GetIsReadOnly, which is false here; a caller learns of it
  // from the exception.
  EXPECT_FALSE(view.GetIsReadOnly());
  EXPECT_FALSE(view.GetIsFixedSize());
  EXPECT_FALSE(view.GetIsSynchronized());
  EXPECT_EQ(view.GetSyncRoot(), owned.GetSyncRoot());
  EXPECT_TRUE(view.Contains(a));
  EXPECT_EQ(view.IndexOf(view.GetItem(1)), 1);

  // A writable view changes its owner's collection.
  TsbxAList writable(&owned, false);
  // RemoveAt deletes the element and with it the façade that the other view handed out, so a must
  // not be used from here on.
  writable.RemoveAt(0);
  EXPECT_EQ(owned.GetCount(), 1);
  EXPECT_EQ(g.FacadesFreed, 1);  // a's façade went with its element
}

TEST_F(Facades, NullElementsSurvive) {
  auto l = Make(3);
  // Fetched only so that a façade exists for SetItem to free; without it FacadesFreed would stay
  // at 0.
  TsbxA* gone = l->GetItem(1);
  (void)gone;
  l->SetItem(1, nullptr);
  EXPECT_EQ(g.FacadesFreed, 1);
  EXPECT_EQ(l->GetItem(1), nullptr);
  auto copy = TsbxAList::CreateCopy(l.get());
  EXPECT_EQ(Values(*copy), "0,-,2,");
  TsbxAList assigned;
  // The null already in the target must vanish: Assign replaces the old content and does not
  // append to it.
  assigned.Add(nullptr);
  assigned.Assign(l.get());
  EXPECT_EQ(Values(assigned), "0,-,2,");
  auto clone = l->Clone();
  EXPECT_EQ(Values(*clone), "0,-,2,");
  EXPECT_NE(clone->GetItem(0), l->GetItem(0));
}

TEST_F(Facades, RemovedElementFacadeStaysUsable) {
  auto l = Make(3);
  TsbxA* f = l->GetItem(1);
  // Kept because the test has to delete the element itself once it has left the list.
  CRec* element = f->Unwrap();
  // Remove lets go of the element without deleting it, unlike RemoveAt, SetItem and Clear. That is
  // why f can still be read and written below.
  l->Remove(f);
  EXPECT_EQ(Values(*l), "0,2,");
  EXPECT_EQ(f->GetValue(), "1");
  f->SetValue("still here");
  EXPECT_EQ(element->Value, "still here");
  int freed = g.FacadesFreed;
  delete element;  // the caller owns a removed element; its façade goes with it
  EXPECT_EQ(g.FacadesFreed, freed + 1);
}

TEST_F(Facades, SelfAssignmentChangesNothing) {
  auto l = Make(2);
  TsbxA* f = l->GetItem(0);
  CRec* element = f->Unwrap();
  // Clearing the target before copying would lose the source here, so the same façade and the same
  // values must still be there.
  l->Assign(l.get());
  EXPECT_EQ(l->GetItem(0), f);
  EXPECT_EQ(Values(*l), "0,1,");
  f->Assign(f);
  EXPECT_EQ(f->Unwrap(), element);
  EXPECT_FALSE(f->OwnsObj());
}

TEST_F(Facades, AssignIntoHandedOutFacadeCopies) {
  auto l = Make(2);
  TsbxA* f = l->GetItem(0);
  CRec* element = f->Unwrap();
  TsbxA src;
  src.SetValue("new");
  // Assign does not write into the list's element. It gives f a copy of its own, so OwnsObj turns
  // true, the element keeps "0" and later changes to src do not reach f.
  f->Assign(&src);
  EXPECT_TRUE(f->OwnsObj());
  EXPECT_NE(f->Unwrap(), element);
  EXPECT_NE(f->Unwrap(), src.Unwrap());
  EXPECT_EQ(f->GetValue(), "new");
  EXPECT_EQ(element->Value, "0");
  src.SetValue("later");
  EXPECT_EQ(f->GetValue(), "new");
  // The façade still belongs to the element: it goes, with its copy, when the element does.
  l->RemoveAt(0);
}

TEST_F(Facades, CloneIsIndependent) {
  TsbxA a;
  a.SetValue("a");
  {
    std::unique_ptr<TsbxA> c = a.Clone();
    EXPECT_TRUE(c->OwnsObj());
    EXPECT_NE(c->Unwrap(), a.Unwrap());
    c->SetValue("c");
    EXPECT_EQ(a.GetValue(), "a");
    // One record belongs to a and one to c; when the block ends, c takes its own with it and one
    // remains.
    EXPECT_EQ(g.LiveRecs, 2);
  }
  EXPECT_EQ(g.LiveRecs, 1);

  auto l = Make(2);
  std::unique_ptr<TsbxA> fromItem = l->GetItem(1)->Clone();
  fromItem->SetValue("z");
  EXPECT_EQ(Values(*l), "0,1,");
}

TEST_F(Facades, ListOperationsFreeExactlyTheHandedOutFacades) {
  auto l = Make(6);
  // These calls only create façades, for "0", "2", "3" and "5". Later elements move down with each
  // removal, so RemoveAt(1) drops "1" and the RemoveAt(0) after it drops "0".
  l->GetItem(0);
  l->GetItem(2);
  l->GetItem(3);
  l->GetItem(5);
  EXPECT_EQ(g.FacadesMade, 4);
  l->RemoveAt(1);  // no façade
  EXPECT_EQ(g.FacadesFreed, 0);
  l->RemoveAt(0);
  EXPECT_EQ(g.FacadesFreed, 1);
  TsbxA v;
  l->SetItem(0, &v);  // "2", handed out
  EXPECT_EQ(g.FacadesFreed, 2);
  l->SetItem(0, nullptr);  // the copy of v, never handed out
  EXPECT_EQ(g.FacadesFreed, 2);
  l->Clear();  // "3" and "5"
  EXPECT_EQ(g.FacadesFreed, 4);

  auto m = Make(3);
  m->GetItem(0);
  m->GetItem(2);
  int before = g.FacadesFreed;
  // The list owns its collection, so all three records go, but only two of them had a façade.
  m.reset();
  EXPECT_EQ(g.FacadesFreed, before + 2);

  // A view frees nothing of its collection; an owned record frees its object.
  CRec outside("o");
  {
    TsbxA wrapped(&outside);
    EXPECT_FALSE(wrapped.OwnsObj());
  }
  EXPECT_EQ(outside.Value, "o");
  int live = g.LiveRecs;
  { TsbxA owned; }
  EXPECT_EQ(g.LiveRecs, live);
}

TEST_F(Facades, LoadingConstructorWrapsCoreExceptions) {
  TsbxA ok("fine", 0);
  EXPECT_EQ(ok.GetValue(), "fine");
  int made = g.FacadesMade;
  try {
    // A CoreException raised while loading comes out as a RozozuRazivuzeException with the same
    // text, and the original is kept as its reason.
    TsbxA bad("core", 0);
    FAIL() << "no exception";
  } catch (const RozozuRazivuzeException& e) {
    EXPECT_STREQ(e.what(), "Failed to load the record (1048580/0x00100004)");
    // Has to stop the test on failure, because rethrow_exception must not be given a null pointer.
    ASSERT_TRUE(e.GetReason());
    try {
      std::rethrow_exception(e.GetReason());
    } catch (const CoreException& inner) {
      EXPECT_EQ(inner.GetCode(), SB_ERROR_INVALID_VALUE);
      EXPECT_STREQ(inner.what(), e.what());
    }
  }
  // Only core exceptions are wrapped; a foreign one arrives with its own type.
  EXPECT_THROW(TsbxA("other", 0), std::runtime_error);
  EXPECT_EQ(g.FacadesMade, made);
  // The record of ok is the one left: both failed loads have destroyed theirs.
  EXPECT_EQ(g.LiveRecs, 1);
}

TEST_F(Facades, AssignFromAnotherClassOrNilFails) {
  TsbxA a;
  a.SetValue("kept");
  CRec* inner = a.Unwrap();
  TsbxB b;
  // The message takes both names from ClassName(), with nil standing for a null source. The check
  // comes before any change, so inner and its value stay.
  EXPECT_EQ(MessageOf<EConvertError>([&] { a.Assign(&b); }), "Cannot assign a TsbxB to a TsbxA");
  EXPECT_EQ(MessageOf<EConvertError>([&] { a.Assign(nullptr); }), "Cannot assign a nil to a TsbxA");
  EXPECT_EQ(a.Unwrap(), inner);
  EXPECT_EQ(a.GetValue(), "kept");

  auto l = Make(1);
  EXPECT_EQ(MessageOf<EConvertError>([&] { l->Assign(&a); }), "Cannot assign a TsbxA to a TsbxAList");
  EXPECT_EQ(MessageOf<EConvertError>([&] { l->Assign(nullptr); }), "Cannot assign a nil to a TsbxAList");
  EXPECT_EQ(Values(*l), "0,");
}

TEST_F(Facades, ForeignObjectsAndBadArguments) {
  auto l = Make(2);
  TsbxB b;
  COther o;
  TObject plain;
  // Tries a façade of another class, an element of another class and a bare TObject. The casts
  // give the list one element type, which the loop needs for deduction.
  for (TObject* bad : {static_cast<TObject*>(&b), static_cast<TObject*>(&o), &plain}) {
    for (auto op : std::vector<std::function<void()>>{
             [&] { l->Add(bad); }, [&] { l->SetItem(0, bad); }, [&] { l->Insert(0, bad); },
             [&] { l->Remove(bad); }, [&] { l->Contains(bad); }, [&] { l->IndexOf(bad); }})
      EXPECT_EQ(MessageOf<CoreException>(op), "Invalid object type");
  }
  EXPECT_EQ(Values(*l), "0,1,");
  EXPECT_EQ(MessageOf<CoreException>([] { TsbxA a(static_cast<CRec*>(nullptr)); }), "Invalid object type");
  EXPECT_EQ(MessageOf<CoreException>([] { TsbxAList v(nullptr, false); }), "Invalid object type");
  EXPECT_EQ(MessageOf<EListError>([&] { l->GetItem(5); }), "List index out of bounds (5)");
  // Null is a valid element, so in this call and the next it is the index that gets refused.
  EXPECT_EQ(MessageOf<EListError>([&] { l->SetItem(-1, nullptr); }), "List index out of bounds (-1)");
  EXPECT_EQ(MessageOf<EListError>([&] { l->Insert(3, nullptr); }), "List index out of bounds (3)");
  EXPECT_EQ(Values(*l), "0,1,");
}

TEST_F(Facades, FailedCloneChangesNothing) {
  auto l = Make(2);
  TsbxA* f = l->GetItem(0);
  CRec* element = f->Unwrap();
  TsbxA src;
  src.SetValue("s");
  auto other = Make(3);
  // Set only now, because Make copies its records through Add and would fail as well.
  g.FailClone = true;
  // Each operation has to finish copying before it changes anything. For the list's Assign this
  // means that all the copies exist before the old elements are dropped.
  for (auto op : std::vector<std::function<void()>>{
           [&] { f->Assign(&src); }, [&] { l->SetItem(1, &src); }, [&] { l->Insert(0, &src); },
           [&] { l->Add(&src); }, [&] { l->Assign(other.get()); }}) {
    EXPECT_EQ(MessageOf<CoreException>(op), "clone refused");
    EXPECT_EQ(Values(*l), "0,1,");
    EXPECT_EQ(l->GetItem(0), f);
    EXPECT_EQ(f->Unwrap(), element);
    EXPECT_FALSE(f->OwnsObj());
  }
  g.FailClone = false;
}

TEST_F(Facades, AssignFromAViewOfTheSameCollection) {
  // Two views of one collection: the copies are made before it is cleared.
  CRecCollection owned;
  owned.AddOwnedElement(std::make_unique<CRec>("0"));
  owned.AddOwnedElement(std::make_unique<CRec>("1"));
  TsbxAList a(&owned, false), b(&owned, false);
  // Gives the old element a façade, so that the count of 1 below proves it was replaced. Unlike in
  // a self-assignment, a and b are different lists, and the elements are really exchanged for
  // copies.
  TsbxA* old = a.GetItem(0);
  (void)old;
  a.Assign(&b);
  EXPECT_EQ(Values(a), "0,1,");
  EXPECT_EQ(g.FacadesFreed, 1);
}

}  // namespace facade_test
}  // namespace ovik
