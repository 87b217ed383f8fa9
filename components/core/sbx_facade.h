#pragma once
// Façade records and list façades: what the components hand to the
// application in place of their processors' container objects and collections.
//
//   class TsbxThing : public TsbxRecord<TsbxThing, CThing> {
//   public:
//     using TsbxRecord::TsbxRecord;
//     const char* ClassName() const noexcept override { return "TsbxThing"; }
//   };
//   class TsbxThingList : public TsbxList<TsbxThingList, TsbxThing, CThingCollection> { ... };
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "components/core/collections.h"
#include "components/core/core_exception.h"
#include "components/core/dav_utils.h"
#include "rtl/persistent.h"

namespace ovik {

// Raised by a façade's loading constructor when the inner layer fails with a
// CoreException: same message (its code part included), the cause kept.
class RozozuRazivuzeException : public Exception {
public:
  explicit RozozuRazivuzeException(std::exception_ptr reason);
  const std::exception_ptr& GetReason() const noexcept { return FReason; }
  const char* ClassName() const noexcept override { return "RozozuRazivuzeException"; }

private:
  std::exception_ptr FReason;
};

namespace sbx_detail {
// The inner object of a record clone, of the record's own class.
template <class Inner>
std::unique_ptr<Inner> CloneAs(Inner* source) {
  std::unique_ptr<CDavContainerComponentBase> c = source->Clone();
  auto* typed = dynamic_cast<Inner*>(c.get());
  if (!typed) CDavUtils::RaiseInvalidObjectTypeException();
  c.release();
  return std::unique_ptr<Inner>(typed);
}
[[noreturn]] void RaiseListReadOnly();
}  // namespace sbx_detail

// A façade record over one inner container object of class Inner. Derived is
// the final façade class (its ClassName names it in Assign errors).
template <class Derived, class Inner>
class TsbxRecord : public TPersistent {
  static_assert(std::is_base_of_v<CDavContainerComponentBase, Inner>);

public:
  using InnerType = Inner;

  // A new inner object, owned.
  TsbxRecord() : FObj(new Inner()), FOwnObj(true) {}
  // Wraps obj without owning or copying it; null is refused, such a façade
  // could not be used.
  explicit TsbxRecord(Inner* obj) : FObj(obj), FOwnObj(false) {
    if (!obj) CDavUtils::RaiseInvalidObjectTypeException();
  }
  ~TsbxRecord() override {
    if (FOwnObj) delete FObj;
    FObj = nullptr;
  }
  TsbxRecord(const TsbxRecord&) = delete;
  TsbxRecord& operator=(const TsbxRecord&) = delete;

  // From a façade of the same class: its inner object is cloned first, so a
  // failed clone leaves this façade as it was. Anything else fails with
  // "Cannot assign a X to a Y".
  void Assign(TPersistent* source) override {
    if (auto* s = dynamic_cast<Derived*>(source)) {
      if (s == this) return;
      std::unique_ptr<Inner> copy = sbx_detail::CloneAs<Inner>(s->FObj);
      if (FOwnObj) delete FObj;
      FObj = copy.release();
      FOwnObj = true;
      return;
    }
    TPersistent::Assign(source);
  }

  Inner* Unwrap() const noexcept { return FObj; }
  bool OwnsObj() const noexcept { return FOwnObj; }

  // An independent façade owning a clone of the inner object.
  std::unique_ptr<Derived> Clone() const {
    std::unique_ptr<Inner> copy = sbx_detail::CloneAs<Inner>(FObj);
    std::unique_ptr<Derived> r(new Derived());
    if (r->FOwnObj) delete r->FObj;
    r->FObj = copy.release();
    r->FOwnObj = true;
    return r;
  }

protected:
  struct OwnedTag {};
  // Takes ownership of an inner object already built (loading constructors).
  TsbxRecord(OwnedTag, std::unique_ptr<Inner> obj) : FObj(obj.release()), FOwnObj(true) {
    if (!FObj) CDavUtils::RaiseInvalidObjectTypeException();
  }

