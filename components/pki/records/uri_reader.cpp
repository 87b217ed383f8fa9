/*
 * Cuts a URI apart by trimming one working string: the scheme goes first, then the fragment and
 * the query from the end, then the user info, and what remains is divided into host, port and
 * path. Parse resets the parts before it starts, so one object can read several addresses in turn.
 * The query then fills two parallel vectors, which GetParByName scans from the front. No
 * percent-decoding is done at any step.
 */
#include "components/pki/records/uri_reader.h"

#include <cctype>

#include "rtl/text.h"
#include "rtl/exceptions.h"

namespace ovik {

CURIReader::CURIReader() { ClearParts(); }

void CURIReader::ClearParts() {
  FProto = "http";
  FUsername.clear();
  FPassword.clear();
  FHost.clear();
  // Port 0 means the URI named none; no default is derived from the scheme.
  FPort = 0;
  FPath = "/";
  FPars.clear();
  FAnchor.clear();
  FParNames.clear();
  FParValues.clear();
}

namespace {

// RFC 3986: a letter, then letters, digits, "+", "-" or ".".
bool IsScheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

}  // namespace

void CURIReader::Parse(const std::string& URI) {
  ClearParts();
  std::string rest = Trim(URI);
  // Only the dot goes, so "./a/b" continues as "/a/b" and ends with an empty host and that path.
  if (rest.compare(0, 2, "./") == 0) rest.erase(0, 1);
  bool scheme = false;
  size_t sep = rest.find("://");
  if (sep != std::string::npos && IsScheme(std::string_view(rest).substr(0, sep))) {
    FProto = rest.substr(0, sep);
    rest.erase(0, sep + 3);
    scheme = true;
  } else if (rest.compare(0, 2, "//") == 0) {
    rest.erase(0, 2);
  }
  size_t hash = rest.find('#');
  size_t ask = rest.find('?');
  if (hash != std::string::npos) {
    FAnchor = rest.substr(hash + 1);
    rest.erase(hash);
  }
  // Both positions were found before the fragment was cut. In "a#b?c" the "?" is at 3 but only "a"
  // is left, so it belongs to the fragment and is not a query.
  if (ask != std::string::npos && ask < rest.size()) {
    FPars = rest.substr(ask);
    rest.erase(ask);
  }
  size_t at = rest.find('@');
  // An "@" after the first slash is part of the path. With no slash, find gives npos, which is
  // larger than any position, so the test still holds.
  if (at != std::string::npos && at < rest.find('/')) {
    std::string user = rest.substr(0, at);
    rest.erase(0, at + 1);
    size_t colon = user.find(':');
    FUsername = user.substr(0, colon);
    if (colon != std::string::npos) FPassword = user.substr(colon + 1);
  }
  std::string port;
  if (!rest.empty() && rest[0] == '[') {
    size_t close = rest.find(']');
    if (close == std::string::npos) throw EConvertError("Invalid IPv6 address in \"" + URI + "\"");
    FHost = rest.substr(1, close - 1);
    rest.erase(0, close + 1);
    size_t slash = rest.find('/');
    if (!rest.empty() && rest[0] == ':') port = rest.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    if (slash != std::string::npos) FPath = rest.substr(slash);
  } else {
    // In "localhost:8080/x" the colon is at 9 and the slash at 14, so the port is the 4 characters
    // between them.
    size_t slash = rest.find('/'), colon = rest.find(':');
    if (colon != std::string::npos && colon < slash) {
      FHost = rest.substr(0, colon);
      port = rest.substr(colon + 1, slash == std::string::npos ? std::string::npos : slash - colon - 1);
      if (slash != std::string::npos) FPath = rest.substr(slash);
    } else if (slash != std::string::npos) {
      FHost = rest.substr(0, slash);
      FPath = rest.substr(slash);
    } else if (scheme) {
      FHost = rest;
    } else {
      FPath = rest;
    }
  }
  if (!port.empty()) FPort = StrToInt(port);
  if (FPath.empty()) FPath = "/";
  std::string query = FPars;
  if (!query.empty() && query[0] == '?') query.erase(0, 1);
  for (const std::string& piece : SplitString(query, '&')) {
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    // A piece without a name before "=" is kept whole as a name with an empty value, which keeps
    // the two vectors the same length. "a=b=c" splits at the first "=" into "a" and "b=c".
    if (eq == std::string::npos || eq == 0) {
      FParNames.push_back(piece);
      FParValues.emplace_back();
    } else {
      FParNames.push_back(piece.substr(0, eq));
      FParValues.push_back(piece.substr(eq + 1));
    }
  }
}

std::string CURIReader::GetParByName(const std::string& Name, const std::string& Def) const {
  for (size_t i = 0; i < FParNames.size(); ++i)
    if (SameText(FParNames[i], Name)) return FParValues[i];
  return Def;
}

}  // namespace ovik
