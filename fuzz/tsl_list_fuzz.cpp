// libFuzzer target of the trusted-list reader: the input document is read
// as a list, its signature (when it has one) checked, and the list copied
// node by node and written again. Any input gives a result or raises the
// layers' own errors; nothing else escapes.
#include <cstddef>
#include <cstdint>

#include "online/tsl/tsl_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ovik;
  if (size > (1 << 18)) return 0;
  TElXMLDOMDocument doc;
  try {
    doc.LoadFromBytes(ByteSpan(data, size));
  } catch (const EElXMLError&) {
    return 0;
  }
  TElTrustServiceStatusList list;
  try {
    list.LoadFromXML(&doc);
    if (list.GetSignature()) list.GetSignature()->Validate();
    TElTrustServiceStatusList copy;
    copy.GetSchemeInformation().Assign(&list.GetSchemeInformation());
    copy.GetTrustServiceProviderList().Assign(&list.GetTrustServiceProviderList());
    copy.SetVersion(list.GetVersion());
    copy.UpdateDocument();
  } catch (const ERozozuRazivuzeError&) {  // the list, XML, crypto and certificate layers' own errors
  } catch (const EConvertError&) {         // an integer or date-time text that is not one
  }
  return 0;
}