  // Builds the inner object for a loading constructor: a CoreException of the
  // inner constructor becomes a RozozuRazivuzeException, anything else passes.
  template <class... Args>
  static std::unique_ptr<Inner> LoadInner(Args&&... args) {
    try {
      return std::make_unique<Inner>(std::forward<Args>(args)...);
    } catch (const CoreException&) {
      throw RozozuRazivuzeException(std::current_exception());
    }
  }

  Inner* FObj;
  bool FOwnObj;
};

// A list façade over the IList of a collection of Item::InnerType objects.
// Owning (Create, CreateCopy, Clone) or a view over a collection somebody else
// owns, which may be read-only.
template <class Derived, class Item, class Collection>
class TsbxList : public TPersistent {
  static_assert(std::is_base_of_v<CDavCollectionComponentBase, Collection>);

public:
  using Inner = typename Item::InnerType;

  // A new collection, owned and writable.
  TsbxList() : FObjList(std::make_unique<Collection>()), FItems(FObjList.get()), FReadOnly(false) {}
  // A view over list, which stays its owner's.
  TsbxList(IList* list, bool readOnly) : FItems(list), FReadOnly(readOnly) {
    if (!list) CDavUtils::RaiseInvalidObjectTypeException();
  }
  // The owned collection frees its elements, and they their cached façades.
  ~TsbxList() override = default;
  TsbxList(const TsbxList&) = delete;
  TsbxList& operator=(const TsbxList&) = delete;

  // An owned list holding a copy of each element of source (null stays null).
  static std::unique_ptr<Derived> CreateCopy(TsbxList* source) {
    std::unique_ptr<Derived> r(new Derived());
    int32_t n = source->FItems->GetCount();
    for (int32_t i = 0; i < n; ++i) r->FItems->Add(source->FItems->GetItem(i));
    return r;
  }

  // From a list façade of the same class: copies of its elements replace
  // this list's. The copies are made first, so a failed copy (or a source
  // that views this very collection) leaves the list as it was.
  void Assign(TPersistent* source) override {
    if (auto* s = dynamic_cast<Derived*>(source)) {
      if (s == this) return;
      CheckWritable();
      int32_t n = s->FItems->GetCount();
      std::vector<std::unique_ptr<CDavContainerComponentBase>> copies;
      copies.reserve(size_t(n));
      for (int32_t i = 0; i < n; ++i) {
        CDavContainerComponentBase* e = s->FItems->GetItem(i);
        copies.push_back(e ? e->Clone() : nullptr);
      }
      FItems->Clear();
      auto* owner = dynamic_cast<CDavCollectionComponentBase*>(FItems);
      for (auto& c : copies) {
        if (owner) owner->AddOwnedElement(std::move(c));
        else FItems->Add(c.get());
      }
      return;
    }
    TPersistent::Assign(source);
  }

  std::unique_ptr<Derived> Clone() { return CreateCopy(this); }

  int32_t GetCount() { return FItems->GetCount(); }
  // The cached façade of the element at index; null for a null element.
  Item* GetItem(int32_t index) { return Wrap(FItems->GetItem(index)); }
  // The element at index is freed (with its façade) and a copy of value's
  // inner object, or null, takes its place.
  void SetItem(int32_t index, TObject* value) {
    CheckWritable();
    FItems->SetItem(index, Unwrap(value));
  }
  bool GetIsReadOnly() { return FItems->GetIsReadOnly(); }
  bool GetIsFixedSize() { return FItems->GetIsFixedSize(); }
  bool GetIsSynchronized() { return FItems->GetIsSynchronized(); }
  TObject* GetSyncRoot() { return FItems->GetSyncRoot(); }

