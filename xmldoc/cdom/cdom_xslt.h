#pragma once
// The class DOM's XSLT front and the node's transformation operations.
#include <memory>
#include <string>

#include "xmldoc/cdom/class_dom.h"
#include "xmldoc/xslt/xslt_engine_base.h"

namespace ovik::cdom {

class IXSLTEngine : public virtual ICustomXSLTEngine {
public:
  virtual void Transform(PXMLNode aNode, PXMLNode aStylesheet, TElStream& aTargetStream) = 0;
  virtual std::string Transform(PXMLNode aNode, PXMLNode aStylesheet) = 0;
};
using IXSLTEnginePtr = std::shared_ptr<IXSLTEngine>;

// Creates the registered engine over the class DOM's adapter.
class TXSLTEngine final : public TCustomXSLTEngine, public IXSLTEngine {
public:
  TXSLTEngine();
  void Transform(PXMLNode aNode, PXMLNode aStylesheet, TElStream& aTargetStream) override {
    Engine().Transform(aNode, aStylesheet, aTargetStream);
  }
  std::string Transform(PXMLNode aNode, PXMLNode aStylesheet) override {
    return Engine().Transform(aNode, aStylesheet);
  }
};

// Transforms aNode with a registered engine made for this call; a nil
// style sheet does nothing.
void TransformNode(PXMLNode aNode, PXMLNode aStyleSheet, TElStream& aToStream);
std::string TransformNode(PXMLNode aNode, PXMLNode aStyleSheet);

}  // namespace ovik::cdom
