#pragma once
// The push writer: OpenElement, Attribute, Text, CloseElement and the other
// calls become escaped, optionally indented markup on a text writer.
// Characters a single-byte output encoding lacks are written as numeric
// character references.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/exceptions.h"
#include "xmldoc/text/text_writer.h"
#include "xmldoc/text/xml_utils.h"

namespace ovik {

OVIK_DECLARE_EXCEPTION(EXmlWriterException, Exception);
OVIK_DECLARE_EXCEPTION(EXmlWriterInvalidString, EXmlWriterException);

enum TXMLWriterElementMode : uint8_t { stOpenOnly, stFinish, stFinishClose };

class TCustomXMLWriterSettings {
public:
  TCustomXMLWriterSettings();  // copies the process-wide defaults
  virtual ~TCustomXMLWriterSettings() = default;
  virtual bool GetWriteBOM() const = 0;
  virtual void SetWriteBOM(bool value) = 0;
  virtual void Assign(const TCustomXMLWriterSettings& source);

  const std::string& GetIndentString() const noexcept { return FIndentString; }
  void SetIndentString(std::string v) { FIndentString = std::move(v); }
  TXMLIndentType GetIndentType() const noexcept { return FIndentType; }
  void SetIndentType(TXMLIndentType v) noexcept { FIndentType = v; }
  TXMLLineBreak GetLineBreak() const noexcept { return FLineBreak; }
  void SetLineBreak(TXMLLineBreak v) noexcept { FLineBreak = v; }
  bool GetUseTabCRLFEntitiesInAttributes() const noexcept { return FUseTabCRLFEntitiesInAttributes; }
  void SetUseTabCRLFEntitiesInAttributes(bool v) noexcept { FUseTabCRLFEntitiesInAttributes = v; }
  bool GetUseGreaterThanEntity() const noexcept { return FUseGreaterThanEntity; }
  void SetUseGreaterThanEntity(bool v) noexcept { FUseGreaterThanEntity = v; }
  bool GetEscapeQuotes() const noexcept { return FEscapeQuotes; }
  void SetEscapeQuotes(bool v) noexcept { FEscapeQuotes = v; }
  bool GetStrictXML() const noexcept { return FStrictXML; }
  void SetStrictXML(bool v) noexcept { FStrictXML = v; }

protected:
  std::string FIndentString;
  TXMLIndentType FIndentType;
  TXMLLineBreak FLineBreak;
  bool FUseTabCRLFEntitiesInAttributes;
  bool FUseGreaterThanEntity;
  bool FEscapeQuotes;
  bool FStrictXML;
};

class TXMLWriter;

// The settings of one writer: encoding and byte-order mark are its text writer's.
class TXMLWriterSettings : public TCustomXMLWriterSettings {
public:
  explicit TXMLWriterSettings(TXMLWriter* owner) : FOwner(owner) {}
  bool GetWriteBOM() const override;
  void SetWriteBOM(bool value) override;
  TEncodingPtr GetEncoding() const;
  void SetEncoding(const TEncodingPtr& encoding);

private:
  TXMLWriter* FOwner;
};

// The save settings of a document.
class TXMLDocumentWriterSettings : public TCustomXMLWriterSettings {
public:
  bool GetWriteBOM() const override { return FWriteBOM; }
  void SetWriteBOM(bool value) override { FWriteBOM = value; }
  void Assign(const TCustomXMLWriterSettings& source) override;
  bool GetAddLineBreakOnFileEnd() const noexcept { return FAddLineBreakOnFileEnd; }
  void SetAddLineBreakOnFileEnd(bool v) noexcept { FAddLineBreakOnFileEnd = v; }

private:
  bool FWriteBOM = true;
  bool FAddLineBreakOnFileEnd = false;
};

// Which UTF-16 code units an encoding represents: those that come back
// unchanged from encoding and decoding.
class TOCharTable {
public:
  explicit TOCharTable(const TEncoding& encoding);
  virtual ~TOCharTable() = default;
  bool IsSupported(char16_t c) const noexcept { return FIsSupported[c]; }
  static std::string Entity(uint32_t c);  // "&#" decimal ";"
  // The table of an encoding, built once per code page and shared (thread-safe).
  static std::shared_ptr<const TOCharTable> Of(const TEncoding& encoding);

private:
  std::vector<bool> FIsSupported;
};

class TXMLWriterElement;

class TXMLWriter {
public:
  TXMLWriter();
  TXMLWriter(TElStream* stream, bool ownsStream);
  virtual ~TXMLWriter();
  TXMLWriter(const TXMLWriter&) = delete;
  TXMLWriter& operator=(const TXMLWriter&) = delete;

