// Probe command of the LDAP client:
//   ldap search URL [--bind DN:PASS | --sasl MECH:USER:PASS] [--tls]
//       searches as the ldap:// URL says (DN, attributes, scope, filter);
//       per entry its DN, then one `NAME SIZE...` line per attribute with
//       the size of each value. --bind binds with that name and password
//       (the probe allows it over plain LDAP: the password was given on
//       purpose); --sasl binds by that SASL mechanism (PLAIN, LOGIN,
//       CRAM-MD5, DIGEST-MD5, SCRAM-SHA-1, SCRAM-SHA-256, XOAUTH2) with that
//       user and password (PLAIN and LOGIN likewise allowed without TLS);
//       --tls runs TLS on the connection, its server not judged.
// A failure prints `error CODE: MESSAGE` on stderr with exit code 1.
#include <cstdio>
#include <string>

#include "online/retrieval/ldap_client.h"
#include "online/retrieval/ldap_url.h"
#include "probe.h"

namespace {

using namespace ovik;
using ovik::probe::Args;

const char* const kLdapUsage = "ldap search URL [--bind DN:PASS | --sasl MECH:USER:PASS] [--tls]";

int Ldap(const Args& a) {
  if (a.size() < 2 || a[0] != "search") return probe::Usage(kLdapUsage);
  TElLDAPSClient client;
  for (size_t i = 2; i < a.size(); ++i) {
    if (a[i] == "--tls") {
      client.SetEnabled(true);
      client.OnCertificateValidate = [](TElSimpleSSLClient&, TElX509Certificate*, TSBCertificateValidity& Validity,
                                        TSBCertificateValidityReason&) { Validity = cvOk; };
    } else if (a[i] == "--bind" && i + 1 < a.size()) {
      const std::string& credentials = a[++i];
      const size_t colon = credentials.find(':');
      if (colon == std::string::npos) return probe::Usage(kLdapUsage);
      client.SetLDAPDN(credentials.substr(0, colon));
      client.SetPassword(credentials.substr(colon + 1));
      client.SetAllowPlainPasswordBind(true);
    } else if (a[i] == "--sasl" && i + 1 < a.size()) {
      const std::string& spec = a[++i];
      const size_t first = spec.find(':');
      const size_t second = first == std::string::npos ? first : spec.find(':', first + 1);
      if (second == std::string::npos) return probe::Usage(kLdapUsage);
      client.SetAuthType(autSASL);
      client.SetSASLMechanism(spec.substr(0, first));
      client.SetLDAPDN(spec.substr(first + 1, second - first - 1));
      client.SetPassword(spec.substr(second + 1));
      client.SetAllowPlainPasswordBind(true);
    } else {
      return probe::Usage(kLdapUsage);
    }
  }
  try {
    const TElLDAPURL url(a[1]);
    client.SetAddress(url.GetHost());
    client.SetPort(url.GetPort());
    client.Connect();
    std::unique_ptr<TElLDAPResponse> response =
        client.Search(url.GetDN(), url.GetScope(), url.GetFilter(), url.GetAttributes(), false);
    client.Disconnect();
    for (int32_t i = 0; i < response->GetCount(); ++i) {
      auto* entry = dynamic_cast<TElLDAPSearchEntryMessage*>(response->GetMessage(i));
      if (!entry) continue;
      probe::PrintLine(entry->GetObjectName());
      for (int32_t k = 0; k < entry->GetAttributeCount(); ++k) {
        const TElLDAPPartialAttribute* attribute = entry->GetAttribute(k);
        std::string line = attribute->GetAttributeType();
        for (int32_t v = 0; v < attribute->GetValueCount(); ++v)
          line += " " + std::to_string(attribute->GetValue(v)->GetValue().size());
        probe::PrintLine(line);
      }
    }
  } catch (const ERozozuRazivuzeError& e) {
    std::fprintf(stderr, "error %d: %s\n", e.ErrorCode(), e.what());
    return 1;
  }
  return 0;
}

ovik::probe::ProbeCommand ldapCommand("ldap", kLdapUsage, Ldap);

}  // namespace
