#pragma once
// The XSLT front of a document model, written once for both: PNode is the
// model's node pointer, TAdapter its DOM adapter.
#include <memory>
#include <string>

#include "xmldoc/xslt/xslt_engine_base.h"

namespace ovik {

template <class PNode>
class IXSLTEngineOf : public virtual ICustomXSLTEngine {
public:
  virtual void Transform(PNode aNode, PNode aStylesheet, TElStream& aTargetStream) = 0;
  virtual std::string Transform(PNode aNode, PNode aStylesheet) = 0;
};

// Creates the registered engine over the model's adapter.
template <class PNode, class TAdapter>
class TXSLTEngineOf final : public TCustomXSLTEngine, public IXSLTEngineOf<PNode> {
public:
  TXSLTEngineOf() : TCustomXSLTEngine(TAdapter::Instance()) {}
  void Transform(PNode aNode, PNode aStylesheet, TElStream& aTargetStream) override {
    Engine().Transform(aNode, aStylesheet, aTargetStream);
  }
  std::string Transform(PNode aNode, PNode aStylesheet) override { return Engine().Transform(aNode, aStylesheet); }
};

// Transforms aNode with a registered engine made for this call; a nil
// style sheet does nothing.
template <class PNode, class TAdapter>
void TransformDOMNode(PNode aNode, PNode aStyleSheet, TElStream& aToStream) {
  if (!aStyleSheet) return;
  TXSLTEngineOf<PNode, TAdapter>().Transform(aNode, aStyleSheet, aToStream);
}

template <class PNode, class TAdapter>
std::string TransformDOMNode(PNode aNode, PNode aStyleSheet) {
  if (!aStyleSheet) return {};
  return TXSLTEngineOf<PNode, TAdapter>().Transform(aNode, aStyleSheet);
}

}  // namespace ovik
