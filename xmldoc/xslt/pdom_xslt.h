#pragma once
// The record DOM's XSLT front and the node's transformation operations.
#include <string>

#include "xmldoc/dom/record_dom.h"
#include "xmldoc/xpath/pdom_xpath.h"
#include "xmldoc/xslt/dom_xslt_front.h"

namespace ovik::pdom {

using IXSLTEngine = IXSLTEngineOf<PXMLNode>;
using IXSLTEnginePtr = std::shared_ptr<IXSLTEngine>;
using TXSLTEngine = TXSLTEngineOf<PXMLNode, TOXmlPDOMXPathAdapter>;

using dom_selection::TransformNode;

}  // namespace ovik::pdom
