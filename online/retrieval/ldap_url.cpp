/*
 * Breaks an LDAP URL into host, port, DN, attributes, scope, filter and extensions. The
 * constructor stores the text and parses it at once, so a finished object holds a URL that passed
 * the checks, and a failed one raises. Escapes are checked over the whole text first, then the
 * generic URL parser runs, and its path and parameters are split again at "?" into the LDAP
 * fields.
 */
#include "online/retrieval/ldap_url.h"

#include "rtl/text.h"
#include "rtl/trace.h"
#include "rtl/url.h"

namespace ovik {

namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::vector<std::string> SplitAt(const std::string& Text, char Separator) {
  std::vector<std::string> out(1);
  for (char c : Text) {
    if (c == Separator) out.emplace_back();
    else out.back() += c;
  }
  return out;
}

}  // namespace

TElLDAPURL::TElLDAPURL(const std::string& URL) : FURL(URL) { ParseLdapUrl(); }

void TElLDAPURL::ParseLdapUrl() {
  auto invalid = [&]() { throw EElLDAPSClientError(SB_LDAP_ERROR_INVALID_URL, Format("Invalid LDAP URL %s", FURL.c_str())); };
  for (size_t i = 0; i < FURL.size(); ++i)
    if (FURL[i] == '%' && !(i + 2 < FURL.size() && IsHexDigit(FURL[i + 1]) && IsHexDigit(FURL[i + 2]))) invalid();
  // The URL is split at its separators first and each field decoded after,
  // so an escaped "?" or "," stays inside its field.
  TElURLParts parts;
  try {
    parts = ParseURL(FURL, "");
  } catch (const std::exception& e) {
    // Fatal exceptions pass through unchanged; other parser errors become the LDAP URL error.
    if (IsFatalException(e)) throw;
    invalid();
  }
  if (UpperCase(parts.Protocol) != "LDAP" || FURL.find("://") == std::string::npos) invalid();
  FHost = URLDecode(parts.Host);
  FPort = uint16_t(parts.Port == 0 ? 389 : parts.Port);
  std::string rest = parts.Path;
  if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
  rest += parts.Params;
  if (rest.empty()) invalid();
  const std::vector<std::string> fields = SplitAt(rest, '?');
  if (fields.size() > 5 || fields[0].empty()) invalid();
  FDN = URLDecode(fields[0]);
  FAttributes.clear();
  if (fields.size() < 2) {
    FAttributes.push_back("certificateRevocationList");
  } else if (!fields[1].empty()) {
    for (std::string a : SplitAt(fields[1], ',')) {
      // Spaces go before decoding, so an escaped space (%20) survives inside a name.
      std::erase(a, ' ');
      a = URLDecode(a);
      if (!a.empty()) FAttributes.push_back(a);
    }
  }
  FScope = scBase;
  if (fields.size() >= 3) {
    const std::string scope = URLDecode(fields[2]);
    if (scope == "base") FScope = scBase;
    else if (scope == "one") FScope = scOneLevel;
    else if (scope == "sub") FScope = scSubTree;
    else invalid();
  }
  FFilter = fields.size() >= 4 ? URLDecode(fields[3]) : "";
  // A bare filter such as "cn=x" becomes "(cn=x)".
  if (!FFilter.empty() && FFilter.front() != '(' && FFilter.back() != ')') FFilter = "(" + FFilter + ")";
  FExtensions = fields.size() >= 5 ? URLDecode(fields[4]) : "";
  if (TraceEnabled()) {
    auto trace = [](const std::string& Text) {
      GlobalTrace().Write(llTrace, "LDAP", "SBLDAPSClient", "TElLDAPURL", "ParseLdapUrl", Text);
    };
    trace("URL: " + FURL);
    trace("vHost: " + FHost);
    trace(Format("vPort: %d", int(FPort)));
    trace("vDN: " + FDN);
    trace(Format("vAttributes: %d", int(FAttributes.size())));
    for (const std::string& a : FAttributes) trace(a);
    trace(Format("vScope: %d", int(FScope)));
    trace("vFilter: " + FFilter);
    trace("vExtensions: " + FExtensions);
  }
}

}  // namespace ovik
