// libFuzzer target of the XAdES element model: every element of a XAdES
// namespace in the input is loaded into each element class of its version
// (under the element's own name, so that the loaders read it) and into a
// time-stamp list, and what loaded is written into a fresh document. Any
// input passes or raises the layer's own errors; nothing else escapes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "xml/core/xml_helpers.h"
#include "xml/xades/xades_certid.h"
#include "xml/xades/xades_policy.h"
#include "xml/xades/xades_properties.h"
#include "xml/xades/xades_timestamps.h"

namespace {

using namespace ovik;
using Make = std::function<std::unique_ptr<TElXMLAdESElement>(TSBXAdESVersion)>;

template <class T>
Make Of() {
  return [](TSBXAdESVersion v) { return std::make_unique<T>(v); };
}

void Walk(TElXMLDOMNode* node, std::vector<TElXMLDOMElement*>& out) {
  for (TElXMLDOMNode* c = node->GetFirstChild(); c && out.size() < 64; c = c->GetNextSibling()) {
    if (c->GetNodeType() != ELEMENT_NODE) continue;
    auto* e = static_cast<TElXMLDOMElement*>(c);
    if (IsXAdESNamespace(e->GetNamespaceURI())) out.push_back(e);
    Walk(e, out);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  TElXMLDOMDocument doc;
  try {
    doc.LoadFromBytes(ByteSpan(data, size));
  } catch (const EElXMLError&) {
    return 0;
  }
  static const std::vector<Make> kClasses = {
      Of<TElXMLObjectIdentifier>(), Of<TElXMLEncapsulatedPKIData>(), Of<TElXMLDigestAlgAndValue>(),
      Of<TElXMLHashDataInfo>(), Of<TElXMLInclude>(), Of<TElXMLTimestamp>(), Of<TElXMLTimestamp_v1_2_2>(),
      Of<TElXMLGenericTimestamp>(), Of<TElXMLCertID>(), Of<TElXMLCertIDV2>(), Of<TElXMLCertIDListV2>(),
      Of<TElXMLNoticeReference>(), Of<TElXMLSPUserNotice>(), Of<TElXMLSPURI>(), Of<TElXMLSigPolicyQualifier>(),
      Of<TElXMLSignaturePolicyId>(), Of<TElXMLSignaturePolicyIdentifier>(), Of<TElXMLCounterSignature>(),
      Of<TElXMLDataObjectFormat>(), Of<TElXMLCommitmentTypeIndication>(), Of<TElXMLSignatureProductionPlace>()};
  std::vector<TElXMLDOMElement*> elements;
  Walk(&doc, elements);
  TElXMLDOMDocument out;
  TElXMLDOMElement* root = out.CreateElement("R");
  out.AppendChild(root);
  for (TElXMLDOMElement* e : elements) {
    TSBXAdESVersion v = GetXAdESVersionByNamespace(e->GetNamespaceURI());
    for (const Make& make : kClasses) {
      std::unique_ptr<TElXMLAdESElement> model = make(v);
      model->SetElementName(e->GetLocalName());
      try {
        model->LoadFromXML(e);
        if (TElXMLDOMElement* saved = model->SaveToXML(&out)) root->AppendChild(saved);
      } catch (const ERozozuRazivuzeError&) {  // the XML and name layers' own errors
      } catch (const EConvertError&) {         // a notice number that is not one
      }
    }
    TElXMLCustomTimestampList list;
    try {
      list.AddFromElement(e, v, e->GetLocalName());
    } catch (const ERozozuRazivuzeError&) {
    }
  }
  return 0;
}
