#pragma once
// A small strict JSON (RFC 8259) value, reader and writer. The reader
// refuses everything the grammar does not allow (comments, trailing commas,
// leading zeros, lone surrogates, invalid UTF-8, a byte-order mark, text
// after the value) and duplicate member names, and bounds input size and
// nesting depth. Numbers keep their text, so nothing is lost on the way
// through.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rtl/exceptions.h"

namespace ovik {

OVIK_DECLARE_EXCEPTION(EJSONError, Exception);

class TJSONReader;

enum TJSONKind : uint8_t { jkNull, jkBoolean, jkNumber, jkString, jkArray, jkObject };

class TJSONValue {
public:
  using Member = std::pair<std::string, TJSONValue>;

  TJSONValue() = default;
  static TJSONValue Null() { return TJSONValue(); }
  static TJSONValue Boolean(bool Value);
  static TJSONValue Number(int64_t Value);
  // Text that must be a JSON number; EJSONError otherwise.
  static TJSONValue NumberText(std::string_view Text);
  static TJSONValue String(std::string Value);
  static TJSONValue Array();
  static TJSONValue Object();

  TJSONKind GetKind() const noexcept { return FKind; }
  bool IsNull() const noexcept { return FKind == jkNull; }

  // Each raises EJSONError when the value is of another kind (or, for
  // AsInt64, not an integer in range).
  bool AsBoolean() const;
  int64_t AsInt64() const;
  const std::string& AsNumberText() const;
  const std::string& AsString() const;

  // Arrays.
  size_t Size() const;
  const TJSONValue& At(size_t Index) const;
  TJSONValue& Append(TJSONValue Value);
  // Objects: members in the order they were added.
  const std::vector<Member>& Members() const;
  // The member's value; nullptr when absent.
  const TJSONValue* Find(std::string_view Name) const;
  // The member's value; EJSONError when absent.
  const TJSONValue& Get(std::string_view Name) const;
  // Adds a member; EJSONError when the name is already there.
  TJSONValue& Set(std::string Name, TJSONValue Value);

private:
  friend class TJSONReader;
  void Expect(TJSONKind Kind) const;

  TJSONKind FKind = jkNull;
  bool FBool = false;
  std::string FText;  // number text or string value
  std::vector<TJSONValue> FItems;
  std::vector<Member> FMembers;
};

struct TJSONLimits {
  size_t MaxSize = size_t(16) << 20;
  size_t MaxDepth = 64;
};

// One JSON text; EJSONError with the byte offset on anything else.
TJSONValue JSONParse(std::string_view Text, const TJSONLimits& Limits = TJSONLimits());
// Compact form; strings must be valid UTF-8 (EJSONError otherwise).
std::string JSONWrite(const TJSONValue& Value);

}  // namespace ovik
