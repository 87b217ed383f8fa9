#pragma once
// What both document models share: the interned string table, the
// document-level settings and the load and save entry points that reduce to
// one LoadFromStream and one SaveToStream of the concrete model; and the
// prefix-to-URI map through which XPath and XSLT resolve prefixes.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "xmldoc/readwrite/reader_settings.h"
#include "xmldoc/readwrite/xml_reader.h"
#include "xmldoc/readwrite/xml_writer.h"

namespace ovik {

// Case-sensitive string interning: a string's id is its 0-based index.
// Strings live in large blocks that never move, so a view of one stays
// valid until the table is cleared; an id costs 16 bytes besides the text.
class TXMLStringDictionary {
public:
  TXMLStringDictionary();
  int32_t Add(std::string_view s);             // the existing id or a new one
  int32_t IndexOf(std::string_view s) const;   // -1 when absent
  // A new id for a copy of s that lookups never find: for texts whose ids
  // are never compared, so that they cost no probe of the table.
  int32_t AddUnshared(std::string_view s);
  std::string_view Get(int32_t id) const;      // empty for an id outside the table
  int32_t Count() const noexcept { return int32_t(FEntries.size()); }
  // A full clear also gives the text blocks back.
  void Clear(bool fullClear = true);
  size_t MemoryUsed() const noexcept;

private:
  struct Entry {
    const char* Text;
    uint32_t Length;
    uint32_t Hash;
  };
  static uint32_t HashOf(std::string_view s) noexcept;
  const char* Store(std::string_view s);
  void Grow();

  std::vector<Entry> FEntries;
  // Open addressing over FEntries: a slot holds the entry's hash above and
  // its id + 1 below (0 for a free slot), so that a probe compares hashes
  // without reading the entry.
  std::vector<uint64_t> FSlots;
  size_t FShared = 0;  // entries the slots hold
  std::vector<std::unique_ptr<char[]>> FBlocks;
  size_t FBlockFree = 0;
  char* FBlockPos = nullptr;
};

class TCustomXMLDocument;
// Document, position, total, and whether the document is being saved.
using TDOMProgressEvent = std::function<void(TCustomXMLDocument&, int64_t, int64_t, bool)>;

// Most of the loaders reduce to the concrete model's LoadFromStream, the
// string and file savers to its SaveToStream.
class TCustomXMLDocument {
public:
  virtual ~TCustomXMLDocument();
  TCustomXMLDocument(const TCustomXMLDocument&) = delete;
  TCustomXMLDocument& operator=(const TCustomXMLDocument&) = delete;

  bool GetLoading() const noexcept { return fLoading; }
  const std::string& GetURL() const noexcept { return fURL; }
  void SetURL(std::string url) { fURL = std::move(url); }
  TXMLStringDictionary& GetDictionary() noexcept { return fDictionary; }
  TXMLDocumentWriterSettings& GetWriterSettings() noexcept { return *fWriterSettings; }
  TXMLReaderSettings& GetReaderSettings() noexcept { return *fReaderSettings; }
  const TDOMProgressEvent& GetOnProgress() const noexcept { return fOnProgress; }
  void SetOnProgress(TDOMProgressEvent e) { fOnProgress = std::move(e); }
  TXMLWhiteSpaceHandling GetWhiteSpaceHandling() const noexcept { return fWhiteSpaceHandling; }
  void SetWhiteSpaceHandling(TXMLWhiteSpaceHandling v) noexcept { fWhiteSpaceHandling = v; }
  TXMLWhiteSpaceRemoveType GetWhiteSpaceRemoveType() const noexcept { return fWhiteSpaceRemoveType; }
  void SetWhiteSpaceRemoveType(TXMLWhiteSpaceRemoveType v) noexcept { fWhiteSpaceRemoveType = v; }
  const IOTextParseError& GetParseError() const noexcept { return fParseError; }

  // The XML declaration's attributes; an empty value removes one.
  uint16_t GetCodePage();
  void SetCodePage(uint16_t codePage);
  std::string GetEncoding() { return GetXMLDeclarationAttribute("encoding"); }
  void SetEncoding(const std::string& v) { SetXMLDeclarationAttribute("encoding", v); }
  std::string GetStandAlone() { return GetXMLDeclarationAttribute("standalone"); }
  void SetStandAlone(const std::string& v) { SetXMLDeclarationAttribute("standalone", v); }
  std::string GetVersion() { return GetXMLDeclarationAttribute("version"); }
  void SetVersion(const std::string& v) { SetXMLDeclarationAttribute("version", v); }

  // Namespace-reading mode of the models' name lookups.
  const std::string& GetReadNameSpaceURI() const noexcept { return fReadNameSpaceURI; }
  void SetReadNameSpaceURI(const std::string& v);
  const std::string& GetReadNameSpacePrefix() const noexcept { return fReadNameSpacePrefix; }
  void SetReadNameSpacePrefix(const std::string& v);
  bool GetFastNameSpaces() const noexcept { return fFastNameSpaces; }
  void SetFastNameSpaces(bool v);
  TXMLNameSpaceHandling GetUseReadNameSpaceURI() const noexcept { return fUseReadNameSpaceURI; }
  void SetUseReadNameSpaceURI(TXMLNameSpaceHandling v) noexcept { fUseReadNameSpaceURI = v; }

