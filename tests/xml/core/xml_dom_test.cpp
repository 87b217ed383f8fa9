// The node model: tree operations and their errors, attributes and
// namespaces, node sets, the namespace map and the versioned URIs.
#include <gtest/gtest.h>

#include "rtl/text.h"
#include "xml/core/xml_dom.h"
#include "xml/core/xml_nsmap.h"

namespace ovik {
namespace {

// Walks the sibling links from the first child and checks them against the stored data: each
// node's index must equal its position counted from 0, its parent must be this one, and the child
// list's length must equal the count. Call it after a change to the tree, so that a link updated
// without its index shows up.
void ExpectIndexes(TElXMLDOMNode* parent) {
  int32_t i = 0;
  for (TElXMLDOMNode* c = parent->GetFirstChild(); c; c = c->GetNextSibling(), i++) {
    EXPECT_EQ(c->GetIndex(), i);
    EXPECT_EQ(c->GetParentNode(), parent);
  }
  EXPECT_EQ(parent->GetChildNodes()->GetLength(), i);
}

// Passes only if f throws E, or a type derived from it, with exactly this code and text. An
// exception of another type is not caught here and fails the test through the framework.
template <class E>
void ExpectRaise(std::function<void()> f, int32_t code, const std::string& msg) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected " << msg;
  } catch (const E& e) {
    EXPECT_EQ(e.GetCode(), code) << msg;
    EXPECT_EQ(std::string(e.what()), msg);
  }
}

TEST(XmlDom, TreeOperationsKeepOrderAndIndexes) {
  TElXMLDOMDocument doc;
  TElXMLDOMNode* r = doc.AppendChild(doc.CreateElement("r"));
  TElXMLDOMNode* a = r->AppendChild(doc.CreateElement("a"));
  TElXMLDOMNode* b = r->AppendChild(doc.CreateElement("b"));
  TElXMLDOMNode* c = r->AppendChild(doc.CreateTextNode("c"));
  r->AppendChild(a);  // moves to the end
  EXPECT_EQ(r->GetFirstChild(), b);
  EXPECT_EQ(r->GetLastChild(), a);
  ExpectIndexes(r);
  // Inserting a node before itself must leave the order b, c, a as it is.
  EXPECT_EQ(r->InsertBefore(c, c), c);
  EXPECT_EQ(r->InsertBefore(a, b), a);
  EXPECT_EQ(r->GetFirstChild(), a);
  ExpectIndexes(r);
  // A null reference node means the end, so the children are now a, b, c, d.
  TElXMLDOMNode* d = r->InsertBefore(doc.CreateComment("d"), nullptr);
  EXPECT_EQ(r->GetLastChild(), d);
  TElXMLDOMNode* n = r->ReplaceChild(doc.CreateElement("n"), b);
  // The new node takes over the slot b had, giving a, n, c, d.
  EXPECT_EQ(n->GetIndex(), 1);
  ExpectIndexes(r);
  // Detaching clears the parent, the sibling link and the index, and the node can then be appended
  // elsewhere, here under a.
  TElXMLDOMNode* det = r->DetachChild(c);
  EXPECT_EQ(det->GetParentNode(), nullptr);
  EXPECT_EQ(det->GetNextSibling(), nullptr);
  EXPECT_EQ(det->GetIndex(), 0);
  a->AppendChild(det);
  ExpectIndexes(r);
  // The text node is now a grandchild of r, so this search has to go below the direct children.
  EXPECT_EQ(r->FindChildNode("#text", true), det);
  // r holds a, n, d by now. Index 3 is one past the end and gives null, where the node set and the
  // namespace map raise an error.
  EXPECT_EQ(r->GetChildNodes()->GetItem(2), d);
  EXPECT_EQ(r->GetChildNodes()->GetItem(3), nullptr);

  ExpectRaise<EXMLDOMHierarchyRequest>([&] { a->AppendChild(r); }, 725052, "Node.AppendChild -> cycled appending");
  // Nodes that fail to join the tree stay with the caller.
  std::unique_ptr<TElXMLDOMNode> attr(doc.CreateAttribute("x")), z(doc.CreateElement("z")), t(doc.CreateTextNode("t"));
  // The message names InsertBefore although AppendChild was called, so callers that compare texts
  // must expect that name.
  ExpectRaise<EXMLDOMNotSupported>([&] { r->AppendChild(attr.get()); }, 725050,
                                   "Node.InsertBefore w/ Attribute");
  // d is a child of r, not of a, so it can be neither removed from a nor serve as a reference node
  // there.
  ExpectRaise<EXMLDOMHierarchyRequest>([&] { a->RemoveChild(d); }, 725052, "Node.RemoveChild");
  ExpectRaise<EXMLDOMHierarchyRequest>([&] { a->InsertBefore(z.get(), d); }, 725052,
                                       "Node.InsertBefore");
  ExpectRaise<EXMLDOMSyntax>([&] { d->AppendChild(t.get()); }, 725048,
                             "Node can't have child elements.");
  TElXMLDOMDocument other;
  // Declared after its document, so it is destroyed before it.
  std::unique_ptr<TElXMLDOMNode> foreign(other.CreateElement("f"));
  ExpectRaise<EXMLDOMWrongDocument>([&] { r->AppendChild(foreign.get()); }, 725049, "Node.AppendChild");
  // A prefix with nothing after the colon counts as an empty name.
  ExpectRaise<EXMLDOMSyntax>([&] { doc.CreateElement("p:"); }, 725044, "CreateElement w/ empty tag name");
  ExpectRaise<EXMLDOMSyntax>([&] { doc.CreateAttributeNS("", ""); }, 725045, "CreateAttributeNS w/ empty name");
  ExpectRaise<EXMLDOMSyntax>([&] { doc.CreateProcessingInstruction("", "x"); }, 725045,
                             "CreateProcessingInstruction w/ empty target");
}

