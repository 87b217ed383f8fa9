#include "online/retrieval/ldap_core.h"

#include <vector>

#include "rtl/text.h"

namespace ovik {

namespace {

[[noreturn]] void BadFilter() { throw EElLDAPSFilterError(0, "Invalid filter string"); }

bool IsAsciiAlnum(char16_t c) {
  const uint8_t b = uint8_t(c & 0xFF);
  return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The octets of an assertion value: \XX escapes decoded, the rest as UTF-8.
ByteArray ValueOctets(const std::string& Text) {
  ByteArray out;
  for (size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] != '\\') {
      out.push_back(uint8_t(Text[i]));
      continue;
    }
    if (i + 2 >= Text.size()) BadFilter();
    const int hi = HexValue(Text[i + 1]), lo = HexValue(Text[i + 2]);
    if (hi < 0 || lo < 0) BadFilter();
    out.push_back(uint8_t(hi << 4 | lo));
    i += 2;
  }
  return out;
}

void ParseFilterAt(TElASN1ConstrainedTag& Container, const std::string& Text, int Depth) {
  // Nesting is bounded so that a hostile text cannot exhaust the stack.
  if (Depth > 64) BadFilter();
  size_t i = 0;
  while (i < Text.size()) {
    if (Text[i] == ')') {
      ++i;
      continue;
    }
    if (Text[i] != '(') BadFilter();
    size_t j = i + 1;
    int depth = 1;
    for (; j < Text.size(); ++j) {
      if (Text[j] == '(') ++depth;
      else if (Text[j] == ')' && --depth == 0) break;
    }
    if (j >= Text.size()) BadFilter();
    const std::string inner = Text.substr(i + 1, j - i - 1);
    if (inner.empty()) BadFilter();
    const std::u16string head = Utf8ToUtf16(inner.substr(0, 4));
    if (!head.empty() && IsAsciiAlnum(head[0])) {
      WriteItemFilter(Container, inner);
    } else {
      uint8_t tag;
      switch (inner[0]) {
        case '&': tag = 0xA0; break;
        case '|': tag = 0xA1; break;
        case '!': tag = 0xA2; break;
        default: BadFilter();
      }
      ParseFilterAt(LDAPAddConstructed(Container, tag), inner.substr(1), Depth + 1);
    }
    i = j + 1;
  }
}

}  // namespace

void RaiseLDAPWrongContent() {
  throw EElLDAPSClientError(SB_LDAP_ERROR_WRONG_CONTENT, "Wrong message content");
}

ByteArray LDAPDescriptionOctets(const std::string& Text) {
  ByteArray out;
  for (char16_t c : Utf8ToUtf16(Text)) out.push_back(uint8_t(c & 0xFF));
  return out;
}

void LDAPAddPrimitive(TElASN1ConstrainedTag& Container, uint8_t Tag, ByteSpan Content) {
  auto* t = static_cast<TElASN1SimpleTag*>(Container.GetField(Container.AddField(false)));
  t->SetTagId(Tag);
  t->SetContent(Content);
}

TElASN1ConstrainedTag& LDAPAddConstructed(TElASN1ConstrainedTag& Container, uint8_t Tag) {
  auto* t = static_cast<TElASN1ConstrainedTag*>(Container.GetField(Container.AddField(true)));
  t->SetTagId(Tag);
  return *t;
}

int32_t GetLengthOctetCount(const uint8_t* Bytes, int32_t Count) {
  if (!Bytes || Count < 2 || Bytes[0] != 0x30) RaiseLDAPWrongContent();
  const uint8_t l = Bytes[1];
  if (l < 0x80) return 1;
  if (l >= 0x81 && l <= 0x84) return l - 0x80 + 1;
  RaiseLDAPWrongContent();
}

