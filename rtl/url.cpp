/*
 * Takes URLs apart, strips credentials from them, decodes percent escapes and resolves a reference
 * against a base. There are two separate parsers. ParseURL is lenient, fills in a default protocol
 * and a path of "/", and leaves user, host and port to SplitHostPort. JoinURIReferences uses
 * SplitURI, which guesses nothing and records which parts were present, so that the pieces can be
 * put back together as they were. None of the functions keeps state between calls.
 */
#include "rtl/url.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace ovik {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void SplitHostPort(const std::string& text, TElURLParts& r) {
  std::string hostPort = text;
  // The last '@' ends the user information, so a name or password may hold an '@' itself. Within
  // it the first ':' splits, so a password may hold colons.
  size_t at = hostPort.rfind('@');
  if (at != std::string::npos) {
    std::string userInfo = hostPort.substr(0, at);
    hostPort = hostPort.substr(at + 1);
    size_t colon = userInfo.find(':');
    r.Username = userInfo.substr(0, colon);
    if (colon != std::string::npos) r.Password = userInfo.substr(colon + 1);
  }
  std::string portText;
  // Brackets keep the colons of an IPv6 address apart from the port: "[::1]:81" gives host "::1"
  // and port 81. Only ':' or the end may follow the bracket.
  if (!hostPort.empty() && hostPort[0] == '[') {
    size_t close = hostPort.find(']');
    if (close == std::string::npos) throw EConvertError("Invalid IPv6 address in URL");
    r.Host = hostPort.substr(1, close - 1);
    std::string rest = hostPort.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') throw EConvertError("Invalid IPv6 address in URL");
      portText = rest.substr(1);
    }
  } else {
    size_t colon = hostPort.rfind(':');
    r.Host = hostPort.substr(0, colon);
    if (colon != std::string::npos) portText = hostPort.substr(colon + 1);
  }
  // An empty port, as in "h:", is accepted and leaves r.Port at its initial value.
  if (!portText.empty()) {
    int32_t port = 0;
    // The sign tests refuse forms such as "+80" or "-0", which the range check alone would let
    // through if the conversion accepts them.
    if (!TryStrToInt(portText, port) || port < 0 || port > 65535 || portText[0] == '-' || portText[0] == '+')
      throw EConvertError("Invalid port in URL: " + portText);
    r.Port = port;
  }
}

}  // namespace

TElURLParts ParseURL(const std::string& URL, const std::string& DefaultProtocol, bool Relative) {
  TElURLParts r;
  std::string rest = URL;
  // The fragment and the query end the URL whatever precedes them.
  size_t hash = rest.find('#');
  if (hash != std::string::npos) {
    r.Anchor = rest.substr(hash + 1);
    rest.erase(hash);
  }
  size_t q = rest.find('?');
  if (q != std::string::npos) {
    r.Params = rest.substr(q);
    rest.erase(q);
  }
  // Searched only after the query is gone, so an address passed as a parameter is not taken for
  // the protocol.
  size_t sep = rest.find("://");
  bool hasHost = true;
  if (sep != std::string::npos) {
    r.Protocol = rest.substr(0, sep);
    rest.erase(0, sep + 3);
  } else {
    r.Protocol = DefaultProtocol;
    if (Relative) {
      if (rest.rfind("./", 0) == 0) rest.erase(0, 2);
      // With no protocol, a leading '/' or a single word without '/' or ':' is a path. So "page"
      // is a path, while "h:81" still gives a host and a port.
      if (rest.empty() || rest[0] == '/' || rest.find_first_of("/:") == std::string::npos) hasHost = false;
      if (rest.empty()) rest = "/";
    }
  }
  if (hasHost) {
    size_t slash = rest.find('/');
    SplitHostPort(rest.substr(0, slash), r);
    rest = slash == std::string::npos ? std::string() : rest.substr(slash);
    if (rest.empty()) rest = "/";
  }
  r.Path = rest;
  return r;
}

std::string URLWithoutCredentials(const std::string& URL) {
  const size_t sep = URL.find("://");
  if (sep == std::string::npos) return URL;
  const size_t from = sep + 3;
  const size_t end = std::min(URL.find_first_of("/?#", from), URL.size());
  const size_t at = URL.rfind('@', end == 0 ? 0 : end - 1);
  if (at == std::string::npos || at < from) return URL;
  return URL.substr(0, from) + URL.substr(at + 1);
}

// A '%' without two hex digits after it is kept as it stands, so "%41%zz" becomes "A%zz". A '+' is
// not turned into a space.
std::string URLDecode(const std::string& Text) {
  std::string bytes;
  bytes.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    int hi, lo;
    if (Text[i] == '%' && i + 2 < Text.size() && (hi = HexValue(Text[i + 1])) >= 0 &&
        (lo = HexValue(Text[i + 2])) >= 0) {
      bytes += char(hi * 16 + lo);
      i += 2;
    } else {
      bytes += Text[i];
    }
  }
  // Decided for the whole text: one invalid sequence makes all of its bytes count as Latin-1, so a
  // lone "%E9" becomes the UTF-8 form of that character.
  return IsValidUtf8(bytes) ? bytes : Latin1ToUtf8(bytes);
}

// --- URI references -------------------------------------------------------------

