#pragma once
// Free routines every XML format uses on top of the DOM: Base64 content,
// fragments, element text, child and identifier lookups, same-document
// references and canonicalisation-method URIs.
#include <string>

#include "rtl/bytes.h"
#include "rtl/exceptions.h"
#include "xml/core/xml_dom.h"

namespace ovik {

// Reads one part of something loaded from outside: a part that does not
// read leaves damage, the first such reason naming its part, instead of
// ending the whole load. Fatal errors go on.
template <class F>
void ReadXMLPart(std::string& damage, const std::string& part, F read) {
  try {
    read();
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    if (damage.empty()) damage = part + " does not read: " + e.what();
  }
}

constexpr int32_t SXMLBase64EncodeFailedCode = 725249;
constexpr int32_t SXMLBase64DecodeFailedCode = 725250;

std::string BytesToBase64Text(ByteSpan bytes);
// White space and controls in the text are skipped.
ByteArray Base64TextToBytes(std::string_view text);

// The nodes the text stands for as element content, or nil when there are
// none; the list owns the element that holds them.
std::unique_ptr<TElXMLDOMNodeList> ParseXMLFragment(const std::string& text, TElXMLDOMDocument* document);
void InsertEscapedTextBefore(const std::string& text, TElXMLDOMElement* element, TElXMLDOMNode* referenceChild);

// Text, CDATA and references among the direct children; any other child
// but a comment raises 725009 (the lenient form skips it).
std::string GetElementText(TElXMLDOMNode* node);
std::string GetElementTextLenient(TElXMLDOMNode* node);

// The first child of element of localName (compared without case) in
// namespaceURI, or with prefix where element leaves prefix unbound.
TElXMLDOMElement* FindChildElementEx(TElXMLDOMElement* element, const std::string& localName,
                                     const std::string& namespaceURI, const std::string& prefix);
// The same, among the children that follow after (nil: all of them).
TElXMLDOMElement* FindNextChildElementEx(TElXMLDOMElement* element, TElXMLDOMNode* after, const std::string& localName,
                                         const std::string& namespaceURI, const std::string& prefix);
TElXMLDOMElement* FindChildElement(TElXMLDOMElement* element, const std::string& localName,
                                   const std::string& namespaceURI);
TElXMLDOMElement* FindChildElementByName(TElXMLDOMNode* node, const std::string& localName);

// Identifier lookups over the element and its descendants. An identifier
// that more than one element carries finds nothing: a reference must not be
// resolved to whichever copy comes first.
TElXMLDOMElement* FindElementByID(TElXMLDOMElement* element, const std::string& id);
TElXMLDOMElement* FindElementByIDNS(TElXMLDOMElement* element, const std::string& id, const std::string& namespaceURI);
TElXMLDOMElement* FindElementByAttribute(TElXMLDOMElement* element, const std::string& value,
                                         const std::string& attributeName, const std::string& namespaceURI);
// The first element in document order with the name.
TElXMLDOMElement* FindElementByNameNS(TElXMLDOMElement* element, const std::string& localName,
                                      const std::string& namespaceURI);
std::string GetIDAttribute(TElXMLDOMElement* element);
void SetIDAttribute(TElXMLDOMElement* element, const std::string& value);

// "#id" and "#xpointer(id('id'))"; false for anything else.
bool ParseIDReferenceURI(const std::string& uri, std::string& id);
std::string CanonicalizationMethodToURI(TElXMLCanonicalizationMethod method);
TElXMLCanonicalizationMethod URIToCanonicalizationMethod(const std::string& uri);
void DeclarePrefixListNamespaces(TElXMLDOMElement* element, const std::string& prefixList,
                                 const std::string& namespaceURI);

std::string DecodeNodeText(const std::string& text);
std::string EncodeNodeText(const std::string& text);
std::string NormalizeNodeText(const std::string& text, bool normalize);

}  // namespace ovik
