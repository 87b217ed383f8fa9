// Compact storage: interned names, attribute maps made on demand, and input
// read in place from files and memory.
#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rtl/streams.h"
#include "rtl/text.h"
#include "xml/core/xml_c14n.h"
#include "xml/core/xml_dom.h"
#include "xml/core/xml_errors.h"
#include "xml/core/xml_short_text.h"
#include "xml_test_util.h"

namespace ovik {
namespace {

using xmltest::TempName;

// A stream that is neither a file nor memory: read through the buffer.
class TPlainStream : public TElStream {
public:
  explicit TPlainStream(std::string data) : FData(std::move(data)) {}
  int64_t Read(void* buffer, int64_t count) override {
    int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, int64_t(FData.size()) - FPos));
    if (n > 0) std::memcpy(buffer, FData.data() + FPos, size_t(n));
    FPos += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    FPos = origin == soBeginning ? offset : origin == soCurrent ? FPos + offset : int64_t(FData.size()) + offset;
    return FPos;
  }
  void SetSize(int64_t) override {}

private:
  std::string FData;
  int64_t FPos = 0;
};

struct TempFile {
  std::string path;
  TempFile(const std::string& leaf, const std::string& content) : path(TempName(leaf)) {
    WriteFileBytes(path, BytesOf(content));
  }
  ~TempFile() { ::unlink(path.c_str()); }
};

enum Source { kMemory, kFile, kPlain };

// Loads text from the given kind of stream, skip bytes in; the outcome as
// the saved document or the error message.
std::string LoadVia(Source source, const std::string& text, size_t skip = 0) {
  TElXMLDOMDocument doc;
  try {
    if (source == kMemory) {
      TElMemoryStream s(BytesOf(text));
      s.SetPosition(int64_t(skip));
      doc.LoadFromStream(s);
      EXPECT_EQ(s.GetPosition(), int64_t(text.size()));
    } else if (source == kFile) {
      TempFile f("view.xml", text);
      TElFileStream s(f.path, fmOpenRead);
      s.SetPosition(int64_t(skip));
      doc.LoadFromStream(s);
      EXPECT_EQ(s.GetPosition(), int64_t(text.size()));
    } else {
      TPlainStream s(text);
      s.SetPosition(int64_t(skip));
      doc.LoadFromStream(s);
    }
  } catch (const Exception& e) {
    return std::string("error: ") + e.what();
  }
  return StringOf(doc.SaveToBytes());
}

// Files and memory are read in place, other streams through a buffer: the
// results, error positions included, are the same.
TEST(XMLInputView, FilesMemoryAndOtherStreamsReadAlike) {
  struct Case {
    const char* text;
    size_t skip;
    const char* want;  // a part of the outcome
  } cases[] = {
      {"<r a='1'>t&amp;<x/></r>", 0, "<r a='1'>t&amp;<x/></r>"},
      {"JUNK<r/>", 4, "<r/>"},
      {"\xEF\xBB\xBF<r>\xC5\xA0</r>", 0, "<r>\xC5\xA0</r>"},
      {"<?xml version='1.0' encoding='ISO-8859-2'?><r>\xA9</r>", 0, "<r>\xC5\xA0</r>"},
      {"\xFF\xFE<\0r\0/\0>\0", 0, "<r/>"},
      {"<r><x></r>", 0, "error: XML parse error at position"},
      {"..<r>\xC3</r>", 2, "error:"},
      {"<r>\x01</r>", 0, "error: XML parse error at position"},
  };
  for (const Case& c : cases) {
    // Texts with NULs carry their length in the literal.
    std::string text = c.text;
    if (text.rfind("\xFF\xFE", 0) == 0) text.assign(c.text, 10);
    const std::string want = c.want;
    std::string plain = LoadVia(kPlain, text, c.skip);
    EXPECT_NE(plain.find(want), std::string::npos) << c.text << " -> " << plain;
    EXPECT_EQ(LoadVia(kMemory, text, c.skip), plain) << c.text;
    EXPECT_EQ(LoadVia(kFile, text, c.skip), plain) << c.text;
  }
}

