// libFuzzer target of stylesheets: the input is loaded as a stylesheet and
// run over a small fixed source. The engine's, the XPath's and the reader's
// errors are the expected outcome of bad input; a crash, a hang or anything
// else escaping is a fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "xmldoc/xslt/pdom_xslt.h"
#include "xmldoc/xslt/xslt_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ovik;
  if (size > 4096) return 0;
  RegisterXSLTEngine();
  static const char kSource[] =
      "<r a='1'><i n='2'>b<x/></i><i n='10'>a &amp; c</i><!--c--><?p d?><j><![CDATA[e]]></j></r>";
  try {
    pdom::IXMLDocumentPtr style = pdom::NewXMLDocument();
    style->SetWhiteSpaceHandling(wshTag);
    if (!style->LoadFromXML(std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
    pdom::PXMLNode root = style->GetDocumentElement();
    if (!root) return 0;
    pdom::IXMLDocumentPtr source = pdom::NewXMLDocument();
    source->SetWhiteSpaceHandling(wshPreserve);
    source->LoadFromXML(kSource);
    pdom::TXSLTEngine engine;
    (void)engine.Transform(source->GetNode(), root);
  } catch (const Exception&) {
  }
  return 0;
}
