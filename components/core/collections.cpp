#include "components/core/collections.h"

#include <mutex>
#include <unordered_set>

#include "components/core/dav_utils.h"
#include "rtl/text.h"

namespace ovik {

// Live container objects, so that a handle can be checked before it is used.
namespace {
struct LiveContainers {
  std::recursive_mutex Mutex;
  std::unordered_set<const void*> Set;
};
LiveContainers& Live() {
  static LiveContainers* l = new LiveContainers;  // outlives every container
  return *l;
}
}  // namespace

// --- container -------------------------------------------------------------
CDavContainerComponentBase::CDavContainerComponentBase() {
  LiveContainers& l = Live();
  std::lock_guard<std::recursive_mutex> g(l.Mutex);
  l.Set.insert(this);
}

CDavContainerComponentBase::~CDavContainerComponentBase() {
  {
    LiveContainers& l = Live();
    std::lock_guard<std::recursive_mutex> g(l.Mutex);
    l.Set.erase(this);
  }
  if (FOnBeforeDestruction) {
    try {
      FOnBeforeDestruction(this);
    } catch (...) {
      // A destructor cannot fail; the object goes regardless.
    }
  }
}

void CDavContainerComponentBase::Assign(CDavContainerComponentBase*) {}

std::unique_ptr<CDavContainerComponentBase> CDavContainerComponentBase::CreateInstance() {
  CDavUtils::RaiseAbstractErrorException();
}

std::unique_ptr<CDavContainerComponentBase> CDavContainerComponentBase::InternalClone() {
  std::unique_ptr<CDavContainerComponentBase> r = CreateInstance();
  r->Assign(this);
  return r;
}

int64_t CDavContainerComponentBase::GetHandle() { return int64_t(reinterpret_cast<intptr_t>(this)); }

void CDavContainerComponentBase::SetHandle(int64_t handle) {
  const void* p = reinterpret_cast<const void*>(intptr_t(handle));
  if (handle == 0 || p == this) return;
  LiveContainers& l = Live();
  std::lock_guard<std::recursive_mutex> g(l.Mutex);
  if (!l.Set.count(p)) CDavUtils::RaiseInvalidObjectTypeException();
  Assign(static_cast<CDavContainerComponentBase*>(const_cast<void*>(p)));
}

// --- collection ------------------------------------------------------------
CDavCollectionComponentBase::CDavCollectionComponentBase() = default;

CDavCollectionComponentBase::~CDavCollectionComponentBase() {
  try {
    Clear();
  } catch (...) {
  }
  FreeElements();
}

void CDavCollectionComponentBase::CheckIndex(int32_t index) const {
  if (index < 0 || size_t(index) >= FObjects.size())
    throw EListError(Format("List index out of bounds (%d)", index));
}

CDavContainerComponentBase* CDavCollectionComponentBase::AsContainer(CDavComponentBase* value) {
  if (!value) return nullptr;
  auto* c = dynamic_cast<CDavContainerComponentBase*>(value);
  if (!c) throw EInvalidCast("Invalid class typecast");
  return c;
}

std::unique_ptr<CDavContainerComponentBase> CDavCollectionComponentBase::CopyOf(CDavComponentBase* value) {
  CDavContainerComponentBase* c = AsContainer(value);
  return c ? c->Clone() : nullptr;
}

void CDavCollectionComponentBase::FreeElements() noexcept {
  std::vector<CDavContainerComponentBase*> old;
  old.swap(FObjects);
  for (auto* e : old) delete e;
}

int32_t CDavCollectionComponentBase::GetCount() {
  BeforeGetCount();
  int32_t n = int32_t(FObjects.size());
  AfterGetCount(n);
  return n;
}

void CDavCollectionComponentBase::SetCount(int32_t count) {
  // Checked first: a bad count changes nothing.
  if (count < 0) throw EListError(Format("List count out of bounds (%d)", count));
  BeforeSetCount(count);
  if (count == 0) {
    Clear();
  } else {
    while (FObjects.size() > size_t(count)) RemoveAt(int32_t(FObjects.size()) - 1);
    while (FObjects.size() < size_t(count)) {
      std::unique_ptr<CDavContainerComponentBase> e = CreateElementInstance();
      Add(e.get());  // stores a copy; the temporary goes
    }
  }
  AfterSetCount(count);
}

CDavContainerComponentBase* CDavCollectionComponentBase::GetItem(int32_t index) {
  BeforeGetItem(index);
  CheckIndex(index);
  CDavContainerComponentBase* e = FObjects[size_t(index)];
  AfterGetItem(index, e);
  return e;
}

void CDavCollectionComponentBase::SetItem(int32_t index, CDavComponentBase* value) {
  BeforeSetItem(index, value);
  CheckIndex(index);
  std::unique_ptr<CDavContainerComponentBase> copy = CopyOf(value);
  std::unique_ptr<CDavContainerComponentBase> old(FObjects[size_t(index)]);
  FObjects[size_t(index)] = copy.release();
  old.reset();
  AfterSetItem(index, FObjects[size_t(index)]);
}

int32_t CDavCollectionComponentBase::Add(CDavComponentBase* value) {
  BeforeAdd(value);
  std::unique_ptr<CDavContainerComponentBase> copy = CopyOf(value);
  FObjects.push_back(copy.get());
  copy.release();
  int32_t index = int32_t(FObjects.size()) - 1;
  AfterAdd(index, FObjects.back());
  return index;
}

int32_t CDavCollectionComponentBase::AddOwnedElement(std::unique_ptr<CDavContainerComponentBase> value) {
  BeforeAdd(value.get());
  FObjects.push_back(value.get());
  value.release();
  int32_t index = int32_t(FObjects.size()) - 1;
  AfterAdd(index, FObjects.back());
  return index;
}

void CDavCollectionComponentBase::Insert(int32_t index, CDavComponentBase* value) {
  BeforeInsert(index, value);
  if (index < 0 || size_t(index) > FObjects.size())
    throw EListError(Format("List index out of bounds (%d)", index));
  std::unique_ptr<CDavContainerComponentBase> copy = CopyOf(value);
  FObjects.insert(FObjects.begin() + index, copy.get());
  copy.release();
  AfterInsert(index, FObjects[size_t(index)]);
}

void CDavCollectionComponentBase::Remove(CDavComponentBase* value) {
  BeforeRemove(value);
  for (size_t i = 0; i < FObjects.size(); ++i)
    if (FObjects[i] && static_cast<CDavComponentBase*>(FObjects[i]) == value) {
      FObjects.erase(FObjects.begin() + long(i));
      break;
    }
  AfterRemove();
}

void CDavCollectionComponentBase::RemoveAt(int32_t index) {
  BeforeRemoveAt(index);
  CheckIndex(index);
  std::unique_ptr<CDavContainerComponentBase> old(FObjects[size_t(index)]);
  FObjects.erase(FObjects.begin() + index);
  old.reset();
  AfterRemoveAt(index);
}

bool CDavCollectionComponentBase::Contains(const CDavComponentBase* value) {
  BeforeContains(value);
  bool r = false;
  for (auto* e : FObjects)
    if (e && static_cast<const CDavComponentBase*>(e) == value) r = true;
  AfterContains(value, r);
  return r;
}

int32_t CDavCollectionComponentBase::IndexOf(const CDavComponentBase* value) {
  BeforeIndexOf(value);
  int32_t r = -1;
  for (size_t i = 0; i < FObjects.size() && r < 0; ++i)
    if (FObjects[i] && static_cast<const CDavComponentBase*>(FObjects[i]) == value) r = int32_t(i);
  AfterIndexOf(value, r);
  return r;
}

void CDavCollectionComponentBase::Clear() {
  BeforeClear();
  FreeElements();
  AfterClear();
}

void CDavCollectionComponentBase::Assign(CDavCollectionComponentBase* source) {
  if (source == this || !source) return;
  BeforeAssign(source);
  // Copies are made first; the old elements go only when all copies exist.
  std::vector<std::unique_ptr<CDavContainerComponentBase>> copies;
  copies.reserve(source->FObjects.size());
  for (auto* e : source->FObjects) {
    if (!e) CDavUtils::RaiseContainerObjectExpectedException();
    copies.push_back(e->Clone());
  }
  FreeElements();
  FObjects.reserve(copies.size());
  for (auto& c : copies) FObjects.push_back(c.release());
  AfterAssign(source);
}

std::unique_ptr<CDavCollectionComponentBase> CDavCollectionComponentBase::CreateInstance() {
  CDavUtils::RaiseAbstractErrorException();
}

std::unique_ptr<CDavCollectionComponentBase> CDavCollectionComponentBase::InternalClone() {
  std::unique_ptr<CDavCollectionComponentBase> r = CreateInstance();
  r->Assign(this);
  return r;
}

std::unique_ptr<IList> CDavCollectionComponentBase::Clone() { return InternalClone(); }

// --- name-value pairs ------------------------------------------------------
void CStringNameValuePair::Assign(CDavContainerComponentBase* source) {
  auto* p = dynamic_cast<CStringNameValuePair*>(source);
  if (!p) CDavUtils::RaiseInvalidObjectTypeException();
  FName = p->FName;
  FValue = p->FValue;
}

std::unique_ptr<CDavContainerComponentBase> CStringNameValuePair::CreateInstance() {
  return std::make_unique<CStringNameValuePair>();
}

std::unique_ptr<CDavCollectionComponentBase> CStringNameValuePairCollection::CreateInstance() {
  return std::make_unique<CStringNameValuePairCollection>();
}

std::unique_ptr<CDavContainerComponentBase> CStringNameValuePairCollection::CreateElementInstance() {
  return std::make_unique<CStringNameValuePair>();
}

CStringNameValuePair* CStringNameValuePairCollection::GetPair(int32_t index) {
  CDavContainerComponentBase* e = GetItem(index);
  auto* p = dynamic_cast<CStringNameValuePair*>(e);
  if (!p) throw EInvalidCast("Invalid class typecast");
  return p;
}

std::string CStringNameValuePairCollection::GetPairValue(const std::string& name) {
  for (auto* e : Elements())
    if (auto* p = dynamic_cast<CStringNameValuePair*>(e); p && SameText(p->GetName(), name)) return p->GetValue();
  return std::string();
}

int32_t CStringNameValuePairCollection::AddPair(const std::string& name, const std::string& value) {
  return AddOwnedElement(std::make_unique<CStringNameValuePair>(name, value));
}

}  // namespace ovik
