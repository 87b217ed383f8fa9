#pragma once
// Reader settings with their process-wide defaults, the entity table and
// DTD entity declarations, the writer defaults, and the two text routines
// the XML reader runs at every line break and every '&'.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "xmldoc/text/text_reader.h"
#include "xmldoc/text/xml_utils.h"

namespace ovik {

OVIK_DECLARE_TEXT_READER_EXCEPTION(EXMLReaderInvalidCharacter, EOTextReaderException);
OVIK_DECLARE_TEXT_READER_EXCEPTION(EXMLReaderInvalidStructure, EOTextReaderException);
using TXMLParseErrorInvalidCharacter = TOTextParseErrorOf<EXMLReaderInvalidCharacter, 5>;
using TXMLParseErrorInvalidStructure = TOTextParseErrorOf<EXMLReaderInvalidStructure, 3>;

enum TXMLReaderError : uint8_t { reInvalidCharacter, reUnescapedCharacter, reUnknownEntity, reInvalidStructure };
using TXMLReaderErrors = uint32_t;  // bit n for TXMLReaderError n
constexpr TXMLReaderErrors kAllXMLReaderErrors = 0xF;
constexpr TXMLReaderErrors XMLReaderErrorBit(TXMLReaderError e) { return TXMLReaderErrors(1) << e; }

// Limits of entity expansion: one entity's replacement text, and all the
// text that references to declared entities add to one document (UTF-16
// code units). Past either, reading fails with a structure error, whatever
// errors are tolerated, so that nested entities cannot grow without bound.
constexpr int64_t kXMLMaxEntityValueLength = int64_t(1) << 20;
constexpr int64_t kXMLMaxEntityExpansion = int64_t(1) << 23;

class TXMLReaderEntityList {
public:
  TXMLReaderEntityList();  // the five predefined entities
  void Assign(const TXMLReaderEntityList& source);
  void Clear();  // back to the five predefined entities
  void AddOrReplace(const std::string& entityName, const std::string& entityValue);
  // A value read from a DTD also keeps its replacement text as XML defines
  // it (character references resolved, entity references as written), so
  // that a strict reader can check the markup in it where it is used.
  void AddOrReplace(const std::string& entityName, const std::string& entityValue,
                    const std::string& replacementText);
  bool FindReplacementText(const std::string& entityName, std::string& outText) const;
  int32_t IndexOf(const std::string& entityName) const;
  bool Find(const std::string& entityName, std::string& outEntityValue) const;
  int32_t Count() const noexcept { return int32_t(FList.size()); }
  const std::pair<std::string, std::string>& GetItem(int32_t index) const;  // EListError
  const std::string& GetEntityName(int32_t index) const { return GetItem(index).first; }
  const std::string& GetEntityValue(int32_t index) const { return GetItem(index).second; }
  void SetEntityName(int32_t index, const std::string& name);
  void SetEntityValue(int32_t index, const std::string& value);

private:
  void Reindex();
  std::vector<std::pair<std::string, std::string>> FList;
  std::unordered_map<std::string, size_t> FIndex;
  std::unordered_map<std::string, std::string> FReplacementText;
};

class TXMLDefaultReaderSettings {
public:
  TXMLDefaultReaderSettings();
  void SetStrictXML(bool value) { IgnoreErrors = value ? 0 : kAllXMLReaderErrors; }

  TXMLBreakReading BreakReading;
  TXMLLineBreak LineBreak;
  TXMLReaderErrors IgnoreErrors;
  bool RecognizeXMLDeclaration;
  bool ExpandEntities;
  TOTextReaderErrorHandling ErrorHandling;
};

class TXMLDefaultWriterSettings {
public:
  TXMLDefaultWriterSettings();

