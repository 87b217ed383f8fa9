#pragma once
// ldap:// URLs: ldap://host[:port]/dn[?attributes[?scope[?filter[?extensions]]]].
#include <cstdint>
#include <string>
#include <vector>

#include "online/retrieval/ldap_messages.h"

namespace ovik {

constexpr int32_t SB_LDAP_ERROR_INVALID_URL = 84;

class TElLDAPURL : public TObject {
public:
  // Raises EElLDAPSClientError 84 "Invalid LDAP URL %s" for anything but
  // an ldap URL with a DN and at most five fields, or a bad escape.
  explicit TElLDAPURL(const std::string& URL);

  const std::string& GetURL() const noexcept { return FURL; }
  const std::string& GetHost() const noexcept { return FHost; }
  uint16_t GetPort() const noexcept { return FPort; }
  const std::string& GetDN() const noexcept { return FDN; }
  const std::vector<std::string>& GetAttributes() const noexcept { return FAttributes; }
  TSBLDAPScope GetScope() const noexcept { return FScope; }
  const std::string& GetFilter() const noexcept { return FFilter; }
  const std::string& GetExtensions() const noexcept { return FExtensions; }

private:
  void ParseLdapUrl();

  std::string FURL, FHost;
  uint16_t FPort = 0;
  std::string FDN;
  std::vector<std::string> FAttributes;
  TSBLDAPScope FScope = scBase;
  std::string FFilter, FExtensions;
};

}  // namespace ovik
