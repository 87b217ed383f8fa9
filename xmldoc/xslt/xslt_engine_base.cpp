/*
 * Implements the two convenience overloads of Transform, which wrap the caller's target in a text
 * writer and pass it to the abstract overload that does the work. Also builds the engine behind
 * each front from the registered class.
 */
#include "xmldoc/xslt/xslt_engine_base.h"

#include "xmldoc/text/encoding.h"
#include "xmldoc/text/text_writer.h"

namespace ovik {

std::atomic<TXMLDOMXSLTEngineClass> RegisteredXSLTEngineClass{nullptr};

std::string OXmlLng_XSLTEngineNotAvailable =
    "The XSLT engine is not available. Add the XSLT engine module to the program.";

std::string TXMLDOMXSLTEngine::Transform(TXMLDOMNode aNode, TXMLDOMNode aStylesheet) {
  TODirectTextWriter writer(1024);
  Transform(aNode, aStylesheet, writer);
  return writer.GetDataString();
}

void TXMLDOMXSLTEngine::Transform(TXMLDOMNode aNode, TXMLDOMNode aStylesheet, TElStream& aTargetStream) {
  // No byte-order mark before UTF-8 (xsltproc writes none); an xsl:output
  // encoding that has one asks for it.
  TOTextWriter writer(&aTargetStream, false, UTF8Encoding(), false, 8192);
  Transform(aNode, aStylesheet, writer);
  writer.ReleaseDocument();
}

std::unique_ptr<TElStream> TXMLDOMXSLTEngine::DoGetFile(const std::string& aURI) {
  std::unique_ptr<TElStream> stream;
  // Without a callback the stream stays null, so callers must cope with getting no file.
  if (fOnGetFile) fOnGetFile(aURI, stream);
  return stream;
}

TCustomXSLTEngine::TCustomXSLTEngine(TXMLDOMAdapterClass aAdapter) {
  // Loaded once into a local, so the pointer tested is the one called.
  const TXMLDOMXSLTEngineClass engineClass = RegisteredXSLTEngineClass.load();
  if (!engineClass) throw EXSLTException(OXmlLng_XSLTEngineNotAvailable);
  fEngine = engineClass(aAdapter);
}

}  // namespace ovik
