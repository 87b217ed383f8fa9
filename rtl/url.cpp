#include "rtl/url.h"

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
  size_t at = hostPort.rfind('@');
  if (at != std::string::npos) {
    std::string userInfo = hostPort.substr(0, at);
    hostPort = hostPort.substr(at + 1);
    size_t colon = userInfo.find(':');
    r.Username = userInfo.substr(0, colon);
    if (colon != std::string::npos) r.Password = userInfo.substr(colon + 1);
  }
  std::string portText;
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
  if (!portText.empty()) {
    int32_t port = 0;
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
  size_t sep = rest.find("://");
  bool hasHost = true;
  if (sep != std::string::npos) {
    r.Protocol = rest.substr(0, sep);
    rest.erase(0, sep + 3);
  } else {
    r.Protocol = DefaultProtocol;
    if (Relative) {
      if (rest.rfind("./", 0) == 0) rest.erase(0, 2);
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
  return IsValidUtf8(bytes) ? bytes : Latin1ToUtf8(bytes);
}

}  // namespace ovik