// Inputs over several read windows: characters cut by a window edge, an
// error past the first window, a start offset that moves the edges. The
// file reader gives what memory and other streams give.
TEST(XMLInputView, FilesOverSeveralWindowsReadAlike) {
  std::string utf8 = "<r>";
  while (utf8.size() < (2u << 20) + 4096) utf8 += "<e>\xE2\x82\xAC\xC5\xA0x</e>";
  std::string bad = utf8 + "<e>\xC3</e></r>";
  utf8 += "</r>";
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("<r>")) utf16 += std::string{c, '\0'};
  while (utf16.size() < (2u << 20) + 1) utf16 += std::string("\xAC\x20", 2);
  for (char c : std::string("</r>")) utf16 += std::string{c, '\0'};
  const std::string unclosed = utf8.substr(0, utf8.size() - 4);
  struct Case {
    const std::string& text;
    size_t skip;
    const char* want;
  } cases[] = {
      {utf8, 0, "\xE2\x82\xAC\xC5\xA0x</e></r>"},
      {"..." + utf8, 3, "\xE2\x82\xAC\xC5\xA0x</e></r>"},
      {utf16, 0, "\xE2\x82\xAC</r>"},
      {bad, 0, "error:"},
      {unclosed, 0, "error: XML parse error at position"},
  };
  for (const Case& c : cases) {
    std::string plain = LoadVia(kPlain, c.text, c.skip);
    EXPECT_NE(plain.find(c.want), std::string::npos) << plain.substr(0, 200);
    EXPECT_TRUE(LoadVia(kMemory, c.text, c.skip) == plain) << c.skip << " " << c.want;
    EXPECT_TRUE(LoadVia(kFile, c.text, c.skip) == plain) << c.skip << " " << c.want;
  }
}

// A file stream whose file another process shortens once its size is known,
// or once the first window has been read.
class TShrinkingFileStream : public TElFileStream {
public:
  TShrinkingFileStream(const std::string& path, bool afterFirstRead, int64_t cutTo)
      : TElFileStream(path, fmOpenRead), FPath(path), FAfterFirstRead(afterFirstRead), FCutTo(cutTo) {}
  int64_t GetSize() override {
    int64_t size = TElFileStream::GetSize();
    FSizeTaken = true;
    return size;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    if (FSizeTaken && !FAfterFirstRead) Cut();
    return TElFileStream::Seek(offset, origin);
  }
  int64_t Read(void* buffer, int64_t count) override {
    int64_t n = TElFileStream::Read(buffer, count);
    if (n > 0 && FAfterFirstRead) Cut();
    return n;
  }

private:
  void Cut() {
    if (FCut) return;
    FCut = true;
    EXPECT_EQ(::truncate(FPath.c_str(), FCutTo), 0);
  }
  std::string FPath;
  bool FAfterFirstRead;
  int64_t FCutTo;
  bool FSizeTaken = false;
  bool FCut = false;
};

// A file cut short while it is being loaded fails as a read does; nothing
// reads past the end of what the file still holds.
TEST(XMLInputView, FileShortenedDuringLoadFailsCleanly) {
  std::string text = "<r>";
  while (text.size() < (3u << 20)) text += "<e>some text</e>";
  text += "</r>";
  struct Case {
    bool afterFirstRead;
    int64_t cutTo;
  } cases[] = {{false, 0}, {false, 100}, {false, 1 << 20}, {true, 0}, {true, (1 << 20) + 17}, {true, 2 << 20}};
  for (const Case& c : cases) {
    TempFile f("shrink.xml", text);
    TShrinkingFileStream s(f.path, c.afterFirstRead, c.cutTo);
    TElXMLDOMDocument doc;
    std::string error;
    try {
      doc.LoadFromStream(s);
    } catch (const Exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, "Stream read error") << c.afterFirstRead << " " << c.cutTo;
  }
}

