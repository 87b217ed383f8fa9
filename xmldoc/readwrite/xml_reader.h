#pragma once
// The pull tokenizer under the document models: each ReadNextToken returns
// the next piece of markup as one token record, with the encoding switched
// by the XML declaration, references expanded, line breaks normalised and
// malformed input reported as reader errors whose kinds can be tolerated.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "rtl/string_list.h"
#include "xmldoc/readwrite/reader_settings.h"

namespace ovik {

enum TXMLReaderTokenType : uint8_t {
  rtDocumentStart, rtOpenXMLDeclaration, rtXMLDeclarationAttribute, rtFinishXMLDeclarationClose,
  rtOpenElement, rtAttribute, rtFinishOpenElement, rtFinishOpenElementClose, rtCloseElement, rtText,
  rtEntityReference, rtCData, rtComment, rtProcessingInstruction, rtDocType
};

struct TXMLReaderToken {
  std::string TokenName;   // UTF-8
  std::string TokenValue;  // UTF-8
  TXMLReaderTokenType TokenType = rtDocumentStart;
};
using PXMLReaderToken = TXMLReaderToken*;

// A pool of token records: records are reused, so a token stays valid only
// until the next call that changes the list.
class TXMLReaderTokenList {
public:
  PXMLReaderToken CreateNew();  // the record after the last, not committed
  void AddLast() { ++FCount; }
  void DeleteLast() {
    if (FCount > 0) --FCount;
  }
  void Clear() { FCount = 0; }
  PXMLReaderToken GetToken(int32_t index) const;  // EListError past the pool
  int32_t IndexOf(PXMLReaderToken token) const;
  int32_t Count() const noexcept { return FCount; }

private:
  std::vector<std::unique_ptr<TXMLReaderToken>> FReaderTokens;
  int32_t FCount = 0;
};

class TXMLReader {
public:
  TXMLReader();
  TXMLReader(TElStream* stream, const TEncodingPtr& forceEncoding = nullptr);
  virtual ~TXMLReader();
  TXMLReader(const TXMLReader&) = delete;
  TXMLReader& operator=(const TXMLReader&) = delete;

  // Without a forced encoding, a byte-order mark or the XML declaration
  // decides; UTF-8 otherwise.
  void InitFile(const std::string& fileName, const TEncodingPtr& forceEncoding = nullptr);
  void InitStream(TElStream* stream, const TEncodingPtr& forceEncoding = nullptr);
  void InitBuffer(ByteSpan buffer, const TEncodingPtr& forceEncoding = nullptr);
  void InitXML(std::string_view xml);       // text read as UTF-16
  void InitXML_UTF8(std::string_view xml);  // UTF-8 bytes
  void ReleaseDocument();

  // False at the end, after the document element (brAfterDocumentElement),
  // or once an error is recorded.
  bool ReadNextToken(PXMLReaderToken& outToken);
  void SetAttributeTokens(TXMLReaderTokenList* attributeTokens) { FAttributeTokens = attributeTokens; }

  int32_t NodePathCount() const { return FOpenElementTokens.Count(); }
  std::string NodePath(int32_t index) const;
  void NodePathAssignTo(TStringList& nodePath) const;
  std::string NodePathAsString() const;
  bool NodePathMatch(const std::vector<std::string>& path) const;
  bool NodePathMatch(const TStringList& path) const;
  bool NodePathMatch(std::string_view path) const;
  bool RefIsChildOfNodePath(const std::vector<std::string>& ref) const;
  bool RefIsChildOfNodePath(const TStringList& ref) const;
  bool RefIsParentOfNodePath(const std::vector<std::string>& ref) const;
  bool RefIsParentOfNodePath(const TStringList& ref) const;

