/*
 * Runs the search that an LDAP URL describes and collects the certificate values from the entries
 * it returns. The URL is parsed first, so a malformed one fails before any connection is made. One
 * client then connects, searches and disconnects, and the response is filtered once the connection
 * is closed. The caller's vector is emptied at the start and filled last, so it is empty after an
 * error.
 */
#include "keystores/windows/sysapi/ldap_store.h"

#include <memory>

#include "crypto/keyfile/der_reader.h"
#include "online/retrieval/ldap_client.h"
#include "online/retrieval/ldap_url.h"
#include "rtl/text.h"

namespace ovik::sysapi {

namespace {

// The type of an attribute description without its options.
std::string BaseType(const std::string& Description) { return Description.substr(0, Description.find(';')); }

}  // namespace

DWORD ReadLdapCertificates(const std::string& URL, std::vector<ByteArray>& Certificates) {
  Certificates.clear();
  std::unique_ptr<TElLDAPURL> url;
  try {
    url = std::make_unique<TElLDAPURL>(URL);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    return ERROR_INVALID_PARAMETER;
  }
  std::vector<std::string> wanted;
  // Options are dropped here and again on the returned names, so a URL asking for
  // userCertificate;binary also accepts values sent back as plain userCertificate.
  for (const std::string& a : url->GetAttributes()) wanted.push_back(BaseType(a));
  if (wanted.empty()) wanted = {"userCertificate", "cACertificate"};
  TElLDAPSClient client;
  client.SetAddress(url->GetHost());
  client.SetPort(url->GetPort());
  std::unique_ptr<TElLDAPResponse> response;
  try {
    client.Connect();
    if (client.GetConnected())
      response = client.Search(url->GetDN(), url->GetScope(), url->GetFilter(), url->GetAttributes(), false);
    client.Disconnect();
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    client.Close(true);
    return ERROR_FILE_NOT_FOUND;
  }
  // Reached without an exception when the client did not end up connected.
  if (!response) return ERROR_FILE_NOT_FOUND;
  for (int32_t m = 0; m < response->GetCount(); ++m) {
    const auto* entry = dynamic_cast<const TElLDAPSearchEntryMessage*>(response->GetMessage(m));
    // A search response can also carry messages that are not entries, for which the cast gives
    // null.
    if (entry == nullptr) continue;
    for (int32_t a = 0; a < entry->GetAttributeCount(); ++a) {
      const TElLDAPPartialAttribute* attribute = entry->GetAttribute(a);
      bool take = false;
      for (const std::string& w : wanted) take = take || SameText(BaseType(attribute->GetAttributeType()), w);
      if (!take) continue;
      for (int32_t v = 0; v < attribute->GetValueCount(); ++v) {
        const ByteArray& value = attribute->GetValue(v)->GetValue();
        keyfile::DERElement whole;
        if (keyfile::DERReadSingle(value, 0x30, whole)) Certificates.push_back(value);
      }
    }
  }
  return ERROR_SUCCESS;
}

}  // namespace ovik::sysapi