// A file larger than what is kept resident behind the reader: pages given
// back are read again when needed, and nothing is lost.
TEST(XMLInputView, LargeFileReadsWhole) {
  std::string text = "<r>";
  std::string block(1000, 'x');
  for (int i = 0; i < 12000; i++) text += "<e n='" + IntToStr(i) + "'>" + block + "</e>";
  text += "<!-- end --></r>";
  TempFile f("large.xml", text);
  TElXMLDOMDocument doc;
  TElFileStream s(f.path, fmOpenRead);
  doc.LoadFromStream(s);
  TElXMLDOMElement* root = doc.GetDocumentElement();
  ASSERT_EQ(root->GetChildNodes()->GetLength(), 12001);
  auto* last = static_cast<TElXMLDOMElement*>(root->GetLastChild()->GetPreviousSibling());
  EXPECT_EQ(last->GetAttribute("n"), "11999");
  EXPECT_EQ(GetTextContent(last), block);
  EXPECT_EQ(root->GetLastChild()->GetNodeValue(), " end ");
  EXPECT_TRUE(StringOf(doc.SaveToBytes()) == "\xEF\xBB\xBF" + text);
}

// Names live with the document's storage: nodes that outlive their
// document, however made, keep theirs, and copies into another document
// take their own.
TEST(XMLInternedNames, OutliveTheirDocument) {
  std::unique_ptr<TElXMLDOMElement> heapMade, copied;
  std::unique_ptr<TElXMLDOMAttr> attr;
  {
    auto other = std::make_unique<TElXMLDOMDocument>();
    {
      TElXMLDOMDocument doc;
      doc.LoadFromBytes(BytesOf(std::string("<p:r xmlns:p='urn:p' p:a='1'><p:c/>&amp;&#65;</p:r>")));
      heapMade.reset(new TElXMLDOMElement(&doc));
      heapMade->SetNames("urn:h", "h", "heap");
      attr.reset(doc.CreateAttributeNS("urn:a", "q:attr"));
      copied.reset(static_cast<TElXMLDOMElement*>(doc.GetDocumentElement()->CloneNodeTo(true, other.get())));
    }
    EXPECT_EQ(attr->GetNodeName(), "q:attr");
    EXPECT_EQ(attr->GetNamespaceURI(), "urn:a");
    // From here the heap-made element alone holds the document's names.
    attr.reset();
    EXPECT_EQ(heapMade->GetNodeName(), "h:heap");
    EXPECT_EQ(heapMade->GetNamespaceURI(), "urn:h");
    heapMade->SetNames("urn:h2", "", "renamed");
    EXPECT_EQ(heapMade->GetNodeName(), "renamed");
    other->AppendChild(copied.release());
    std::string out = StringOf(other->SaveToBytes());
    EXPECT_NE(out.find("<p:r xmlns:p='urn:p' p:a='1'><p:c/>&amp;&#65;</p:r>"), std::string::npos) << out;
    other.reset();
  }
  EXPECT_EQ(heapMade->GetLocalName(), "renamed");
}

// Child lists are kept aside from the nodes: each parent, in a document or
// not, gets one stable, live list that lasts as long as the node does.
TEST(XMLChildLists, StableLiveAndTiedToTheirNode) {
  std::unique_ptr<TElXMLDOMElement> loose(new TElXMLDOMElement(nullptr));
  std::unique_ptr<TElXMLDOMElement> survivor;
  TElXMLDOMNodeList* survivorList = nullptr;
  {
    auto doc = xmltest::Load("<r a='v'><x/><y>t</y></r>");
    TElXMLDOMElement* root = doc->GetDocumentElement();
    TElXMLDOMNode* attr = root->GetAttributes()->GetItem(0);
    TElXMLDOMNode* parents[] = {doc.get(), root, attr, loose.get()};
    for (TElXMLDOMNode* n : parents) {
      TElXMLDOMNodeList* list = n->GetChildNodes();
      ASSERT_NE(list, nullptr);
      EXPECT_EQ(n->GetChildNodes(), list);
      if (n == attr || n == loose.get()) continue;
      const int32_t before = list->GetLength();
      n->AppendChild(doc->CreateComment("c"));
      EXPECT_EQ(list->GetLength(), before + 1);
      EXPECT_EQ(list->GetItem(before), n->GetLastChild());
    }
    EXPECT_EQ(attr->GetChildNodes()->GetItem(0)->GetNodeValue(), "v");
    EXPECT_EQ(loose->GetChildNodes()->GetLength(), 0);
    // Lists of nodes that go are dropped with them.
    for (int i = 0; i < 100; i++) {
      TElXMLDOMNode* x = root->GetFirstChild()->CloneNode(true);
      EXPECT_EQ(x->GetChildNodes()->GetLength(), 0);
      delete x;
    }
    survivor.reset(static_cast<TElXMLDOMElement*>(root->GetFirstChild()->GetNextSibling()->CloneNode(true)));
    survivorList = survivor->GetChildNodes();
  }
  EXPECT_EQ(survivor->GetChildNodes(), survivorList);
  EXPECT_EQ(survivorList->GetItem(0)->GetNodeValue(), "t");
  EXPECT_EQ(loose->GetChildNodes()->GetLength(), 0);
}

