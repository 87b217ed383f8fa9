// Probe command of the retrievers the validator reaches through its managers:
//   fetch cert LOCATION   the certificate at LOCATION, DER on stdout
//   fetch crl LOCATION    the CRL at LOCATION (a URI), DER on stdout
// LOCATION is an http, https or ldap URL. The network retrievers are
// registered first; an https server is checked
// by a validator with the system's trust. Nothing found: a message on
// stderr and exit code 1.
#include <cstdio>
#include <memory>
#include <string>

#include "online/retrieval/http_ocsp_client.h"
#include "online/retrieval/ldap_retrievers.h"
#include "pki/validation/certificate_validator.h"
#include "pki/x509/crl.h"
#include "pki/x509/crl_manager.h"
#include "probe.h"

namespace {

using namespace ovik;
using ovik::probe::Args;

const char* const kFetchUsage = "fetch cert|crl LOCATION";

int Fetch(const Args& a) {
  if (a.size() != 2 || (a[0] != "cert" && a[0] != "crl")) return probe::Usage(kFetchUsage);
  RegisterHTTPRetrieverFactories();
  RegisterLDAPCertificateRetrieverFactory();
  RegisterLDAPCRLRetrieverFactory();
  TElX509CertificateValidator validator;
  const std::string& location = a[1];
  if (a[0] == "cert") {
    std::unique_ptr<TElCustomCertificateRetriever> retriever =
        GetCertificateRetrieverManager()->FindCertificateRetriever(gnUniformResourceIdentifier, location, &validator);
    std::unique_ptr<TElX509Certificate> cert =
        retriever ? retriever->GetCertificate(nullptr, gnUniformResourceIdentifier, location) : nullptr;
    if (!cert) {
      std::fprintf(stderr, "%s: no certificate\n", location.c_str());
      return 1;
    }
    probe::WriteStdout(ByteSpan(cert->GetCertificateBinary(), size_t(cert->GetCertificateSize())));
    return 0;
  }
  std::unique_ptr<TElCustomCRLRetriever> retriever =
      GetCRLManager()->FindCRLRetriever(gnUniformResourceIdentifier, location, &validator);
  std::unique_ptr<TElAbstractCRL> crl =
      retriever ? retriever->GetCRL(nullptr, nullptr, gnUniformResourceIdentifier, location) : nullptr;
  ByteArray der;
  int32_t size = 0;
  if (crl) {
    crl->SaveToBuffer(nullptr, size);
    der.resize(size_t(size));
  }
  if (!crl || size <= 0 || crl->SaveToBuffer(der.data(), size) != 0) {
    std::fprintf(stderr, "%s: no CRL\n", location.c_str());
    return 1;
  }
  der.resize(size_t(size));
  probe::WriteStdout(der);
  return 0;
}

ovik::probe::ProbeCommand fetchCommand("fetch", kFetchUsage, Fetch);

}  // namespace
