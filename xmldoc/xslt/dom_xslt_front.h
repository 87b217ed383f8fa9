#pragma once
// The XSLT front of a document model, written once for both: PNode is the
// model's node pointer, TAdapter its DOM adapter.
#include <memory>
#include <string>
#include <type_traits>

#include "xmldoc/xpath/node_selection.h"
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

namespace dom_selection {

// The node's transformation operations, for each model's nodes.
template <class PNode, class TDom = TDomOf<PNode>>
void TransformNode(PNode aNode, std::type_identity_t<PNode> aStyleSheet, TElStream& aToStream) {
  TransformDOMNode<PNode, typename TDom::TAdapter>(aNode, aStyleSheet, aToStream);
}
template <class PNode, class TDom = TDomOf<PNode>>
std::string TransformNode(PNode aNode, std::type_identity_t<PNode> aStyleSheet) {
  return TransformDOMNode<PNode, typename TDom::TAdapter>(aNode, aStyleSheet);
}

}  // namespace dom_selection

}  // namespace ovik