  void InitFile(const std::string& fileName);
  void InitStream(TElStream* stream, bool ownsStream);
  // Any text writer (a TODirectTextWriter, say) in place of the current one.
  void InitWriter(TOCustomTextWriter* writer, bool ownsWriter);
  void ReleaseDocument();
  void EnsureTempStringWritten();

  TEncodingPtr GetEncoding() const { return FWriter->GetEncoding(); }
  void SetEncoding(const TEncodingPtr& encoding);
  bool GetOwnsEncoding() const { return FWriter->GetOwnsEncoding(); }
  bool GetWriteBOM() const { return FWriter->GetWriteBOM(); }
  void SetWriteBOM(bool v) { FWriter->SetWriteBOM(v); }
  int32_t GetDefaultIndentLevel() const noexcept { return FDefaultIndentLevel; }
  void SetDefaultIndentLevel(int32_t level);  // EXmlWriterException after a write
  TXMLWriterSettings& GetWriterSettings() noexcept { return *FWriterSettings; }
  bool SupportsStreamOptions() const;
  TOCustomTextWriter* GetTextWriter() const noexcept { return FWriter; }

  void XMLDeclaration(bool encoding = true, const std::string& version = "1.0", const std::string& standAlone = "");
  void XMLDeclaration(const std::string& encoding, const std::string& version, const std::string& standAlone);
  void OpenXMLDeclaration();
  void FinishOpenXMLDeclaration();
  void OpenElement(const std::string& elementName, TXMLWriterElementMode mode = stOpenOnly);
  void OpenElementR(const std::string& elementName, TXMLWriterElement& outElement,
                    TXMLWriterElementMode mode = stOpenOnly);
  TXMLWriterElement OpenElementR(const std::string& elementName, TXMLWriterElementMode mode = stOpenOnly);
  void FinishOpenElement(const std::string& elementName = "");
  void FinishOpenElementClose(const std::string& elementName = "");
  void CloseElement(const std::string& elementName, bool indent = true);
  virtual void Attribute(const std::string& attrName, const std::string& attrValue);
  void EntityReference(const std::string& entityName);
  void CData(const std::string& text, bool indent = true);
  void Comment(const std::string& text);
  void ProcessingInstruction(const std::string& target, const std::string& content);
  void DocType(const std::string& docTypeRawText);
  void Text(const std::string& text, bool indent = false);
  void RawText(std::string_view text);
  void RawChar(char16_t c);
  void Indent();
  void IncIndentLevel() { ++FIndentLevel; }
  void DecIndentLevel() { --FIndentLevel; }

protected:
  virtual void ResetWriterState();

private:
  // The text writer as a TOTextWriter, put in place of another kind first.
  TOTextWriter* StreamWriter();
  void WriteEscaped(std::string_view text, bool inAttribute);
  void CheckValid(bool valid, const std::string& message, const std::string& text);
  bool Supported(uint32_t c);
  // Markup (names, comments, PIs) has no escape: what the encoding lacks is refused.
  void CheckEncodable(std::string_view text, const char* where);

  bool FOwnsWriter = true;
  TOCustomTextWriter* FWriter = nullptr;
  std::unique_ptr<TXMLWriterSettings> FWriterSettings;
  int32_t FDefaultIndentLevel = 0;
  bool FWritten = false;
  int32_t FIndentLevel = 0;
  bool FUseSafeEntities = false;
  std::shared_ptr<const TOCharTable> FCharTable;
};

// An element being written: its start tag is finished by whatever comes
// next, and an element without content closes in the short form.
class TXMLWriterElement {
public:
  TXMLWriterElement() = default;
  void OpenElementR(const std::string& elementName, TXMLWriterElement& outElement,
                    TXMLWriterElementMode mode = stOpenOnly);
  TXMLWriterElement OpenElementR(const std::string& elementName, TXMLWriterElementMode mode = stOpenOnly);
  TXMLWriterElement& Attribute(const std::string& attrName, const std::string& attrValue);  // EXMLDOMException
  TXMLWriterElement& Text(const std::string& text, bool indent = false);
  TXMLWriterElement& CData(const std::string& text);
  TXMLWriterElement& Comment(const std::string& text);
  TXMLWriterElement& ProcessingInstruction(const std::string& target, const std::string& content);
  void FinishOpenElement();
  void CloseElement(bool indent = true);

private:
  friend class TXMLWriter;
  TXMLWriter* FOwner = nullptr;
  std::string FElementName;
  bool FOpenElementFinished = false;
};

}  // namespace ovik
