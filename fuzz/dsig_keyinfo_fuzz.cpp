// libFuzzer target of KeyInfo: the first ds:KeyInfo of the input is loaded
// with every item kind, written into a fresh document, and each derived key
// of ConcatKDF or of a small PBKDF2 count is derived. Any input passes or
// raises the layer's own errors; nothing else escapes.
#include <cstddef>
#include <cstdint>

#include "xml/core/xml_helpers.h"
#include "xml/dsig/dsig_algorithms.h"
#include "xml/dsig/xml_derived_key.h"
#include "xml/dsig/xml_keyinfo.h"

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
  TElXMLDOMElement* element = FindElementByNameNS(root, "KeyInfo", SXMLDSigNamespace);
  if (!element) return 0;
  TElXMLKeyInfo keyInfo;
  try {
    keyInfo.LoadFromXML(element);
  } catch (const ERozozuRazivuzeError&) {  // the XML, certificate and key layers' own errors
  } catch (const EConvertError&) {         // a count that is not a number
  }
  try {
    TElXMLDOMDocument out;
    out.AppendChild(keyInfo.SaveToXML(&out));
  } catch (const ERozozuRazivuzeError&) {
  }
  const ByteArray secret{1, 2, 3, 4};
  for (int32_t i = 0; i < keyInfo.GetCount(); ++i) {
    auto* dk = dynamic_cast<TElXMLKeyInfoDerivedKeyData*>(keyInfo.GetItem(i));
    if (!dk) continue;
    auto* pbkdf2 = dynamic_cast<TElXMLKeyInfoPBKDF2DerivationMethod*>(dk->GetKeyDerivationMethod());
    if (pbkdf2 && pbkdf2->GetIterationCount() > 1000) continue;
    try {
      dk->GetKeyDerivationMethod()->DeriveKey(secret, 512);
    } catch (const ERozozuRazivuzeError&) {
    }
  }
  return 0;
}
