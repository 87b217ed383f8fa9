// Loading reader tokens into class-DOM nodes and walking a subtree into
// the XML writer. Both walks are loops over the links, not recursions, so
// the depth of a tree costs no stack.
#include "rtl/streams.h"
#include "xmldoc/cdom/cdom_lists.h"
#include "xmldoc/text/encoding.h"
#include "xmldoc/text/xml_messages.h"

namespace ovik::cdom {

namespace {

// Switches a document flag on for the lifetime of the object, so it is also cleared when loading
// throws. The flag is set to false at the end, not to its former value, so scopes on the same flag
// must not be nested.
class TLoadingScope {
public:
  TLoadingScope(TXMLDocument& doc, void (TXMLDocument::*set)(bool)) : fDoc(doc), fSet(set) { (fDoc.*fSet)(true); }
  ~TLoadingScope() { (fDoc.*fSet)(false); }

private:
  TXMLDocument& fDoc;
  void (TXMLDocument::*fSet)(bool);
};

}  // namespace

// Builds the tree by moving current: opening tokens step into the new node, closing tokens step
// back to its parent, and other tokens add to current. outReaderToken ends as the last token read,
// or null if there was none.
bool TXMLNode::LoadFromReader(TXMLReader& reader, PXMLReaderToken& outReaderToken, PXMLNode breakWhenRefNodeReached) {
  TXMLDocument* doc = fOwnerDocument;
  doc->SetLoadParseError(nullptr);
  if (fNodeType != ntDocument && fNodeType != ntElement)
    throw EXMLDOMException(OXmlLng_NodeMustBeDOMDocumentOrElement);
  // Existing children go before the first token is read, so a failed load does not bring them
  // back.
  DeleteChildren();
  TLoadingScope loading(*doc, &TXMLDocument::SetLoadingFlag);
  const bool progress = static_cast<bool>(doc->GetOnProgress());
  PXMLNode current = this;
  int32_t depth = 0;
  outReaderToken = nullptr;
  PXMLReaderToken t;
  while (reader.ReadNextToken(t)) {
    outReaderToken = t;
    switch (t->TokenType) {
      case rtDocumentStart: throw EXMLDOMException("Internal error 25162000000001.");
      // The declaration becomes current, so the attribute tokens that follow land on it until its
      // closing token steps back out.
      case rtOpenXMLDeclaration: current = current->AddXMLDeclaration(); break;
      case rtXMLDeclarationAttribute:
      case rtAttribute: current->AddAttribute(t->TokenName, t->TokenValue); break;
      case rtOpenElement:
        ++depth;
        current = current->AddNewChild(ntElement, t->TokenName, "");
        break;
      case rtFinishOpenElement: break;
      case rtText:
        // A null result means no text node was added. The continue skips both the stop test and
        // the progress call for this token.
        if (current->AddText(t->TokenValue) == nullptr) continue;
        break;
      case rtEntityReference: current->AddNewChild(ntEntityReference, t->TokenName, t->TokenValue); break;
      case rtCData: current->AddNewChild(ntCData, "", t->TokenValue); break;
      case rtComment: current->AddNewChild(ntComment, "", t->TokenValue); break;
      case rtProcessingInstruction: current->AddNewChild(ntProcessingInstruction, t->TokenName, t->TokenValue); break;
      case rtDocType: current->AddNewChild(ntDocType, "", t->TokenValue); break;
      case rtFinishOpenElementClose:
      case rtCloseElement:
        if (current->fNodeType == ntElement && depth > 0) --depth;
        [[fallthrough]];
      case rtFinishXMLDeclarationClose:
        // A node without a parent stays current, so a surplus closing token cannot turn current
        // into null.
        if (current->fParentNode != nullptr) current = current->fParentNode;
        break;
    }
    // Loading stops once a token leaves current at the reference node. With this node as reference
    // and an element a holding b, closing b returns to a and reading goes on; closing a returns to
    // this node and ends the loop. A comment directly below the reference node ends it too.
    // Opening and attribute tokens are exempt, as their node is still being built.
    if (breakWhenRefNodeReached != nullptr && t->TokenType != rtOpenXMLDeclaration &&
        t->TokenType != rtXMLDeclarationAttribute && t->TokenType != rtOpenElement && t->TokenType != rtAttribute &&
        (current == nullptr || current == breakWhenRefNodeReached))
      break;
    if (progress) doc->GetOnProgress()(*doc, reader.GetApproxStreamPosition(), reader.GetStreamSize(), false);
  }
  // After a parse error the children built so far are removed, so the caller finds the error in
  // the document and no partial tree.
  if (const IOTextParseError& e = reader.GetParseError()) {
    doc->SetLoadParseError(e);
    DeleteChildren();
    return false;
  }
  return true;
}

bool TXMLNode::LoadFromStream(TElStream& stream, const TEncodingPtr& forceEncoding) {
  TXMLDocument* doc = fOwnerDocument;
  TXMLReader reader;
  // The reader works on its own copy of the settings, so what it changes while parsing does not
  // reach the document by itself.
  reader.GetReaderSettings().Assign(doc->GetReaderSettings());
  reader.InitStream(&stream, forceEncoding);
  reader.SetURL(doc->GetURL());
  PXMLReaderToken last;
  const bool ok = LoadFromReader(reader, last, nullptr);
  // Only a successful load carries the reader's entity list back, so a failed one leaves the
  // document's entities as they were.
  if (ok) doc->GetReaderSettings().GetEntityList().Assign(reader.GetReaderSettings().GetEntityList());
  return ok;
}

bool TXMLNode::LoadFromFile(const std::string& fileName, const TEncodingPtr& forceEncoding) {
  // The URL is set before the file is opened, because LoadFromStream passes it to the reader. It
  // stays changed even if opening fails.
  fOwnerDocument->SetURL(fileName);
  TElFileStream stream(fileName, fmOpenRead);
  return LoadFromStream(stream, forceEncoding);
}

bool TXMLNode::LoadFromXML(std::string_view xml) {
  TVirtualMemoryStream stream;
  stream.SetString(xml);
  // The encoding is passed in explicitly, as the bytes of an in-memory string are already in a
  // known one.
  return LoadFromStream(stream, NativeStringEncoding());
}

bool TXMLNode::LoadFromXML_UTF8(std::string_view xml) {
  TVirtualMemoryStream stream;
  stream.SetPointer(xml.data(), int64_t(xml.size()));
  return LoadFromStream(stream, UTF8Encoding());
}

bool TXMLNode::LoadFromBuffer(ByteSpan buffer, const TEncodingPtr& forceEncoding) {
  TVirtualMemoryStream stream;
  stream.SetPointer(buffer.data(), int64_t(buffer.size()));
  return LoadFromStream(stream, forceEncoding);
}

bool TXMLNode::LoadFromBuffer(const void* buffer, size_t length, const TEncodingPtr& forceEncoding) {
  return LoadFromBuffer(ByteSpan(static_cast<const uint8_t*>(buffer), length), forceEncoding);
}

// ---- saving ----

void TXMLNode::WriteAttributes(TXMLWriter& writer, uint64_t& ioCounter) {
  TXMLDocument* doc = fOwnerDocument;
  const bool progress = static_cast<bool>(doc->GetOnProgress());
  for (PXMLNode a = FirstC(ctAttribute); a != nullptr; a = a->fNextSibling) {
    writer.Attribute(a->GetNodeName(), a->GetNodeValue());
    // The counter covers attributes as well as nodes and runs through the whole save. It is
    // reported before it is raised, so the first report carries 0.
    if (progress) doc->GetOnProgress()(*doc, int64_t(ioCounter), int64_t(doc->GetAbsoluteNodeCount()), true);
    ++ioCounter;
  }
  const TXMLWhiteSpaceHandling wsh = doc->GetWhiteSpaceHandling();
  // Only the two modes in which ApplyXMLSpace takes the attribute as a mark write it back from the
  // mark.
  if (fNodeType != ntElement || (wsh != wshAutoTag && wsh != wshTag)) return;
  // The mark is written only where it differs from that of the direct parent: preserve inside
  // preserve writes nothing, default inside preserve writes "default". Marks further up are not
  // consulted, so below an unmarked parent the attribute is written again.
  const TXMLPreserveWhiteSpace parentMark = fParentNode != nullptr ? fParentNode->fPreserveWhiteSpace : pwInherit;
  if (fPreserveWhiteSpace != pwInherit && fPreserveWhiteSpace != parentMark)
    writer.Attribute("xml:space", fPreserveWhiteSpace == pwPreserve ? "preserve" : "default");
}

// Writes the node's start (or all of it when it has no children) and tells
// whether its children follow.
void TXMLNode::SaveOne(TXMLWriter& writer, uint64_t& ioCounter, bool& outDescend) {
  TXMLDocument* doc = fOwnerDocument;
  if (doc->GetOnProgress())
    doc->GetOnProgress()(*doc, int64_t(ioCounter), int64_t(doc->GetAbsoluteNodeCount()), true);
  ++ioCounter;
  outDescend = false;
  // Tells the writer whether text or CDATA has neighbours; a single text node in an element passes
  // false.
  const bool indentSiblings = fPreviousSibling != nullptr || fNextSibling != nullptr;
  switch (fNodeType) {
    case ntDocument:
      // A document with children gets its final line break in SaveToWriter, after they are
      // written; an empty one gets it here.
      if (HasChildNodes()) outDescend = true;
      else if (doc->GetWriterSettings().GetAddLineBreakOnFileEnd())
        writer.RawText(XMLLineBreakText(writer.GetWriterSettings().GetLineBreak()));
      break;
    case ntDocType: writer.DocType(GetNodeValue()); break;
    case ntXMLDeclaration:
      writer.OpenXMLDeclaration();
      WriteAttributes(writer, ioCounter);
      writer.FinishOpenXMLDeclaration();
      break;
    case ntElement: {
      const std::string name = GetNodeName();
      writer.OpenElement(name, stOpenOnly);
      WriteAttributes(writer, ioCounter);
      if (HasChildNodes()) {
        writer.FinishOpenElement(name);
        outDescend = true;
      } else {
        writer.FinishOpenElementClose(name);
      }
      break;
    }
    // Attributes are not in the child chain, so this case is reached only when the save starts at
    // an attribute.
    case ntAttribute: writer.Attribute(GetNodeName(), GetNodeValue()); break;
    case ntText: writer.Text(GetNodeValue(), indentSiblings); break;
    case ntEntityReference: writer.EntityReference(GetNodeName()); break;
    case ntCData: writer.CData(GetNodeValue(), indentSiblings); break;
    case ntComment: writer.Comment(GetNodeValue()); break;
    case ntProcessingInstruction: writer.ProcessingInstruction(GetNodeName(), GetNodeValue()); break;
  }
}

void TXMLNode::SaveToWriter(TXMLWriter& writer, uint64_t& ioCounter) {
  // Closes a node whose children have all been written.
  auto leave = [&writer](PXMLNode n) {
    if (n->fNodeType == ntDocument) {
      if (n->fOwnerDocument->GetWriterSettings().GetAddLineBreakOnFileEnd())
        writer.RawText(XMLLineBreakText(writer.GetWriterSettings().GetLineBreak()));
      return;
    }
    // Only nodes for which SaveOne asked to descend arrive here, so there is at least one child
    // and the pointer is not null.
    PXMLNode only = n->FirstC(ctChild);
    // The closing tag of an element holding one text or CDATA node is not indented, since added
    // white space would become part of its content.
    const bool textOnly = only == n->LastC(ctChild) && (only->fNodeType == ntText || only->fNodeType == ntCData);
    writer.CloseElement(n->GetNodeName(), writer.GetWriterSettings().GetIndentType() != itNone && !textOnly);
  };
  bool descend;
  SaveOne(writer, ioCounter, descend);
  if (!descend) return;
  PXMLNode n = FirstC(ctChild);
  for (;;) {
    n->SaveOne(writer, ioCounter, descend);
    if (descend) {
      n = n->FirstC(ctChild);
      continue;
    }
    // After the last node of a chain, each finished parent is closed on the way up. With c alone
    // in b and b alone in a, writing c closes b, then a. The walk returns once the starting node
    // is closed, so its siblings are never written.
    while (n->fNextSibling == nullptr) {
      n = n->fParentNode;
      leave(n);
      if (n == this) return;
    }
    n = n->fNextSibling;
  }
}

void TXMLNode::SaveToStream(TElStream& stream) {
  TXMLDocument* doc = fOwnerDocument;
  TXMLWriter writer;
  writer.InitStream(&stream, false);
  // The settings are assigned first; the encoding and the byte order mark are then set from the
  // document's own choices.
  writer.GetWriterSettings().Assign(doc->GetWriterSettings());
  writer.SetEncoding(EncodingOfCodePage(doc->GetCodePage()));
  writer.SetWriteBOM(doc->GetWriterSettings().GetWriteBOM());
  uint64_t counter = 0;
  SaveToWriter(writer, counter);
  // SaveToWriter leaves the writer open, so code that brings its own writer has to release it as
  // well.
  writer.ReleaseDocument();
}

void TXMLNode::SaveToFile(const std::string& fileName) {
  TElFileStream stream(fileName, fmCreate);
  SaveToStream(stream);
}

void TXMLNode::SaveToBuffer(ByteArray& outBuffer) {
  TElMemoryStream stream;
  SaveToStream(stream);
  outBuffer = stream.Bytes();
}

void TXMLNode::SaveToBuffer(std::string& outBuffer) {
  TElMemoryStream stream;
  SaveToStream(stream);
  outBuffer.assign(stream.Bytes().begin(), stream.Bytes().end());
}

// Strings are UTF-8 here, so the text and the UTF-8 forms write the same
// bytes: no mark, CR LF line breaks, whatever the document's settings.
void TXMLNode::SaveXMLString(std::string& outXML, bool, const TXMLIndentType* indentType) {
  TXMLDocument* doc = fOwnerDocument;
  TXMLDocumentWriterSettings& settings = doc->GetWriterSettings();
  const TXMLIndentType saved = settings.GetIndentType();
  // The indent type is changed in the document's own settings for the duration of the save. This
  // guard puts the old value back on every way out, including an exception.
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
  // This must follow Assign, which would otherwise replace it with the document's line break.
  writer.GetWriterSettings().SetLineBreak(lbCRLF);
  uint64_t counter = 0;
  SaveToWriter(writer, counter);
  writer.ReleaseDocument();
  // The bytes are read only after the writer has released the document.
  outXML.assign(stream.Bytes().begin(), stream.Bytes().end());
}

void TXMLNode::SaveToXML(std::string& outXML) { SaveXMLString(outXML, false, nullptr); }
void TXMLNode::SaveToXML(std::string& outXML, TXMLIndentType indentType) { SaveXMLString(outXML, false, &indentType); }
void TXMLNode::SaveToXML_UTF8(std::string& outXML) { SaveXMLString(outXML, true, nullptr); }
void TXMLNode::SaveToXML_UTF8(std::string& outXML, TXMLIndentType indentType) {
  SaveXMLString(outXML, true, &indentType);
}

std::string TXMLNode::XML() {
  std::string s;
  SaveToXML(s);
  return s;
}

std::string TXMLNode::XML(TXMLIndentType indentType) {
  std::string s;
  SaveToXML(s, indentType);
  return s;
}

std::string TXMLNode::XML_UTF8() {
  std::string s;
  SaveToXML_UTF8(s);
  return s;
}

std::string TXMLNode::XML_UTF8(TXMLIndentType indentType) {
  std::string s;
  SaveToXML_UTF8(s, indentType);
  return s;
}

}  // namespace ovik::cdom
