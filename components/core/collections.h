#pragma once
// Container objects (one structured value) and collection objects (owned
// lists of them), with their copy, ownership and change-hook rules.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/core/component_base.h"

namespace ovik {

class CDavContainerComponentBase;

// Called with the object at the start of its destruction (when only its
// identity may still be used).
using TNotifyContainerEvent = std::function<void(CDavContainerComponentBase* sender)>;

class CDavContainerComponentBase : public CDavComponentBase {
public:
  CDavContainerComponentBase();
  ~CDavContainerComponentBase() override;
  CDavContainerComponentBase(const CDavContainerComponentBase&) = delete;
  CDavContainerComponentBase& operator=(const CDavContainerComponentBase&) = delete;

  virtual void Assign(CDavContainerComponentBase* source);  // each value class copies its fields
  virtual std::unique_ptr<CDavContainerComponentBase> CreateInstance();  // "Abstract error" in the base
  virtual std::unique_ptr<CDavContainerComponentBase> InternalClone();
  virtual std::string GetCharset() { return std::string(); }
  // The object as a 64-bit handle.
  virtual int64_t GetHandle();
  // 0 or this object: nothing; a live container object: Assign from it;
  // anything else: "Invalid object type" (the handle is never dereferenced
  // unless it names a live container).
  virtual void SetHandle(int64_t handle);
  std::unique_ptr<CDavContainerComponentBase> Clone() { return InternalClone(); }

  TObject* GetWrapper() const noexcept { return FWrapper; }
  void SetWrapper(TObject* w) noexcept { FWrapper = w; }
  const TNotifyContainerEvent& GetOnBeforeDestruction() const noexcept { return FOnBeforeDestruction; }
  void SetOnBeforeDestruction(TNotifyContainerEvent e) { FOnBeforeDestruction = std::move(e); }

private:
  TObject* FWrapper = nullptr;
  TNotifyContainerEvent FOnBeforeDestruction;
};

// The list interface of collections.
class IList {
public:
  virtual ~IList() = default;
  virtual std::unique_ptr<IList> Clone() = 0;
  virtual int32_t GetCount() = 0;
  virtual CDavContainerComponentBase* GetItem(int32_t index) = 0;
  virtual void SetItem(int32_t index, CDavComponentBase* value) = 0;
  virtual bool GetIsReadOnly() = 0;
  virtual bool GetIsFixedSize() = 0;
  virtual TObject* GetSyncRoot() = 0;
  virtual bool GetIsSynchronized() = 0;
  virtual int32_t Add(CDavComponentBase* value) = 0;
  virtual void Remove(CDavComponentBase* value) = 0;
  virtual bool Contains(const CDavComponentBase* value) = 0;
  virtual int32_t IndexOf(const CDavComponentBase* value) = 0;
  virtual void Insert(int32_t index, CDavComponentBase* value) = 0;
  virtual void RemoveAt(int32_t index) = 0;
  virtual void Clear() = 0;
};

// An owned, ordered list of container objects (null elements allowed). Every
// change runs its "before" hook (which may raise to refuse it, leaving the
// list unchanged) and its "after" hook. Arguments are checked before anything
// changes.
class CDavCollectionComponentBase : public CDavComponentBase, public IList {
public:
  CDavCollectionComponentBase();
  // Clear (with its hooks), then the list goes. Derived classes whose clear
  // hooks use their own fields call Clear in their own destructor.
  ~CDavCollectionComponentBase() override;
  CDavCollectionComponentBase(const CDavCollectionComponentBase&) = delete;
  CDavCollectionComponentBase& operator=(const CDavCollectionComponentBase&) = delete;

  int32_t GetCount() override;
  // Shrinks by RemoveAt of the last element, grows by Add of elements from
  // CreateElementInstance; 0 clears. A negative count fails (EListError)
  // before anything changes.
  void SetCount(int32_t count);
  CDavContainerComponentBase* GetItem(int32_t index) override;  // EListError outside
  // Frees the element at the index and stores a copy of value (null: none).
  void SetItem(int32_t index, CDavComponentBase* value) override;
  // Appends a copy of value (null: a null element); the caller keeps value.
  // EInvalidCast when value is not a container object.
  int32_t Add(CDavComponentBase* value) override;
  int32_t AddElement(CDavComponentBase* value) { return Add(value); }
  // Appends value itself; the collection owns and frees it.
  int32_t AddOwnedElement(std::unique_ptr<CDavContainerComponentBase> value);
  void Insert(int32_t index, CDavComponentBase* value) override;  // 0..count
  // Takes the first element that is this very object out, unfreed (the
  // caller owns it then); nothing when absent.
  void Remove(CDavComponentBase* value) override;
  void RemoveAt(int32_t index) override;
  bool Contains(const CDavComponentBase* value) override;
  int32_t IndexOf(const CDavComponentBase* value) override;
  void Clear() override;
  // Copies of every element of source; source must hold container objects
  // only ("Container object expected"); on failure this collection is unchanged.
  virtual void Assign(CDavCollectionComponentBase* source);
  std::unique_ptr<IList> Clone() override;
  bool GetIsReadOnly() override { return false; }
  bool GetIsFixedSize() override { return false; }
  bool GetIsSynchronized() override { return false; }
  TObject* GetSyncRoot() override { return &FSyncRoot; }