TEST(XmlDom, NamedNodeMapMatchesByNamespace) {
  TElXMLDOMDocument doc;
  std::unique_ptr<TElXMLDOMElement> e(doc.CreateElement("e"));
  TElXMLDOMNamedNodeMap* m = e->GetAttributes();
  // Null means that nothing was replaced. A replaced attribute comes back to the caller, who has
  // to free it, hence the unique_ptr below.
  EXPECT_EQ(m->SetNamedItemNS(doc.CreateAttributeNS("urn:x", "p:a")), nullptr);
  // Same local name and URI, another prefix: one entry.
  std::unique_ptr<TElXMLDOMNode> old(m->SetNamedItemNS(doc.CreateAttributeNS("urn:x", "q:a")));
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(m->GetLength(), 1);
  // Another URI, same prefix and local name: one entry too.
  old.reset(m->SetNamedItemNS(doc.CreateAttributeNS("urn:y", "q:a")));
  EXPECT_NE(old, nullptr);
  EXPECT_EQ(m->GetLength(), 1);
  TElXMLDOMNode* in = m->GetItem(0);
  // The attribute already belongs to e, and even setting it again in the same map is refused.
  ExpectRaise<EXMLDOMInUseAttribute>([&] { m->SetNamedItemNS(in); }, 725051, "NamedNodeMap.SetNamedItemNS");
}

TEST(XmlDom, NodeSet) {
  TElXMLDOMDocument doc;
  TElXMLNodeSet s(true);
  // Add returns the index of the entry. Null is refused with -1 and takes no slot, since the next
  // node still gets 0.
  EXPECT_EQ(s.Add(nullptr), -1);
  TElXMLDOMNode* a = doc.CreateElement("a");
  EXPECT_EQ(s.Add(a), 0);
  EXPECT_TRUE(s.Contains(a));
  ExpectRaise<EElXMLError>([&] { s.GetNode(1); }, 724995, "Index out of bounds (1).");
  ExpectRaise<EElXMLError>([&] { s.Delete(-1); }, 724995, "Index out of bounds (-1).");
}