  // Appends a copy of value's inner object; the caller keeps value.
  int32_t Add(TObject* value) {
    CheckWritable();
    return FItems->Add(Unwrap(value));
  }
  // Takes the element that is value's very inner object out, unfreed.
  void Remove(TObject* value) {
    CheckWritable();
    FItems->Remove(Unwrap(value));
  }
  // Identity, not equality: a façade given to Add is not contained.
  bool Contains(TObject* value) { return FItems->Contains(Unwrap(value)); }
  int32_t IndexOf(TObject* value) { return FItems->IndexOf(Unwrap(value)); }
  void Insert(int32_t index, TObject* value) {
    CheckWritable();
    FItems->Insert(index, Unwrap(value));
  }
  void RemoveAt(int32_t index) {
    CheckWritable();
    FItems->RemoveAt(index);
  }
  void Clear() {
    CheckWritable();
    FItems->Clear();
  }

  // The façade of o: o itself when it is one; null when o is not an inner
  // object; otherwise the façade cached in o, made on first use and freed
  // when o is destroyed.
  static Item* Wrap(TObject* o) {
    if (!o) return nullptr;
    if (auto* f = dynamic_cast<Item*>(o)) return f;
    auto* obj = dynamic_cast<Inner*>(o);
    if (!obj) return nullptr;
    if (TObject* w = obj->GetWrapper()) {
      auto* f = dynamic_cast<Item*>(w);
      if (!f) CDavUtils::RaiseInvalidObjectTypeException();
      return f;
    }
    auto f = std::make_unique<Item>(obj);
    obj->SetOnBeforeDestruction(&ReleaseWrapper);
    obj->SetWrapper(f.get());
    return f.release();
  }

  // The inner object of a value: null stays null, an inner object is itself,
  // a façade gives its inner object; anything else is "Invalid object type".
  static Inner* Unwrap(TObject* o) {
    if (!o) return nullptr;
    if (auto* obj = dynamic_cast<Inner*>(o)) return obj;
    if (auto* f = dynamic_cast<Item*>(o)) return f->Unwrap();
    CDavUtils::RaiseInvalidObjectTypeException();
  }

private:
  // Runs from the inner object's destructor, where its own class is already
  // gone: only the cached wrapper is looked at.
  static void ReleaseWrapper(CDavContainerComponentBase* sender) {
    TObject* w = sender->GetWrapper();
    if (!w) return;
    sender->SetWrapper(nullptr);
    delete dynamic_cast<Item*>(w);
  }

  void CheckWritable() const {
    if (FReadOnly) sbx_detail::RaiseListReadOnly();
  }

  std::unique_ptr<Collection> FObjList;  // null for a view
  IList* FItems;                         // FObjList's, or the viewed one
  bool FReadOnly;
};

// What the components' property accessors share.
namespace sbx_facade {

// Whatever fails below becomes the component's exception E, with the
// failure's message and the failure kept as its reason.
template <class E, class F>
auto Guarded(F&& Call) -> decltype(Call()) {
  try {
    return Call();
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    throw E(e.what(), std::current_exception());
  }
}

// The cached façade of Inner: kept while it wraps that very object, made
// anew otherwise; null when there is no object (the cache stays).
template <class W, class I>
W* CachedWrapper(std::unique_ptr<W>& Cache, I* Inner) {
  if (!Inner) return nullptr;
  if (!Cache || Cache->Unwrap() != Inner) Cache = std::make_unique<W>(Inner);
  return Cache.get();
}

// A list view made on first use and kept for the component's life.
template <class List, class C>
List* KeptList(std::unique_ptr<List>& Cache, C* Collection, bool ReadOnly) {
  if (!Cache) Cache = std::make_unique<List>(Collection, ReadOnly);
  return Cache.get();
}

// Copies of Value's items replace Target's; none empties it.
template <class List>
void AssignList(List& Target, List* Value) {
  if (Value) Target.Assign(Value);
  else Target.Clear();
}

}  // namespace sbx_facade

}  // namespace ovik