  int32_t SetString(std::string_view s) { return fDictionary.Add(s); }
  int32_t SetUnsharedString(std::string_view s) { return fDictionary.AddUnshared(s); }
  int32_t IndexOfString(std::string_view s) const { return fDictionary.IndexOf(s); }
  std::string GetString(int32_t id) const { return std::string(fDictionary.Get(id)); }
  std::string_view GetStringView(int32_t id) const { return fDictionary.Get(id); }

  virtual void UpdateUseReadNameSpaceURI() = 0;
  virtual void SetXMLDeclarationAttribute(const std::string& name, const std::string& value) = 0;
  virtual std::string GetXMLDeclarationAttribute(const std::string& name) = 0;
  virtual uint64_t GetAbsoluteNodeCount() = 0;
  virtual void Clear(bool fullClear = true) = 0;
  virtual bool LoadFromReader(TXMLReader& reader, PXMLReaderToken& outReaderToken) = 0;
  virtual bool LoadFromStream(TElStream& stream, const TEncodingPtr& forceEncoding = nullptr) = 0;
  virtual void SaveToWriter(TXMLWriter& writer) = 0;
  virtual void SaveToStream(TElStream& stream) = 0;
  virtual void SaveToBuffer(ByteArray& outBuffer) = 0;
  virtual void SaveToBuffer(std::string& outBuffer) = 0;
  virtual void SaveToXML(std::string& outXML) = 0;
  virtual void SaveToXML(std::string& outXML, TXMLIndentType indentType) = 0;
  virtual void SaveToXML_UTF8(std::string& outXML) = 0;
  virtual void SaveToXML_UTF8(std::string& outXML, TXMLIndentType indentType) = 0;
  virtual std::string XML() = 0;
  virtual std::string XML(TXMLIndentType indentType) = 0;
  virtual std::string XML_UTF8() = 0;
  virtual std::string XML_UTF8(TXMLIndentType indentType) = 0;

  bool LoadFromFile(const std::string& fileName, const TEncodingPtr& forceEncoding = nullptr);
  bool LoadFromBuffer(ByteSpan buffer, const TEncodingPtr& forceEncoding = nullptr);
  bool LoadFromBuffer(const void* buffer, size_t length, const TEncodingPtr& forceEncoding = nullptr);
  // The text is read as it stands: an encoding its declaration names is ignored.
  bool LoadFromXML(std::string_view xml);
  bool LoadFromXML_UTF8(std::string_view xml);
  void SaveToFile(const std::string& fileName);

protected:
  TCustomXMLDocument();  // the concrete model finishes construction with Clear(true)
  void SetLoading(bool v) noexcept { fLoading = v; }
  void SetParseError(IOTextParseError e) { fParseError = std::move(e); }
  // The prefix alone, the URI kept (the property clears the URI).
  void StoreReadNameSpacePrefix(std::string v) { fReadNameSpacePrefix = std::move(v); }

private:
  bool fLoading = false;
  std::string fURL;
  TXMLStringDictionary fDictionary;
  TXMLWhiteSpaceHandling fWhiteSpaceHandling = wshRemove;
  TXMLWhiteSpaceRemoveType fWhiteSpaceRemoveType = wsrRemoveBetweenTags;
  std::unique_ptr<TXMLDocumentWriterSettings> fWriterSettings;
  std::unique_ptr<TXMLReaderSettings> fReaderSettings;
  TDOMProgressEvent fOnProgress;
  IOTextParseError fParseError;
  std::string fReadNameSpaceURI;
  std::string fReadNameSpacePrefix;
  bool fFastNameSpaces = false;
  TXMLNameSpaceHandling fUseReadNameSpaceURI = nsNo;
};

struct TXMLNameSpaceManagerItem {
  std::string Prefix;
  std::string URI;
};

class IXMLNameSpaceManager {
public:
  virtual ~IXMLNameSpaceManager() = default;
  // An existing prefix gets the new URI and keeps its position.
  virtual void AddNameSpace(const std::string& prefix, const std::string& nameSpace) = 0;
  virtual int32_t GetCount() const = 0;
  virtual TXMLNameSpaceManagerItem GetItem(int32_t index) const = 0;  // EListError
  virtual std::string GetURI(const std::string& prefix) const = 0;  // empty when unknown
  virtual void Clear() = 0;
};

class TXMLNameSpaceManager final : public IXMLNameSpaceManager {
public:
  void AddNameSpace(const std::string& prefix, const std::string& nameSpace) override;
  int32_t GetCount() const override { return int32_t(fItems.size()); }
  TXMLNameSpaceManagerItem GetItem(int32_t index) const override;
  std::string GetURI(const std::string& prefix) const override;
  void Clear() override;

private:
  std::vector<TXMLNameSpaceManagerItem> fItems;  // insertion order
  std::unordered_map<std::string, size_t> fDict;
};

std::shared_ptr<IXMLNameSpaceManager> CreateNameSpaceManager();

}  // namespace ovik