// Elements without attributes have no map until asked; asking gives a live,
// usable one.
TEST(XMLAttributeMaps, MadeOnDemand) {
  auto doc = xmltest::Load("<r xmlns='urn:d'><a/><b x='1'/></r>");
  auto* a = static_cast<TElXMLDOMElement*>(doc->GetDocumentElement()->GetFirstChild());
  EXPECT_FALSE(a->HasAttributes());
  EXPECT_EQ(a->GetAttribute("x"), "");
  EXPECT_EQ(a->GetAttributeNode("x"), nullptr);
  EXPECT_EQ(a->LookupNamespaceURI(""), "urn:d");
  a->RemoveAttribute("x");
  TElXMLDOMNamedNodeMap* m = a->GetAttributes();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetLength(), 0);
  EXPECT_FALSE(a->HasAttributes());
  TElXMLDOMAttr* y = doc->CreateAttribute("y");
  y->SetNodeValue("2");
  EXPECT_EQ(m->SetNamedItemNS(y), nullptr);
  EXPECT_TRUE(a->HasAttributes());
  EXPECT_EQ(a->GetAttribute("y"), "2");
  std::unique_ptr<TElXMLDOMNode> clone(a->CloneNode(true));
  EXPECT_EQ(static_cast<TElXMLDOMElement*>(clone.get())->GetAttribute("y"), "2");
  EXPECT_EQ(StringOf(doc->SaveToBytes()), "\xEF\xBB\xBF<r xmlns='urn:d'><a y=\"2\"/><b x='1'/></r>");
}

