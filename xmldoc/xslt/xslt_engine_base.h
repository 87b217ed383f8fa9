#pragma once
// The DOM-independent layer in front of the XSLT engine: the engine's base
// class, the process-wide registration of the engine class, and the
// reference-counted front from which each document model derives its own.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "rtl/streams.h"
#include "xmldoc/xpath/dom_adapter.h"
#include "xmldoc/xslt/xslt_output.h"

namespace ovik {

class TOCustomTextWriter;

// Hands out a stream for a URI the stylesheet refers to, or leaves none.
using TGetFile = std::function<void(const std::string& aURI, std::unique_ptr<TElStream>& outStream)>;

class TXMLDOMXSLTEngine {
public:
  explicit TXMLDOMXSLTEngine(TXMLDOMAdapterClass aAdapter) : fAdapter(aAdapter) {}
  virtual ~TXMLDOMXSLTEngine() = default;
  TXMLDOMXSLTEngine(const TXMLDOMXSLTEngine&) = delete;
  TXMLDOMXSLTEngine& operator=(const TXMLDOMXSLTEngine&) = delete;

  // aNode is where the transformation starts (normally the source's
  // document node), aStylesheet the xsl:stylesheet element.
  virtual void Transform(TXMLDOMNode aNode, TXMLDOMNode aStylesheet, TOCustomTextWriter& aWriter) = 0;
  virtual std::string Transform(TXMLDOMNode aNode, TXMLDOMNode aStylesheet);
  // UTF-8 with a byte-order mark unless the output settings choose another
  // encoding before anything is written.
  virtual void Transform(TXMLDOMNode aNode, TXMLDOMNode aStylesheet, TElStream& aTargetStream);

  TXMLDOMAdapterClass GetAdapter() const noexcept { return fAdapter; }
  const TGetFile& GetOnGetFile() const noexcept { return fOnGetFile; }
  void SetOnGetFile(TGetFile aValue) { fOnGetFile = std::move(aValue); }
  TXSLTOutput& GetOutput() noexcept { return fOutput; }

protected:
  // A file the stylesheet refers to (import, include, document()). Only the
  // caller's callback resolves it: a stylesheet or a source document never
  // reaches local files on its own.
  virtual std::unique_ptr<TElStream> DoGetFile(const std::string& aURI);

private:
  TXMLDOMAdapterClass fAdapter;
  TGetFile fOnGetFile;
  TXSLTOutput fOutput;
};

// Creates an engine of one class for an adapter.
using TXMLDOMXSLTEngineClass = std::unique_ptr<TXMLDOMXSLTEngine> (*)(TXMLDOMAdapterClass aAdapter);

template <class T>
std::unique_ptr<TXMLDOMXSLTEngine> XSLTEngineClassOf(TXMLDOMAdapterClass aAdapter) {
  return std::make_unique<T>(aAdapter);
}

// The engine class the fronts create; none until an engine module stores
// its class here at start-up.
extern std::atomic<TXMLDOMXSLTEngineClass> RegisteredXSLTEngineClass;

extern std::string OXmlLng_XSLTEngineNotAvailable;

class ICustomXSLTEngine {
public:
  virtual ~ICustomXSLTEngine() = default;
  virtual const TGetFile& GetOnGetFile() const = 0;
  virtual TXSLTOutput& GetOutput() = 0;
  virtual void SetOnGetFile(TGetFile aValue) = 0;
};

class TCustomXSLTEngine : public virtual ICustomXSLTEngine {
public:
  // Raises EXSLTException when no engine class is registered.
  explicit TCustomXSLTEngine(TXMLDOMAdapterClass aAdapter);

  const TGetFile& GetOnGetFile() const override { return fEngine->GetOnGetFile(); }
  TXSLTOutput& GetOutput() override { return fEngine->GetOutput(); }
  void SetOnGetFile(TGetFile aValue) override { fEngine->SetOnGetFile(std::move(aValue)); }

protected:
  TXMLDOMXSLTEngine& Engine() const noexcept { return *fEngine; }

private:
  std::unique_ptr<TXMLDOMXSLTEngine> fEngine;
};

}  // namespace ovik
