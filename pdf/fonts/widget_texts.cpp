/*
 * Holds the text items of a signature box in a list that owns them. The adding methods return the
 * new item's index, and access by index passes through CheckIndex, which throws when it is out of
 * range.
 */
#include "pdf/fonts/widget_texts.h"

#include "pdf/model/pdf_errors.h"
#include "rtl/text.h"

namespace ovik {

int32_t TElPDFSignatureWidgetTextList::Add() {
  FItems.push_back(std::make_unique<TElPDFSignatureWidgetText>());
  return Count() - 1;
}

// The list deletes the item later, so the caller must not delete it or add it twice.
int32_t TElPDFSignatureWidgetTextList::AddItem(TElPDFSignatureWidgetText* item) {
  if (!item) return -1;
  FItems.emplace_back(item);
  return Count() - 1;
}

int32_t TElPDFSignatureWidgetTextList::AddText(const std::string& text, double x, double y, double fontSize) {
  return AddTextEx(text, x, y, fontSize, fontSize);
}

int32_t TElPDFSignatureWidgetTextList::AddTextEx(const std::string& text, double x, double y, double fontSizeX,
                                                 double fontSizeY) {
  int32_t i = Add();
  TElPDFSignatureWidgetText& t = *FItems[size_t(i)];
  t.FText = text;
  t.FX = x;
  t.FY = y;
  t.FFontSizeX = fontSizeX;
  t.FFontSizeY = fontSizeY;
  return i;
}

void TElPDFSignatureWidgetTextList::CheckIndex(int32_t index) const {
  if (index < 0 || index >= Count())
    throw EElPDFError(PDF_ERROR_INVALID_STREAM_DICTIONARY, Format("Index out of bounds (%d)", index));
}

// Destroys the item and moves later ones down by one index.
void TElPDFSignatureWidgetTextList::Remove(int32_t index) {
  CheckIndex(index);
  FItems.erase(FItems.begin() + index);
}

TElPDFSignatureWidgetText* TElPDFSignatureWidgetTextList::GetItem(int32_t index) const {
  CheckIndex(index);
  // The pointer survives additions, since each item is allocated separately, but not the item's
  // removal.
  return FItems[size_t(index)].get();
}

void TElPDFSignatureWidgetTextList::Assign(const TElPDFSignatureWidgetTextList& source) {
  // Clear would otherwise empty the source.
  if (&source == this) return;
  Clear();
  for (const auto& s : source.FItems) {
    auto t = std::make_unique<TElPDFSignatureWidgetText>(*s);
    // The item's copy constructor also copied this pointer.
    t->FSubset = nullptr;
    FItems.push_back(std::move(t));
  }
}

}  // namespace ovik
