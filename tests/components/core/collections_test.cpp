/*
 * Tests the container and collection base classes with two small helpers: an element that carries
 * a number and a collection that logs its hooks. The tests turn on ownership: adding or inserting
 * stores a copy, AddOwnedElement stores the object itself, Remove hands an element back to the
 * caller and Clear frees what is left. Recording writes a two-letter mark per hook, so comparing
 * Log shows both which hooks ran and in what order. Failing operations are checked to leave the
 * list as it was, and name-value pairs are tested last on the same base.
 */
#include <gtest/gtest.h>

#include "components/core/collections.h"
#include "components/core/dav_utils.h"

namespace ovik {
namespace {

// A value class whose destruction is observable.
class Counted : public CDavContainerComponentBase {
public:
  explicit Counted(int v = 0) : Value(v) {}
  void Assign(CDavContainerComponentBase* source) override {
    auto* c = dynamic_cast<Counted*>(source);
    // The cast gives null for a null source as well as for another class, so both are refused
    // before Value changes.
    if (!c) CDavUtils::RaiseInvalidObjectTypeException();
    Value = c->Value;
  }
  std::unique_ptr<CDavContainerComponentBase> CreateInstance() override { return std::make_unique<Counted>(); }
  int Value;
};

// Has no CreateInstance of its own, so Clone throws; it serves as the element that cannot be
// copied.
class NoInstance : public CDavContainerComponentBase {};

// A collection that records its hooks and may refuse changes.
class Recording : public CDavCollectionComponentBase {
public:
  // Clearing here, while the object is still a Recording, lets the hooks reach the overrides below
  // and a living Log. In the base destructor they would no longer be called.
  ~Recording() override { Clear(); }
  std::unique_ptr<CDavCollectionComponentBase> CreateInstance() override { return std::make_unique<Recording>(); }
  std::unique_ptr<CDavContainerComponentBase> CreateElementInstance() override {
    // 99 marks elements the collection made itself, as opposed to those a test added.
    return Elements ? std::make_unique<Counted>(99) : nullptr;
  }
  std::string Log;
  bool Refuse = false;
  bool Elements = true;

protected:
  void BeforeAdd(CDavComponentBase*) override {
    // The mark is written before the throw, so a refused add still leaves "Ba" in Log.
    Log += "Ba";
    if (Refuse) throw CoreException("refused");
  }
  void AfterAdd(int32_t, CDavContainerComponentBase*) override { Log += "Aa"; }
  void BeforeClear() override { Log += "Bc"; }
  void AfterClear() override { Log += "Ac"; }
  void BeforeAssign(CDavCollectionComponentBase*) override { Log += "Bs"; }
  void AfterAssign(CDavCollectionComponentBase*) override { Log += "As"; }
  void BeforeRemoveAt(int32_t) override { Log += "Br"; }
  void BeforeSetCount(int32_t) override { Log += "Bn"; }
};

// Returns -1 for a null element. The cast is unchecked, so a non-null argument must be a Counted.
int Value(CDavContainerComponentBase* e) { return e ? static_cast<Counted*>(e)->Value : -1; }

TEST(Containers, CloneHandleAndDestructionNotice) {
  Counted a(5);
  auto copy = a.Clone();
  EXPECT_EQ(Value(copy.get()), 5);
  EXPECT_NE(copy.get(), &a);
  NoInstance n;
  EXPECT_THROW(n.Clone(), CoreException);

  Counted b(1);
  // Zero and the object's own handle are both accepted without an exception.
  b.SetHandle(0);
  b.SetHandle(b.GetHandle());
  b.SetHandle(a.GetHandle());  // a live container: assigned from it
  EXPECT_EQ(b.Value, 5);
  int stack = 0;
  try {
    // Readable memory that holds no container: a valid address alone does not make a valid handle.
    b.SetHandle(int64_t(reinterpret_cast<intptr_t>(&stack)));  // never dereferenced
    ADD_FAILURE();
  } catch (const CoreException& e) {
    EXPECT_STREQ(e.what(), "Invalid object type");
  }
  int64_t gone;
  {
    Counted tmp(3);
    gone = tmp.GetHandle();
  }
  EXPECT_THROW(b.SetHandle(gone), CoreException);  // freed: refused

  CDavContainerComponentBase* seen = nullptr;
  auto* c = new Counted(2);
  c->SetOnBeforeDestruction([&](CDavContainerComponentBase* s) { seen = s; });
  delete c;
  EXPECT_EQ(seen, c);
}

TEST(Collections, CopiesOwnershipAndIdentity) {
  Recording l;
  Counted mine(7);
  EXPECT_EQ(l.Add(&mine), 0);
  EXPECT_EQ(l.Add(&mine), 1);  // two independent copies
  // Lookup goes by identity, not by value: both stored copies hold 7 like mine, yet mine is not
  // found.
  EXPECT_FALSE(l.Contains(&mine));
  CDavContainerComponentBase* first = l.GetItem(0);
  EXPECT_TRUE(l.Contains(first));
  EXPECT_EQ(l.IndexOf(first), 0);
  EXPECT_NE(first, l.GetItem(1));
  EXPECT_EQ(l.Add(nullptr), 2);  // a null element
  EXPECT_EQ(l.GetItem(2), nullptr);
  TObject plain;
  CDavComponentBase notContainer;
  // The argument type lets any component in, so the container check happens at run time; the count
  // stays 3.
  EXPECT_THROW(l.Add(&notContainer), EInvalidCast);
  EXPECT_EQ(l.GetCount(), 3);

  // Remove gives the element back unfreed; Clear frees the rest.
  int removedSeen = 0;
  first->SetOnBeforeDestruction([&](CDavContainerComponentBase*) { ++removedSeen; });
  l.Remove(first);
  EXPECT_EQ(l.GetCount(), 2);
  l.Clear();
  EXPECT_EQ(removedSeen, 0);
  delete first;
  EXPECT_EQ(removedSeen, 1);

  int freed = 0;
  auto owned = std::make_unique<Counted>(1);
  // The callback is set on the object before it is handed over. It fires on Clear only because
  // that same object, not a copy, is stored.
  owned->SetOnBeforeDestruction([&](CDavContainerComponentBase*) { ++freed; });
  l.AddOwnedElement(std::move(owned));
  l.Clear();
  EXPECT_EQ(freed, 1);

  // The list goes from [7] to [7, null] to [7, 7, null]. SetItem then makes the middle element
  // null and later 8, and RemoveAt(0) leaves [8, null].
  l.Insert(0, &mine);
  l.Insert(1, nullptr);
  l.Insert(0, &mine);
  EXPECT_THROW(l.Insert(9, &mine), EListError);
  l.SetItem(1, nullptr);
  EXPECT_EQ(Value(l.GetItem(1)), -1);
  Counted eight(8);
  l.SetItem(1, &eight);
  EXPECT_EQ(Value(l.GetItem(1)), 8);
  // With three elements the last valid index is 2, so an index equal to the count is already out
  // of range.
  EXPECT_THROW(l.GetItem(3), EListError);
  EXPECT_THROW(l.RemoveAt(-1), EListError);
  l.RemoveAt(0);
  EXPECT_EQ(l.GetCount(), 2);
}

TEST(Collections, HooksRefuseAndSetCount) {
  Recording l;
  Counted c(1);
  l.Refuse = true;
  EXPECT_THROW(l.Add(&c), CoreException);
  EXPECT_EQ(l.GetCount(), 0);  // a refusing before-hook leaves it unchanged
  l.Refuse = false;
  l.Log.clear();
  l.SetCount(2);  // grows through Add with new elements
  // One Bn for the whole call, then a Ba and Aa pair for each of the two new elements.
  EXPECT_EQ(l.Log, "BnBaAaBaAa");
  EXPECT_EQ(Value(l.GetItem(1)), 99);
  l.Elements = false;
  l.SetCount(3);
  EXPECT_EQ(l.GetItem(2), nullptr);  // null when no element class is made
  l.Log.clear();
  l.SetCount(1);
  // Shrinking from 3 to 1 removes the elements singly, with one Br for each.
  EXPECT_EQ(l.Log, "BnBrBr");
  l.Log.clear();
  l.SetCount(0);
  // A count of zero goes through the clear hooks instead, even though one element was left to
  // remove.
  EXPECT_EQ(l.Log, "BnBcAc");
}

// A negative count fails before anything changes.
TEST(Collections, NegativeCountLeavesTheListUnchanged) {
  Recording l;
  Counted c(4);
  for (int i = 0; i < 3; ++i) l.Add(&c);
  l.Log.clear();
  EXPECT_THROW(l.SetCount(-1), EListError);
  EXPECT_EQ(l.GetCount(), 3);
  // Not even Bn is logged, so the range check comes before BeforeSetCount.
  EXPECT_EQ(l.Log, "");
}

TEST(Collections, AssignCopiesOrChangesNothing) {
  Recording src, dst;
  Counted a(1), b(2), old(9);
  src.Add(&a);
  src.Add(&b);
  dst.Add(&old);
  dst.Log.clear();
  dst.Assign(&dst);  // itself: nothing, no hook
  EXPECT_EQ(dst.Log, "");
  dst.Assign(&src);
  EXPECT_EQ(dst.Log, "BsAs");  // no clear or add hooks
  ASSERT_EQ(dst.GetCount(), 2);
  EXPECT_EQ(Value(dst.GetItem(1)), 2);
  EXPECT_NE(dst.GetItem(0), src.GetItem(0));

  // A source with a null element fails and the target keeps its elements.
  src.Add(nullptr);
  try {
    // The null comes after two good elements, so replacing the target's elements while still
    // copying would be noticed here.
    dst.Assign(&src);
    ADD_FAILURE();
  } catch (const CoreException& e) {
    EXPECT_STREQ(e.what(), "Container object expected");
  }
  EXPECT_EQ(dst.GetCount(), 2);
  EXPECT_EQ(Value(dst.GetItem(0)), 1);

  // A source element that cannot be copied fails the same way.
  Recording bad;
  bad.AddOwnedElement(std::make_unique<NoInstance>());
  EXPECT_THROW(dst.Assign(&bad), CoreException);
  EXPECT_EQ(dst.GetCount(), 2);

  std::unique_ptr<IList> clone = dst.Clone();
  EXPECT_EQ(clone->GetCount(), 2);
  EXPECT_EQ(Value(clone->GetItem(1)), 2);
  EXPECT_FALSE(clone->GetIsReadOnly());
  EXPECT_NE(clone->GetSyncRoot(), dst.GetSyncRoot());
  CDavCollectionComponentBase base;
  // The plain base class cannot make an instance of its own kind; Clone worked above because
  // Recording overrides CreateInstance.
  EXPECT_THROW(base.Clone(), CoreException);
}

TEST(NameValuePairs, AssignLookupAndCopies) {
  CStringNameValuePairCollection pairs;
  pairs.AddPair("name", "first");
  pairs.AddPair("Name", "second");
  pairs.AddPair("", "bare");
  // Names differing only in case are kept as separate pairs, and a lookup that ignores case
  // returns the first match.
  EXPECT_EQ(pairs.GetPairValue("NAME"), "first");
  EXPECT_EQ(pairs.GetPairValue(""), "bare");
  // A missing name gives an empty string, the same result as a pair whose value is empty.
  EXPECT_EQ(pairs.GetPairValue("none"), "");
  EXPECT_EQ(pairs.GetPair(1)->GetValue(), "second");

  CStringNameValuePair p("k", "v");
  p.SetCategory("cat");
  p.SetFormat(3);
  auto copy = p.Clone();
  auto* cp = dynamic_cast<CStringNameValuePair*>(copy.get());
  ASSERT_TRUE(cp);
  EXPECT_EQ(cp->GetName(), "k");
  EXPECT_EQ(cp->GetCategory(), "");  // only name and value are copied
  EXPECT_EQ(cp->GetFormat(), 0);
  Counted other(1);
  EXPECT_THROW(p.Assign(&other), CoreException);

  // Growing from 3 to 5 adds pairs with empty names at indexes 3 and 4.
  pairs.SetCount(5);
  EXPECT_EQ(pairs.GetPair(4)->GetName(), "");
  // An element of another class can be stored; the mismatch shows only when GetPair reads it as a
  // pair. Clone still copies it.
  pairs.AddOwnedElement(std::make_unique<Counted>(1));
  EXPECT_THROW(pairs.GetPair(5), EInvalidCast);
  auto clone = pairs.Clone();
  EXPECT_EQ(clone->GetCount(), 6);
}

}  // namespace
}  // namespace ovik
