// Names in the form `openssl x509 -subject` and `openssl crl -issuer` print
// them, for the commands that compare their lines with OpenSSL's.
#include "probe_names.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "asn1/oid_tables.h"
#include "rtl/text.h"

namespace ovik::probe {
namespace {

// OpenSSL's short names of name attributes.
std::string AttributeName(ByteSpan OID) {
  static const std::map<std::string, std::string> names = {
      {"2.5.4.3", "CN"}, {"2.5.4.4", "SN"}, {"2.5.4.5", "serialNumber"}, {"2.5.4.6", "C"},
      {"2.5.4.7", "L"}, {"2.5.4.8", "ST"}, {"2.5.4.9", "street"}, {"2.5.4.10", "O"}, {"2.5.4.11", "OU"},
      {"2.5.4.12", "title"}, {"2.5.4.13", "description"}, {"2.5.4.15", "businessCategory"},
      {"2.5.4.17", "postalCode"}, {"2.5.4.41", "name"}, {"2.5.4.42", "GN"}, {"2.5.4.43", "initials"},
      {"2.5.4.44", "generationQualifier"}, {"2.5.4.46", "dnQualifier"}, {"2.5.4.65", "pseudonym"},
      {"2.5.4.97", "organizationIdentifier"}, {"1.2.840.113549.1.9.1", "emailAddress"},
      {"1.2.840.113549.1.9.2", "unstructuredName"}, {"0.9.2342.19200300.100.1.1", "UID"},
      {"0.9.2342.19200300.100.1.25", "DC"}, {"1.3.6.1.4.1.311.60.2.1.1", "jurisdictionL"},
      {"1.3.6.1.4.1.311.60.2.1.2", "jurisdictionST"}, {"1.3.6.1.4.1.311.60.2.1.3", "jurisdictionC"}};
  std::string dotted = OIDToStr(OID);
  auto it = names.find(dotted);
  return it == names.end() ? dotted : it->second;
}

// The value as code points: UTF8String decoded, BMPString and UniversalString
// big-endian, every other string type one octet per character.
std::u32string CodePoints(ByteSpan Value, uint8_t Tag) {
  std::u32string out;
  if (Tag == 0x0C) {
    for (size_t i = 0; i < Value.size();) {
      uint8_t c = Value[i];
      int n = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
      char32_t cp = n == 0 ? c : c & (0x3F >> n);
      for (int k = 1; k <= n && i + k < Value.size(); ++k) cp = (cp << 6) | (Value[i + k] & 0x3F);
      out.push_back(cp);
      i += size_t(n) + 1;
    }
  } else if (Tag == 0x1E) {
    for (size_t i = 0; i + 1 < Value.size(); i += 2) out.push_back(char32_t(Value[i] << 8 | Value[i + 1]));
  } else if (Tag == 0x1C) {
    for (size_t i = 0; i + 3 < Value.size(); i += 4)
      out.push_back(char32_t(Value[i]) << 24 | Value[i + 1] << 16 | Value[i + 2] << 8 | Value[i + 3]);
  } else {
    for (uint8_t c : Value) out.push_back(c);
  }
  return out;
}

// A value in OpenSSL's RFC 2253 form with quotes (its "oneline" name option):
// octets above 0x7F and control octets as \XX of the UTF-8, a value that
// holds a special character in double quotes.
std::string AttributeValue(const TElRelativeDistinguishedName& Name, int32_t Index) {
  uint8_t tag = Name.GetTag(Index);
  ByteArray value = Name.GetValue(Index);
  static const uint8_t strings[] = {0x0C, 0x12, 0x13, 0x14, 0x16, 0x1A, 0x1C, 0x1E};
  if (tag == 0 || std::find(std::begin(strings), std::end(strings), tag) == std::end(strings)) {
    ByteArray der = tag ? ByteArray{tag} : ByteArray();
    if (tag) {
      ByteArray len = value.size() < 0x80 ? ByteArray{uint8_t(value.size())} : ByteArray{0x81, uint8_t(value.size())};
      der.insert(der.end(), len.begin(), len.end());
    }
    der.insert(der.end(), value.begin(), value.end());
    return "#" + BinaryToHex(der);
  }
  std::u32string cps = CodePoints(value, tag);
  std::string out;
  bool quote = false;
  for (size_t i = 0; i < cps.size(); ++i) {
    std::string utf8 = Utf32ToUtf8(std::u32string(1, cps[i]));
    for (unsigned char c : utf8) {
      if (c > 0x7F || c < 0x20 || c == 0x7F) {
        out += Format("\\%02X", c);
      } else if (std::string_view(",+\"\\<>;").find(char(c)) != std::string_view::npos ||
                 (i == 0 && (c == ' ' || c == '#')) || (i + 1 == cps.size() && c == ' ')) {
        quote = true;
        out.push_back(char(c));
      } else {
        out.push_back(char(c));
      }
    }
  }
  return quote ? "\"" + out + "\"" : out;
}

}  // namespace

std::string OpenSSLNameLine(const TElRelativeDistinguishedName& Name) {
  std::string out;
  for (int32_t i = 0; i < Name.GetCount(); ++i) {
    if (i) out += Name.GetGroup(i) == Name.GetGroup(i - 1) ? " + " : ", ";
    out += AttributeName(Name.GetOID(i)) + " = " + AttributeValue(Name, i);
  }
  return out;
}


}  // namespace ovik::probe