// An attribute of one text holds that text itself until a caller asks for
// its children; every other value is read as its nodes. Either way the
// attribute reads, writes, clones and changes as a node with those children.
TEST(XMLAttributeValues, ReadAsTheirChildrenWhetherHeldOrNot) {
  struct Case {
    const char* tag;    // the element as written
    const char* value;  // GetNodeValue
    const char* kinds;  // the children: t text, r reference
    const char* saved;  // the element as the document writes it
  } cases[] = {
      {"<r a=\"v\"/>", "v", "t", "<r a=\"v\"/>"},
      {"<r a='it\"s'/>", "it\"s", "t", "<r a='it&quot;s'/>"},
      {"<r a=\"it's\"/>", "it's", "t", "<r a=\"it's\"/>"},
      {"<r a=\"x&amp;y\"/>", "x&y", "trt", "<r a=\"x&amp;y\"/>"},
      {"<r a=\"&#65;\"/>", "A", "r", "<r a=\"&#65;\"/>"},
      {"<r a=\"t&#9;\"/>", "t\t", "tr", "<r a=\"t&#9;\"/>"},
      {"<r a=\"\"/>", "", "", "<r a=\"\"/>"},
      {"<r a=\"l1\nl2\tx&gt;\"/>", "l1 l2 x>", "tr", "<r a=\"l1 l2 x&gt;\"/>"},
      {"<r a=\"\xC3\xA9t\xC3\xA9 a long value past the short-string size\"/>",
       "\xC3\xA9t\xC3\xA9 a long value past the short-string size", "t",
       "<r a=\"\xC3\xA9t\xC3\xA9 a long value past the short-string size\"/>"},
  };
  auto kindsOf = [](TElXMLDOMNode* a) {
    std::string k;
    for (TElXMLDOMNode* c = a->GetFirstChild(); c; c = c->GetNextSibling()) {
      k += c->GetNodeType() == TEXT_NODE ? 't' : c->GetNodeType() == ENTITY_REFERENCE_NODE ? 'r' : '?';
      EXPECT_EQ(c->GetParentNode(), a);
    }
    return k;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    const std::string saved = std::string("\xEF\xBB\xBF") + c.saved;
    // Read for the value only, then written and cloned, children never asked for.
    auto doc = xmltest::Load(c.tag);
    TElXMLDOMElement* r = doc->GetDocumentElement();
    TElXMLDOMAttr* a = r->GetAttributeNode("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetNodeValue(), c.value);
    EXPECT_EQ(a->HasChildNodes(), c.kinds[0] != 0);
    EXPECT_EQ(StringOf(doc->SaveToBytes()), saved);
    std::unique_ptr<TElXMLDOMNode> clone(r->CloneNode(true));
    auto* ca = static_cast<TElXMLDOMElement*>(clone.get())->GetAttributeNode("a");
    EXPECT_EQ(ca->GetNodeValue(), c.value);
    EXPECT_EQ(kindsOf(ca), c.kinds);
    // The children asked for: the same ones on every call, the value unchanged.
    EXPECT_EQ(kindsOf(a), c.kinds);
    EXPECT_EQ(a->GetFirstChild(), a->GetFirstChild());
    EXPECT_EQ(a->GetChildNodes()->GetLength(), int32_t(std::strlen(c.kinds)));
    EXPECT_EQ(a->GetNodeValue(), c.value);
    EXPECT_EQ(StringOf(doc->SaveToBytes()), saved);
    // A child changed or added changes the value.
    if (TElXMLDOMNode* last = a->GetLastChild(); last && last->GetNodeType() == TEXT_NODE) {
      last->SetNodeValue("z");
      a->AppendChild(doc->CreateTextNode("!"));
      EXPECT_EQ(a->GetNodeValue().substr(a->GetNodeValue().size() - 2), "z!");
    }
    // A value set is one text child, whatever the value.
    for (const char* v : {"w", ""}) {
      a->SetNodeValue(v);
      EXPECT_EQ(a->GetNodeValue(), v);
      EXPECT_TRUE(a->HasChildNodes());
      const std::string q(1, a->GetQuoteChar());
      EXPECT_EQ(StringOf(doc->SaveToBytes()), "\xEF\xBB\xBF<r a=" + q + v + q + "/>");
      EXPECT_EQ(kindsOf(a), "t");
      EXPECT_EQ(a->GetFirstChild()->GetNodeValue(), v);
      a->RemoveChild(a->GetFirstChild());
      EXPECT_FALSE(a->HasChildNodes());
      EXPECT_EQ(a->GetNodeValue(), "");
    }
  }
}

// Reading is safe from several threads at once: the first reader that asks
// for an attribute's children makes the one text child every reader sees,
// while others still read the value.
TEST(XMLAttributeValues, ReadersOnSeveralThreadsSeeOneChild) {
  constexpr int kAttrs = 300, kThreads = 4;
  std::string xml = "<r>";
  for (int i = 0; i < kAttrs; ++i) xml += "<e a=\"v" + std::to_string(i) + "\"/>";
  xml += "</r>";
  auto doc = xmltest::Load(xml);
  std::vector<TElXMLDOMAttr*> attrs;
  for (TElXMLDOMNode* e = doc->GetDocumentElement()->GetFirstChild(); e; e = e->GetNextSibling())
    attrs.push_back(static_cast<TElXMLDOMElement*>(e)->GetAttributeNode("a"));
  ASSERT_EQ(attrs.size(), size_t(kAttrs));
  std::vector<std::vector<TElXMLDOMNode*>> seen(kThreads, std::vector<TElXMLDOMNode*>(kAttrs));
  std::vector<int> bad(kThreads, 0);
  std::vector<std::thread> readers;
  for (int t = 0; t < kThreads; ++t)
    readers.emplace_back([&, t] {
      for (int k = 0; k < kAttrs; ++k) {
        // Half the threads walk backwards, so that each attribute is met
        // first by different threads.
        const int i = t % 2 ? kAttrs - 1 - k : k;
        const TElXMLDOMAttr* a = attrs[size_t(i)];
        const std::string want = "v" + std::to_string(i);
        if (a->GetNodeValue() != want || !a->HasChildNodes()) ++bad[size_t(t)];
        TElXMLDOMNode* c = t % 3 ? a->GetFirstChild() : a->GetLastChild();
        if (!c || c->GetNodeValue() != want || a->GetNodeValue() != want) ++bad[size_t(t)];
        seen[size_t(t)][size_t(i)] = c;
      }
    });
  for (std::thread& r : readers) r.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(bad[size_t(t)], 0) << "thread " << t;
    EXPECT_EQ(seen[size_t(t)], seen[0]) << "thread " << t;
  }
  for (int i = 0; i < kAttrs; ++i) {
    EXPECT_EQ(attrs[size_t(i)]->GetFirstChild(), attrs[size_t(i)]->GetLastChild());
    EXPECT_EQ(attrs[size_t(i)]->GetFirstChild()->GetNextSibling(), nullptr);
  }
  EXPECT_EQ(StringOf(doc->SaveToBytes()), "\xEF\xBB\xBF" + xml);
}

