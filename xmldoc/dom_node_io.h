#pragma once
// Loading reader tokens into a node and the load and save forms of a node,
// written once for both document models. TNode is the model's node class,
// which derives from TXMLNodeIOOf<TNode> and gives kMaxLoadDepth (elements
// nested deeper are refused while loading, with NestingTooDeepText(); 0: no
// limit) and kMarkUnderTag (see SaveDOMTree); its document lets this class
// set its loading state.
// The load is a loop over the tokens, not a recursion, so the depth of a
// tree costs no stack.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "rtl/streams.h"
#include "xmldoc/dom_tree_save.h"
#include "xmldoc/readwrite/xml_reader.h"
#include "xmldoc/text/encoding.h"
#include "xmldoc/text/xml_messages.h"

namespace ovik {

template <class TNode>
class TXMLNodeIOOf {
public:
  bool LoadFromReader(TXMLReader& reader, PXMLReaderToken& outReaderToken,
                      TNode* breakWhenRefNodeReached = nullptr) {
    TNode* const self = Node();
    auto* doc = self->fOwnerDocument;
    doc->SetLoadParseError(nullptr);
    if (self->fNodeType != ntDocument && self->fNodeType != ntElement)
      throw EXMLDOMException(OXmlLng_NodeMustBeDOMDocumentOrElement);
    self->DeleteChildren();
    TLoadingScope<std::remove_pointer_t<decltype(doc)>> loading(*doc);
    const bool progress = static_cast<bool>(doc->GetOnProgress());
    TNode* current = self;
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
          ++depth;
          if constexpr (TNode::kMaxLoadDepth > 0) {
            if (depth > TNode::kMaxLoadDepth) {
              self->DeleteChildren();
              throw EXMLDOMException(XmlFormat(TNode::NestingTooDeepText(), {std::to_string(TNode::kMaxLoadDepth)}));
            }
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
        case rtProcessingInstruction:
          current->AddNewChild(ntProcessingInstruction, t->TokenName, t->TokenValue);
          break;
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
          t->TokenType != rtXMLDeclarationAttribute && t->TokenType != rtOpenElement &&
          t->TokenType != rtAttribute && (current == nullptr || current == breakWhenRefNodeReached))
        break;
      if (progress) doc->GetOnProgress()(*doc, reader.GetApproxStreamPosition(), reader.GetStreamSize(), false);
    }
    if (const IOTextParseError& e = reader.GetParseError()) {
      doc->SetLoadParseError(e);
      self->DeleteChildren();
      return false;
    }
    return true;
  }

  bool LoadFromStream(TElStream& stream, const TEncodingPtr& forceEncoding = nullptr) {
    auto* doc = Node()->fOwnerDocument;
    TXMLReader reader;
    reader.GetReaderSettings().Assign(doc->GetReaderSettings());
    reader.InitStream(&stream, forceEncoding);
    reader.SetURL(doc->GetURL());
    PXMLReaderToken last;
    const bool ok = LoadFromReader(reader, last, nullptr);
    if (ok) doc->GetReaderSettings().GetEntityList().Assign(reader.GetReaderSettings().GetEntityList());
    return ok;
  }
  bool LoadFromFile(const std::string& fileName, const TEncodingPtr& forceEncoding = nullptr) {
    Node()->fOwnerDocument->SetURL(fileName);
    TElFileStream stream(fileName, fmOpenRead);
    return LoadFromStream(stream, forceEncoding);
  }
  bool LoadFromXML(std::string_view xml) {
    TVirtualMemoryStream stream;
    stream.SetString(xml);
    return LoadFromStream(stream, NativeStringEncoding());
  }
  bool LoadFromXML_UTF8(std::string_view xml) {
    TVirtualMemoryStream stream;
    stream.SetPointer(xml.data(), int64_t(xml.size()));
    return LoadFromStream(stream, UTF8Encoding());
  }
  bool LoadFromBuffer(ByteSpan buffer, const TEncodingPtr& forceEncoding = nullptr) {
    TVirtualMemoryStream stream;
    stream.SetPointer(buffer.data(), int64_t(buffer.size()));
    return LoadFromStream(stream, forceEncoding);
  }
  bool LoadFromBuffer(const void* buffer, size_t length, const TEncodingPtr& forceEncoding = nullptr) {
    return LoadFromBuffer(ByteSpan(static_cast<const uint8_t*>(buffer), length), forceEncoding);
  }

  void SaveToWriter(TXMLWriter& writer, uint64_t& ioCounter) {
    SaveDOMTree(Node(), writer, ioCounter, TNode::kMarkUnderTag);
  }
  void SaveToStream(TElStream& stream) { SaveDOMToStream(Node(), stream, TNode::kMarkUnderTag); }
  void SaveToFile(const std::string& fileName) {
    TElFileStream stream(fileName, fmCreate);
    SaveToStream(stream);
  }
  void SaveToBuffer(ByteArray& outBuffer) {
    TElMemoryStream stream;
    SaveToStream(stream);
    outBuffer = stream.Bytes();
  }
  void SaveToBuffer(std::string& outBuffer) {
    TElMemoryStream stream;
    SaveToStream(stream);
    outBuffer.assign(stream.Bytes().begin(), stream.Bytes().end());
  }
  // The text is the same either way: the writer's own output encoding.
  void SaveToXML(std::string& outXML) { SaveDOMToXMLString(Node(), outXML, nullptr, TNode::kMarkUnderTag); }
  void SaveToXML(std::string& outXML, TXMLIndentType indentType) {
    SaveDOMToXMLString(Node(), outXML, &indentType, TNode::kMarkUnderTag);
  }
  void SaveToXML_UTF8(std::string& outXML) { SaveToXML(outXML); }
  void SaveToXML_UTF8(std::string& outXML, TXMLIndentType indentType) { SaveToXML(outXML, indentType); }
  std::string XML() {
    std::string s;
    SaveToXML(s);
    return s;
  }
  std::string XML(TXMLIndentType indentType) {
    std::string s;
    SaveToXML(s, indentType);
    return s;
  }
  std::string XML_UTF8() {
    std::string s;
    SaveToXML_UTF8(s);
    return s;
  }
  std::string XML_UTF8(TXMLIndentType indentType) {
    std::string s;
    SaveToXML_UTF8(s, indentType);
    return s;
  }

private:
  template <class TDocument>
  class TLoadingScope {
  public:
    explicit TLoadingScope(TDocument& doc) : fDoc(doc) { fDoc.SetLoadingFlag(true); }
    ~TLoadingScope() { fDoc.SetLoadingFlag(false); }

  private:
    TDocument& fDoc;
  };

  TNode* Node() noexcept { return static_cast<TNode*>(this); }
};

}  // namespace ovik
