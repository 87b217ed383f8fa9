// Node memory: nodes come from their document's arena, yet each node can
// still be freed on its own, before or after its document.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "rtl/text.h"
#include "xml/core/xml_dom.h"

namespace ovik {
namespace {

TEST(XMLNodeArena, NodesOutliveTheirDocumentAndFreeAlone) {
  std::unique_ptr<TElXMLDOMElement> kept;
  std::unique_ptr<TElXMLDOMNode> text;
  {
    TElXMLDOMDocument doc;
    doc.LoadFromBytes(BytesOf(std::string("<r a='1'><x>t</x><y/></r>")));
    kept.reset(doc.CreateElementNS("urn:k", "p:k"));
    kept->AppendChild(doc.CreateTextNode("kept text"));
    kept->SetAttribute("v", "kept value");
    text.reset(doc.CreateTextNode("alone"));
    EXPECT_EQ(doc.GetOwnerDocument(), &doc);
    EXPECT_EQ(kept->GetOwnerDocument(), &doc);
    EXPECT_EQ(kept->GetAttributeNode("v")->GetOwnerDocument(), &doc);
    EXPECT_EQ(doc.GetDocumentElement()->GetFirstChild()->GetFirstChild()->GetOwnerDocument(), &doc);
    // Nodes taken out of the tree belong to the caller.
    TElXMLDOMElement* root = doc.GetDocumentElement();
    std::unique_ptr<TElXMLDOMNode> x(root->DetachChild(root->GetFirstChild()));
    EXPECT_EQ(x->GetNodeName(), "x");
  }
  EXPECT_EQ(kept->GetLocalName(), "k");
  EXPECT_EQ(kept->GetFirstChild()->GetNodeValue(), "kept text");
  EXPECT_EQ(text->GetNodeValue(), "alone");
  // Their document is gone: they name none, rather than the freed one.
  EXPECT_EQ(kept->GetOwnerDocument(), nullptr);
  EXPECT_EQ(text->GetOwnerDocument(), nullptr);
  TElXMLDOMAttr* v = kept->GetAttributeNode("v");
  EXPECT_EQ(v->GetOwnerDocument(), nullptr);
  ASSERT_NE(v->GetFirstChild(), nullptr);
  EXPECT_EQ(v->GetFirstChild()->GetNodeValue(), "kept value");
  EXPECT_EQ(v->GetNodeValue(), "kept value");
}

TEST(XMLNodeArena, FreedNodesAreReusedAndTreesStayIntact) {
  TElXMLDOMDocument doc;
  doc.LoadFromBytes(BytesOf(std::string("<r/>")));
  TElXMLDOMElement* root = doc.GetDocumentElement();
  // Churn: every round frees what the previous one made.
  for (int round = 0; round < 200; round++) {
    for (int i = 0; i < 50; i++) {
      TElXMLDOMElement* e = doc.CreateElement("e");
      e->SetAttribute("n", IntToStr(i));
      e->AppendChild(doc.CreateTextNode(std::string(size_t(i), 'x')));
      root->AppendChild(e);
    }
    while (root->GetFirstChild() != root->GetLastChild()) root->RemoveChild(root->GetFirstChild());
  }
  ASSERT_EQ(root->GetChildNodes()->GetLength(), 1);
  auto* last = static_cast<TElXMLDOMElement*>(root->GetFirstChild());
  EXPECT_EQ(last->GetAttribute("n"), "49");
  EXPECT_EQ(last->GetIndex(), 0);
  std::string out = StringOf(doc.SaveToBytes());
  EXPECT_NE(out.find("<r><e n=\"49\">" + std::string(49, 'x') + "</e></r>"), std::string::npos) << out;
}

}  // namespace
}  // namespace ovik