// <r> holding count copies of piece, and the elements under a document's root.
std::string Repeated(int count, const std::string& piece) {
  std::string xml = "<r>";
  for (int i = 0; i < count; ++i) xml += piece;
  return xml + "</r>";
}
std::vector<TElXMLDOMElement*> RootChildren(TElXMLDOMDocument& doc) {
  std::vector<TElXMLDOMElement*> r;
  for (TElXMLDOMNode* e = doc.GetDocumentElement()->GetFirstChild(); e; e = e->GetNextSibling())
    r.push_back(static_cast<TElXMLDOMElement*>(e));
  return r;
}

// Runs body(t) for t in [0, threads), each on a thread of its own, started
// together so that they overlap.
template <class Body>
void OnThreadsAtOnce(int threads, Body body) {
  std::atomic<int> ready{0};
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t)
    running.emplace_back([&, t] {
      ready++;
      while (ready.load() < threads) std::this_thread::yield();
      body(t);
    });
  for (std::thread& r : running) r.join();
}

// Asking an element without attributes for its map makes one; readers on
// several threads that do so for different elements, while others make
// attribute children, each get a map of their own and leave the document
// as it was.
TEST(XMLAttributeValues, ReadersOnSeveralThreadsMakeMapsOfTheirOwn) {
  constexpr int kPairs = 20000, kThreads = 4;
  const std::string xml = Repeated(kPairs, "<e/><f a=\"v\"/>");
  auto doc = xmltest::Load(xml);
  std::vector<TElXMLDOMElement*> bare;
  std::vector<TElXMLDOMAttr*> attrs;
  for (TElXMLDOMElement* el : RootChildren(*doc)) {
    if (el->HasAttributes()) attrs.push_back(el->GetAttributeNode("a"));
    else bare.push_back(el);
  }
  ASSERT_EQ(bare.size(), size_t(kPairs));
  ASSERT_EQ(attrs.size(), size_t(kPairs));
  std::vector<TElXMLDOMNamedNodeMap*> maps(kPairs);
  OnThreadsAtOnce(kThreads, [&](int t) {
    for (int i = t; i < kPairs; i += kThreads) {
      maps[size_t(i)] = bare[size_t(i)]->GetAttributes();
      attrs[size_t(i)]->GetFirstChild();
    }
  });
  std::vector<TElXMLDOMNamedNodeMap*> sorted = maps;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "two elements share a map";
  for (int i = 0; i < kPairs; ++i) {
    ASSERT_EQ(maps[size_t(i)], bare[size_t(i)]->GetAttributes());
    EXPECT_EQ(maps[size_t(i)]->GetLength(), 0);
    ASSERT_NE(attrs[size_t(i)]->GetFirstChild(), nullptr);
    EXPECT_EQ(attrs[size_t(i)]->GetFirstChild()->GetNodeValue(), "v");
  }
  EXPECT_EQ(StringOf(doc->SaveToBytes()), "\xEF\xBB\xBF" + xml);
}

