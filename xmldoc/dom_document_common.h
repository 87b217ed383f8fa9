#pragma once
// The document operations that both document models answer alike, written
// once. TSelf is the model's document class (it gives CreateNode), TBase
// its document interface and PNode its node pointer. The document node and
// the dummy node live here; the model creates, clears and frees them.
#include <cstdint>
#include <cstring>
#include <string>

#include "rtl/string_list.h"
#include "xmldoc/custom_xml_document.h"
#include "xmldoc/text/xml_messages.h"

namespace ovik {

template <class TSelf, class TBase, class PNode>
class TXMLDocumentCommonOf : public TBase {
public:
  PNode GetNode() const override { return fBlankDocumentNode; }
  PNode GetDocumentElement() const override {
    for (PNode c = fBlankDocumentNode->GetFirstChild(); c != nullptr; c = c->fNextSibling)
      if (c->fNodeType == ntElement) return c;
    return nullptr;
  }
  PNode GetDummyNode() override {
    if (fDummyNode == nullptr) {
      fDummyNode = Self().CreateNode(ntElement, "", "");
      fDummyNode->fParentNode = fBlankDocumentNode;
    }
    return fDummyNode;
  }
  void SetDocumentElement(PNode node) override {
    PNode c = fBlankDocumentNode->GetFirstChild();
    while (c != nullptr) {
      PNode next = c->fNextSibling;
      if (c->fNodeType == ntElement) c->DeleteSelf();
      c = next;
    }
    fBlankDocumentNode->AppendChild(node);
  }

  PNode CreateAttribute(const std::string& name, const std::string& value) override {
    return Self().CreateNode(ntAttribute, name, value);
  }
  PNode CreateElement(const std::string& nodeName) override { return Self().CreateNode(ntElement, nodeName, ""); }
  PNode CreateXMLDeclaration() override { return Self().CreateNode(ntXMLDeclaration, "xml", ""); }
  PNode CreateTextNode(const std::string& text) override { return Self().CreateNode(ntText, "", text); }
  PNode CreateCDATASection(const std::string& data) override { return Self().CreateNode(ntCData, "", data); }
  PNode CreateComment(const std::string& text) override { return Self().CreateNode(ntComment, "", text); }
  PNode CreateDocType(const std::string& raw) override { return Self().CreateNode(ntDocType, "", raw); }
  PNode CreateProcessingInstruction(const std::string& target, const std::string& content) override {
    return Self().CreateNode(ntProcessingInstruction, target, content);
  }
  PNode CreateEntityReference(const std::string& name) override {
    std::string value;
    if (!this->GetReaderSettings().GetEntityList().Find(name, value))
      throw EXMLDOMException(XmlFormat(OXmlLng_EntityNameNotFound, {name}));
    return Self().CreateNode(ntEntityReference, name, value);
  }
  PNode AddChild(const std::string& elementName) override { return fBlankDocumentNode->AddChild(elementName); }

  void SetXMLDeclarationAttribute(const std::string& name, const std::string& value) override {
    PNode decl = FindXMLDeclaration();
    if (decl == nullptr) {
      PNode first = fBlankDocumentNode->GetFirstChild();
      decl = first != nullptr ? fBlankDocumentNode->InsertXMLDeclaration(first)
                              : fBlankDocumentNode->AddXMLDeclaration();
    }
    if (!value.empty()) decl->AddAttribute(name, value);
    else decl->DeleteAttribute(name);
  }
  std::string GetXMLDeclarationAttribute(const std::string& name) override {
    PNode decl = FindXMLDeclaration();
    return decl == nullptr ? std::string() : decl->GetAttribute(name);
  }