namespace {

// The flags tell an empty part from an absent one: "a?" has a query, though an empty one, and gets
// its '?' back when rebuilt.
struct UriParts {
  std::string scheme, authority, path, query, fragment;
  bool hasScheme = false, hasAuthority = false, hasQuery = false, hasFragment = false;
};

UriParts SplitURI(const std::string& s) {
  UriParts u;
  size_t i = 0;
  size_t colon = s.find(':');
  // A colon ends a scheme only if a letter comes first and just letters, digits, '+', '-' or '.'
  // follow. Otherwise, as in "1:x", it belongs to the path.
  if (colon != std::string::npos && colon > 0 && std::isalpha(uint8_t(s[0]))) {
    bool ok = true;
    for (size_t k = 1; k < colon && ok; k++) {
      char c = s[k];
      ok = std::isalnum(uint8_t(c)) || c == '+' || c == '-' || c == '.';
    }
    size_t stop = s.find_first_of("/?#");
    if (ok && (stop == std::string::npos || colon < stop)) {
      u.scheme = s.substr(0, colon);
      u.hasScheme = true;
      i = colon + 1;
    }
  }
  if (s.compare(i, 2, "//") == 0) {
    size_t end = s.find_first_of("/?#", i + 2);
    if (end == std::string::npos) end = s.size();
    u.authority = s.substr(i + 2, end - i - 2);
    u.hasAuthority = true;
    i = end;
  }
  size_t end = s.find_first_of("?#", i);
  if (end == std::string::npos) end = s.size();
  u.path = s.substr(i, end - i);
  i = end;
  if (i < s.size() && s[i] == '?') {
    end = s.find('#', i);
    if (end == std::string::npos) end = s.size();
    u.query = s.substr(i + 1, end - i - 1);
    u.hasQuery = true;
    i = end;
  }
  if (i < s.size() && s[i] == '#') {
    u.fragment = s.substr(i + 1);
    u.hasFragment = true;
  }
  return u;
}

// RFC 3986 remove_dot_segments, except that a relative path keeps the ".."
// segments that climb above its start.
std::string RemoveDotSegments(const std::string& path) {
  bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::string> segs;
  size_t i = absolute ? 1 : 0;
  bool trailingSlash = false;
  // Runs while i equals the size too, so a closing '/' yields an empty last segment: "/a/" gives
  // "a" and "", which join to "/a/" again.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string seg = path.substr(i, j - i);
    bool last = j == path.size();
    if (seg == ".") {
      trailingSlash = last;
    } else if (seg == "..") {
      // Going up removes a real segment but never a kept "..". At the root of an absolute path
      // there is nothing to remove, so "/../a" becomes "/a".
      if (!segs.empty() && segs.back() != "..") segs.pop_back();
      else if (!absolute) segs.push_back("..");
      trailingSlash = last;
    } else {
      segs.push_back(seg);
      trailingSlash = false;
    }
    i = j + 1;
  }
  std::string out = absolute ? "/" : "";
  for (size_t k = 0; k < segs.size(); k++) {
    if (k) out += '/';
    out += segs[k];
  }
  // A path ending in "." or ".." names a directory: "/a/b/.." gives "/a/". With no segments left
  // nothing is added, or the relative "a/.." would turn into the root.
  if (trailingSlash && !segs.empty() && !out.empty() && out.back() != '/') out += '/';
  return out;
}

}  // namespace

std::string JoinURIReferences(const std::string& base, const std::string& ref) {
  if (base.empty()) return ref;
  UriParts b = SplitURI(base), r = SplitURI(ref), t;
  if (r.hasScheme) {
    t = r;
    t.path = RemoveDotSegments(r.path);
  } else {
    if (r.hasAuthority) {
      t.authority = r.authority;
      t.hasAuthority = true;
      t.path = RemoveDotSegments(r.path);
      t.query = r.query;
      t.hasQuery = r.hasQuery;
    } else {
      if (r.path.empty()) {
        t.path = b.path;
        t.query = r.hasQuery ? r.query : b.query;
        t.hasQuery = r.hasQuery || b.hasQuery;
      } else {
        if (r.path[0] == '/') {
          t.path = RemoveDotSegments(r.path);
        } else {
          std::string merged;
          if (b.hasAuthority && b.path.empty()) {
            merged = "/" + r.path;
          } else {
            size_t slash = b.path.rfind('/');
            merged = slash == std::string::npos ? r.path : b.path.substr(0, slash + 1) + r.path;
          }
          t.path = RemoveDotSegments(merged);
        }
        t.query = r.query;
        t.hasQuery = r.hasQuery;
      }
      t.authority = b.authority;
      t.hasAuthority = b.hasAuthority;
    }
    t.scheme = b.scheme;
    t.hasScheme = b.hasScheme;
  }
  // Comes from ref in every case; a fragment of the base is dropped.
  t.fragment = r.fragment;
  t.hasFragment = r.hasFragment;
  std::string out;
  if (t.hasScheme) out += t.scheme + ":";
  if (t.hasAuthority) out += "//" + t.authority;
  out += t.path;
  if (t.hasQuery) out += "?" + t.query;
  if (t.hasFragment) out += "#" + t.fragment;
  return out;
}

}  // namespace ovik
