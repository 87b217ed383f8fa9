#pragma once
// How the PDF components show their processor's objects and collections:
// object views follow the processor's current object, list views are made
// once, and writing a list copies the given items into the processor.
#include <memory>

namespace ovik::facade {

// The view of the processor's current object: the cached one while the
// object is unchanged; null, cache untouched, when there is none.
template <class View, class Inner>
View* ObjectView(std::unique_ptr<View>& Cache, Inner* Current) {
  if (!Current) return nullptr;
  if (Cache && Cache->Unwrap() == Current) return Cache.get();
  Cache = std::make_unique<View>(Current);
  return Cache.get();
}

// The one view of a processor collection, made on first use.
template <class View, class Collection>
View* ListView(std::unique_ptr<View>& Cache, Collection* Items, bool ReadOnly) {
  if (!Cache) Cache = std::make_unique<View>(Items, ReadOnly);
  return Cache.get();
}

// Writing a list: the processor's collection receives copies of the given
// list's items, or is emptied for none.
template <class View>
void AssignList(View* Target, View* Given) {
  if (Given) Target->Assign(Given);
  else Target->Clear();
}

}  // namespace ovik::facade