TEST(XmlDom, NamespacesFollowTheTree) {
  TElXMLDOMDocument doc;
  doc.LoadFromBytes(BytesOf(std::string("<r xmlns:a='urn:x' xmlns='urn:d'><s xmlns=''/></r>")));
  TElXMLDOMElement* r = doc.GetDocumentElement();
  // The element is created without a URI and gets one when it joins the tree, where r declares the
  // prefix a.
  auto* ab = static_cast<TElXMLDOMElement*>(r->AppendChild(doc.CreateElement("a:b")));
  EXPECT_EQ(ab->GetNamespaceURI(), "urn:x");
  auto* pe = static_cast<TElXMLDOMElement*>(r->AppendChild(doc.CreateElementNS("urn:d", "p:e")));
  // urn:d is the default namespace at r, so a plain append drops the prefix p; passing true to
  // AppendChildEx keeps it.
  EXPECT_EQ(pe->GetPrefix(), "");
  auto* kept = static_cast<TElXMLDOMElement*>(r->AppendChildEx(doc.CreateElementNS("urn:d", "p:k"), true));
  EXPECT_EQ(kept->GetPrefix(), "p");
  EXPECT_EQ(r->LookupNamespaceURI("xml"), XMLNamespaceURI);
  EXPECT_EQ(r->LookupNamespaceURI("xmlns"), "");
  auto* s = static_cast<TElXMLDOMElement*>(r->GetFirstChild());
  // The empty declaration on s cancels the default urn:d inherited from r.
  EXPECT_EQ(s->LookupNamespaceURI(""), "");
  // The default declaration is read under the name "xmlns:", with the colon; plain "xmlns" finds
  // nothing. RemoveAttribute accepts the plain name all the same.
  EXPECT_EQ(r->GetAttribute("xmlns:"), "urn:d");
  EXPECT_EQ(r->GetAttribute("xmlns"), "");
  r->RemoveAttribute("xmlns");
  EXPECT_FALSE(r->HasAttribute("xmlns:"));

  std::unique_ptr<TElXMLDOMElement> e(doc.CreateElement("e"));
  // Declaring a default namespace on an element without a prefix changes its own URI at once.
  e->SetAttribute("xmlns", "urn:y");
  EXPECT_EQ(e->GetNamespaceURI(), "urn:y");
  e->SetAttributeNS("", "xmlns", "urn:z");
  EXPECT_EQ(e->GetNamespaceURI(), "urn:z");
  ExpectRaise<EXMLDOMSyntax>([&] { e->SetAttribute("", "v"); }, 725045, "SetAttribute w/ empty name");
  ExpectRaise<EXMLDOMSyntax>([&] { e->SetAttributeNS("", "p:", "v"); }, 725045, "SetAttributeNS w/ empty name");
}

TEST(XmlDom, TextContentAndAttributeValues) {
  TElXMLDOMDocument doc;
  doc.LoadFromBytes(BytesOf(std::string("<r a='&lt;&amp;&gt;&quot;&apos;&#x10000;'>a<!--x--><b>b</b><![CDATA[c]]></r>")));
  TElXMLDOMElement* r = doc.GetDocumentElement();
  // Text of nested elements and CDATA sections is joined in document order, and the comment's x is
  // left out.
  EXPECT_EQ(GetTextContent(r), "abc");
  // U+10000 is the first code point that needs four bytes in UTF-8: F0 90 80 80.
  EXPECT_EQ(r->GetAttribute("a"), "<&>\"'\xF0\x90\x80\x80");
  auto* a = r->GetAttributeNode("a");
  // The new value replaces the pieces the parsed value may have had, so no more than one child
  // remains.
  a->SetNodeValue("n");
  EXPECT_EQ(a->GetFirstChild(), a->GetLastChild());
  EXPECT_TRUE(a->GetValueSet());
  EXPECT_EQ(a->GetOwnerElement(), r);
}

