// libFuzzer target of the XML loader: any input loads or raises the XML
// error; what loads is written and must load again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "rtl/streams.h"
#include "xml/core/xml_dom.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ovik;
  if (size > (1 << 20)) return 0;
  ByteArray out;
  {
    TElXMLDOMDocument doc;
    try {
      doc.LoadFromBytes(ByteSpan(data, size));
    } catch (const EElXMLError&) {
      return 0;
    }
    try {
      out = doc.SaveToBytes();
    } catch (const EElXMLError&) {
      return 0;  // markup that cannot be written (a comment holding "--" never loads, but names may)
    }
    // Lazily loaded data reads back.
    TElMemoryStream ms(ByteArray(data, data + size));
    TElXMLDOMDocument lazy;
    lazy.LoadFromStreamLazy(ms, 0, "", true);
    GetTextContent(lazy.GetDocumentElement());
  }
  TElXMLDOMDocument again;
  try {
    again.LoadFromBytes(out);
  } catch (const EElXMLError&) {
    std::abort();  // the writer produced what the reader refuses
  }
  return 0;
}
