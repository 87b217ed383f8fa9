/*
 * Parses JSON text into TJSONValue trees and writes such trees back as compact text. JSONParse
 * hands its text and limits to a TJSONReader, a recursive-descent reader that moves one offset,
 * FPos, through the input and builds values bottom-up. JSONWrite walks a finished tree and appends
 * to a single output string. Numbers stay as text in both directions, with NumberLength deciding
 * for reader and factory alike what counts as a number. Failures, including access to a value as
 * the wrong kind, are raised as EJSONError.
 */
#include "components/core/json.h"

#include <unordered_set>

#include "rtl/text.h"

namespace ovik {

namespace {

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// The number grammar: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
// Returns the length of the number at the start of s, 0 when there is none.
size_t NumberLength(std::string_view s) noexcept {
  // A leading zero ends the integer part, so "01" yields 1 and the caller has to reject the
  // leftover "1". A dot or exponent without digits makes the whole result 0 rather than cutting
  // back: "1." and "2e+" are not numbers at all.
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  if (i >= s.size() || !IsDigit(s[i])) return 0;
  if (s[i] == '0') ++i;
  else
    while (i < s.size() && IsDigit(s[i])) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (i >= s.size() || !IsDigit(s[i])) return 0;
    while (i < s.size() && IsDigit(s[i])) ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size() || !IsDigit(s[i])) return 0;
    while (i < s.size() && IsDigit(s[i])) ++i;
  }
  return i;
}

void WriteString(std::string& Out, const std::string& S) {
  // Bytes from 0x80 up are copied unescaped below, so this check is what keeps malformed sequences
  // out of the output.
  if (!IsValidUtf8(S)) throw EJSONError("JSON strings must be valid UTF-8");
  static const char kHex[] = "0123456789abcdef";
  Out += '"';
  for (const char ch : S) {
    // Without the unsigned cast, bytes of multi-byte characters could be negative where char is
    // signed and would pass for control characters.
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': Out += "\\\""; break;
      case '\\': Out += "\\\\"; break;
      case '\b': Out += "\\b"; break;
      case '\f': Out += "\\f"; break;
      case '\n': Out += "\\n"; break;
      case '\r': Out += "\\r"; break;
      case '\t': Out += "\\t"; break;
      default:
        if (c < 0x20) {
          Out += "\\u00";
          Out += kHex[c >> 4];
          Out += kHex[c & 15];
        } else {
          Out += ch;
        }
    }
  }
  Out += '"';
}

// Recurses once per nesting level and puts out members in stored order with no white space. Number
// text goes out exactly as held, so 1.50 stays 1.50.
void WriteValue(std::string& Out, const TJSONValue& V) {
  switch (V.GetKind()) {
    case jkNull: Out += "null"; break;
    case jkBoolean: Out += V.AsBoolean() ? "true" : "false"; break;
    case jkNumber: Out += V.AsNumberText(); break;
    case jkString: WriteString(Out, V.AsString()); break;
    case jkArray:
      Out += '[';
      for (size_t i = 0; i < V.Size(); ++i) {
        if (i) Out += ',';
        WriteValue(Out, V.At(i));
      }
      Out += ']';
      break;
    case jkObject: {
      Out += '{';
      bool first = true;
      for (const TJSONValue::Member& m : V.Members()) {
        if (!first) Out += ',';
        first = false;
        WriteString(Out, m.first);
        Out += ':';
        WriteValue(Out, m.second);
      }
      Out += '}';
      break;
    }
  }
}

const char* KindName(TJSONKind Kind) noexcept {
  // Indexed by the enumerator's value, so the order must match TJSONKind.
  static const char* const kNames[] = {"null", "boolean", "number", "string", "array", "object"};
  return kNames[Kind];
}

}  // namespace

// Single-use cursor over the text. Each Read method is entered with FPos on the first character of
// its construct and leaves it just past the last one; callers skip the white space between.
class TJSONReader {
public:
  TJSONReader(std::string_view Text, const TJSONLimits& Limits) : FText(Text), FLimits(Limits) {}

  TJSONValue ReadDocument() {
    // Checked before any parsing, and counted in bytes.
    if (FText.size() > FLimits.MaxSize) Fail("input too large");
    SkipSpace();
    TJSONValue v = ReadValue(0);
    SkipSpace();
    // Catches what a value leaves behind, such as the "x" in "truex" or the second digit of "01".
    if (FPos != FText.size()) Fail("unexpected text after the value");
    return v;
  }

private:
  [[noreturn]] void Fail(const std::string& What) const {
    throw EJSONError("Invalid JSON at offset " + std::to_string(FPos) + ": " + What);
  }

  void SkipSpace() noexcept {
    while (FPos < FText.size()) {
      const char c = FText[FPos];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++FPos;
    }
  }

  void ExpectWord(std::string_view Word) {
    // substr clips at the end of the text, so a truncated "tru" simply compares unequal.
    if (FText.substr(FPos, Word.size()) != Word) Fail("unexpected character");
    FPos += Word.size();
  }

