#pragma once
// Canonical XML 1.0 and 1.1 (with and without comments), exclusive
// canonicalisation with an InclusiveNamespaces prefix list, and the minimal
// form, of whole subtrees and of document subsets (node sets).
#include <functional>
#include <string>

#include "rtl/url.h"  // JoinURIReferences, for xml:base values
#include "xml/core/xml_dom.h"

namespace ovik {

// Which nodes of a document subset are in the set. Namespace nodes are
// asked for by the element that owns them and the declared prefix (empty
// for the default namespace).
class TElXMLC14NNodeFilter {
public:
  virtual ~TElXMLC14NNodeFilter() = default;
  virtual bool IncludesNode(const TElXMLDOMNode* node) const = 0;
  virtual bool IncludesNamespace(const TElXMLDOMElement* element, const std::string& prefix) const = 0;
};

// Canonical text (UTF-8) of a node and everything below it. For an element
// the context node stands in for its parent (nil: the element's parent):
// the declarations and xml attributes it inherits come from there.
std::string GetCanonicalXML(TElXMLDOMNode* node, TElXMLCanonicalizationMethod mode);
std::string GetCanonicalXMLWithContext(TElXMLDOMElement* element, TElXMLCanonicalizationMethod mode,
                                       TElXMLDOMNode* context);
std::string GetExclusiveCanonicalXML(TElXMLDOMNode* node, TElXMLCanonicalizationMethod mode,
                                     const std::string& prefixList);
std::string GetExclusiveCanonicalXMLWithContext(TElXMLDOMElement* element, TElXMLCanonicalizationMethod mode,
                                                const std::string& prefixList, TElXMLDOMNode* context);

// Canonical text of the document subset the filter selects. The prefix list
// counts in the exclusive modes only.
std::string GetCanonicalXMLOfNodeSet(TElXMLDOMDocument* document, const TElXMLC14NNodeFilter& filter,
                                     TElXMLCanonicalizationMethod mode, const std::string& prefixList = "");
// The same for a subset of the tree below element, seen under context (nil:
// the element's parent); the element need not be attached to a document.
std::string GetCanonicalXMLOfSubtreeSet(TElXMLDOMElement* element, TElXMLDOMNode* context,
                                        const TElXMLC14NNodeFilter& filter, TElXMLCanonicalizationMethod mode,
                                        const std::string& prefixList = "");

// The same texts handed over in pieces as they are made, so that a large
// document is digested without its whole canonical form in memory; the
// pieces joined are the text the functions above return. The prefix list
// counts in the exclusive modes only.
using TElXMLCanonicalSink = std::function<void(const std::string& piece)>;
void WriteCanonicalXML(TElXMLDOMNode* node, TElXMLCanonicalizationMethod mode, const std::string& prefixList,
                       TElXMLDOMNode* context, const TElXMLCanonicalSink& sink);
void WriteCanonicalXMLOfNodeSet(TElXMLDOMDocument* document, const TElXMLC14NNodeFilter& filter,
                                TElXMLCanonicalizationMethod mode, const std::string& prefixList,
                                const TElXMLCanonicalSink& sink);
void WriteCanonicalXMLOfSubtreeSet(TElXMLDOMElement* element, TElXMLDOMNode* context,
                                   const TElXMLC14NNodeFilter& filter, TElXMLCanonicalizationMethod mode,
                                   const std::string& prefixList, const TElXMLCanonicalSink& sink);

// The InclusiveNamespaces PrefixList as prefixes: split at white space,
// "#default" standing for the empty prefix, repeats dropped.
std::vector<std::string> ParseInclusivePrefixList(const std::string& prefixList);

}  // namespace ovik