// Child lists are made on first use as well: readers on several threads
// asking different elements of one document for theirs each keep the list
// they were given, and it lists that element's children.
TEST(XMLChildLists, ReadersOnSeveralThreadsMakeListsOfTheirOwn) {
  constexpr int kElements = 20000, kThreads = 4;
  auto doc = xmltest::Load(Repeated(kElements, "<e><c/></e>"));
  const std::vector<TElXMLDOMElement*> elements = RootChildren(*doc);
  ASSERT_EQ(elements.size(), size_t(kElements));
  std::vector<TElXMLDOMNodeList*> lists(kElements);
  OnThreadsAtOnce(kThreads, [&](int t) {
    for (int i = t; i < kElements; i += kThreads) lists[size_t(i)] = elements[size_t(i)]->GetChildNodes();
  });
  int lost = 0;
  for (int i = 0; i < kElements; ++i) {
    TElXMLDOMNodeList* l = elements[size_t(i)]->GetChildNodes();
    if (l != lists[size_t(i)] || l->GetLength() != 1 || l->GetItem(0) != elements[size_t(i)]->GetFirstChild()) ++lost;
  }
  EXPECT_EQ(lost, 0) << "child lists lost or shared between elements";
}

// Serialising elements of one loaded document from several threads at once
// gives each call the markup a lone call gives, and leaves the document as
// it was: the calls share no writer and copy nothing into the document.
TEST(XMLWriters, SerialisersOnSeveralThreadsShareNothing) {
  constexpr int kElements = 2000, kThreads = 4;
  const std::string xml = "<r xmlns='urn:d' xmlns:p='urn:p'>" +
                          Repeated(kElements, "<p:e p:a='v &amp; w' b=\"x\"><c>t &lt; u</c><!--n--></p:e>").substr(3);
  auto doc = xmltest::Load(xml);
  const std::vector<TElXMLDOMElement*> elements = RootChildren(*doc);
  ASSERT_EQ(elements.size(), size_t(kElements));
  auto markup = [](TElXMLDOMElement* e) {
    return e->GetOuterXML() + "|" + e->GetInnerXML() + "|" + GetCanonicalXML(e, xcmMinCanon);
  };
  const std::string want = markup(elements[0]);
  // The declaration in scope goes where its prefix is used, the default
  // one on the child that is in its namespace.
  ASSERT_EQ(want, "<p:e p:a='v &amp; w' b=\"x\" xmlns:p=\"urn:p\"><c xmlns=\"urn:d\">t &lt; u</c><!--n--></p:e>|"
                  "<c xmlns=\"urn:d\">t &lt; u</c><!--n-->|"
                  "<p:e p:a='v &amp; w' b=\"x\" xmlns:p=\"urn:p\"><c xmlns=\"urn:d\">t &lt; u</c><!--n--></p:e>");
  std::vector<int> wrong(kThreads, 0);
  OnThreadsAtOnce(kThreads, [&](int t) {
    for (int k = 0; k < kElements; ++k) {
      const int i = t % 2 ? kElements - 1 - k : k;
      if (markup(elements[size_t(i)]) != want) ++wrong[size_t(t)];
    }
  });
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
  EXPECT_EQ(StringOf(doc->SaveToBytes()), "\xEF\xBB\xBF" + xml);

  // An element built without its declaration is written with one; the
  // element itself gains none.
  TElXMLDOMDocument built;
  TElXMLDOMElement* root = built.CreateElementNS("urn:b", "b:root");
  built.AppendChild(root);
  TElXMLDOMElement* leaf = built.CreateElementNS("urn:q", "q:leaf");
  root->AppendChild(leaf);
  EXPECT_EQ(leaf->GetOuterXML(), "<q:leaf xmlns:q=\"urn:q\"/>");
  EXPECT_FALSE(leaf->HasAttributes());
}

