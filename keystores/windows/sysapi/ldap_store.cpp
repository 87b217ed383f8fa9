#include "keystores/windows/sysapi/ldap_store.h"

#include <memory>

#include "pki/retrieval/ldap_client.h"
#include "pki/retrieval/ldap_url.h"
#include "rtl/text.h"

namespace ovik::sysapi {

namespace {

// The type of an attribute description without its options.
std::string BaseType(const std::string& Description) { return Description.substr(0, Description.find(';')); }

// One SEQUENCE with a definite length that covers the value exactly.
bool IsWholeDerSequence(ByteSpan v) {
  if (v.size() < 2 || v[0] != 0x30) return false;
  size_t len = v[1], header = 2;
  if (len & 0x80) {
    const size_t n = len & 0x7F;
    if (n == 0 || n > 4 || v.size() < 2 + n || v[2] == 0) return false;
    len = 0;
    for (size_t i = 0; i < n; ++i) len = len << 8 | v[2 + i];
    if (len < 0x80) return false;
    header += n;
  }
  return v.size() - header == len;
}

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
  if (!response) return ERROR_FILE_NOT_FOUND;
  for (int32_t m = 0; m < response->GetCount(); ++m) {
    const auto* entry = dynamic_cast<const TElLDAPSearchEntryMessage*>(response->GetMessage(m));
    if (entry == nullptr) continue;
    for (int32_t a = 0; a < entry->GetAttributeCount(); ++a) {
      const TElLDAPPartialAttribute* attribute = entry->GetAttribute(a);
      bool take = false;
      for (const std::string& w : wanted) take = take || SameText(BaseType(attribute->GetAttributeType()), w);
      if (!take) continue;
      for (int32_t v = 0; v < attribute->GetValueCount(); ++v) {
        const ByteArray& value = attribute->GetValue(v)->GetValue();
        if (IsWholeDerSequence(value)) Certificates.push_back(value);
      }
    }
  }
  return ERROR_SUCCESS;
}

}  // namespace ovik::sysapi