  virtual std::unique_ptr<CDavCollectionComponentBase> CreateInstance();  // "Abstract error" in the base
  virtual std::unique_ptr<CDavCollectionComponentBase> InternalClone();
  virtual std::unique_ptr<CDavContainerComponentBase> CreateElementInstance() { return nullptr; }

protected:
  virtual void BeforeAssign(CDavCollectionComponentBase* source) {}
  virtual void AfterAssign(CDavCollectionComponentBase* source) {}
  virtual void BeforeClear() {}
  virtual void AfterClear() {}
  virtual void BeforeGetCount() {}
  virtual void AfterGetCount(int32_t count) {}
  virtual void BeforeSetCount(int32_t count) {}
  virtual void AfterSetCount(int32_t count) {}
  virtual void BeforeGetItem(int32_t index) {}
  virtual void AfterGetItem(int32_t index, CDavContainerComponentBase* element) {}
  virtual void BeforeSetItem(int32_t index, CDavComponentBase* value) {}
  virtual void AfterSetItem(int32_t index, CDavContainerComponentBase* element) {}
  virtual void BeforeAdd(CDavComponentBase* value) {}
  virtual void AfterAdd(int32_t index, CDavContainerComponentBase* element) {}
  virtual void BeforeContains(const CDavComponentBase* value) {}
  virtual void AfterContains(const CDavComponentBase* value, bool result) {}
  virtual void BeforeIndexOf(const CDavComponentBase* value) {}
  virtual void AfterIndexOf(const CDavComponentBase* value, int32_t result) {}
  virtual void BeforeInsert(int32_t index, CDavComponentBase* value) {}
  virtual void AfterInsert(int32_t index, CDavContainerComponentBase* element) {}
  virtual void BeforeRemove(CDavComponentBase* value) {}
  virtual void AfterRemove() {}
  virtual void BeforeRemoveAt(int32_t index) {}
  virtual void AfterRemoveAt(int32_t index) {}

  // Direct access for derived list classes.
  const std::vector<CDavContainerComponentBase*>& Elements() const noexcept { return FObjects; }

private:
  void CheckIndex(int32_t index) const;
  static CDavContainerComponentBase* AsContainer(CDavComponentBase* value);
  static std::unique_ptr<CDavContainerComponentBase> CopyOf(CDavComponentBase* value);
  void FreeElements() noexcept;

  std::vector<CDavContainerComponentBase*> FObjects;  // owned
  TObject FSyncRoot;
};

// A name-value pair with a category and a format, the parameters of actions.
class CStringNameValuePair : public CDavContainerComponentBase {
public:
  CStringNameValuePair() = default;
  CStringNameValuePair(std::string name, std::string value) : FName(std::move(name)), FValue(std::move(value)) {}
  const std::string& GetName() const noexcept { return FName; }
  void SetName(std::string v) { FName = std::move(v); }
  const std::string& GetValue() const noexcept { return FValue; }
  void SetValue(std::string v) { FValue = std::move(v); }
  const std::string& GetCategory() const noexcept { return FCategory; }
  void SetCategory(std::string v) { FCategory = std::move(v); }
  int32_t GetFormat() const noexcept { return FFormat; }
  void SetFormat(int32_t v) noexcept { FFormat = v; }
  // Copies Name and Value only; "Invalid object type" for another class.
  void Assign(CDavContainerComponentBase* source) override;
  std::unique_ptr<CDavContainerComponentBase> CreateInstance() override;

private:
  std::string FName;
  std::string FValue;
  std::string FCategory;
  int32_t FFormat = 0;
};

class CStringNameValuePairCollection : public CDavCollectionComponentBase {
public:
  std::unique_ptr<CDavCollectionComponentBase> CreateInstance() override;
  std::unique_ptr<CDavContainerComponentBase> CreateElementInstance() override;
  // EInvalidCast when the element is of another class.
  CStringNameValuePair* GetPair(int32_t index);
  // The value of the first pair with that name (ASCII case ignored); '' if none.
  std::string GetPairValue(const std::string& name);
  int32_t AddPair(const std::string& name, const std::string& value);
};

}  // namespace ovik
