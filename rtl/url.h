#pragma once
// URL splitting and percent-decoding for the network clients.
#include <cstdint>
#include <string>

namespace ovik {

struct TElURLParts {
  std::string Protocol;  // scheme without "://"
  std::string Username, Password;
  std::string Host;      // an IPv6 literal without its brackets
  int32_t Port = 0;      // 0 when absent
  std::string Path;      // "/" when absent
  std::string Anchor;    // fragment without "#"
  std::string Params;    // query with its leading "?"
};

// Splits URL. Without "://" the scheme is DefaultProtocol. In relative mode a
// text without "://" is a path when it starts with "/" or holds neither "/"
// nor ":" (a leading "./" is dropped); otherwise what precedes the first "/"
// is the host. EConvertError for a port that is not a number in 0..65535 or
// an unclosed IPv6 bracket.
TElURLParts ParseURL(const std::string& URL, const std::string& DefaultProtocol = "http", bool Relative = false);

// URL without the user name and password its authority may carry, to be
// shown or logged; the rest as it is.
std::string URLWithoutCredentials(const std::string& URL);

// %XX sequences become octets, read together as UTF-8 (malformed sequences
// pass as Latin-1 characters); a "%" without two hex digits stays as it is.
std::string URLDecode(const std::string& Text);

// RFC 3986 resolution of ref against base (section 5.2). base may itself be
// relative, as Canonical XML 1.1 joins the xml:base values of omitted
// ancestors; a relative result keeps the ".." segments that climb above it.
std::string JoinURIReferences(const std::string& base, const std::string& ref);

}  // namespace ovik