  std::string IndentString;
  TXMLIndentType IndentType;
  TXMLLineBreak LineBreak;
  bool UseTabCRLFEntitiesInAttributes;
  bool UseGreaterThanEntity;
  bool EscapeQuotes;
  bool StrictXML;
};

// The process-wide defaults every new settings object copies.
TXMLDefaultReaderSettings& XMLDefaultReaderSettings();
TXMLDefaultWriterSettings& XMLDefaultWriterSettings();

class TXMLReaderSettings {
public:
  TXMLReaderSettings();
  void Assign(const TXMLReaderSettings& source);

  TXMLBreakReading GetBreakReading() const noexcept { return FBreakReading; }
  void SetBreakReading(TXMLBreakReading v) noexcept { FBreakReading = v; }
  TXMLLineBreak GetLineBreak() const noexcept { return FLineBreak; }
  void SetLineBreak(TXMLLineBreak v) noexcept { FLineBreak = v; }
  TXMLReaderErrors GetIgnoreErrors() const noexcept { return FIgnoreErrors; }
  void SetIgnoreErrors(TXMLReaderErrors v) noexcept { FIgnoreErrors = v & kAllXMLReaderErrors; }
  bool Ignores(TXMLReaderError e) const noexcept { return (FIgnoreErrors & XMLReaderErrorBit(e)) != 0; }
  TXMLReaderEntityList& GetEntityList() noexcept { return FEntityList; }
  const TXMLReaderEntityList& GetEntityList() const noexcept { return FEntityList; }
  bool GetRecognizeXMLDeclaration() const noexcept { return FRecognizeXMLDeclaration; }
  void SetRecognizeXMLDeclaration(bool v) noexcept { FRecognizeXMLDeclaration = v; }
  bool GetExpandEntities() const noexcept { return FExpandEntities; }
  void SetExpandEntities(bool v) noexcept { FExpandEntities = v; }
  TOTextReaderErrorHandling GetErrorHandling() const noexcept { return FErrorHandling; }
  void SetErrorHandling(TOTextReaderErrorHandling v) noexcept { FErrorHandling = v; }
  void SetStrictXML(bool value) noexcept { FIgnoreErrors = value ? 0 : kAllXMLReaderErrors; }

  // External DTDs: only general entity declarations with quoted values are
  // taken. True when no error was recorded.
  bool LoadDTDFromFile(const std::string& fileName, const TEncodingPtr& defaultEncoding = nullptr);
  bool LoadDTDFromStream(TElStream* stream, const TEncodingPtr& defaultEncoding = nullptr);
  bool LoadDTDFromString(std::string_view text);
  bool LoadDTDFromString_UTF8(std::string_view text);
  bool LoadFromBuffer(ByteSpan buffer, const TEncodingPtr& defaultEncoding = nullptr);

  // Reads DTD text from the reader into the entity list (reset first).
  // Inside a document it stops after the "]" that ends the internal subset;
  // everything read is appended to rawText when given. expansion counts the
  // text that references add (see kXMLMaxEntityExpansion).
  void LoadDTD(TOTextReader& reader, bool insideDocument, std::u16string* rawText, int64_t& expansion);

private:
  TXMLBreakReading FBreakReading;
  TXMLLineBreak FLineBreak;
  TXMLReaderErrors FIgnoreErrors;
  TXMLReaderEntityList FEntityList;
  bool FRecognizeXMLDeclaration;
  bool FExpandEntities;
  TOTextReaderErrorHandling FErrorHandling;
};

// Called with a CR or LF just read: appends the configured line break (CR
// LF read as one break) or, with lbDoNotProcess, the character itself.
void NormalizeLineBreak(char16_t c, const TXMLReaderSettings& settings, TOTextReader& reader,
                        std::u16string& outBuffer);

// Reads a character or entity reference after its '&'. True with the
// replacement text in outValue; false with the kind of failure. outRaw is
// '&' and every character consumed; outName the reference without '&' and
// ';' ("#" or "#x" before the digits of a character reference).
bool ReadReference(const TXMLReaderSettings& settings, TOTextReader& reader, std::u16string& outRaw,
                   std::u16string& outName, std::u16string& outValue, TXMLReaderError& outErrorKind);

}  // namespace ovik
