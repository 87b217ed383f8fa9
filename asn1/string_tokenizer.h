#pragma once
// Splits a text at delimiter characters, keeping delimiters inside quotes,
// optionally trimming blanks and quotes from each token. Characters are
// UTF-16 code units; Position is 1-based in code units.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ovik {

using StringArray = std::vector<std::string>;

class TElStringTokenizer {
public:
  TElStringTokenizer() = default;

  void SetSourceString(const std::string& Value);
  const std::string& GetSourceString() const noexcept { return FSourceString; }
  void SetDelimiters(const std::string& Value);
  const std::string& GetDelimiters() const noexcept { return FDelimiters; }
  void SetOpeningQuote(char16_t Value);
  char16_t GetOpeningQuote() const noexcept { return FOpeningQuote; }
  void SetClosingQuote(char16_t Value);
  char16_t GetClosingQuote() const noexcept { return FClosingQuote; }
  void SetReturnEmptyTokens(bool Value);
  bool GetReturnEmptyTokens() const noexcept { return FReturnEmptyTokens; }
  void SetTrimQuotes(bool Value);
  bool GetTrimQuotes() const noexcept { return FTrimQuotes; }
  void SetTrimSpaces(bool Value);
  bool GetTrimSpaces() const noexcept { return FTrimSpaces; }
  char16_t EscapeChar = 0;
  int32_t GetPosition() const noexcept { return FPosition; }

  void Reset();
  std::unique_ptr<StringArray> GetAll();  // owned by the caller
  bool GetAllInto(StringArray& List);
  bool GetNext(std::string& Token);
  bool GetRest(std::string& Rest);

private:
  enum TReadMode { rmAll, rmNext, rmRest };
  bool ReadTokens(TReadMode Mode, StringArray& List);

  int32_t FPosition = 1;
  bool FInQuote = false;
  bool FReturnEmptyTokens = false;
  std::string FDelimiters;
  std::u16string FDelimiters16;
  char16_t FOpeningQuote = 0;
  char16_t FClosingQuote = 0;
  std::string FSourceString;
  std::u16string FSource16;
  bool FTrimQuotes = false;
  bool FTrimSpaces = false;
};

}  // namespace ovik
