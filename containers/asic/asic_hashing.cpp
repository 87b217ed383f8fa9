#include "containers/asic/asic_hashing.h"

#include "crypto/front/hash_function.h"
#include "xml/core/xml_dom.h"
#include "xml/dsig/xml_transform.h"

namespace ovik {

TElASiCEntryHashInfo::TElASiCEntryHashInfo() = default;
TElASiCEntryHashInfo::~TElASiCEntryHashInfo() = default;

std::string ASiCTransformKey(const TElXMLTransformChain* chain) {
  if (chain == nullptr || chain->GetCount() == 0) return {};
  TElXMLDOMDocument doc;
  auto copy = chain->Clone(chain->GetNamespaceURI());
  TElXMLDOMElement* element = copy->SaveToXML(&doc);
  doc.AppendChild(element);
  ByteArray c14n = CanonicalizeNode(element, nullptr, xcmCanon);
  return std::string(c14n.begin(), c14n.end());
}

void TElASiCEntryHashInfo::SetTransforms(const TElXMLTransformChain* chain) {
  if (chain == nullptr || chain->GetCount() == 0) {
    FTransforms.reset();
    FTransformKey.clear();
    return;
  }
  FTransforms = chain->Clone(chain->GetNamespaceURI());
  FTransformKey = ASiCTransformKey(FTransforms.get());
}

TElASiCHashingUnit::TElASiCHashingUnit(TElASiCEntryHashInfo* request) : FRequest(request) {
  Entry = request->GetEntry();
}

TElASiCHashingUnit::~TElASiCHashingUnit() = default;

void TElASiCHashingUnit::Begin() {
  TElZipProcessingUnit::Begin();
  FHashFunction = std::make_unique<TElHashFunction>(FRequest->GetHashAlgorithm());
}

void TElASiCHashingUnit::ProcessBlock(const uint8_t* buffer, int32_t offset, int32_t& count) {
  if (count <= 0) return;
  FHashFunction->Update(buffer + offset, count);
  Output(buffer, offset, count);
}

void TElASiCHashingUnit::Finish() {
  if (FHashFunction) {
    FRequest->SetDigest(FHashFunction->Finish());
    FHashFunction.reset();
  }
  TElZipProcessingUnit::Finish();
}

}  // namespace ovik
