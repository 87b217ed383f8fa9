#include "asn1/string_tokenizer.h"

#include "rtl/text.h"

namespace ovik {

void TElStringTokenizer::SetSourceString(const std::string& Value) {
  FSourceString = Value;
  FSource16 = Utf8ToUtf16(Value);
  Reset();
}

void TElStringTokenizer::SetDelimiters(const std::string& Value) {
  FDelimiters = Value;
  FDelimiters16 = Utf8ToUtf16(Value);
  Reset();
}

void TElStringTokenizer::SetOpeningQuote(char16_t Value) {
  FOpeningQuote = Value;
  Reset();
}

void TElStringTokenizer::SetClosingQuote(char16_t Value) {
  FClosingQuote = Value;
  Reset();
}

void TElStringTokenizer::SetReturnEmptyTokens(bool Value) {
  FReturnEmptyTokens = Value;
  Reset();
}

void TElStringTokenizer::SetTrimQuotes(bool Value) {
  FTrimQuotes = Value;
  Reset();
}

void TElStringTokenizer::SetTrimSpaces(bool Value) {
  FTrimSpaces = Value;
  Reset();
}

void TElStringTokenizer::Reset() {
  FPosition = 1;
  FInQuote = false;
}

std::unique_ptr<StringArray> TElStringTokenizer::GetAll() {
  auto list = std::make_unique<StringArray>();
  ReadTokens(rmAll, *list);
  return list;
}

bool TElStringTokenizer::GetAllInto(StringArray& List) { return ReadTokens(rmAll, List); }

bool TElStringTokenizer::GetNext(std::string& Token) {
  StringArray l;
  bool r = ReadTokens(rmNext, l);
  Token = r && !l.empty() ? l.back() : std::string();
  return r;
}

bool TElStringTokenizer::GetRest(std::string& Rest) {
  StringArray l;
  bool r = ReadTokens(rmRest, l);
  Rest = r && !l.empty() ? l.back() : std::string();
  return r;
}

bool TElStringTokenizer::ReadTokens(TReadMode Mode, StringArray& List) {
  FInQuote = false;
  const std::u16string& s = FSource16;
  const int32_t len = int32_t(s.size());
  if (FPosition > len) return false;
  if (Mode == rmRest) {
    List.push_back(Utf16ToUtf8(s.substr(size_t(FPosition - 1))));
    FPosition = len + 1;
    return true;
  }
  const bool quoting = FOpeningQuote != 0 && FClosingQuote != 0;
  bool appended = false;
  while (FPosition <= len) {
    std::u16string token;
    while (FPosition <= len) {
      char16_t c = s[size_t(FPosition - 1)];
      if (!FInQuote && FDelimiters16.find(c) != std::u16string::npos) break;
      if (!FInQuote) {
        if (quoting && c == FOpeningQuote) FInQuote = true;
      } else if (EscapeChar != 0 && c == EscapeChar && FPosition < len && s[size_t(FPosition)] == FClosingQuote) {
        ++FPosition;  // the escaped quote is taken, the quoted state goes on
        c = s[size_t(FPosition - 1)];
      } else if (c == FClosingQuote) {
        FInQuote = false;
      }
      token += c;
      ++FPosition;
    }
    if (!token.empty()) {
      if (FTrimSpaces) {
        size_t a = 0, b = token.size();
        while (a < b && token[a] <= u' ') ++a;
        while (b > a && token[b - 1] <= u' ') --b;
        token = token.substr(a, b - a);
      }
      if (FTrimQuotes && !token.empty()) {
        if (token.size() > 1 && token.back() == FClosingQuote) token.pop_back();
        if (!token.empty() && token.front() == FOpeningQuote) token.erase(0, 1);
      }
    }
    ++FPosition;  // past the delimiter
    if (!token.empty() || FReturnEmptyTokens) {
      List.push_back(Utf16ToUtf8(token));
      appended = true;
      if (Mode == rmNext) break;
    }
  }
  return appended;
}

}  // namespace ovik