// Readers of one document that make what they ask for wait on each other,
// never on readers of another document: with one document's readers' lock
// held, a reader of a second document still gets its attribute's children
// and an empty map (a minute bounds the wait for a hang).
TEST(XMLAttributeValues, ReadersOfOtherDocumentsDoNotWait) {
  auto held = xmltest::Load("<r a='1'/>");
  auto other = xmltest::Load("<r><e a='v'/><bare/></r>");
  TElXMLDOMElement* e = static_cast<TElXMLDOMElement*>(other->GetDocumentElement()->GetFirstChild());
  TElXMLDOMAttr* a = e->GetAttributeNode("a");
  TElXMLDOMNode* bare = e->GetNextSibling();
  std::unique_lock<std::mutex> lock(TElXMLNodeArena::Of(held->GetDocumentElement())->ReadersLock());
  auto reader = std::async(std::launch::async, [&] {
    TElXMLDOMNode* c = a->GetFirstChild();
    return c && c->GetNodeValue() == "v" && bare->GetAttributes() && bare->GetAttributes()->GetLength() == 0;
  });
  const bool done = reader.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
  lock.unlock();
  EXPECT_TRUE(done) << "a reader of one document waited on another's lock";
  EXPECT_TRUE(reader.get());
}

// Short texts live in the node, longer ones on the heap: every length either
// side of the edge keeps its bytes (NULs and all), copied, cleared, and set
// from a part of its own bytes.
TEST(XMLShortText, KeepsEveryByteEitherSideOfTheEdge) {
  for (size_t n : {size_t(0), size_t(1), size_t(14), size_t(15), size_t(16), size_t(17), size_t(300)}) {
    SCOPED_TRACE(n);
    std::string v;
    for (size_t i = 0; i < n; i++) v.push_back(char(i % 7 == 3 ? 0 : 'a' + i % 26));
    TElXMLShortText t;
    t.Assign(v);
    EXPECT_EQ(t.View(), v);
    TElXMLShortText copy(t);
    t.Assign("other");
    EXPECT_EQ(copy.Str(), v);
    copy = copy;
    EXPECT_EQ(copy.View(), v);
    if (n > 2) {
      copy.Assign(copy.View().substr(1, n - 2));
      EXPECT_EQ(copy.View(), v.substr(1, n - 2));
    }
    copy.Clear();
    EXPECT_TRUE(copy.Empty());
  }
}

// A name and its namespace are held as one: the same prefix and local name
// in two namespaces stay two, and renaming keeps the namespace.
TEST(XMLInternedNames, KeepNamespacesApart) {
  auto doc = xmltest::Load("<r><p:a xmlns:p='urn:1' p:x='1'/><p:a xmlns:p='urn:2' p:x='2'/><p:a xmlns:p='urn:1'/></r>");
  TElXMLDOMElement* r = doc->GetDocumentElement();
  std::vector<TElXMLDOMElement*> a;
  for (TElXMLDOMNode* c = r->GetFirstChild(); c; c = c->GetNextSibling()) a.push_back(static_cast<TElXMLDOMElement*>(c));
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0]->GetNamespaceURI(), "urn:1");
  EXPECT_EQ(a[1]->GetNamespaceURI(), "urn:2");
  EXPECT_EQ(a[2]->GetNamespaceURI(), "urn:1");
  EXPECT_EQ(a[0]->GetAttributeNS("urn:1", "x"), "1");
  EXPECT_EQ(a[1]->GetAttributeNS("urn:2", "x"), "2");
  EXPECT_EQ(a[1]->GetAttributeNS("urn:1", "x"), "");
  EXPECT_TRUE(a[1]->HasName("a", "urn:2"));
  EXPECT_FALSE(a[1]->HasName("a", "urn:1"));
  // A declaration of the namespace under another prefix: the element takes
  // that prefix and keeps its namespace; its twin in the other is untouched.
  a[1]->SetAttributeNS("", "xmlns:q", "urn:2");
  a[1]->SetAttributeNS("", "xmlns:p", "urn:3");
  EXPECT_EQ(a[1]->GetNodeName(), "q:a");
  EXPECT_EQ(a[1]->GetNamespaceURI(), "urn:2");
  a[1]->UpdateNamespaces(false);
  EXPECT_EQ(a[1]->GetNodeName(), "q:a");
  EXPECT_EQ(a[1]->GetNamespaceURI(), "urn:2");
  EXPECT_EQ(a[0]->GetNodeName(), "p:a");
  EXPECT_EQ(a[0]->GetNamespaceURI(), "urn:1");
  a[0]->SetNames("urn:1", "", "b");
  EXPECT_EQ(a[0]->GetNamespaceURI(), "urn:1");
  EXPECT_EQ(a[2]->GetNodeName(), "p:a");
}

}  // namespace
}  // namespace ovik
