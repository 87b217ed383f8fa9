// libFuzzer target of the XML verifier: the input document is loaded,
// its signature modelled, every reference resolved and digested and the
// signature value checked with the keys the document carries. Any input
// gives a verdict or raises the layers' own errors; nothing else escapes.
#include <cstddef>
#include <cstdint>

#include "xml/dsig/xml_verifier.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ovik;
  if (size > (1 << 18)) return 0;
  TElXMLDOMDocument doc;
  try {
    doc.LoadFromBytes(ByteSpan(data, size));
  } catch (const EElXMLError&) {
    return 0;
  }
  TElXMLVerifier v;
  try {
    v.Load(&doc);
    v.ValidateReference(nullptr);
    v.ValidateSignature();
  } catch (const ERozozuRazivuzeError&) {  // the XML, crypto and certificate layers' own errors
  } catch (const EConvertError&) {         // a parameter text that is not a number
  }
  return 0;
}