int64_t GetMessageSize(const uint8_t* Bytes, int32_t Count) {
  if (Count > 6) Count = 6;
  const int32_t n = GetLengthOctetCount(Bytes, Count);
  if (Count < n + 1) RaiseLDAPWrongContent();
  int64_t length = n == 1 ? Bytes[1] : 0;
  for (int32_t k = 0; k < n - 1; ++k) length = length << 8 | Bytes[2 + k];
  const int64_t total = length + n + 1;
  if (total > kMaxLDAPMessageSize) RaiseLDAPWrongContent();
  return total;
}

uint8_t GetProtocolOpTag(const uint8_t* Bytes, int32_t Count) {
  const int32_t n = GetLengthOctetCount(Bytes, Count);
  const int32_t lengthAt = n + 2;
  if (lengthAt >= Count) RaiseLDAPWrongContent();
  const uint8_t l = Bytes[lengthAt];
  if (l >= 0x80) RaiseLDAPWrongContent();
  const int32_t tagAt = n + 3 + l;
  if (tagAt >= Count) RaiseLDAPWrongContent();
  return Bytes[tagAt];
}

void ParseFilter(TElASN1ConstrainedTag& Container, const std::string& Text) {
  try {
    ParseFilterAt(Container, Text, 0);
  } catch (const EElLDAPSFilterError&) {
    throw;
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    throw EElLDAPSFilterError(0, Format("Internal error: %s", e.what()));
  }
}

void WriteItemFilter(TElASN1ConstrainedTag& Container, const std::string& Item) {
  const size_t eq = Item.find('=');
  if (eq == std::string::npos) BadFilter();
  const std::string value = Item.substr(eq + 1);
  char op = eq > 0 ? Item[eq - 1] : 0;
  if (op != '<' && op != '>' && op != '~' && op != ':') op = 0;
  const std::string attribute = Item.substr(0, op ? eq - 1 : eq);
  if (attribute.empty() || value.empty()) BadFilter();
  if (op == ':') throw EElLDAPSFilterError(0, "Not implemented");
  uint8_t tag = 0xA3;
  if (op == '<') tag = 0xA6;
  else if (op == '>') tag = 0xA5;
  else if (op == '~') tag = 0xA8;
  else if (value == "*") {
    LDAPAddPrimitive(Container, 0x87, LDAPDescriptionOctets(attribute));
    return;
  } else if (value.find('*') != std::string::npos) {
    WriteSubstringFilter(Container, attribute, value);
    return;
  }
  TElASN1ConstrainedTag& item = LDAPAddConstructed(Container, tag);
  LDAPAddPrimitive(item, 0x04, LDAPDescriptionOctets(attribute));
  LDAPAddPrimitive(item, 0x04, ValueOctets(value));
}

void WriteSubstringFilter(TElASN1ConstrainedTag& Container, const std::string& Attribute, const std::string& Value) {
  // Tokens: runs without "*", and each "*" alone. An escaped asterisk
  // (\2a) is part of a run.
  std::vector<std::string> tokens;
  for (size_t i = 0; i < Value.size();) {
    if (Value[i] == '*') {
      tokens.emplace_back("*");
      ++i;
      continue;
    }
    const size_t end = Value.find('*', i);
    tokens.push_back(Value.substr(i, end == std::string::npos ? std::string::npos : end - i));
    i = end == std::string::npos ? Value.size() : end;
  }
  TElASN1ConstrainedTag& filter = LDAPAddConstructed(Container, 0xA4);
  LDAPAddPrimitive(filter, 0x04, LDAPDescriptionOctets(Attribute));
  TElASN1ConstrainedTag& list = LDAPAddConstructed(filter, 0x30);
  const size_t n = tokens.size();
  for (size_t i = 0; i < n; ++i) {
    // Two asterisks in a row add no empty "any": it would match anything,
    // and servers refuse one (slapd then finds nothing, or hangs up when
    // it is the whole filter).
    if (tokens[i] == "*") continue;
    const uint8_t tag = i == 0 ? 0x80 : (i == n - 1 ? 0x82 : 0x81);
    LDAPAddPrimitive(list, tag, ValueOctets(tokens[i]));
  }
  // Asterisks alone leave no substring; the list may not be empty.
  if (list.GetCount() == 0) BadFilter();
}

}  // namespace ovik
