#include "pdf/document/document_records.h"

#include <algorithm>

#include "pdf/model/pdf_indirect.h"

namespace ovik {

bool TElPDFPageInfo::HasNoCropBox() const noexcept {
  return FCropBox[0] == 0 && FCropBox[1] == 0 && FCropBox[2] == 0 && FCropBox[3] == 0;
}

const char* const TElPDFLegalContentAttestation::kCountKeys[kCountCount] = {
    "JavaScriptActions", "LaunchActions", "URIActions",       "MovieActions",        "SoundActions",
    "HideAnnotationActions", "GoToRemoteActions", "AlternateImages", "ExternalStreams", "TrueTypeFonts",
    "ExternalRefXobjects", "ExternalOPIdicts", "NonEmbeddedFonts", "DevDepGS_OP",     "DevDepGS_HT",
    "DevDepGS_TR",       "DevDepGS_UCR",  "DevDepGS_BG",      "DevDepGS_FL",         "Annotations"};

std::vector<TElPDFNameValuePair> ReadNameValuePairs(TElPDFArray* names) {
  std::vector<TElPDFNameValuePair> pairs;
  if (!names) return pairs;
  for (int32_t i = 0; i + 1 < names->GetCount(); i += 2) {
    auto* key = dynamic_cast<TElPDFString*>(names->GetItem(i));
    if (key) pairs.emplace_back(key, names->GetItem(i + 1));
  }
  std::stable_sort(pairs.begin(), pairs.end(), [](const TElPDFNameValuePair& a, const TElPDFNameValuePair& b) {
    return static_cast<TElPDFString*>(a.FName)->GetValue() < static_cast<TElPDFString*>(b.FName)->GetValue();
  });
  return pairs;
}

size_t TElPDFObjectSet::Slot(const TElPDFObject* object) const noexcept {
  // Objects are heap blocks: the low bits say little, the product mixes them.
  const uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(object)) * 0x9E3779B97F4A7C15ULL;
  const size_t mask = FSlots.size() - 1;
  size_t i = size_t(h >> 32) & mask;
  while (FSlots[i] && FSlots[i] != object) i = (i + 1) & mask;
  return i;
}

void TElPDFObjectSet::Grow() {
  std::vector<const TElPDFObject*> old(FSlots.empty() ? 16 : FSlots.size() * 2, nullptr);
  old.swap(FSlots);
  for (const TElPDFObject* o : old)
    if (o) FSlots[Slot(o)] = o;
}

bool TElPDFObjectSet::Insert(const TElPDFObject* object) {
  // At most half full, so that a search ends at an empty slot soon.
  if ((FCount + 1) * 2 > FSlots.size()) Grow();
  const size_t i = Slot(object);
  if (FSlots[i]) return false;
  FSlots[i] = object;
  ++FCount;
  return true;
}

bool TElPDFObjectSet::Contains(const TElPDFObject* object) const noexcept {
  return !FSlots.empty() && FSlots[Slot(object)] == object;
}

void TElPDFObjectSet::Clear() noexcept {
  if (FCount == 0) return;
  std::fill(FSlots.begin(), FSlots.end(), nullptr);
  FCount = 0;
}

void WalkKidsTree(TElPDFDictionary* root, const std::function<bool(TElPDFDictionary*)>& visit) {
  if (!root) return;
  TElPDFObjectSet seen;
  std::vector<std::pair<TElPDFDictionary*, int>> work{{root, 0}};
  while (!work.empty()) {
    auto [node, depth] = work.back();
    work.pop_back();
    if (!seen.Insert(node) || !visit(node)) continue;
    auto* kids = PDFCast<TElPDFArray>(ResolvePDFObject(node->GetValue("Kids")));
    if (!kids || PDFCast<TElPDFDictionary>(kids) || depth + 1 >= PDF_MAX_NESTING) continue;
    for (int32_t i = kids->GetCount(); i-- > 0;)
      if (auto* kid = PDFCast<TElPDFDictionary>(ResolvePDFObject(kids->GetItem(i))))
        work.emplace_back(kid, depth + 1);
  }
}

TElPDFIndirect* IndirectOwnerOf(TElPDFObject* object) {
  for (int i = 0; object && i < PDF_MAX_NESTING; ++i, object = object->GetParent())
    if (auto* ind = PDFCast<TElPDFIndirect>(object)) return ind;
  return nullptr;
}

std::vector<TElPDFDictionary*> CollectNameTreeNodes(TElPDFDictionary* root) {
  std::vector<TElPDFDictionary*> nodes;
  WalkKidsTree(root, [&](TElPDFDictionary* node) {
    nodes.push_back(node);
    return true;
  });
  return nodes;
}

}  // namespace ovik
