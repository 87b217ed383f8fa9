#pragma once
// The front that runs one XSLT transformation from three file names,
// trying three engines in turn: the class DOM, MSXML, the record DOM.
#include <cstdint>
#include <memory>
#include <string>

#include "rtl/streams.h"

namespace ovik {

enum TXSLTransformationEngine : uint8_t { enOXmlCDOM, enOXmlPDOM, enMSXML };

// Made "Microsoft MSXML is not installed" by CreateDOMDocument.
extern std::string GMSXMLNotInstalledText;

class TMSXMLDOMDocumentFactoryFix {
public:
  // MSXML exists on Windows only: here every request for an MSXML document
  // raises EXMLDOMException at once, so callers go on without it.
  [[noreturn]] static void CreateDOMDocument();
};

class TXSLTransformationApp {
public:
  virtual ~TXSLTransformationApp() = default;
  // Nothing happens when the source or the stylesheet file is missing.
  // Otherwise the first engine that succeeds writes the target; when all
  // fail, the record-DOM engine's error is raised.
  void Execute(const std::string& aSourceFileName, const std::string& aStylesheetFileName,
               const std::string& aTargetFileName);

protected:
  virtual void TransformOXmlCDOM();
  virtual void TransformMSXML();
  virtual void TransformOXmlPDOM();
  // The inputs, opened read-only after DoGetFile gave no stream.
  void OpenInputStreams(std::unique_ptr<TElStream>& outSource, std::unique_ptr<TElStream>& outStylesheet);
  // Answers every file request of the engines (imports, document()) with
  // no stream: a form's stylesheet never reaches other files.
  std::unique_ptr<TElStream> DoGetFile(const std::string& aURI);

  TXSLTransformationEngine fEngine = enOXmlCDOM;
  std::string fSourceFileName;
  std::string fStylesheetFileName;
  std::string fTargetFileName;

private:
  template <class TDocumentPtr, class TEngine>
  void TransformOXml(TDocumentPtr aSource, TDocumentPtr aStylesheet, bool aClassDOM);
};

}  // namespace ovik
