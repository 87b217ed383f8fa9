#include "pdf/document/document_records.h"

#include <algorithm>
#include <unordered_set>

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

void WalkKidsTree(TElPDFDictionary* root, const std::function<bool(TElPDFDictionary*)>& visit) {
  if (!root) return;
  std::unordered_set<TElPDFDictionary*> seen;
  std::vector<std::pair<TElPDFDictionary*, int>> work{{root, 0}};
  while (!work.empty()) {
    auto [node, depth] = work.back();
    work.pop_back();
    if (!seen.insert(node).second || !visit(node)) continue;
    auto* kids = dynamic_cast<TElPDFArray*>(ResolvePDFObject(node->GetValue("Kids")));
    if (!kids || dynamic_cast<TElPDFDictionary*>(kids) || depth + 1 >= PDF_MAX_NESTING) continue;
    for (int32_t i = kids->GetCount(); i-- > 0;)
      if (auto* kid = dynamic_cast<TElPDFDictionary*>(ResolvePDFObject(kids->GetItem(i))))
        work.emplace_back(kid, depth + 1);
  }
}

TElPDFIndirect* IndirectOwnerOf(TElPDFObject* object) {
  for (int i = 0; object && i < PDF_MAX_NESTING; ++i, object = object->GetParent())
    if (auto* ind = dynamic_cast<TElPDFIndirect*>(object)) return ind;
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
