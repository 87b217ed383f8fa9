// The record DOM: storage in pages, lookups, namespaces, white space, tree
// editing, loading and saving, the lists, and the data binding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xmldoc/dom/data_binding.h"
#include "xmldoc/dom/node_lists.h"
#include "xmldoc/text/xml_messages.h"

namespace ovik::pdom {
namespace {

// Builds documents through the public calls and compares the tree, the serialized text or the
// exception message with a literal. Attrs and Children flatten a node's attributes or child names
// into one string, so that order shows up in a single comparison; Load parses a literal, and
// Raised turns an expected exception into its message. Nodes are plain pointers into storage that
// their document owns and recycles, so several checks depend on the exact order of adds, deletes
// and clears.
std::string Attrs(PXMLNode e) {
  std::string s;
  for (PXMLNode a = e->GetFirstAttribute(); a != nullptr; a = a->GetNextSibling())
    s += a->GetNodeName() + "=" + a->GetNodeValue() + ";";
  return s;
}

// Nodes without a name, such as comments, leave an empty place between two commas, so "xml,,s,"
// means a declaration, a nameless node and the element s.
std::string Children(PXMLNode e) {
  std::string s;
  for (PXMLNode c = e->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) s += c->GetNodeName() + ",";
  return s;
}

// Errors are silenced so that a failed parse is reported together with its text instead of
// throwing; the document is returned even then. White space is preserved by default, so blanks
// between tags count as child nodes. LF breaks keep the expected strings the same on every
// platform.
std::shared_ptr<TXMLDocument> Load(const std::string& xml, TXMLWhiteSpaceHandling wsh = wshPreserve) {
  auto doc = std::make_shared<TXMLDocument>();
  doc->SetWhiteSpaceHandling(wsh);
  doc->GetReaderSettings().SetErrorHandling(ehSilent);
  doc->GetReaderSettings().SetLineBreak(lbLF);
  EXPECT_TRUE(doc->LoadFromXML_UTF8(xml)) << xml;
  return doc;
}

// Catches E and types derived from it; another exception escapes and fails the test. If f simply
// returns, the fixed text comes back and can't match an expected message.
template <class E>
std::string Raised(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "nothing raised";
}

// ---- document base and namespace manager ----

TEST(RecordDomBase, DeclarationCodePageAndDictionary) {
  TXMLDocument doc;
  // Without a declaration the document counts as UTF-8, which is code page 65001.
  EXPECT_EQ(doc.GetCodePage(), 65001);
  doc.SetCodePage(1250);
  EXPECT_EQ(doc.GetEncoding(), "windows-1250");
  EXPECT_EQ(doc.GetCodePage(), 1250);
  // A code page with no known encoding name clears the encoding instead of raising.
  doc.SetCodePage(1);
  EXPECT_EQ(doc.GetEncoding(), "");
  // The id -1 stands for "no such string": reading it gives an empty text, and a lookup that finds
  // nothing returns it. Looking a string up doesn't store it.
  EXPECT_EQ(doc.GetString(-1), "");
  EXPECT_EQ(doc.IndexOfString("never interned"), -1);
  const int32_t id = doc.SetString("abc");
  EXPECT_EQ(doc.SetString("abc"), id);
  EXPECT_EQ(doc.GetString(id), "abc");
  EXPECT_NE(doc.SetString("ABC"), id);
}

TEST(RecordDomBase, StringTableKeepsManyStringsApart) {
  TXMLStringDictionary d;
  // Ids are handed out in order from 0, so the number of each string is known in advance.
  for (int i = 0; i < 100000; ++i) ASSERT_EQ(d.Add("s" + std::to_string(i)), i);
  for (int i = 0; i < 100000; i += 997) EXPECT_EQ(d.IndexOf("s" + std::to_string(i)), i);
  EXPECT_EQ(d.Get(5), "s5");
  EXPECT_EQ(d.Add(std::string(100000, 'x')), 100000);  // a block of its own
  EXPECT_EQ(d.Get(100000).size(), 100000u);
  d.Clear(false);
  EXPECT_EQ(d.IndexOf("s5"), -1);
  // Clearing forgets the strings and starts the ids again at 0.
  EXPECT_EQ(d.Add("t"), 0);
  // Unshared copies take ids of their own that lookups never find; a shared
  // copy of the same text gets another id, which is found, and shared texts
  // stay apart however many unshared ones lie between.
  TXMLStringDictionary u;
  for (int i = 0; i < 50000; ++i) {
    // Each round uses two ids: 2i for the unshared copy and 2i + 1 for the shared one.
    ASSERT_EQ(u.AddUnshared("u" + std::to_string(i)), 2 * i);
    ASSERT_EQ(u.Add("s" + std::to_string(i)), 2 * i + 1);
  }
  for (int i = 0; i < 50000; i += 499) {
    EXPECT_EQ(u.IndexOf("u" + std::to_string(i)), -1);
    EXPECT_EQ(u.Get(2 * i), "u" + std::to_string(i));
    EXPECT_EQ(u.IndexOf("s" + std::to_string(i)), 2 * i + 1);
  }
  // The unshared "u7" already has id 14, but Add doesn't see it and takes the next free id,
  // 100000. Adding the text again finds that shared entry, while AddUnshared still takes a new id
  // beside it.
  EXPECT_EQ(u.Add("u7"), 100000);
  EXPECT_EQ(u.Add("u7"), 100000);
  EXPECT_EQ(u.AddUnshared("u7"), 100001);
}

// Texts long and short, met once or again, read back as written, and an
// attribute is still found by a value a text held first.
TEST(RecordDomBase, TextsOfEveryLengthReadBack) {
  const std::string longText = "a text of more than sixteen bytes";
  std::string xml = "<r><t>" + longText + "</t><t>" + longText + "</t><t>short</t><!--" + longText + "-->";
  xml += "<![CDATA[" + longText + "]]><t>" + std::string(15, 'x') + "</t><t>" + std::string(16, 'x') + "</t>";
  xml += "<e a=\"" + longText + "\"/></r>";
  auto doc = Load(xml);
  std::vector<std::string> values;
  PXMLNode e = nullptr;
  for (PXMLNode c = doc->GetDocumentElement()->GetFirstChild(); c; c = c->GetNextSibling()) {
    // Elements are judged by their first child's value; the comment and the CDATA section have no
    // children and give their own. The last element is empty, hence the empty string at the end of
    // the list.
    values.push_back(c->GetFirstChild() ? c->GetFirstChild()->GetNodeValue() : c->GetNodeValue());
    // After the loop this is the last child, the element that carries the attribute.
    e = c;
  }
  EXPECT_EQ(values, (std::vector<std::string>{longText, longText, "short", longText, longText, std::string(15, 'x'),
                                              std::string(16, 'x'), ""}));
  PXMLNode a;
  ASSERT_TRUE(e->FindAttributeByValue(longText, a));
  EXPECT_EQ(a->GetNodeName(), "a");
  EXPECT_EQ(doc->GetDocumentElement()->XML(), xml);
}

TEST(RecordDomBase, ReadNameSpaceMode) {
  TXMLDocument doc;
  doc.SetReadNameSpaceURI("urn:u");
  EXPECT_EQ(doc.GetUseReadNameSpaceURI(), nsURI);
  // URI mode and prefix mode exclude each other: setting a prefix clears the URI, and setting an
  // empty prefix turns the filter off.
  doc.SetReadNameSpacePrefix("x");
  EXPECT_EQ(doc.GetReadNameSpaceURI(), "");
  EXPECT_EQ(doc.GetUseReadNameSpaceURI(), nsPrefix);
  doc.SetReadNameSpacePrefix("");
  EXPECT_EQ(doc.GetUseReadNameSpaceURI(), nsNo);
  // Fast namespaces: one prefix bound to the URI turns into prefix mode.
  auto d2 = Load("<p:r xmlns:p='urn:u'><p:a>1</p:a></p:r>");
  d2->SetFastNameSpaces(true);
  d2->SetReadNameSpaceURI("urn:u");
  EXPECT_EQ(d2->GetUseReadNameSpaceURI(), nsPrefix);
  EXPECT_EQ(d2->GetReadNameSpacePrefix(), "p");
  PXMLNode a;
  // The child is stored as p:a but is found by its local name, because the prefix is supplied by
  // the mode.
  EXPECT_TRUE(d2->GetDocumentElement()->FindChild("a", a));
}

TEST(RecordDomBase, NameSpaceManager) {
  auto m = CreateNameSpaceManager();
  m->AddNameSpace("a", "u1");
  m->AddNameSpace("b", "u3");
  // Declaring a again overwrites its URI in place, so the count stays 2 and a keeps position 0.
  m->AddNameSpace("a", "u2");
  EXPECT_EQ(m->GetCount(), 2);
  EXPECT_EQ(m->GetURI("a"), "u2");
  EXPECT_EQ(m->GetItem(0).Prefix, "a");
  // An unknown prefix yields an empty URI, whereas a position out of range raises.
  EXPECT_EQ(m->GetURI("zz"), "");
  EXPECT_THROW(m->GetItem(2), EListError);
}

TEST(RecordDomBase, LoadFromXMLIgnoresTheDeclaredEncoding) {
  TXMLDocument doc;
  // UTF-8 text declared as ISO-8859-2 would read two characters for one.
  ASSERT_TRUE(doc.LoadFromXML("<?xml version='1.0' encoding='ISO-8859-2'?><a>\xC5\xBE</a>"));
  EXPECT_EQ(doc.GetDocumentElement()->GetText(), "\xC5\xBE");
}

// ---- storage ----

TEST(RecordDomStorage, PagesIdsAndReuse) {
  TXMLDocument doc;
  EXPECT_EQ(doc.GetAbsoluteNodeCount(), 0u);
  // The document node occupies id 0 but isn't included in the node count.
  EXPECT_EQ(doc.GetNodeId(doc.GetNode()), 0u);
  PXMLNode root = doc.AddChild("r");
  EXPECT_EQ(doc.GetAbsoluteNodeCount(), 1u);
  PXMLNode last = nullptr;
  // The root has id 1, so these 1022 children take 2 to 1023 and fill the first page of 1024
  // records exactly.
  for (int i = 2; i <= 1023; ++i) last = root->AddChild("c");
  EXPECT_EQ(doc.GetNodeId(last), 1023u);
  EXPECT_EQ(doc.GetNodesLength(), 1024u);
  // One node more opens a second page, which doubles the length to 2048 although a single record
  // of it is in use.
  PXMLNode second = root->AddChild("d");
  EXPECT_EQ(doc.GetNodesLength(), 2048u);
  EXPECT_EQ(doc.GetNodeId(second), 1024u);
  EXPECT_EQ(doc.GetNodeById(1024), second);
  // Id 4096 lies beyond both pages.
  EXPECT_THROW(doc.GetNodeById(4096), EListError);
  // The rest of the page holds no node yet.
  EXPECT_THROW(doc.GetNodeById(1025), EListError);
  EXPECT_THROW(doc.GetNodeById(2047), EListError);
  // This record lies in none of the document's pages, so it has no id to report.
  TXMLNode outside{};
  EXPECT_EQ(Raised<EXMLDOMException>([&] { doc.GetNodeId(&outside); }), "Node not found.");

  // A freed record comes back with fresh links, pwInherit and new ids.
  PXMLNode e = root->AddChild("e");
  e->AddAttribute("a", "1");
  e->AddChild("f");
  e->fPreserveWhiteSpace = pwPreserve;
  const uint64_t count = doc.GetAbsoluteNodeCount();
  e->DeleteSelf();
  // Deleting the element frees its attribute and its child as well, three records in all.
  EXPECT_EQ(doc.GetAbsoluteNodeCount(), count - 3);
  // The new node must show nothing left over from the freed records: no attribute, no child, no
  // sibling and no preserve mark.
  PXMLNode g = root->AddChild("g");
  EXPECT_EQ(g->GetNodeName(), "g");
  EXPECT_EQ(g->GetPreserveWhiteSpace(), pwInherit);
  EXPECT_EQ(g->GetFirstAttribute(), nullptr);
  EXPECT_EQ(g->GetFirstChild(), nullptr);
  EXPECT_EQ(g->GetNextSibling(), nullptr);
  EXPECT_EQ(doc.GetNodesLength(), 2048u);  // no new page for a recycled record

  // After either kind of clearing the document node is still id 0, and the next node gets id 1
  // again.
  for (bool full : {false, true}) {
    doc.Clear(full);
    EXPECT_EQ(doc.GetNodeId(doc.GetNode()), 0u);
    EXPECT_EQ(doc.GetNodeId(doc.AddChild("x")), 1u);
  }
}

TEST(RecordDomStorage, CreateAndDocumentElement) {
  TXMLDocument doc("r", true);
  PXMLNode decl = doc.GetNode()->GetFirstChild();
  ASSERT_EQ(decl->GetNodeType(), ntXMLDeclaration);
  EXPECT_EQ(Attrs(decl), "version=1.0;encoding=utf-8;standalone=yes;");
  // The declaration's value is put together from its attributes, so both views show the same data.
  EXPECT_EQ(decl->GetNodeValue(), "version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"");
  EXPECT_EQ(doc.GetDocumentElement()->GetNodeName(), "r");
  EXPECT_EQ(doc.GetDocumentElement()->GetNextSibling(), nullptr);

  doc.GetNode()->InsertComment("c", doc.GetDocumentElement());
  // The new root takes the place of the old one, so the comment inserted in front stays there.
  doc.SetDocumentElement(doc.CreateElement("s"));
  EXPECT_EQ(Children(doc.GetNode()), "xml,,s,");
  EXPECT_EQ(doc.GetNode()->GetFirstChild()->GetNextSibling()->GetNodeType(), ntComment);

  // Setting the declaration's value parses it as attributes.
  decl->SetNodeValue("version=\"1.1\" encoding=\"ISO-8859-2\"");
  EXPECT_EQ(Attrs(decl), "version=1.1;encoding=ISO-8859-2;");
  EXPECT_EQ(doc.GetCodePage(), 28592);
}

TEST(RecordDomStorage, EntityReferences) {
  auto doc = Load("<!DOCTYPE r [<!ENTITY e 'replacement'>]><r/>");
  // The replacement text comes from the DTD that was read with the document; a name missing there
  // raises.
  EXPECT_EQ(doc->CreateEntityReference("e")->GetNodeValue(), "replacement");
  EXPECT_EQ(Raised<EXMLDOMException>([&] { doc->CreateEntityReference("nope"); }),
            "The entity name \"nope\" was not found.");
}

// ---- lookups and namespaces ----

TEST(RecordDomLookup, AttributeIndexAfterLongWalks) {
  TXMLDocument doc;
  PXMLNode e = doc.AddChild("e");
  for (int i = 0; i < 300; ++i) e->AddAttribute("a" + std::to_string(i), std::to_string(i));
  PXMLNode a;
  // Finding the last of 300 attributes takes a long walk, and that makes the document build its
  // index. The index serves one element at a time, which GetParentElement names; null means that
  // it serves none.
  ASSERT_TRUE(e->FindAttributeById(doc.IndexOfString("a299"), a));
  EXPECT_EQ(doc.GetAttributeIndex().GetParentElement(), e);
  EXPECT_EQ(e->GetAttribute("a150"), "150");
  e->AddAttribute("late", "x");  // appended: the index takes it
  EXPECT_EQ(doc.GetAttributeIndex().GetParentElement(), e);
  EXPECT_EQ(e->GetAttribute("late"), "x");
  // Inserting in front of another attribute drops the index, unlike the append above.
  e->InsertAttribute("early", "y", e->GetFirstAttribute());
  EXPECT_EQ(doc.GetAttributeIndex().GetParentElement(), nullptr);
  EXPECT_EQ(e->GetAttribute("early"), "y");  // a short walk
  EXPECT_EQ(doc.GetAttributeIndex().GetParentElement(), nullptr);
  EXPECT_EQ(e->GetAttribute("late"), "x");  // a long one rebuilds the index
  EXPECT_EQ(doc.GetAttributeIndex().GetParentElement(), e);
  // The index serves e at this point, so the deletion has to reach it too; otherwise the lookup
  // below would find a freed record.
  e->DeleteAttribute("a7");
  EXPECT_EQ(e->GetAttribute("a7"), "");
  // The name has no id in the dictionary, so no attribute can carry it.
  EXPECT_FALSE(e->HasAttribute("never interned"));
}

TEST(RecordDomLookup, ChildIndexYieldsTheLastOfAName) {
  TXMLDocument doc;
  PXMLNode p = doc.AddChild("p");
  for (int i = 0; i < 299; ++i) p->AddChild("y");
  PXMLNode x1 = p->AddChild("x"), x2 = p->AddChild("x");
  std::unique_ptr<TXMLNodeIndex> index;
  // The first search walks past 299 other children and returns the first x, building the index on
  // its way. The second search uses that index, which keeps the last child of a name, and so
  // returns x2. Callers can't rely on getting the first of several namesakes.
  EXPECT_EQ(p->FindChildWithIndex("x", index), x1);
  ASSERT_TRUE(index);
  EXPECT_EQ(p->FindChildWithIndex("x", index), x2);
  std::unique_ptr<TXMLNodeIndex> index2;
  // The match is the first child, so the walk is too short to build an index.
  EXPECT_EQ(p->FindChildWithIndex("y", index2), p->GetFirstChild());
  EXPECT_FALSE(index2);
  // Where FindChildWithIndex reports a miss, this variant returns the document's dummy node, so
  // the result can be used without a null check.
  EXPECT_EQ(p->FindChildDummyWithIndex("zz", index2), doc.GetDummyNode());
  EXPECT_EQ(doc.GetDummyNode()->GetParentNode(), doc.GetNode());
}

TEST(RecordDomLookup, NameSpaceOperations) {
  auto doc = Load(
      "<r xmlns:a='v' xmlns:b='u' xmlns='d'><e xmlns:a='u'><f p:id='1' id='2' xmlns:p='u'/></e>"
      "<g xmlns:a='v'/></r>");
  PXMLNode r = doc->GetDocumentElement(), e = r->GetFirstChild(), f = e->GetFirstChild();
  PXMLNode g = e->GetNextSibling();
  TStringList prefixes;
  // In e both prefixes lead to u: a by its own redeclaration, b from the root. The nearest
  // declaration comes first.
  ASSERT_TRUE(e->FindNameSpacePrefixesByURI("u", prefixes));
  EXPECT_EQ(prefixes.GetCount(), 2);
  EXPECT_EQ(prefixes.Get(0), "a");
  EXPECT_EQ(prefixes.Get(1), "b");
  // Here a is bound to v, so b is the one prefix left for u.
  ASSERT_TRUE(g->FindNameSpacePrefixesByURI("u", prefixes));
  EXPECT_EQ(prefixes.GetCount(), 1);
  EXPECT_EQ(prefixes.Get(0), "b");
  // An element without a prefix takes the default namespace d; the plain attribute id two lines
  // down has none.
  EXPECT_EQ(f->GetNameSpaceURI(), "d");
  EXPECT_EQ(f->GetFirstAttribute()->GetNameSpaceURI(), "u");
  EXPECT_EQ(f->GetFirstAttribute()->GetNextSibling()->GetNameSpaceURI(), "");
  // The two id attributes differ by namespace alone: an empty URI selects the plain one, u the
  // prefixed one, and an unmatched URI gives the default.
  EXPECT_EQ(f->GetAttributeNSDef("", "id", "none"), "2");
  EXPECT_EQ(f->GetAttributeNSDef("u", "id", "none"), "1");
  EXPECT_EQ(f->GetAttributeNSDef("w", "id", "none"), "none");
  std::string uri;
  // The xml prefix is bound without being declared in the document.
  EXPECT_TRUE(f->FindNameSpaceURIByPrefix("xml", uri));
  EXPECT_EQ(uri, "http://www.w3.org/XML/1998/namespace");
  EXPECT_TRUE(f->NameSpaceExists("u", "a"));
  EXPECT_FALSE(g->NameSpaceExists("u", "a"));
  // A default namespace does not serve attributes.
  EXPECT_EQ(Raised<EXMLDOMException>([&] { r->SetAttribute("d", "x", "1"); }), "Namespace with URI=\"d\" was not found.");
  EXPECT_EQ(Raised<EXMLDOMException>([&] { r->SetAttribute("zz", "x", "1"); }),
            "Namespace with URI=\"zz\" was not found.");
  r->SetAttribute("u", "x", "1");
  // At the root a still means v, so the attribute gets the prefix b.
  EXPECT_EQ(r->GetAttribute("b:x"), "1");
  PXMLNode added = e->AddChild("u", "k");
  // At e the nearest prefix for u is a, which is preferred to the inherited b.
  EXPECT_EQ(added->GetNodeName(), "a:k");
  std::vector<std::pair<std::string, std::string>> scope;
  f->GetDeclaredNameSpaces(scope);
  // The four are p from f, a from e, and b and the default from the root. The root's own a is
  // hidden by the one in e and isn't listed, and the innermost declarations come first.
  EXPECT_EQ(scope.size(), 4u);
  EXPECT_EQ(scope[0], std::make_pair(std::string("p"), std::string("u")));
  EXPECT_EQ(scope[1], std::make_pair(std::string("a"), std::string("u")));
}

TEST(RecordDomLookup, SetAttributeNSDeclaresOnce) {
  TXMLDocument doc;
  PXMLNode e = doc.AddChild("e");
  // The attribute is added first and the declaration of its prefix after it. The second call finds
  // both and just changes the value.
  e->SetAttributeNS("urn:u", "p:a", "1");
  EXPECT_EQ(Attrs(e), "p:a=1;xmlns:p=urn:u;");
  e->SetAttributeNS("urn:u", "p:a", "2");
  EXPECT_EQ(Attrs(e), "p:a=2;xmlns:p=urn:u;");
  // Created with a URI: declared when first attached with AddNodeToList.
  PXMLNode c = doc.CreateElementNS("urn:c", "q:c");
  // The URI is known although nothing declares it yet; attaching the element below writes the
  // declaration onto the element itself.
  EXPECT_EQ(c->GetNameSpaceURI(), "urn:c");
  e->AppendChild(c);
  EXPECT_EQ(Attrs(c), "xmlns:q=urn:c;");
  PXMLNode at = doc.CreateAttributeNS("urn:u", "p:b", "v");
  // The prefix p is already bound to urn:u on e, so no second declaration appears.
  e->SetAttributeNode(at);
  EXPECT_EQ(Attrs(e), "p:a=2;xmlns:p=urn:u;p:b=v;");
}

TEST(RecordDomLookup, NodePathAndNames) {
  auto doc = Load("<a><b id='1'>t<!--c--><?pi x?></b></a>");
  PXMLNode b = doc->GetDocumentElement()->GetFirstChild();
  // Paths name the kind of node but give no positions, so siblings with the same name share one
  // path.
  EXPECT_EQ(b->GetFirstAttribute()->GetNodePath(), "/a/b/@id");
  EXPECT_EQ(b->GetFirstChild()->GetNodePath(), "/a/b/text()");
  EXPECT_EQ(b->GetLastChild()->GetNodePath(), "/a/b/processing-instruction()");
  EXPECT_EQ(b->GetLastChild()->GetPreviousSibling()->GetNodePath(), "/a/b/comment()");
  // The document element is level 1, so its child is 2.
  EXPECT_EQ(b->GetNodeLevel(), 2);
}

// ---- white space ----

TEST(RecordDomWhiteSpace, AddTextAndXmlSpace) {
  // In the first text the preserved pieces are a blank, " x " and a line break, joined to "  x
  // \n". Removing between tags leaves " x ", and trimming leaves "x". In automatic mode the marked
  // b keeps its blank while the one in a is dropped; with wshTag the unmarked a keeps its blank.
  struct Case {
    TXMLWhiteSpaceHandling wsh;
    TXMLWhiteSpaceRemoveType wsr;
    const char* xml;
    const char* text;  // of the document element after loading
  } cases[] = {
      {wshRemove, wsrRemoveBetweenTags, "<a> <b> x </b>\n</a>", " x "},
      {wshRemove, wsrTrim, "<a> <b> x </b>\n</a>", "x"},
      {wshPreserve, wsrRemoveBetweenTags, "<a> <b> x </b>\n</a>", "  x \n"},
      {wshAutoTag, wsrRemoveBetweenTags, "<a> <b xml:space='preserve'> </b>\n</a>", " "},
      {wshTag, wsrRemoveBetweenTags, "<a> <b/></a>", " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    auto doc = std::make_shared<TXMLDocument>();
    doc->SetWhiteSpaceHandling(c.wsh);
    doc->SetWhiteSpaceRemoveType(c.wsr);
    doc->GetReaderSettings().SetLineBreak(lbLF);
    ASSERT_TRUE(doc->LoadFromXML_UTF8(c.xml));
    EXPECT_EQ(doc->GetDocumentElement()->GetText(), c.text);
  }
  // Outside loading, auto mode marks an element whose text needs it.
  TXMLDocument doc;
  doc.SetWhiteSpaceHandling(wshAutoTag);
  PXMLNode e = doc.AddChild("e");
  // In automatic mode xml:space is taken as a setting of the element and not stored, so there is
  // no node to return. Name and value are matched without regard to case.
  EXPECT_EQ(e->AddAttribute("XML:SPACE", "Preserve"), nullptr);
  EXPECT_EQ(e->GetPreserveWhiteSpace(), pwPreserve);
  EXPECT_FALSE(e->HasAttributes());
  PXMLNode f = doc.AddChild("f");
  // Two blanks in a row would be lost without the mark, so adding this text sets it.
  f->AddText("a  b");
  EXPECT_EQ(f->GetPreserveWhiteSpace(), pwPreserve);
  // The setting is written back as an attribute, in the standard lower-case spelling.
  EXPECT_EQ(doc.XML(), "<e xml:space=\"preserve\"/><f xml:space=\"preserve\">a  b</f>");
  TXMLDocument removing;
  // With the default handling a text of blanks is dropped and null comes back, so callers must
  // check the result. There xml:space is an ordinary attribute and gets a node.
  EXPECT_EQ(removing.AddChild("e")->AddText("  "), nullptr);
  EXPECT_NE(removing.GetDocumentElement()->AddAttribute("xml:space", "preserve"), nullptr);
}

TEST(RecordDomWhiteSpace, AutoTagRoundTripWritesTheMarkBack) {
  auto doc = Load("<r><a xml:space='preserve'> x </a><b> </b></r>", wshAutoTag);
  PXMLNode a = doc->GetDocumentElement()->GetFirstChild();
  EXPECT_FALSE(a->HasAttributes());
  EXPECT_EQ(a->GetPreserveWhiteSpace(), pwPreserve);
  EXPECT_EQ(a->GetText(), " x ");
  // The marked element gets its attribute back on writing, while b, which had no mark, has lost
  // its blank.
  EXPECT_EQ(doc->XML(), "<r><a xml:space=\"preserve\"> x </a><b/></r>");
}

TEST(RecordDomWhiteSpace, Normalize) {
  TXMLDocument doc;
  doc.SetWhiteSpaceHandling(wshPreserve);
  PXMLNode e = doc.AddChild("e");
  e->AddText(" a ");
  e->AddComment("c");
  e->AddText(" b ");
  e->AddText(" c ");
  e->AddText("   ");
  // Each text is trimmed, empty ones are dropped and neighbours are joined: " b ", " c " and the
  // blanks become "bc" with no space between. The comment keeps "a" apart, which leaves three
  // children.
  e->Normalize();
  EXPECT_EQ(e->GetChildNodes()->Count(), 3);
  EXPECT_EQ(e->GetFirstChild()->GetText(), "a");
  EXPECT_EQ(e->GetLastChild()->GetText(), "bc");
}

// ---- editing ----

TEST(RecordDomEdit, InsertAttributeBeforeItsNamesake) {
  // The attribute replaced is also the one to insert before: the new one
  // takes its place, nothing else is lost, no freed record is touched.
  TXMLDocument doc;
  PXMLNode e = doc.AddChild("e");
  e->AddAttribute("a", "1");
  PXMLNode b = e->AddAttribute("b", "2");
  e->AddAttribute("c", "3");
  PXMLNode nb = e->InsertAttribute("b", "new", b);
  ASSERT_NE(nb, nullptr);
  EXPECT_EQ(Attrs(e), "a=1;b=new;c=3;");
  EXPECT_EQ(e->GetAttributeNodes()->Count(), 3);
  // The last one, and by name.
  e->InsertAttribute("c", "z", "c");
  EXPECT_EQ(Attrs(e), "a=1;b=new;c=z;");
  // The reference attribute can be given by name; d is new, so nothing is replaced and it goes in
  // front of a.
  e->InsertAttribute("d", "4", "a");
  EXPECT_EQ(Attrs(e), "d=4;a=1;b=new;c=z;");
  // If the reference name isn't found, the attribute goes to the end.
  e->InsertAttribute("q", "5", "missing");
  EXPECT_EQ(Attrs(e), "d=4;a=1;b=new;c=z;q=5;");
}

TEST(RecordDomEdit, MovingAndExchanging) {
  auto doc = Load("<r><a/><b/><c/><d><e/></d></r>");
  PXMLNode r = doc->GetDocumentElement();
  PXMLNode a = r->GetFirstChild(), b = a->GetNextSibling(), c = b->GetNextSibling(), d = c->GetNextSibling();
  PXMLNode e = d->GetFirstChild();
  // Neighbours are the delicate case, because each node is linked to the other. The pair is
  // exchanged with b after a, then with b before a, and ends up in its first order.
  a->ExchangeWithNode(b);
  EXPECT_EQ(Children(r), "b,a,c,d,");
  a->ExchangeWithNode(b);
  EXPECT_EQ(Children(r), "a,b,c,d,");
  c->ExchangeWithNode(b);
  EXPECT_EQ(Children(r), "a,c,b,d,");
  // The exchange also works between different parents: e moves up into r, and a takes its place
  // inside d.
  a->ExchangeWithNode(e);
  EXPECT_EQ(Children(r), "e,c,b,d,");
  EXPECT_EQ(Children(d), "a,");
  // Inserting a node that is already a child moves it instead of duplicating it.
  r->InsertBefore(d, r->GetFirstChild());
  EXPECT_EQ(Children(r), "d,e,c,b,");
  // The first argument is the new child, the second the one to replace. The new one leaves its old
  // parent d first; the old one is returned detached but not freed, so it can be used again below.
  EXPECT_EQ(r->ReplaceChild(a, c), c);
  EXPECT_EQ(Children(r), "d,e,a,b,");
  EXPECT_EQ(c->GetParentNode(), nullptr);
  EXPECT_EQ(Raised<EXMLDOMException>([&] { r->InsertBefore(b, b); }), "Node to insert and reference node can't be equal.");
  EXPECT_EQ(Raised<EXMLDOMException>([&] { r->InsertBefore(c, doc->CreateElement("z")); }),
            "You can't insert node before a node that is not a child of current node.");
  // r contains d, so this would close a loop in the tree. It is refused with the same message as
  // inserting a node before itself.
  EXPECT_EQ(Raised<EXMLDOMException>([&] { d->AppendChild(r); }), "Node to insert and reference node can't be equal.");
  TXMLDocument other;
  EXPECT_EQ(Raised<EXMLDOMException>([&] { r->AppendChild(other.AddChild("x")); }),
            "You can't insert a node from a different XML document.");
  EXPECT_EQ(Raised<EXMLDOMException>([&] { r->ExchangeWithNode(other.GetDocumentElement()); }),
            "You can't exchange nodes from different XML documents.");
  EXPECT_EQ(Raised<EXMLDOMException>([&] { other.GetDocumentElement()->RemoveChild(a); }),
            "You can't delete a node that is not a child of current node.");
  EXPECT_EQ(Raised<EXMLDOMException>([&] { doc->CreateComment("x")->SetText("y"); }),
            "You can't set the text property of this node. Use NodeValue instead.");
}

TEST(RecordDomEdit, CloneAcrossDocumentsAndDeleteEmpty) {
  auto src = Load("<r a='1'><b xml:space='preserve'>t<c/></b><!----><d></d></r>");
  TXMLDocument dst("root", false);
  // The copy belongs to the target document from the start, which is what allows it to be appended
  // there; the original nodes would be refused as foreign.
  PXMLNode clone = src->GetDocumentElement()->CloneNode(true, &dst);
  EXPECT_EQ(clone->GetOwnerDocument(), &dst);
  EXPECT_EQ(clone->GetParentNode(), nullptr);
  dst.GetDocumentElement()->AppendChild(clone);
  EXPECT_EQ(dst.XML(), "<root><r a=\"1\"><b xml:space=\"preserve\">t<c/></b><!----><d/></r></root>");
  // A shallow copy leaves out the children but still brings the attributes.
  PXMLNode shallow = src->GetDocumentElement()->CloneNode(false);
  EXPECT_EQ(Attrs(shallow), "a=1;");
  EXPECT_FALSE(shallow->HasChildNodes());
  // The target keeps its own name, but its former content, the r element appended above, is
  // replaced by the copied attributes and children.
  src->GetDocumentElement()->CloneNodeContents(dst.GetDocumentElement(), true);
  EXPECT_EQ(dst.XML(), "<root a=\"1\"><b xml:space=\"preserve\">t<c/></b><!----><d/></root>");
  // Removes c, d and the empty comment; c lies inside b, so the search goes below the direct
  // children. The element b stays because it still has its text.
  dst.GetDocumentElement()->DeleteEmptyNodes(NodeTypeBit(ntElement) | NodeTypeBit(ntComment), true);
  EXPECT_EQ(dst.XML(), "<root a=\"1\"><b xml:space=\"preserve\">t</b></root>");
}

// ---- node references and result lists ----

TEST(RecordDomLists, FreedRecordsAreNotReusedWhileAListHoldsThem) {
  TXMLDocument doc;
  PXMLNode r = doc.AddChild("r");
  PXMLNode a = r->AddChild("a");
  {
    TXMLResNodeList list;
    // While the list refers to a, its record can be freed but not handed out again, so the list
    // can tell a deleted node from a new one at the same address.
    list.Add(a);
    a->DeleteSelf();
    PXMLNode b = r->AddChild("b");
    EXPECT_NE(b, a);  // the list's record stays freed ...
    EXPECT_EQ(Raised<EXMLDOMException>([&] { list.Get(0); }), "The node was deleted.");  // ... and says so
    EXPECT_EQ(Raised<EXMLDOMException>([&] { list.GetFirst(); }), "The node was deleted.");
    doc.Clear(false);
    // Clearing the document doesn't make the entry valid again either; it goes on reporting a
    // deleted node.
    EXPECT_EQ(Raised<EXMLDOMException>([&] { list.Get(0); }), "The node was deleted.");
  }
  // Without a list, records are recycled again.
  PXMLNode c = doc.AddChild("c");
  c->DeleteSelf();
  // With the list gone, the freed record is used at once, so the new node has the address of the
  // old one.
  EXPECT_EQ(doc.AddChild("d"), c);
  auto list = std::make_shared<TXMLResNodeList>();
  {
    TXMLDocument gone;
    list->Add(gone.AddChild("x"));
  }
  // The list outlives the document whose node it holds, and reading the entry raises instead of
  // reaching into released storage.
  EXPECT_THROW(list->Get(0), EXMLDOMException);
}

TEST(RecordDomLists, ChildListPositionsAndEdits) {
  TXMLDocument doc;
  PXMLNode p = doc.AddChild("p");
  for (int i = 0; i < 10; ++i) p->AddChild("n" + std::to_string(i));
  TXMLChildNodeList* list = p->GetChildNodes();
  EXPECT_EQ(list->Count(), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(list->Get(i)->GetNodeName(), "n" + std::to_string(i));
  EXPECT_EQ(list->Get(9)->GetNodeName(), "n9");
  EXPECT_EQ(Raised<EListError>([&] { list->Get(10); }), "List index 10 out of range.");
  // Insert needs the position of an existing child, so an index equal to the count is refused and
  // can't be used to append.
  EXPECT_EQ(Raised<EListError>([&] { list->Insert(10, doc.CreateElement("z")); }), "List index 10 out of range.");
  EXPECT_EQ(Raised<EListError>([&] { list->Get(-1); }), "List index -1 out of range.");
  list->Insert(0, doc.CreateElement("first"));
  EXPECT_EQ(list->Count(), 11);
  EXPECT_EQ(list->Get(1)->GetNodeName(), "n0");
  PXMLNode removed;
  // Removing by name hands the node to the caller, detached but still alive.
  ASSERT_TRUE(list->Remove("n3", removed));
  EXPECT_FALSE(removed->IsFreed());
  EXPECT_EQ(removed->GetParentNode(), nullptr);
  EXPECT_EQ(list->Count(), 10);
  PXMLNode n4 = list->FindNode("n4");
  // Removing by pointer frees the node and returns the position it had. With "first" in front and
  // n3 gone, the order is first, n0, n1, n2, n4, so n4 is at 4.
  EXPECT_EQ(list->Remove(n4), 4);
  EXPECT_TRUE(n4->IsFreed());
  list->ExchangeNodes(0, 1);
  EXPECT_EQ(list->Get(0)->GetNodeName(), "n0");
  int seen = 0;
  // The enumerator starts before the first child, so MoveNext has to come before the first use.
  // Nine remain: ten, plus one inserted, less two removed.
  for (TXMLChildNodeListEnumerator it = list->begin(); it.MoveNext();) ++seen;
  EXPECT_EQ(seen, 9);
  list->Clear();
  EXPECT_EQ(list->Count(), 0);
  EXPECT_FALSE(p->HasChildNodes());
}

TEST(RecordDomLists, ResultListsAndSorting) {
  TXMLDocument doc;
  PXMLNode r = doc.AddChild("r");
  for (const char* n : {"d", "b", "a", "c"}) r->AddChild(n)->AddChild(std::string(n) == "d" ? "z" : "y");
  r->GetFirstChild()->AddChild("x");
  TXMLResNodeListUnique unique;
  EXPECT_EQ(unique.Add(r), 0);
  // Adding a node that is present already returns -1 and leaves the count alone; once removed, it
  // can be added again.
  EXPECT_EQ(unique.Add(r), -1);
  EXPECT_EQ(unique.GetCount(), 1);
  unique.Remove(r);
  EXPECT_EQ(unique.Add(r), 0);
  TXMLResNodeList list;
  EXPECT_THROW(list.Get(0), EListError);
  list.Sort([](PXMLNode, PXMLNode) { return 0; });  // empty: nothing to do
  // Passing true sorts the levels below as well: d received z first and x second, and comes out as
  // x, z.
  r->SortChildNodesByName(true);
  EXPECT_EQ(Children(r), "a,b,c,d,");
  EXPECT_EQ(Children(r->GetLastChild()), "x,z,");
  PXMLNode e = doc.AddChild("e");
  for (const char* n : {"z", "m", "a"}) e->AddAttribute(n, "1");
  e->SortAttributeNodesByName();
  EXPECT_EQ(Attrs(e), "a=1;m=1;z=1;");
  for (PXMLNode c = r->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) list.Add(c);
  EXPECT_EQ(list.IndexOf("c"), 2);
  // A null position means "before the first" to GetNext and "after the last" to GetPrevious. Each
  // walk ends by setting it to null, so the second loop can start from the far end without a
  // reset.
  PXMLNode it = nullptr;
  std::string walk;
  while (list.GetNext(it)) walk += it->GetNodeName();
  EXPECT_EQ(walk, "abcd");
  while (list.GetPrevious(it)) walk += it->GetNodeName();
  EXPECT_EQ(walk, "abcddcba");
  // The node at 0 is taken out and put at 3, so the others move up by one and a becomes the last.
  list.Move(0, 3);
  EXPECT_EQ(list.GetLast()->GetNodeName(), "a");
}

// ---- loading and saving ----

TEST(RecordDomLoadSave, LoadingAndSavingRules) {
  auto doc = Load("<r><a>x</a><b><c/><d/></b></r>");
  // An element that holds text stays on one line, since added blanks would change its content. The
  // indent given here applies to this call, and the document's own setting stays at itNone.
  EXPECT_EQ(doc->XML(itIndent), "<r>\r\n  <a>x</a>\r\n  <b>\r\n    <c/>\r\n    <d/>\r\n  </b>\r\n</r>");
  EXPECT_EQ(doc->GetWriterSettings().GetIndentType(), itNone);
  // Loading into an element replaces its children, keeps its attributes.
  PXMLNode b = doc->GetDocumentElement()->GetLastChild();
  b->AddAttribute("k", "v");
  TXMLReader reader;
  reader.InitXML_UTF8("<n>1</n>");
  PXMLReaderToken last;
  ASSERT_TRUE(b->LoadFromReader(reader, last));
  EXPECT_EQ(b->XML(), "<b k=\"v\"><n>1</n></b>");
  // An attribute can't take loaded content, so the call is refused.
  EXPECT_EQ(Raised<EXMLDOMException>([&] { b->GetFirstAttribute()->LoadFromReader(reader, last); }),
            "Node must be a DOMDocument or an element.");
  // A parse error leaves the document empty, with the error kept.
  TXMLDocument bad;
  bad.GetReaderSettings().SetErrorHandling(ehSilent);
  EXPECT_FALSE(bad.LoadFromXML_UTF8("<a><b></a>"));
  EXPECT_FALSE(bad.GetNode()->HasChildNodes());
  EXPECT_TRUE(bad.GetParseError());
}

TEST(RecordDomLoadSave, ProgressIsReported) {
  TXMLDocument doc;
  int loads = 0, saves = 0;
  int64_t lastTotal = 0;
  doc.SetOnProgress([&](TCustomXMLDocument&, int64_t, int64_t total, bool saving) {
    (saving ? saves : loads)++;
    if (saving) lastTotal = total;
  });
  ASSERT_TRUE(doc.LoadFromXML_UTF8("<r a='1'><b/></r>"));
  EXPECT_GT(loads, 0);
  doc.XML();
  // The document node is reported although the total of 3 counts just r, its attribute and b, so
  // there is one report more than the total.
  EXPECT_EQ(saves, 4);  // document node, r, its attribute, b
  EXPECT_EQ(lastTotal, 3);
}

TEST(RecordDomLoadSave, NestingDepthIsLimited) {
  // A million nested elements: an error, the document left empty.
  const size_t n = 1000000;
  std::string deep;
  // Three characters for the opening tag and four for the closing one.
  deep.reserve(n * 7);
  for (size_t i = 0; i < n; ++i) deep += "<a>";
  for (size_t i = 0; i < n; ++i) deep += "</a>";
  TXMLDocument doc;
  EXPECT_EQ(Raised<EXMLDOMException>([&] { doc.LoadFromXML_UTF8(deep); }), "Elements nested deeper than 4096 levels.");
  EXPECT_FALSE(doc.GetNode()->HasChildNodes());
  // The loading state must be left even when the load ends in an exception, since the same
  // document is loaded again below.
  EXPECT_FALSE(doc.GetLoading());
  // At the limit everything works, the recursive operations too.
  std::string ok;
  for (int i = 0; i < kXMLMaxLoadDepth; ++i) ok += "<a>";
  ok += "t";
  for (int i = 0; i < kXMLMaxLoadDepth; ++i) ok += "</a>";
  ASSERT_TRUE(doc.LoadFromXML_UTF8(ok));
  EXPECT_EQ(doc.XML_UTF8(), ok);
  TXMLDocument copy;
  // Copying, normalizing and collecting the text all go through the whole depth, so the limit has
  // to leave enough stack for them as well as for loading.
  copy.GetNode()->AppendChild(doc.GetDocumentElement()->CloneNode(true, &copy));
  copy.GetDocumentElement()->Normalize();
  EXPECT_EQ(copy.GetDocumentElement()->GetText(), "t");
}

// ---- data binding ----

class TRootBinding : public TDataBindingNode {
public:
  using TDataBindingNode::TDataBindingNode;

protected:
  // Called with the root while the binding is set up, so that the prefix m is declared before
  // names that use it are needed.
  void RegisterNameSpaces(PXMLNode root) override { DeclareNameSpace(root, "m", "urn:meta"); }
};

TEST(RecordDomBinding, RootChildrenAndDefaults) {
  IXMLDocumentPtr doc = NewXMLDocument();
  // With no options a missing root isn't created, so binding to an empty document raises.
  EXPECT_EQ(Raised<EXMLDataBindingException>(
                [&] { TDataBindingNode::CreateAsRoot<TRootBinding>(doc, "m", "urn:meta", "root", 0); }),
            "Root element root not found.");
  auto root = TDataBindingNode::CreateAsRoot<TRootBinding>(doc, "m", "urn:meta", "root",
                                                           DataBindingOptionBit(dboAutoCreateNodes));
  EXPECT_EQ(root->GetXMLNode(), doc->GetDocumentElement());
  EXPECT_EQ(doc->XML(), "<m:root xmlns:m=\"urn:meta\"/>");
  root->SetDefaultStringValue("def");
  root->SetDefaultIntegerValue(7);
  // The first call creates the element with the text T under the root's prefix; the second finds
  // that node and adds nothing.
  PXMLNode made = root->FindNodeCreate("urn:meta", "title", "T");
  EXPECT_EQ(root->FindNodeCreate("urn:meta", "title", "T"), made);
  EXPECT_EQ(doc->XML(), "<m:root xmlns:m=\"urn:meta\"><m:title>T</m:title></m:root>");
  // A child binding takes its default values and options from the binding it is created under.
  // With a null node there is nothing to bind, and an empty pointer comes back.
  auto child = TDataBindingNode::TryCreate<TDataBindingNode>(root->FindNode("urn:meta", "title"), *root);
  ASSERT_TRUE(child);
  EXPECT_EQ(child->GetDefaultStringValue(), "def");
  EXPECT_EQ(child->GetDefaultIntegerValue(), 7);
  EXPECT_EQ(child->GetOptions(), root->GetOptions());
  EXPECT_FALSE(TDataBindingNode::TryCreate<TDataBindingNode>(nullptr, *root));
  // The URI is already bound to m in this scope, so no declaration for "other" is written.
  TDataBindingNode::DeclareNameSpace(made, "other", "urn:meta");  // in scope already
  EXPECT_FALSE(made->HasAttributes());
  root->SetOptions(0);
  // Without the option to create nodes, a missing one gives null and the tree stays as it is.
  EXPECT_EQ(root->FindNodeCreate("", "absent", ""), nullptr);
  EXPECT_EQ(doc->GetDocumentElement()->GetChildNodes()->Count(), 1);
  // The root binding keeps its document alive.
  auto kept = TDataBindingNode::CreateAsRoot<TDataBindingNode>(NewXMLDocument(), "", "", "r",
                                                               DataBindingOptionBit(dboAutoCreateNodes));
  EXPECT_EQ(kept->GetXMLNode()->GetNodeName(), "r");
}

TEST(RecordDomBinding, DateTimeText) {
  // Converting dates doesn't use the bound node, so the binding can do without one.
  TDataBindingNode b(nullptr);
  // The whole part counts days, .5 is noon, and 1 / 86400000 is one millisecond.
  const TDateTime t = 45000.5 + 1.0 / 86400000 * 123;  // 2023-03-15 12:00:00.123
  EXPECT_EQ(b.ISODateTimeToStr(t), "2023-03-15T12:00:00");
  b.SetOptions(DataBindingOptionBit(dboUTCDateTime));
  // With the UTC option the text gains milliseconds and a Z, but the hour isn't shifted; without
  // it the milliseconds are left out.
  EXPECT_EQ(b.ISODateTimeToStr(t), "2023-03-15T12:00:00.123Z");
  EXPECT_THROW(b.ISOStrToDateTime("not a date"), EConvertError);
}

}  // namespace
}  // namespace ovik::pdom
