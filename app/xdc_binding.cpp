/*
 * Resolves child elements and attributes by name against the bound DOM node at each call, for the
 * typed getters and setters built on it. Every child lookup goes through one search, which may
 * append a missing element. The loader parses a stream into a new document and binds its root
 * under the shared container namespace, which has to be set before.
 */
#include "app/xdc_binding.h"

namespace ovik {

std::string GXDCNamespace;

using pdom::PXMLNode;

PXMLNode TXDCBindingNode::FindChildElement(const std::string& Name, bool Create) const {
  PXMLNode parent = GetXMLNode();
  if (parent == nullptr) return nullptr;
  for (PXMLNode n = parent->GetFirstChild(); n != nullptr; n = n->GetNextSibling()) {
    if (n->GetNodeType() != ntElement || n->GetLocalName() != Name) continue;
    if (GXDCNamespace.empty() || n->GetNameSpaceURI() == GXDCNamespace) return n;
  }
  // Creation needs both the caller's wish and the binding option, so ChildExists, which passes
  // false, does not alter the document.
  if (!Create || (GetOptions() & pdom::DataBindingOptionBit(pdom::dboAutoCreateNodes)) == 0) return nullptr;
  std::string prefix;
  // With prefix "x" bound to the namespace, "XMLData" is added as "x:XMLData"; an empty prefix
  // gives the plain name.
  if (GXDCNamespace.empty() || parent->FindNameSpacePrefixByURI(GXDCNamespace, prefix, ctChild))
    return parent->AddChild(prefix.empty() ? Name : prefix + ":" + Name);
  // The namespace is not declared here: the new element declares it.
  PXMLNode n = parent->AddChild(Name);
  n->SetAttribute("xmlns", GXDCNamespace);
  return n;
}

std::string TXDCBindingNode::Attr(const std::string& Name) const {
  std::string v;
  PXMLNode n = GetXMLNode();
  if (n != nullptr && n->FindAttribute(Name, v)) return v;
  return GetDefaultStringValue();
}

bool TXDCBindingNode::AttrExists(const std::string& Name) const {
  PXMLNode n = GetXMLNode();
  return n != nullptr && n->HasAttribute(Name);
}

void TXDCBindingNode::SetAttr(const std::string& Name, const std::string& Value) {
  // Precondition: the binding has a node, which is used here directly.
  GetXMLNode()->SetAttribute(Name, Value);
}

std::string TXDCBindingNode::Text() const {
  PXMLNode n = GetXMLNode();
  return n == nullptr ? std::string() : n->GetText();
}

void TXDCBindingNode::SetText(const std::string& Value) { GetXMLNode()->SetText(Value); }

void TXMLXMLDataContainerCType::RegisterNameSpaces(PXMLNode documentElement) {
  if (!GXDCNamespace.empty()) DeclareNameSpace(documentElement, "", GXDCNamespace);
}

IXMLXMLDataContainerCType LoadXMLDataContainer(TElStream& Stream, pdom::TDataBindingOptions Options) {
  pdom::IXMLDocumentPtr doc = pdom::NewXMLDocument();
  // Has to come before the load, which parses under this setting.
  doc->GetReaderSettings().SetErrorHandling(ehRaise);
  doc->LoadFromStream(Stream);
  return TXDCBindingNode::CreateAsRoot<TXMLXMLDataContainerCType>(doc, "", GXDCNamespace, "XMLDataContainer",
                                                                  Options);
}

}  // namespace ovik
