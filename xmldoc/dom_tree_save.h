/*
 * Both entry points set up a writer, then hand the root to SaveDOMTree, which walks the nodes in
 * document order. For each node SaveDOMNodeStart writes everything that comes before the children,
 * and its result tells the walk whether to go down; end tags are written on the way back up. One
 * counter, passed by reference through the whole walk, numbers nodes and attributes for the
 * document's progress handler. The writer works on its own copy of the document's settings, taken
 * before the walk starts.
 */
#pragma once
// Saving a subtree of either document model through the XML writer, written
// once: a loop over the links, not a recursion, so depth costs no stack.
// aMarkUnderTag also writes the xml:space marks under wshTag (the class DOM
// keeps them under both tag modes, the record DOM under wshAutoTag only).
#include <cstdint>
#include <string>

#include "rtl/streams.h"
#include "xmldoc/readwrite/xml_writer.h"
#include "xmldoc/text/encoding.h"

namespace ovik {

// Must run while the tag is still open. The counter goes on from the node's own step: an element
// reported as 4 with two attributes reports them as 5 and 6, and the next node gets 7.
template <class PNode>
void WriteDOMAttributes(PNode n, TXMLWriter& writer, uint64_t& ioCounter, bool aMarkUnderTag) {
  auto* doc = n->fOwnerDocument;
  const bool progress = static_cast<bool>(doc->GetOnProgress());
  for (PNode a = n->GetFirstAttribute(); a != nullptr; a = a->fNextSibling) {
    writer.Attribute(a->GetNodeName(), a->GetNodeValue());
    if (progress) doc->GetOnProgress()(*doc, int64_t(ioCounter), int64_t(doc->GetAbsoluteNodeCount()), true);
    ++ioCounter;
  }
  const TXMLWhiteSpaceHandling wsh = doc->GetWhiteSpaceHandling();
  if (n->fNodeType != ntElement || !(wsh == wshAutoTag || (aMarkUnderTag && wsh == wshTag))) return;
  // A mark is written only where it differs from the parent's: preserve inside preserve adds
  // nothing, default inside preserve writes xml:space="default". Without a parent, any mark other
  // than pwInherit is written.
  const TXMLPreserveWhiteSpace parentMark = n->fParentNode != nullptr ? n->fParentNode->fPreserveWhiteSpace : pwInherit;
  if (n->fPreserveWhiteSpace != pwInherit && n->fPreserveWhiteSpace != parentMark)
    writer.Attribute("xml:space", n->fPreserveWhiteSpace == pwPreserve ? "preserve" : "default");
}

// Writes the node's start (or all of it when it has no children) and tells
// whether its children follow.
template <class PNode>
bool SaveDOMNodeStart(PNode n, TXMLWriter& writer, uint64_t& ioCounter, bool aMarkUnderTag) {
  auto* doc = n->fOwnerDocument;
  if (doc->GetOnProgress()) doc->GetOnProgress()(*doc, int64_t(ioCounter), int64_t(doc->GetAbsoluteNodeCount()), true);
  ++ioCounter;
  const bool indentSiblings = n->fPreviousSibling != nullptr || n->fNextSibling != nullptr;
  switch (n->fNodeType) {
    case ntDocument:
      // An empty document gets its final line break here, one with children gets it in leave. A
      // save that starts at an element writes none.
      if (n->HasChildNodes()) return true;
      if (doc->GetWriterSettings().GetAddLineBreakOnFileEnd())
        writer.RawText(XMLLineBreakText(writer.GetWriterSettings().GetLineBreak()));
      return false;
    case ntDocType: writer.DocType(n->GetNodeValue()); return false;
    case ntXMLDeclaration:
      writer.OpenXMLDeclaration();
      WriteDOMAttributes(n, writer, ioCounter, aMarkUnderTag);
      writer.FinishOpenXMLDeclaration();
      return false;
    case ntElement: {
      const std::string name = n->GetNodeName();
      writer.OpenElement(name, stOpenOnly);
      WriteDOMAttributes(n, writer, ioCounter, aMarkUnderTag);
      if (n->HasChildNodes()) {
        writer.FinishOpenElement(name);
        return true;
      }
      writer.FinishOpenElementClose(name);
      return false;
    }
    case ntAttribute: writer.Attribute(n->GetNodeName(), n->GetNodeValue()); return false;
    case ntText: writer.Text(n->GetNodeValue(), indentSiblings); return false;
    case ntEntityReference: writer.EntityReference(n->GetNodeName()); return false;
    case ntCData: writer.CData(n->GetNodeValue(), indentSiblings); return false;
    case ntComment: writer.Comment(n->GetNodeValue()); return false;
    case ntProcessingInstruction: writer.ProcessingInstruction(n->GetNodeName(), n->GetNodeValue()); return false;
  }
  return false;
}

template <class PNode>
void SaveDOMTree(PNode root, TXMLWriter& writer, uint64_t& ioCounter, bool aMarkUnderTag) {
  // Closes a node whose children have all been written.
  auto leave = [&writer](PNode n) {
    if (n->fNodeType == ntDocument) {
      if (n->fOwnerDocument->GetWriterSettings().GetAddLineBreakOnFileEnd())
        writer.RawText(XMLLineBreakText(writer.GetWriterSettings().GetLineBreak()));
      return;
    }
    // Only nodes that reported children come here, so the first child is not null. A single text
    // or CDATA child keeps the end tag unindented, since added white space would become part of
    // the content.
    PNode only = n->GetFirstChild();
    const bool textOnly = only == n->GetLastChild() && (only->fNodeType == ntText || only->fNodeType == ntCData);
    writer.CloseElement(n->GetNodeName(), writer.GetWriterSettings().GetIndentType() != itNone && !textOnly);
  };
  if (!SaveDOMNodeStart(root, writer, ioCounter, aMarkUnderTag)) return;
  PNode n = root->GetFirstChild();
  for (;;) {
    if (SaveDOMNodeStart(n, writer, ioCounter, aMarkUnderTag)) {
      n = n->GetFirstChild();
      continue;
    }
    // Climbs until a node has a next sibling, closing each parent on the way. The root test comes
    // before the root's own siblings are looked at, so saving a subtree cannot run on into its
    // neighbours.
    while (n->fNextSibling == nullptr) {
      n = n->fParentNode;
      leave(n);
      if (n == root) return;
    }
    n = n->fNextSibling;
  }
}

template <class PNode>
void SaveDOMToStream(PNode root, TElStream& stream, bool aMarkUnderTag) {
  auto* doc = root->fOwnerDocument;
  TXMLWriter writer;
  writer.InitStream(&stream, false);
  writer.GetWriterSettings().Assign(doc->GetWriterSettings());
  writer.SetEncoding(EncodingOfCodePage(doc->GetCodePage()));
  writer.SetWriteBOM(doc->GetWriterSettings().GetWriteBOM());
  uint64_t counter = 0;
  SaveDOMTree(root, writer, counter, aMarkUnderTag);
  writer.ReleaseDocument();
}

// Strings are UTF-8 here, so the text and the UTF-8 forms write the same
// bytes: no mark, CR LF line breaks, whatever the document's settings.
template <class PNode>
void SaveDOMToXMLString(PNode root, std::string& outXML, const TXMLIndentType* indentType, bool aMarkUnderTag) {
  auto* doc = root->fOwnerDocument;
  TXMLDocumentWriterSettings& settings = doc->GetWriterSettings();
  const TXMLIndentType saved = settings.GetIndentType();
  // The indent type is changed on the document's own settings, so a progress handler sees the
  // temporary value during the save. The destructor puts the old one back even when writing
  // throws.
  struct Restore {
    TXMLDocumentWriterSettings& s;
    TXMLIndentType v;
    ~Restore() { s.SetIndentType(v); }
  } restore{settings, saved};
  if (indentType != nullptr) settings.SetIndentType(*indentType);
  TElMemoryStream stream;
  TXMLWriter writer;
  writer.InitStream(&stream, false);
  writer.GetWriterSettings().Assign(settings);
  writer.SetEncoding(UTF8Encoding());
  writer.SetWriteBOM(false);
  // Has to follow Assign, which would otherwise bring back the document's line break.
  writer.GetWriterSettings().SetLineBreak(lbCRLF);
  uint64_t counter = 0;
  SaveDOMTree(root, writer, counter, aMarkUnderTag);
  writer.ReleaseDocument();
  outXML.assign(stream.Bytes().begin(), stream.Bytes().end());
}

}  // namespace ovik
