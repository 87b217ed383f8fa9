#pragma once
// Shared enumerations, XML 1.0 character classes and the small stateless
// routines of the XML documents layer: name and text tests, qualified
// names, invariant numbers and ISO 8601 date-times, URL combining, and a
// read-only memory stream over existing data.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "rtl/datetime.h"
#include "rtl/exceptions.h"
#include "rtl/streams.h"

namespace ovik {

OVIK_DECLARE_EXCEPTION(EXMLDOMException, Exception);
OVIK_DECLARE_EXCEPTION(EXMLDataBindingException, Exception);

enum TXMLNodeType : uint8_t {
  ntDocument, ntDocType, ntXMLDeclaration, ntElement, ntAttribute, ntText,
  ntEntityReference, ntCData, ntComment, ntProcessingInstruction
};
enum TXMLWhiteSpaceHandling : uint8_t { wshRemove, wshPreserve, wshAutoTag, wshTag };
enum TXMLWhiteSpaceRemoveType : uint8_t { wsrRemoveBetweenTags, wsrTrim };
enum TXMLPreserveWhiteSpace : uint8_t { pwInherit, pwPreserve, pwDefault };
enum TXMLIndentType : uint8_t { itNone, itFlat, itIndent };
enum TXMLNameSpaceHandling : uint8_t { nsNo, nsURI, nsPrefix };
enum TXMLChildType : uint8_t { ctChild, ctAttribute };
enum TXMLLineBreak : uint8_t { lbLF, lbCR, lbCRLF, lbDoNotProcess };
enum TXMLBreakReading : uint8_t { brNone, brAfterDocumentElement };

// Line-break text of each TXMLLineBreak (CR LF for lbDoNotProcess).
const char* XMLLineBreakText(TXMLLineBreak lineBreak) noexcept;

// Tokenizer classes of one UTF-16 code unit: 0 space, 1 tab, 2 LF, 3 CR,
// 4 apostrophe, 5 double quote, 6 '&', 7 '<', 8 '>', 9 '=', 10 '/', 11 '[',
// 12 ']', 13 any other character, 14 a character XML does not allow.
enum : uint8_t {
  xccSpace = 0, xccTab, xccLF, xccCR, xccApostrophe, xccDoubleQuote, xccAmpersand, xccLess,
  xccGreater, xccEqual, xccSlash, xccOpenBracket, xccCloseBracket, xccOther, xccInvalid
};
uint8_t XMLCharClass(char16_t c) noexcept;

// Predicates on one UTF-16 code unit; a surrogate half is a valid
// character but never a name character.
bool IsXMLChar(char16_t c) noexcept;
bool IsXMLWhiteSpace(char16_t c) noexcept;
bool IsNameStartChar(char16_t c) noexcept;
bool IsNCNameChar(char16_t c) noexcept;
bool IsNameChar(char16_t c) noexcept;
bool IsNameDelimiter(char16_t c) noexcept;
bool IsDecimalDigit(char16_t c) noexcept;
bool IsHexDigit(char16_t c) noexcept;
bool IsApostrophe(char16_t c) noexcept;
bool IsDoubleQuote(char16_t c) noexcept;
bool IsNumberChar(char16_t previous, char16_t c) noexcept;

// Validity tests (text in UTF-8, tested per UTF-16 code unit).
bool IsValidXMLName(std::string_view s);
bool IsValidXMLText(std::string_view s);
bool IsValidCDataText(std::string_view s);
bool IsValidCommentText(std::string_view s);
bool IsValidPIContent(std::string_view s);
bool IsValidEntityName(std::string_view s);
bool IsWhiteSpaceText(std::string_view s);
bool NeedsWhiteSpacePreserve(std::string_view s);

// Qualified names.
void SplitQualifiedName(std::string_view name, std::string& outPrefix, std::string& outLocalName);
std::string LocalNameOf(std::string_view name);
bool MatchPrefix(std::string_view qualifiedName, std::string_view prefix, std::string& outLocalName);
std::string BuildQualifiedName(std::string_view prefix, std::string_view localName);
bool HasNoPrefix(std::string_view name);
TXMLPreserveWhiteSpace ParseXMLSpace(std::string_view value);
std::string XMLSpaceText(TXMLPreserveWhiteSpace value);

// Text and numbers.
std::string NormalizeSpace(std::string_view s);
std::string CamelCaseToHyphenated(std::string_view s);

struct TFormatSettings {
  char DecimalSeparator = '.';
  char DateSeparator = '-';
  char TimeSeparator = ':';
  std::string ShortDateFormat = "YYYY/MM/DD";
  std::string LongDateFormat = "YYYY/MM/DD";
  std::string ShortTimeFormat = "hh:nn";
  std::string LongTimeFormat = "hh:nn:ss";
  char ThousandSeparator = 0;
};
TFormatSettings InvariantFormatSettings();

std::string BoolToXMLText(bool value, bool asWord = false);
std::string FloatToXMLText(double value);
bool TryISOTextToFloat(std::string_view s, double& outValue);
double ISOTextToFloat(std::string_view s);  // EConvertError
int64_t FloatToIntegerStrict(double value);  // EConvertError
std::string LineBreakEntity(TXMLLineBreak lineBreak);

// Date-times: local time unless stated.
std::string DateTimeToXMLText(TDateTime value, bool withT);
std::string DateTimeToXMLTextMS(TDateTime value, bool withT);
std::string DateTimeToISOText(TDateTime value, bool isUTC);
bool TryISOTextToDateTime(std::string_view s, TDateTime& outValue, bool returnUTC);
TDateTime ISOTextToDateTime(std::string_view s, bool returnUTC);  // EConvertError
// Minutes to add to local time to get UTC at that local date-time.
int32_t LocalBiasMinutes(TDateTime localValue);

// Paths and URLs.
std::string ConvertPathDelimiters(std::string_view path, char delimiter);
std::string ToWindowsPath(std::string_view path);
std::string ExtractURLDir(std::string_view url);
std::string ExtractURLRoot(std::string_view url);
bool IsAbsoluteURL(std::string_view url);
bool StartsWithPathDelimiter(std::string_view url);
bool IsHTTPURL(std::string_view url);
bool IsHTTPSURL(std::string_view url);
// Combines a reference read from a document (an include, an import, a
// document() argument) with the base it is relative to. References come
// from untrusted documents, so only relative paths that stay inside the
// base's folder (or, for an HTTP base, on its host) are combined: a scheme,
// a drive, an absolute path or ".." above the base are refused (false).
// Anything else must come from the caller's own resolver.
bool TryCombineURL(std::string_view relative, std::string_view base, std::string& outURL);
// TryCombineURL, with the empty text for a refused reference.
std::string CombineURL(std::string_view relative, std::string_view base);

// Scanning over zero-terminated UTF-16 text: each advances the pointer and
// returns what it passed (as UTF-8); each stops at a zero character.
std::string SkipWhiteSpace(const char16_t*& p);
std::string ReadWhile(const char16_t*& p, const std::function<bool(char16_t)>& predicate);
std::string ReadWhilePair(const char16_t*& p, const std::function<bool(char16_t, char16_t)>& predicate);
std::string ReadUntil(const char16_t*& p, const std::function<bool(char16_t)>& predicate);
std::string ReadUntilCharIn(const char16_t*& p, std::u16string_view chars);

// A read-only stream over data it keeps alive without copying it again.
class TVirtualMemoryStream : public TElStream {
public:
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;  // EWriteError
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t size) override;  // EWriteError

  // Exposes memory the caller keeps alive.
  void SetPointer(const void* ptr, int64_t size);
  void SetBuffer(ByteArray buffer);
  void SetEncodingBuffer(ByteArray buffer);
  void SetRawByteString(std::string s);
  // The text's UTF-16 LE bytes, two per code unit.
  void SetString(std::string_view utf8);
  void SetString_UTF8(std::string s);

private:
  void Expose(const void* ptr, size_t size);
  std::u16string FString;
  std::string FRawByteString, FUTF8String;
  ByteArray FBuffer, FEncodingBuffer;
  const uint8_t* FData = nullptr;
  int64_t FSize = 0;
  int64_t FPos = 0;
};

}  // namespace ovik
