#pragma once
// XPath over the class DOM: its adapter, the XPath front and the
// selection operations of a node.
#include <string>

#include "xmldoc/cdom/cdom_lists.h"
#include "xmldoc/cdom/class_dom.h"
#include "xmldoc/xpath/custom_xpath.h"

namespace ovik::cdom {

class TOXmlCDOMXPathAdapter final : public TXMLDOMAdapter {
public:
  static TXMLDOMAdapterClass Instance();
  IXMLDOMNodeListPtr CreateNodeList(bool aUnique) const override;
  TXMLNodeType NodeType(TXMLDOMNode aNode) const override { return N(aNode)->fNodeType; }
  TXMLDOMNode RootNode(TXMLDOMNode aRefNode) const override;
  bool GetNextNode(TXMLDOMNode aNode, TXPathAxis aAxis, TXMLDOMNode& ioNode) const override;
  TXMLDOMNode GetFirstChild(TXMLDOMNode aNode) const override { return N(aNode)->GetFirstChild(); }
  TXMLDOMNode GetFirstAttribute(TXMLDOMNode aNode) const override { return N(aNode)->GetFirstAttribute(); }
  TXMLDOMNode GetNextSibling(TXMLDOMNode aNode) const override { return N(aNode)->GetNextSibling(); }
  TXMLDOMNode GetParentNode(TXMLDOMNode aNode) const override { return N(aNode)->GetParentNode(); }
  std::string GetNodeName(TXMLDOMNode aNode) const override { return N(aNode)->GetNodeName(); }
  int32_t GetNodeNameId(TXMLDOMNode aNode) const override { return N(aNode)->fNodeNameId; }
  std::string GetNodeValue(TXMLDOMNode aNode) const override { return N(aNode)->GetNodeValue(); }
  int32_t GetNodeValueId(TXMLDOMNode aNode) const override { return N(aNode)->fNodeValueId; }
  void GetNodeNameNSURI(TXMLDOMNode aNode, std::string& outNameSpaceURI, std::string& outLocalName) const override;
  void GetNodeNameNSPrefix(TXMLDOMNode aNode, std::string& outNameSpacePrefix,
                           std::string& outLocalName) const override;
  std::string GetNodeText(TXMLDOMNode aNode) const override { return N(aNode)->GetText(); }
  std::string GetNodePath(TXMLDOMNode aNode) const override { return N(aNode)->GetNodePath(); }
  int32_t GetStringId(TXMLDOMNode aRefNode, const std::string& aString) const override;
  std::string GetString(TXMLDOMNode aRefNode, int32_t aStringId) const override;
  bool FindAttribute(TXMLDOMNode aNode, const std::string& aAttributeName, std::string& outValue) const override;
  std::string GetNodeNameSpaceURI(TXMLDOMNode aNode) const override { return N(aNode)->GetNameSpaceURI(); }
  bool GetNodeDoPreserveWhiteSpace(TXMLDOMNode aNode) const override { return N(aNode)->DoPreserveWhiteSpace(); }
  TXMLDOMNode SelectNode(TXMLDOMNode aNode, const std::string& aXPath,
                         const std::shared_ptr<IXMLNameSpaceManager>& aNamespaceManager) const override;
  IXMLDOMNodeListPtr SelectNodes(TXMLDOMNode aNode, const std::string& aXPath,
                                 const std::shared_ptr<IXMLNameSpaceManager>& aNamespaceManager) const override;
  std::string GetFastNameSpacePrefix(TXMLDOMNode aNodeOfDocument, const std::string& aNameSpaceURI) const override;
  void GetDeclaredNameSpaces(TXMLDOMNode aNode,
                             std::shared_ptr<IXMLNameSpaceManager>& outNamespaceManager) const override;
  void RemoveNodeFromParent(TXMLDOMNode aNode) const override { N(aNode)->RemoveSelfFromParent(); }
  void SetNodeValue(TXMLDOMNode aNode, const std::string& aNodeValue) const override {
    N(aNode)->SetNodeValue(aNodeValue);
  }
  void SetAttribute(TXMLDOMNode aNode, const std::string& aAttributeName,
                    const std::string& aAttributeValue) const override {
    N(aNode)->SetAttribute(aAttributeName, aAttributeValue);
  }
  void AddText(TXMLDOMNode aNode, const std::string& aText) const override { N(aNode)->AddText(aText); }
  TXMLDOMNode CloneNode(TXMLDOMNode aNode, bool aDeep, TXMLDOMNode aToDocumentOfNode) const override;
  TXMLDOMNode CreateNode(TXMLDOMNode aToDocumentOfNode, TXMLNodeType aNodeType, const std::string& aNodeName,
                         const std::string& aNodeValue) const override;
  void DeleteNode(TXMLDOMNode aNode) const override { N(aNode)->DeleteSelf(); }
  TXMLDOMNode AppendChild(TXMLDOMNode aNode, TXMLDOMNode aChild) const override {
    return N(aNode)->AppendChild(N(aChild));
  }
  TXMLDOMNode InsertBefore(TXMLDOMNode aNode, TXMLDOMNode aNewChild, TXMLDOMNode aRefChild) const override {
    return N(aNode)->InsertBefore(N(aNewChild), N(aRefChild));
  }
  TXMLDOMNode CreateDocument(TCustomXMLDocument*& outDocument) const override;
  TXMLDOMNode LoadDocument(TXMLDOMNode aNode, TElStream& aStream) const override;
  void FreeDocument(TXMLDOMNode aNode) const override { delete N(aNode)->fOwnerDocument; }
  TCustomXMLDocument* GetDocument(TXMLDOMNode aNode) const override { return N(aNode)->fOwnerDocument; }
  std::string GetXML(TXMLDOMNode aNode, TXMLIndentType aIndentType) const override {
    return N(aNode)->XML(aIndentType);
  }
  void SaveToWriter(TXMLDOMNode aNode, TXMLWriter& aWriter) const override {
    uint64_t counter = 0;
    N(aNode)->SaveToWriter(aWriter, counter);
  }

private:
  static PXMLNode N(TXMLDOMNode aNode) { return static_cast<PXMLNode>(aNode); }
};

// An execution's result, with its nodes as a class-DOM list.
class TXPathResult final : public TXPathCustomResult {
public:
  using TXPathCustomResult::TXPathCustomResult;
  // Empty for a null result; raises for values that are not nodes.
  IXMLNodeListPtr AsNodeList();
};
using IXPathResultPtr = std::shared_ptr<TXPathResult>;

class IXPath {
public:
  virtual ~IXPath() = default;
  virtual const std::shared_ptr<IXMLNameSpaceManager>& GetNameSpaceManager() const = 0;
  virtual const TXPathOnGetVariable& GetOnGetVariable() const = 0;
  virtual void SetNameSpaceManager(std::shared_ptr<IXMLNameSpaceManager> aValue) = 0;
  virtual void SetOnGetVariable(TXPathOnGetVariable aValue) = 0;
  virtual void LoadFromString(const std::string& aString) = 0;
  virtual IXPathResultPtr Execute(PXMLNode aNode) = 0;
};
using IXPathPtr = std::shared_ptr<IXPath>;

// The XPath object of the class DOM.
class TXPath final : public TCustomXPath, public IXPath {
public:
  TXPath() : TCustomXPath(TOXmlCDOMXPathAdapter::Instance()) {}
  const std::shared_ptr<IXMLNameSpaceManager>& GetNameSpaceManager() const override {
    return TCustomXPath::GetNameSpaceManager();
  }
  const TXPathOnGetVariable& GetOnGetVariable() const override { return TCustomXPath::GetOnGetVariable(); }
  void SetNameSpaceManager(std::shared_ptr<IXMLNameSpaceManager> aValue) override {
    TCustomXPath::SetNameSpaceManager(std::move(aValue));
  }
  void SetOnGetVariable(TXPathOnGetVariable aValue) override { TCustomXPath::SetOnGetVariable(std::move(aValue)); }
  void LoadFromString(const std::string& aString) override { TCustomXPath::LoadFromString(aString); }
  // The raw value stays reachable through the positional forms.
  using TCustomXPath::Execute;
  IXPathResultPtr Execute(PXMLNode aNode) override {
    return std::make_shared<TXPathResult>(TCustomXPath::Execute(TXMLDOMNode(aNode)));
  }
};

// Runs aXPath on aNode with the document's read namespace as the namespace
// of unprefixed names, or with a namespace manager.
IXPathResultPtr ExecuteXPath(PXMLNode aNode, const std::string& aXPath);
IXPathResultPtr ExecuteXPath(PXMLNode aNode, const std::string& aXPath,
                             const std::shared_ptr<IXMLNameSpaceManager>& aReadNameSpaceManager);

// Runs aXPath on aNode with the document's read namespace; true when the
// result holds a node. A result that is not a node-set raises.
bool SelectNodes(PXMLNode aNode, const std::string& aXPath, IXMLNodeListPtr& outNodeList);
bool SelectNodes(PXMLNode aNode, const std::string& aXPath,
                 const std::shared_ptr<IXMLNameSpaceManager>& aReadNameSpaceManager, IXMLNodeListPtr& outNodeList);
// With aNameSpaceURI as the namespace of unprefixed names.
bool SelectNodesNS(PXMLNode aNode, const std::string& aNameSpaceURI, const std::string& aXPath,
                   IXMLNodeListPtr& outNodeList);
// The list only.
IXMLNodeListPtr SelectNodes(PXMLNode aNode, const std::string& aXPath);
IXMLNodeListPtr SelectNodes(PXMLNode aNode, const std::string& aXPath,
                            const std::shared_ptr<IXMLNameSpaceManager>& aReadNameSpaceManager);
IXMLNodeListPtr SelectNodesNS(PXMLNode aNode, const std::string& aNameSpaceURI, const std::string& aXPath);
// The first node, or nil; a plain child or attribute name is looked up
// directly.
bool SelectNode(PXMLNode aNode, const std::string& aXPath, PXMLNode& outNode);
PXMLNode SelectNode(PXMLNode aNode, const std::string& aXPath);
// Through the XPath engine always.
bool SelectNode(PXMLNode aNode, const std::string& aXPath,
                const std::shared_ptr<IXMLNameSpaceManager>& aReadNameSpaceManager, PXMLNode& outNode);
PXMLNode SelectNode(PXMLNode aNode, const std::string& aXPath,
                    const std::shared_ptr<IXMLNameSpaceManager>& aReadNameSpaceManager);
// The first node, else the document's dummy node.
PXMLNode SelectNodeDummy(PXMLNode aNode, const std::string& aXPath);
PXMLNode SelectNodeDummy(PXMLNode aNode, const std::string& aXPath,
                         const std::shared_ptr<IXMLNameSpaceManager>& aReadNameSpaceManager);

// Finds the path, creating what is missing of it: each "/"-separated step
// is selected, else created when it is a name, @attr, name[@attr] or
// name[@attr=value]. Returns the last node.
PXMLNode SelectNodeCreate(PXMLNode aNode, const std::string& aNodePath);

// The elements of that name among the children (with aRecoursive, the whole
// subtree in document order). The list is always assigned; true when it
// holds one.
bool GetElementsByTagName(PXMLNode aNode, const std::string& aName, IXMLNodeListPtr& outNodeList,
                          bool aRecoursive = true);
// The same by namespace URI and local name, each element's namespace taken
// from the declarations in scope where it stands.
bool GetElementsByTagNameNS(PXMLNode aNode, const std::string& aNameSpaceURI, const std::string& aLocalName,
                            IXMLNodeListPtr& outNodeList, bool aRecoursive = true);

}  // namespace ovik::cdom