  bool GetForceEncoding() const noexcept { return FForceEncoding; }
  TXMLReaderSettings& GetReaderSettings() noexcept { return FReaderSettings; }
  const std::string& GetURL() const noexcept { return FReader.GetURL(); }
  void SetURL(std::string url) { FReader.SetURL(std::move(url)); }
  const TEncodingPtr& GetEncoding() const noexcept { return FReader.GetEncoding(); }
  void SetEncoding(const TEncodingPtr& encoding) {
    FReader.SetEncoding(encoding);
    FForceEncoding = true;
  }
  bool GetOwnsEncoding() const noexcept { return FReader.GetOwnsEncoding(); }
  int64_t GetApproxStreamPosition() const noexcept { return FReader.GetApproxStreamPosition(); }
  int64_t GetStreamSize() const noexcept { return FReader.GetStreamSize(); }
  bool Eof() const noexcept { return FReader.Eof(); }
  int64_t GetFilePosition() const noexcept { return FReader.GetFilePosition(); }
  int64_t GetLinePosition() const noexcept { return FReader.GetLinePosition(); }
  int64_t GetLine() const noexcept { return FReader.GetLine(); }
  const IOTextParseError& GetParseError() const noexcept { return FReader.GetParseError(); }

protected:
  virtual void ReadAttribute();

private:
  void InitReaderState(const TEncodingPtr& forceEncoding);
  bool Next(char16_t& c) { return FReader.ReadNextChar(c); }
  void Back() { FReader.UndoRead(); }
  bool Ignores(TXMLReaderError e) const noexcept { return FReaderSettings.Ignores(e); }
  bool HasError() const noexcept { return FReader.GetParseError() != nullptr; }
  void CharError(const std::string& message, std::initializer_list<std::string> args);
  void StructureError(const std::string& message);
  bool HeaderOpen() const noexcept;
  void NewToken(TXMLReaderTokenType type);
  void SetTokenValue(const std::u16string& value);

  bool ReadToken();
  void ReadEndOfInput();
  void ReadMarkup();
  void ReadSpecialMarkup(TXMLReaderTokenType type, std::u16string_view opening, std::u16string_view closing,
                         char16_t decider);
  void ReadText(std::u16string prefix = std::u16string());
  void ReadEntityReference();
  void ReadFinishOpenElement();
  bool ReadFinishOpenElementClose(char16_t which);
  void ReadCloseElement();
  void ReadProcessingInstruction();
  void PopElement(bool checkName);
  void StartElement(const std::u16string& name);
  // Appends the name characters that follow, reading one character past
  // them into outChar (outGot false at the end of input); true while the
  // name may go on past a block's end, so callers loop until false.
  bool ReadNameRest(std::u16string& ioName, char16_t& outChar, bool& outGot);
  // After '&': appends the replacement (or, tolerated, the raw text).
  void ExpandReference(std::u16string& buffer, bool inAttribute);
  // Strict reading: markup in an entity's replacement text must be
  // well-formed where the entity is referenced.
  bool EntityTextWellFormed(const std::string& replacementText);
  bool Strict() const noexcept { return !Ignores(reInvalidStructure); }
  void CheckXMLDeclaration();
  bool AccountExpansion(const std::u16string& name, size_t length);
  void SwitchEncodingFromDeclaration(const std::string& value);
  void CheckFallback();
  void ReadAttributeValue(char16_t quote, std::u16string& value);
  std::string OpenElementName(int32_t index) const;

  TXMLReaderSettings FReaderSettings;
  TXMLReaderTokenList* FAttributeTokens = nullptr;
  TXMLReaderTokenList FOpenElementTokens;
  TOTextReader FReader;
  bool FAllowSetEncodingFromFile = false;
  TXMLReaderTokenType FLastTokenType = rtDocumentStart;
  bool FDocumentElementFound = false;
  bool FForceEncoding = false;
  int32_t FElementsToClose = 0;
  std::u16string FMainBuffer;
  std::u16string FEntityBuffer;
  PXMLReaderToken FReaderToken = nullptr;
  int64_t FEntityExpansion = 0;
  int32_t FNesting = 0;        // entity texts being checked
  int64_t FTokenStart = 0;     // character position where the token began
  bool FSpaceBefore = false;   // white space before the next attribute
  bool FDocTypeFound = false;
  std::unordered_set<std::string> FAttributeNames;  // of the open start tag
  std::vector<std::pair<std::string, std::string>> FDeclarationAttributes;
};

}  // namespace ovik
