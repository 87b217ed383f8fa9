// libFuzzer target of the XAdES element model: every element of a XAdES
// namespace in the input is loaded into each element class of its version
// (under the element's own name, so that the loaders read it) and into a
// time-stamp list, and what loaded is written into a fresh document; the
// values decode their certificates, CRLs and OCSP responses, and
// QualifyingProperties load and save as a whole. Any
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
#include "xml/xades/xades_qualifying.h"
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

// Each decoded object of the value lists; a value that does not decode raises.
void DecodeValues(TElXMLAdESElement* model) {
  auto each = [](auto& list, auto get) {
    for (int32_t i = 0; i < list.GetCount(); ++i) {
      try {
        (list.*get)(i);
      } catch (const ERozozuRazivuzeError&) {
      }
    }
  };
  if (auto* cv = dynamic_cast<TElXMLCertificateValues*>(model))
    each(cv->GetCertificates(), &TElXMLEncapsulatedX509Certificates::GetCertificate);
  if (auto* rv = dynamic_cast<TElXMLRevocationValues*>(model)) {
    each(rv->GetCRLValues(), &TElXMLCRLValues::GetCRL);
    each(rv->GetOCSPValues(), &TElXMLOCSPValues::GetOCSPResponse);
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
      Of<TElXMLDataObjectFormat>(), Of<TElXMLCommitmentTypeIndication>(), Of<TElXMLSignatureProductionPlace>(),
      Of<TElXMLCompleteCertificateRefs>(), Of<TElXMLCRLIdentifier>(), Of<TElXMLCRLRef>(), Of<TElXMLOCSPIdentifier>(),
      Of<TElXMLOCSPRef>(), Of<TElXMLCompleteRevocationRefs>(), Of<TElXMLCertificateValues>(),
      Of<TElXMLRevocationValues>(), Of<TElXMLTimeStampValidationData>(), Of<TElXMLSignatureProductionPlaceV2>(),
      Of<TElXMLCertifiedRoleV2>(), Of<TElXMLSignerRole>(), Of<TElXMLSignerRoleV2>(),
      Of<TElXMLSignedSignatureProperties>(), Of<TElXMLSignedDataObjectProperties>(), Of<TElXMLSignedProperties>(),
      Of<TElXMLUnsignedSignatureProperties>(), Of<TElXMLUnsignedProperties>()};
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
        DecodeValues(model.get());
      } catch (const ERozozuRazivuzeError&) {  // the XML, name and PKI layers' own errors
      } catch (const EConvertError&) {         // a notice number that is not one
      }
    }
    if (e->GetLocalName() == "QualifyingProperties") {
      xades::TElXMLQualifyingProperties qp(v);
      try {
        qp.LoadFromXML(e);
        root->AppendChild(qp.SaveToXML(&out));
      } catch (const ERozozuRazivuzeError&) {
      } catch (const EConvertError&) {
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