TEST(XmlDom, CloneKeepsNamesAndLoadsData) {
  TElXMLDOMDocument doc;
  doc.LoadFromBytes(BytesOf(std::string("<p:r xmlns:p='urn:p' a='1'><?t d?>&amp;<x/></p:r>")));
  std::unique_ptr<TElXMLDOMDocument> copy = doc.CloneDocument();
  EXPECT_EQ(StringOf(copy->SaveToBytes()), StringOf(doc.SaveToBytes()));
  // A shallow copy keeps the name and its namespace but not the children.
  std::unique_ptr<TElXMLDOMNode> c(doc.GetDocumentElement()->CloneNode(false));
  EXPECT_EQ(c->GetNamespaceURI(), "urn:p");
  EXPECT_FALSE(c->HasChildNodes());
}

TEST(XmlDom, NamespaceMap) {
  TElXMLNamespaceMap m;
  ASSERT_EQ(m.GetCount(), 2);
  EXPECT_EQ(m.GetPrefix(1), "xml");
  ExpectRaise<EElXMLError>([&] { m.AddNamespace("", "urn:x"); }, 725056, "Cannot override default prefix");
  m.AddNamespace("", "");
  m.AddNamespace("ds", "urn:1");
  m.AddNamespaceEx("ds", "urn:2", false);
  // Two entries existed and three calls followed, so one of these added nothing.
  EXPECT_EQ(m.GetCount(), 4);
  // Prefix lookup ignores case, and the later urn:2 does not displace urn:1.
  EXPECT_EQ(m.GetURIOfPrefix("DS"), "urn:1");
  ExpectRaise<EElXMLError>([&] { m.GetURI(4); }, 724995, "Index out of bounds (4).");
  m.Clear();
  // Clearing goes back to the two initial entries, not to zero.
  EXPECT_EQ(m.GetCount(), 2);
  // With these flags the map starts empty and the default prefix may be bound to a URI, which the
  // plain map refuses above.
  TElXMLNamespaceMap bare(true, true);
  EXPECT_EQ(bare.GetCount(), 0);
  bare.AddNamespace("", "urn:d");
  EXPECT_EQ(bare.GetURIOfPrefix(""), "urn:d");
}

TEST(XmlDom, VersionURIs) {
  const std::string c14n = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
  EXPECT_TRUE(C14NVersionURI.MatchesURI(c14n));
  EXPECT_FALSE(C14NVersionURI.MatchesURI(c14n + "#WithComments"));
  EXPECT_TRUE(C14NCommentsVersionURI.MatchesURI(c14n + "#WithComments"));
  EXPECT_TRUE(C14NCommentsVersionURI.MatchesURI("http://www.w3.org/TR/2000/WD-xml-c14n-20000119#WithComments"));
  // The suffix alone is not enough; a known base must come before it.
  EXPECT_FALSE(C14NCommentsVersionURI.MatchesURI("#WithComments"));
  // One trailing # is tolerated, but letter case counts, as the upper-case URI below shows.
  EXPECT_TRUE(XPathVersionURI.MatchesURI("http://www.w3.org/TR/1999/REC-xpath-19991116#"));
  EXPECT_TRUE(XPathFilter2VersionURI.MatchesURI("http://www.w3.org/2002/06/xmldsig-filter2#"));
  EXPECT_FALSE(XPathFilter2VersionURI.MatchesURI("HTTP://WWW.W3.ORG/2002/06/XMLDSIG-FILTER2"));
  EXPECT_TRUE(ExclC14NVersionURI.MatchesURI("http://www.w3.org/2001/10/xml-exc-c14n"));
  EXPECT_EQ(ExclC14NCommentsVersionURI.URI(), "http://www.w3.org/2001/10/xml-exc-c14n#WithComments");
  // Here the base itself ends in #, and the suffix brings its own; URI() gives the form with a
  // single one.
  EXPECT_TRUE(ExclC14NCommentsVersionURI.MatchesURI("http://www.w3.org/2001/10/xml-exc-c14n##WithComments"));
  EXPECT_FALSE(C14NVersionURI.MatchesURI(""));
}

}  // namespace
}  // namespace ovik
