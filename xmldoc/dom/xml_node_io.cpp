// Loading reader tokens into record-DOM nodes and walking a subtree into
// the XML writer. Both walks are loops over the links, not recursions, so
// the depth of a tree costs no stack.
#include "rtl/streams.h"
#include "xmldoc/dom_tree_save.h"
#include "xmldoc/dom/node_lists.h"
#include "xmldoc/text/encoding.h"
#include "xmldoc/text/xml_messages.h"

namespace ovik::pdom {

namespace {

class TLoadingScope {
public:
  TLoadingScope(TXMLDocument& doc, void (TXMLDocument::*set)(bool)) : fDoc(doc), fSet(set) { (fDoc.*fSet)(true); }
  ~TLoadingScope() { (fDoc.*fSet)(false); }

private:
  TXMLDocument& fDoc;
  void (TXMLDocument::*fSet)(bool);
};

}  // namespace

bool TXMLNode::LoadFromReader(TXMLReader& reader, PXMLReaderToken& outReaderToken, PXMLNode breakWhenRefNodeReached) {
  TXMLDocument* doc = fOwnerDocument;
  doc->SetLoadParseError(nullptr);
  if (fNodeType != ntDocument && fNodeType != ntElement)
    throw EXMLDOMException(OXmlLng_NodeMustBeDOMDocumentOrElement);
  DeleteChildren(true);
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
      case rtOpenXMLDeclaration: current = current->AddXMLDeclaration(); break;
      case rtXMLDeclarationAttribute:
      case rtAttribute: current->AddAttribute(t->TokenName, t->TokenValue); break;
      case rtOpenElement:
        if (++depth > kXMLMaxLoadDepth) {
          DeleteChildren(true);
          throw EXMLDOMException(XmlFormat(OXmlLng_NestingTooDeep, {std::to_string(kXMLMaxLoadDepth)}));
        }
        current = current->AddNewChild(ntElement, t->TokenName, "");
        break;
      case rtFinishOpenElement: break;
      case rtText:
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
        if (current->fParentNode != nullptr) current = current->fParentNode;
        break;
    }
    if (breakWhenRefNodeReached != nullptr && t->TokenType != rtOpenXMLDeclaration &&
        t->TokenType != rtXMLDeclarationAttribute && t->TokenType != rtOpenElement && t->TokenType != rtAttribute &&
        (current == nullptr || current == breakWhenRefNodeReached))
      break;
    if (progress) doc->GetOnProgress()(*doc, reader.GetApproxStreamPosition(), reader.GetStreamSize(), false);
  }
  if (const IOTextParseError& e = reader.GetParseError()) {
    doc->SetLoadParseError(e);
    DeleteChildren(true);
    return false;
  }
  return true;
}

bool TXMLNode::LoadFromStream(TElStream& stream, const TEncodingPtr& forceEncoding) {
  TXMLDocument* doc = fOwnerDocument;
  TXMLReader reader;
  reader.GetReaderSettings().Assign(doc->GetReaderSettings());
  reader.InitStream(&stream, forceEncoding);
  reader.SetURL(doc->GetURL());
  PXMLReaderToken last;
  const bool ok = LoadFromReader(reader, last, nullptr);
  if (ok) doc->GetReaderSettings().GetEntityList().Assign(reader.GetReaderSettings().GetEntityList());
  return ok;
}

bool TXMLNode::LoadFromFile(const std::string& fileName, const TEncodingPtr& forceEncoding) {
  fOwnerDocument->SetURL(fileName);
  TElFileStream stream(fileName, fmOpenRead);
  return LoadFromStream(stream, forceEncoding);
}

bool TXMLNode::LoadFromXML(std::string_view xml) {
  TVirtualMemoryStream stream;
  stream.SetString(xml);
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

void TXMLNode::SaveToWriter(TXMLWriter& writer, uint64_t& ioCounter) { SaveDOMTree(this, writer, ioCounter, false); }

void TXMLNode::SaveToStream(TElStream& stream) { SaveDOMToStream(this, stream, false); }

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

void TXMLNode::SaveXMLString(std::string& outXML, bool, const TXMLIndentType* indentType) {
  SaveDOMToXMLString(this, outXML, indentType, false);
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

}  // namespace ovik::pdom