  // Depth counts the containers already open around this value. With MaxDepth 2, [[1]] is accepted
  // and [[[1]]] fails; scalars add no level.
  TJSONValue ReadValue(size_t Depth) {
    if (FPos >= FText.size()) Fail("value expected");
    switch (FText[FPos]) {
      case '{': return ReadObject(Depth + 1);
      case '[': return ReadArray(Depth + 1);
      case '"': return TJSONValue::String(ReadString());
      case 't': ExpectWord("true"); return TJSONValue::Boolean(true);
      case 'f': ExpectWord("false"); return TJSONValue::Boolean(false);
      case 'n': ExpectWord("null"); return TJSONValue::Null();
      default: {
        const size_t n = NumberLength(FText.substr(FPos));
        if (n == 0) Fail("unexpected character");
        TJSONValue v = TJSONValue::NumberText(FText.substr(FPos, n));
        FPos += n;
        return v;
      }
    }
  }

  TJSONValue ReadObject(size_t Depth) {
    if (Depth > FLimits.MaxDepth) Fail("nesting too deep");
    ++FPos;
    TJSONValue obj = TJSONValue::Object();
    // Holds copies of the names seen so far, so that duplicates are found without scanning
    // FMembers for each new member.
    std::unordered_set<std::string> names;
    SkipSpace();
    if (FPos < FText.size() && FText[FPos] == '}') {
      ++FPos;
      return obj;
    }
    for (;;) {
      SkipSpace();
      // Also reached after a comma, which is why {"a":1,} is refused here.
      if (FPos >= FText.size() || FText[FPos] != '"') Fail("member name expected");
      std::string name = ReadString();
      SkipSpace();
      if (FPos >= FText.size() || FText[FPos] != ':') Fail("':' expected");
      ++FPos;
      SkipSpace();
      if (!names.insert(name).second) Fail("duplicate member name");
      obj.FMembers.emplace_back(std::move(name), ReadValue(Depth));
      SkipSpace();
      if (FPos >= FText.size()) Fail("',' or '}' expected");
      if (FText[FPos] == '}') {
        ++FPos;
        return obj;
      }
      if (FText[FPos] != ',') Fail("',' or '}' expected");
      ++FPos;
    }
  }

  TJSONValue ReadArray(size_t Depth) {
    if (Depth > FLimits.MaxDepth) Fail("nesting too deep");
    ++FPos;
    TJSONValue arr = TJSONValue::Array();
    SkipSpace();
    if (FPos < FText.size() && FText[FPos] == ']') {
      ++FPos;
      return arr;
    }
    for (;;) {
      SkipSpace();
      // After a comma a value is mandatory: in [1,] the "]" reaches ReadValue, which rejects it.
      arr.Append(ReadValue(Depth));
      SkipSpace();
      if (FPos >= FText.size()) Fail("',' or ']' expected");
      if (FText[FPos] == ']') {
        ++FPos;
        return arr;
      }
      if (FText[FPos] != ',') Fail("',' or ']' expected");
      ++FPos;
    }
  }

  uint32_t ReadHex4() {
    // FPos never exceeds the text size, so the unsigned subtraction cannot wrap.
    if (FText.size() - FPos < 4) Fail("short \\u escape");
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = FText[FPos++];
      v <<= 4;
      if (IsDigit(c)) v |= uint32_t(c - '0');
      else if (c >= 'a' && c <= 'f') v |= uint32_t(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= uint32_t(c - 'A' + 10);
      else Fail("bad \\u escape");
    }
    return v;
  }

  std::string ReadString() {
    ++FPos;  // the opening quote
    std::string out;
    for (;;) {
      if (FPos >= FText.size()) Fail("unterminated string");
      const unsigned char c = static_cast<unsigned char>(FText[FPos]);
      if (c == '"') {
        ++FPos;
        return out;
      }
      // Raw control characters, line breaks included, are accepted only in escaped form.
      if (c < 0x20) Fail("control character in string");
      if (c != '\\') {
        // A run of plain characters, checked as UTF-8 as a whole.
        const size_t start = FPos;
        // Takes at least one byte, since the checks above excluded all stop characters, so the
        // outer loop always advances. The stops are ASCII and cannot occur inside a multi-byte
        // sequence, so a run never splits a valid character.
        while (FPos < FText.size() && FText[FPos] != '"' && FText[FPos] != '\\' &&
               static_cast<unsigned char>(FText[FPos]) >= 0x20)
          ++FPos;
        const std::string_view run = FText.substr(start, FPos - start);
        if (!IsValidUtf8(run)) {
          // Makes the reported offset the start of the bad run instead of its end.
          FPos = start;
          Fail("invalid UTF-8");
        }
        out.append(run);
        continue;
      }
      ++FPos;
      if (FPos >= FText.size()) Fail("unterminated string");
      const char e = FText[FPos++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp = ReadHex4();
          // Surrogates are valid only as a high-low pair; a lone one has no UTF-8 form.
          if (cp >= 0xDC00 && cp <= 0xDFFF) Fail("lone low surrogate");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (FText.substr(FPos, 2) != "\\u") Fail("lone high surrogate");
            FPos += 2;
            const uint32_t lo = ReadHex4();
            if (lo < 0xDC00 || lo > 0xDFFF) Fail("lone high surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          AppendUtf8(out, char32_t(cp));
          break;
        }
        default: Fail("bad escape");
      }
    }
  }

