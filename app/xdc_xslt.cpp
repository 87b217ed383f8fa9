#include "app/xdc_xslt.h"

#include "xmldoc/cdom/cdom_xslt.h"
#include "xmldoc/text/encoding.h"
#include "xmldoc/xslt/pdom_xslt.h"
#include "xmldoc/xslt/xslt_engine.h"

namespace ovik {

std::string GMSXMLNotInstalledText = "Microsoft MSXML is not installed";

void TMSXMLDOMDocumentFactoryFix::CreateDOMDocument() { throw EXMLDOMException(GMSXMLNotInstalledText); }

void TXSLTransformationApp::Execute(const std::string& aSourceFileName, const std::string& aStylesheetFileName,
                                    const std::string& aTargetFileName) {
  fSourceFileName = aSourceFileName;
  fStylesheetFileName = aStylesheetFileName;
  fTargetFileName = aTargetFileName;
  if (!FileExists(fSourceFileName) || !FileExists(fStylesheetFileName)) return;
  try {
    TransformOXmlCDOM();
    return;
  } catch (const std::exception&) {
  }
  try {
    TransformMSXML();
    return;
  } catch (const std::exception&) {
  }
  TransformOXmlPDOM();
}

std::unique_ptr<TElStream> TXSLTransformationApp::DoGetFile(const std::string&) { return nullptr; }

void TXSLTransformationApp::OpenInputStreams(std::unique_ptr<TElStream>& outSource,
                                             std::unique_ptr<TElStream>& outStylesheet) {
  outSource = DoGetFile(fSourceFileName);
  if (!outSource) outSource = std::make_unique<TElFileStream>(fSourceFileName, fmOpenRead);
  outStylesheet = DoGetFile(fStylesheetFileName);
  if (!outStylesheet) outStylesheet = std::make_unique<TElFileStream>(fStylesheetFileName, fmOpenRead);
}

namespace {

void PreloadNamespacesOf(const cdom::IXMLDocumentPtr& doc) { doc->PreloadNamespaces(); }
void PreloadNamespacesOf(const pdom::IXMLDocumentPtr&) {}

}  // namespace

// The documents keep no URL: the engine would otherwise open, on its own,
// files that a stylesheet names by absolute path.
template <class TDocumentPtr, class TEngine>
void TXSLTransformationApp::TransformOXml(TDocumentPtr aSource, TDocumentPtr aStylesheet, bool aClassDOM) {
  std::string encoding;
  {
    std::unique_ptr<TElStream> source, stylesheet;
    OpenInputStreams(source, stylesheet);
    aSource->SetWhiteSpaceHandling(wshPreserve);
    aSource->GetReaderSettings().SetErrorHandling(ehRaise);
    aSource->LoadFromStream(*source, UTF8Encoding());
    aStylesheet->SetWhiteSpaceHandling(aClassDOM ? wshTag : wshAutoTag);
    if (!aClassDOM) aStylesheet->SetWhiteSpaceRemoveType(wsrRemoveBetweenTags);
    aStylesheet->GetReaderSettings().SetErrorHandling(ehRaise);
    aStylesheet->GetReaderSettings().SetExpandEntities(true);
    aStylesheet->LoadFromStream(*stylesheet, UTF8Encoding());
    encoding = aStylesheet->GetEncoding();
  }
  if (aStylesheet->GetDocumentElement() == nullptr) throw EXSLTException("The stylesheet has no document element.");
  TElFileStream target(fTargetFileName, fmCreate);
  RegisterXSLTEngine();
  TEngine engine;
  engine.SetOnGetFile([this](const std::string& aURI, std::unique_ptr<TElStream>& outStream) {
    outStream = DoGetFile(aURI);
  });
  if (aClassDOM) {
    PreloadNamespacesOf(aSource);
    PreloadNamespacesOf(aStylesheet);
  }
  engine.GetOutput().SetEncoding(encoding);
  engine.Transform(aSource->GetNode(), aStylesheet->GetDocumentElement(), target);
}

void TXSLTransformationApp::TransformOXmlCDOM() {
  TransformOXml<cdom::IXMLDocumentPtr, cdom::TXSLTEngine>(cdom::NewXMLDocument(), cdom::NewXMLDocument(), true);
}

void TXSLTransformationApp::TransformOXmlPDOM() {
  TransformOXml<pdom::IXMLDocumentPtr, pdom::TXSLTEngine>(pdom::NewXMLDocument(), pdom::NewXMLDocument(), false);
}

void TXSLTransformationApp::TransformMSXML() { TMSXMLDOMDocumentFactoryFix::CreateDOMDocument(); }

}  // namespace ovik
