// libFuzzer target of XML signature references: the first Reference of the
// input is loaded with its transforms and digested over the nodes its URI
// names. Any input digests or raises the XML error; nothing else escapes.
#include <cstddef>
#include <cstdint>

#include "xml/core/xml_helpers.h"
#include "xml/dsig/xml_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ovik;
  if (size > (1 << 18)) return 0;
  TElXMLDOMDocument doc;
  try {
    doc.LoadFromBytes(ByteSpan(data, size));
  } catch (const EElXMLError&) {
    return 0;
  }
  TElXMLDOMElement* root = doc.GetDocumentElement();
  if (!root) return 0;
  TElXMLDOMElement* refElement = FindElementByNameNS(root, "Reference", SXMLDSigNamespace);
  if (!refElement) return 0;
  TElXMLReference ref;
  try {
    ref.LoadFromXML(refElement);
    std::string id;
    if (ref.GetURI().empty()) ref.SetDataNode(&doc);
    else if (ParseIDReferenceURI(ref.GetURI(), id)) ref.SetDataNode(FindElementByID(root, id));
    else ref.SetData(ByteSpan(data, size));
    ref.CalculateDigestValue();
    ref.RecalculateDigestValue(1);
    ref.RecalculateDigestValue(2);
  } catch (const ERozozuRazivuzeError&) {  // the XML layer's and the hash layer's own errors
  } catch (const EConvertError&) {         // a parameter text that is not a number
  }
  return 0;
}