  void UpdateUseReadNameSpaceURI() override {
    if (this->GetReadNameSpaceURI().empty()) {
      this->SetUseReadNameSpaceURI(this->GetReadNameSpacePrefix().empty() ? nsNo : nsPrefix);
      return;
    }
    if (!this->GetFastNameSpaces()) {
      this->SetUseReadNameSpaceURI(nsURI);
      return;
    }
    PNode root = GetDocumentElement();
    if (root == nullptr) return;
    TStringList prefixes;
    root->FindNameSpacePrefixesByURI(this->GetReadNameSpaceURI(), prefixes);
    if (prefixes.GetCount() == 1 && !prefixes.Get(0).empty()) {
      this->StoreReadNameSpacePrefix(prefixes.Get(0));
      this->SetUseReadNameSpaceURI(nsPrefix);
    } else {
      this->SetUseReadNameSpaceURI(nsURI);
    }
  }

  bool LoadFromReader(TXMLReader& reader, PXMLReaderToken& outReaderToken) override {
    return fBlankDocumentNode->LoadFromReader(reader, outReaderToken);
  }
  bool LoadFromStream(TElStream& stream, const TEncodingPtr& forceEncoding = nullptr) override {
    this->Clear(true);
    return fBlankDocumentNode->LoadFromStream(stream, forceEncoding);
  }
  void SaveToWriter(TXMLWriter& writer) override {
    uint64_t counter = 0;
    fBlankDocumentNode->SaveToWriter(writer, counter);
  }
  void SaveToStream(TElStream& stream) override { fBlankDocumentNode->SaveToStream(stream); }
  void SaveToBuffer(ByteArray& outBuffer) override {
    outBuffer.clear();
    fBlankDocumentNode->SaveToBuffer(outBuffer);
  }
  void SaveToBuffer(std::string& outBuffer) override {
    outBuffer.clear();
    fBlankDocumentNode->SaveToBuffer(outBuffer);
  }
  void SaveToXML(std::string& outXML) override {
    outXML.clear();
    fBlankDocumentNode->SaveToXML(outXML);
  }
  void SaveToXML(std::string& outXML, TXMLIndentType indentType) override {
    outXML.clear();
    fBlankDocumentNode->SaveToXML(outXML, indentType);
  }
  void SaveToXML_UTF8(std::string& outXML) override {
    outXML.clear();
    fBlankDocumentNode->SaveToXML_UTF8(outXML);
  }
  void SaveToXML_UTF8(std::string& outXML, TXMLIndentType indentType) override {
    outXML.clear();
    fBlankDocumentNode->SaveToXML_UTF8(outXML, indentType);
  }
  std::string XML() override { return fBlankDocumentNode->XML(); }
  std::string XML(TXMLIndentType indentType) override { return fBlankDocumentNode->XML(indentType); }
  std::string XML_UTF8() override { return fBlankDocumentNode->XML_UTF8(); }
  std::string XML_UTF8(TXMLIndentType indentType) override { return fBlankDocumentNode->XML_UTF8(indentType); }

  int32_t CompareNodeNames(PNode node1, PNode node2) const {
    const std::string a = node1->GetNodeName(), b = node2->GetNodeName();
    const int r = std::strcoll(a.c_str(), b.c_str());
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  }

protected:
  // What a new document holds besides its document node.
  void AddInitialContent(const std::string& rootNodeName, bool addXMLDeclaration) {
    if (addXMLDeclaration) {
      PNode decl = fBlankDocumentNode->AddXMLDeclaration();
      decl->AddAttribute("version", "1.0");
      decl->AddAttribute("encoding", "utf-8");
      decl->AddAttribute("standalone", "yes");
    }
    if (!rootNodeName.empty()) fBlankDocumentNode->AddChild(rootNodeName);
  }

  PNode FindXMLDeclaration() const {
    for (PNode c = fBlankDocumentNode->GetFirstChild(); c != nullptr; c = c->fNextSibling)
      if (c->fNodeType == ntXMLDeclaration) return c;
    return nullptr;
  }

  PNode fBlankDocumentNode = nullptr;
  PNode fDummyNode = nullptr;

private:
  TSelf& Self() noexcept { return static_cast<TSelf&>(*this); }
};

}  // namespace ovik
