/*
 * Places elements and texts in the DOM while asking two optional events for the surrounding white
 * space and the final text. The placing methods open a Frame, which moves FLevel and FPath one
 * step below the parent while the event runs, and then write the event's answers around the node.
 * Without events the calls go straight to the DOM or the base class. Models that save children
 * themselves bracket them with EnterElement and LeaveElement, which change the same two fields, so
 * the two calls must be paired.
 */
#include "xml/dsig/xml_formatter.h"

#include "rtl/trace.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/dsig_algorithms.h"
#include "xml/dsig/xml_xades_hooks.h"

namespace ovik {

// The prefix depends on the namespace, not on the document: a KeyInfo in the XML-DSig namespace
// reads "ds:KeyInfo" even when its tag is "sig:KeyInfo". Namespaces outside the table fall back to
// the node name, and null gives an empty string.
std::string FormatterPathName(const TElXMLDOMNode* element) {
  if (!element) return {};
  static const struct {
    const char* ns;
    const char* name;
  } kNames[] = {
      {"http://www.w3.org/2000/09/xmldsig#", "ds:"},
      {"http://www.w3.org/2001/04/xmlenc#", "xenc:"},
      {"http://www.w3.org/2002/07/decrypt#", "http://www.w3.org/2002/07/decrypt#:"},
      {"http://www.w3.org/2001/10/xml-exc-c14n#", "ec:"},
      {"http://www.w3.org/2002/06/xmldsig-filter2", "xf:"},
      {"http://uri.etsi.org/01903/v1.1.1#", "xades_v111:"},
      {"http://uri.etsi.org/01903/v1.2.2#", "xades_v122:"},
      {"http://uri.etsi.org/01903/v1.3.2#", "xades_v132:"},
      {"http://uri.etsi.org/01903/v1.4.1#", "xades_v141:"},
  };
  std::string ns = element->GetNamespaceURI();
  for (const auto& n : kNames)
    if (ns == n.ns) return n.name + element->GetLocalName();
  return element->GetNodeName();
}

class TElXMLFormatter::Frame {
public:
  // With a null parent the level still rises but the path stays as it was. The path is saved
  // whole, so the destructor need not search for the part to cut off.
  Frame(TElXMLFormatter& f, TElXMLDOMNode* parent) : FFormatter(f), FSavedPath(f.FPath) {
    if (parent) f.FPath += "/" + FormatterPathName(parent);
    f.FLevel++;
  }
  ~Frame() {
    FFormatter.FPath = std::move(FSavedPath);
    FFormatter.FLevel--;
  }
  // A copy would run the destructor a second time and lower the level twice.
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

private:
  TElXMLFormatter& FFormatter;
  std::string FSavedPath;
};

namespace {

void AppendTextIfAny(TElXMLDOMNode* parent, const std::string& text) {
  // A document holds no text outside its root.
  if (text.empty() || !parent || parent->GetNodeType() != ELEMENT_NODE) return;
  AppendEscapedText(static_cast<TElXMLDOMElement*>(parent), text);
}

// Appending after the present children puts the text right before the end tag, so callers run this
// once the element has its content.
void AppendTextToElement(TElXMLDOMNode* element, const std::string& text) {
  if (!text.empty() && element && element->GetNodeType() == ELEMENT_NODE)
    AppendEscapedText(static_cast<TElXMLDOMElement*>(element), text);
}

}  // namespace

void TElXMLFormatter::Trace(const char* method, TElXMLDOMNode* child, TElXMLDOMNode* refChild, TElXMLDOMNode* parent) {
  if (!TraceEnabled(llDebug)) return;
  auto line = [&](const std::string& text) {
    GlobalTrace().Write(llDebug, "XML", "SBXMLSec", "TElXMLFormatter", method, text);
  };
  if (child) line("Child: " + child->GetNodeName());
  if (refChild) line("ChildRef: " + refChild->GetNodeName());
  if (parent) line("Parent: " + parent->GetNodeName());
  line("Path: " + FPath);
  line("Level: " + std::to_string(FLevel));
}

TElXMLDOMNode* TElXMLFormatter::AppendChild(TElXMLDOMNode* parent, TElXMLDOMNode* node) {
  if (!OnFormatElement) return parent->AppendChild(node);
  std::string start, end;
  {
    Frame frame(*this, parent);
    Trace("InternalAppendElement", node, nullptr, parent);
    // The cast requires node to be an element. The event answers before anything is placed: if it
    // returns a line break with two blanks and a plain line break, the parent gets the first text,
    // then the node, and the second becomes the node's last child.
    OnFormatElement(*this, static_cast<TElXMLDOMElement*>(node), FLevel, FPath, start, end);
  }
  AppendTextIfAny(parent, start);
  parent->AppendChild(node);
  AppendTextToElement(node, end);
  return node;
}

TElXMLDOMElement* TElXMLFormatter::BuildElement(TElXMLDOMNode* parent, TElXMLCustomElement* model,
                                                TElXMLDOMDocument* document, const char* method,
                                                TElXMLDOMNode* refChild, std::string& start, std::string& end) {
  Frame frame(*this, parent);
  // The model saves inside the frame, so what it places itself comes out one level deeper:
  // starting from level 0, this element is reported at 1 and its direct children at 2. The event
  // runs afterwards and sees the finished element.
  TElXMLDOMElement* e = model->SaveToXMLEx(document, this);
  if (!e) return nullptr;
  Trace(method, e, refChild, parent);
  OnFormatElement(*this, e, FLevel, FPath, start, end);
  return e;
}

TElXMLDOMElement* TElXMLFormatter::AppendElement(TElXMLDOMNode* parent, TElXMLCustomElement* model,
                                                 TElXMLDOMDocument* document) {
  if (!OnFormatElement) return TElXMLCustomFormatter::AppendElement(parent, model, document);
  std::string start, end;
  TElXMLDOMElement* e = BuildElement(parent, model, document, "InternalAppendElement", nullptr, start, end);
  if (!e) return nullptr;
  if (parent) {
    AppendTextIfAny(parent, start);
    parent->AppendChild(e);
  }
  AppendTextToElement(e, end);
  return e;
}

void TElXMLFormatter::AppendTextElement(TElXMLDOMNode* parent, TElXMLDOMElement* element, const std::string& text,
                                        TElXMLTextType textType) {
  if (!OnFormatElement && !OnFormatText) {
    TElXMLCustomFormatter::AppendTextElement(parent, element, text, textType);
    return;
  }
  std::string start, end;
  {
    Frame frame(*this, parent);
    // SetText opens a further frame for the element, so the text event sees one level more than
    // the element event. The end text is appended later and so lands after the value.
    SetText(element, text, textType);
    if (OnFormatElement) {
      Trace("InternalAppendElementWithText", element, nullptr, parent);
      OnFormatElement(*this, element, FLevel, FPath, start, end);
    }
  }
  if (parent) {
    AppendTextIfAny(parent, start);
    parent->AppendChild(element);
  }
  AppendTextToElement(element, end);
}

void TElXMLFormatter::SetText(TElXMLDOMElement* element, const std::string& text, TElXMLTextType textType) {
  if (!OnFormatText) {
    AppendEscapedText(element, text);
    return;
  }
  // The event edits this copy in place, since the caller's text is const.
  std::string value = text;
  {
    Frame frame(*this, element);
    if (TraceEnabled(llDebug)) {
      auto line = [&](const std::string& t) {
        GlobalTrace().Write(llDebug, "XML", "SBXMLSec", "TElXMLFormatter", "InternalAppendText", t);
      };
      line("Parent: " + (element ? element->GetNodeName() : std::string()));
      line("Text: " + text);
      line("Path: " + FPath);
      line("Level: " + std::to_string(FLevel));
    }
    OnFormatText(*this, value, textType, FLevel, FPath);
  }
  if (!value.empty()) AppendEscapedText(element, value);
}

void TElXMLFormatter::InsertBefore(TElXMLDOMNode* parent, TElXMLDOMNode* refNode, TElXMLDOMNode* node) {
  if (!OnFormatElement) {
    parent->InsertBefore(node, refNode);
    return;
  }
  std::string start, end;
  {
    Frame frame(*this, parent);
    Trace("InternalInsertBefore", node, refNode, parent);
    OnFormatElement(*this, static_cast<TElXMLDOMElement*>(node), FLevel, FPath, start, end);
  }
  if (parent) {
    // Both insertions use the same refNode, so the text lands just before the new node: with
    // children a and c, inserting b before c gives a, text, b, c.
    if (!start.empty()) InsertEscapedTextBefore(start, static_cast<TElXMLDOMElement*>(parent), refNode);
    parent->InsertBefore(node, refNode);
  }
  AppendTextToElement(node, end);
}

TElXMLDOMElement* TElXMLFormatter::InsertElementBefore(TElXMLDOMNode* parent, TElXMLDOMNode* refNode,
                                                       TElXMLCustomElement* model, TElXMLDOMDocument* document) {
  if (!OnFormatElement) return TElXMLCustomFormatter::InsertElementBefore(parent, refNode, model, document);
  std::string start, end;
  TElXMLDOMElement* e = BuildElement(parent, model, document, "InternalInsertBefore", refNode, start, end);
  if (!e) return nullptr;
  if (parent) {
    if (!start.empty()) InsertEscapedTextBefore(start, static_cast<TElXMLDOMElement*>(parent), refNode);
    parent->InsertBefore(e, refNode);
  }
  AppendTextToElement(e, end);
  return e;
}

void TElXMLFormatter::Reset() {
  FLevel = 0;
  FPath.clear();
}

void TElXMLFormatter::EnterElement(TElXMLDOMNode* node) {
  FLevel++;
  if (node) FPath += "/" + FormatterPathName(node);
}

// Cuts the path at its last slash, so "/ds:Signature/ds:KeyInfo" becomes "/ds:Signature". A path
// without a slash becomes empty.
void TElXMLFormatter::LeaveElement() {
  FLevel--;
  size_t p = FPath.rfind('/');
  FPath.erase(p == std::string::npos ? 0 : p);
}

}  // namespace ovik