  // A view, not a copy: the caller's text must outlive the reader. The values built own their
  // strings and do not depend on it.
  std::string_view FText;
  TJSONLimits FLimits;
  size_t FPos = 0;
};

TJSONValue TJSONValue::Boolean(bool Value) {
  TJSONValue v;
  v.FKind = jkBoolean;
  v.FBool = Value;
  return v;
}

TJSONValue TJSONValue::Number(int64_t Value) {
  TJSONValue v;
  v.FKind = jkNumber;
  v.FText = std::to_string(Value);
  return v;
}

// The whole text must match the grammar, so surrounding spaces or a leading "+" are refused. The
// spelling is kept, which avoids any rounding through a double.
TJSONValue TJSONValue::NumberText(std::string_view Text) {
  if (Text.empty() || NumberLength(Text) != Text.size()) throw EJSONError("Not a JSON number");
  TJSONValue v;
  v.FKind = jkNumber;
  v.FText = std::string(Text);
  return v;
}

// Does not check the encoding; invalid UTF-8 surfaces only when the value is written.
TJSONValue TJSONValue::String(std::string Value) {
  TJSONValue v;
  v.FKind = jkString;
  v.FText = std::move(Value);
  return v;
}

TJSONValue TJSONValue::Array() {
  TJSONValue v;
  v.FKind = jkArray;
  return v;
}

TJSONValue TJSONValue::Object() {
  TJSONValue v;
  v.FKind = jkObject;
  return v;
}

// Guards the accessors, which share FText between numbers and strings. A mismatch reads like "JSON
// array expected, string found".
void TJSONValue::Expect(TJSONKind Kind) const {
  if (FKind != Kind)
    throw EJSONError(std::string("JSON ") + KindName(Kind) + " expected, " + KindName(FKind) + " found");
}

bool TJSONValue::AsBoolean() const {
  Expect(jkBoolean);
  return FBool;
}

int64_t TJSONValue::AsInt64() const {
  Expect(jkNumber);
  int64_t v = 0;
  // Judged by spelling, not by value: 1e3 and 2.0 are refused although both are whole.
  if (!TryStrToInt64(FText, v) || FText.find_first_of(".eE") != std::string::npos)
    throw EJSONError("JSON integer expected (" + FText + ")");
  return v;
}

const std::string& TJSONValue::AsNumberText() const {
  Expect(jkNumber);
  return FText;
}

const std::string& TJSONValue::AsString() const {
  Expect(jkString);
  return FText;
}

// Arrays only; for an object, count Members() instead.
size_t TJSONValue::Size() const {
  Expect(jkArray);
  return FItems.size();
}

const TJSONValue& TJSONValue::At(size_t Index) const {
  Expect(jkArray);
  if (Index >= FItems.size()) throw EJSONError("JSON array index out of range");
  return FItems[Index];
}

// The returned reference points into the vector, so a later Append may invalidate it.
TJSONValue& TJSONValue::Append(TJSONValue Value) {
  Expect(jkArray);
  FItems.push_back(std::move(Value));
  return FItems.back();
}

const std::vector<TJSONValue::Member>& TJSONValue::Members() const {
  Expect(jkObject);
  return FMembers;
}

// Linear search by exact bytes. An absent name gives nullptr, while a member holding JSON null
// gives a pointer to that value; a later Set may invalidate either pointer's target.
const TJSONValue* TJSONValue::Find(std::string_view Name) const {
  Expect(jkObject);
  for (const Member& m : FMembers)
    if (m.first == Name) return &m.second;
  return nullptr;
}

const TJSONValue& TJSONValue::Get(std::string_view Name) const {
  const TJSONValue* v = Find(Name);
  if (!v) throw EJSONError("JSON member \"" + std::string(Name) + "\" missing");
  return *v;
}

// Adds but never replaces. Find also raises when this value is not an object, so nothing is
// changed in that case.
TJSONValue& TJSONValue::Set(std::string Name, TJSONValue Value) {
  if (Find(Name)) throw EJSONError("JSON member \"" + Name + "\" given twice");
  FMembers.emplace_back(std::move(Name), std::move(Value));
  return FMembers.back().second;
}

TJSONValue JSONParse(std::string_view Text, const TJSONLimits& Limits) {
  return TJSONReader(Text, Limits).ReadDocument();
}

// If writing fails midway, the exception discards the partial text and the caller gets none of it.
std::string JSONWrite(const TJSONValue& Value) {
  std::string out;
  WriteValue(out, Value);
  return out;
}

}  // namespace ovik
