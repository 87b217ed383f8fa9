#pragma once
// What the record lists share: typed element access and same-class Assign.

#include "components/core/collections.h"
#include "components/core/dav_utils.h"

namespace ovik {

// The element at Index as T; an element of another class is a type error.
template <class T>
T* TypedRecord(CDavCollectionComponentBase& List, int32_t Index) {
  CDavContainerComponentBase* item = List.GetItem(Index);
  auto* typed = dynamic_cast<T*>(item);
  if (item && !typed) CDavUtils::RaiseInvalidObjectTypeException();
  return typed;
}

// Source must be a list of the same class; the base then copies the elements.
template <class L>
void AssignSameList(L& Self, CDavCollectionComponentBase* Source) {
  if (!dynamic_cast<L*>(Source)) CDavUtils::RaiseInvalidObjectTypeException();
  Self.CDavCollectionComponentBase::Assign(Source);
}

}  // namespace ovik
