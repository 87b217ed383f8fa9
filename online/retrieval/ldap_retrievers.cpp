#include "online/retrieval/ldap_retrievers.h"

#include "pki/io/cert_formats.h"
#include "online/retrieval/ldap_url.h"
#include "pki/x509/crl.h"
#include "rtl/text.h"

namespace ovik {

namespace {

std::vector<std::string> Candidates(TSBGeneralName NameType, const std::string& Location,
                                    const std::vector<std::string>& Servers) {
  if ((NameType != gnDirectoryName && NameType != gnUniformResourceIdentifier) || Location.empty()) return {};
  if (StartsText("LDAP", Location)) return {Location};
  std::vector<std::string> out;
  for (const std::string& server : Servers) {
    if (server.empty()) continue;
    out.push_back(server + (server.back() == '/' ? "" : "/") + Location);
  }
  return out;
}

// One directory search; the client is disconnected in every case.
std::unique_ptr<TElLDAPResponse> SearchDirectory(TElLDAPSClient& Client, const std::string& URL) {
  const TElLDAPURL url(URL);
  Client.SetAddress(url.GetHost());
  Client.SetPort(url.GetPort());
  try {
    Client.Connect();
  } catch (...) {
    Client.Close(true);
    throw;
  }
  std::unique_ptr<TElLDAPResponse> response;
  try {
    if (Client.GetConnected())
      response = Client.Search(url.GetDN(), url.GetScope(), url.GetFilter(), url.GetAttributes(), false);
  } catch (...) {
    Client.Disconnect();
    throw;
  }
  Client.Disconnect();
  return response;
}

// The answer at a candidate URL when it is a single entry; null when the
// search fails or finds anything else.
std::unique_ptr<TElLDAPResponse> SingleEntryAt(TElLDAPSClient& Client, const std::string& URL) {
  std::unique_ptr<TElLDAPResponse> response;
  try {
    response = SearchDirectory(Client, URL);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    return nullptr;
  }
  if (!response || response->GetCount() != 1 || !dynamic_cast<TElLDAPSearchEntryMessage*>(response->GetMessage(0)))
    return nullptr;
  return response;
}

}  // namespace

bool IsLDAPLocation(TSBGeneralName NameType, const std::string& Location) {
  return NameType == gnDirectoryName || (NameType == gnUniformResourceIdentifier && StartsText("LDAP", Location));
}

// --- certificates ---------------------------------------------------------------

bool TElLDAPCertificateRetriever::Supports(TSBGeneralName NameType, const std::string& Location) {
  return IsLDAPLocation(NameType, Location);
}

std::unique_ptr<TElLDAPResponse> TElLDAPCertificateRetriever::SearchURL(const std::string& URL) {
  return SearchDirectory(FClient, URL);
}

std::unique_ptr<TElX509Certificate> TElLDAPCertificateRetriever::GetCertificate(const TElX509Certificate*,
                                                                                TSBGeneralName NameType,
                                                                                const std::string& Location) {
  for (const std::string& candidate : Candidates(NameType, Location, FServerList)) {
    const std::unique_ptr<TElLDAPResponse> response = SingleEntryAt(FClient, candidate);
    if (!response) continue;
    auto* entry = static_cast<TElLDAPSearchEntryMessage*>(response->GetMessage(0));
    for (int32_t a = 0; a < entry->GetAttributeCount(); ++a) {
      const TElLDAPPartialAttribute* attribute = entry->GetAttribute(a);
      for (int32_t v = 0; v < attribute->GetValueCount(); ++v) {
        const ByteArray& value = attribute->GetValue(v)->GetValue();
        if (value.empty()) continue;
        auto certificate = std::make_unique<TElX509Certificate>();
        try {
          if (LoadFromBufferAuto(*certificate, value.data(), int32_t(value.size()), "") == 0) return certificate;
        } catch (const std::exception& e) {
          if (IsFatalException(e)) throw;
        }
      }
    }
  }
  return nullptr;
}

// --- CRLs ---------------------------------------------------------------------------

bool TElLDAPCRLRetriever::Supports(TSBGeneralName NameType, const std::string& Location) {
  return IsLDAPLocation(NameType, Location);
}

std::unique_ptr<TElLDAPResponse> TElLDAPCRLRetriever::SearchURL(const std::string& URL) {
  return SearchDirectory(FClient, URL);
}

std::unique_ptr<TElAbstractCRL> TElLDAPCRLRetriever::GetCRL(const TElX509Certificate*, const TElX509Certificate*,
                                                            TSBGeneralName NameType, const std::string& Location) {
  for (const std::string& candidate : Candidates(NameType, Location, FServerList)) {
    const std::unique_ptr<TElLDAPResponse> response = SingleEntryAt(FClient, candidate);
    if (!response) continue;
    auto* entry = static_cast<TElLDAPSearchEntryMessage*>(response->GetMessage(0));
    TElLDAPPartialAttribute* attribute = nullptr;
    for (const char* name : {"certificateRevocationList;binary", "authorityRevocationList;binary",
                             "authorityRevocationList", "certificateRevocationList"}) {
      if ((attribute = entry->GetAttributeByName(name))) break;
    }
    if (!attribute && !FCustomAttributeName.empty()) attribute = entry->GetAttributeByName(FCustomAttributeName);
    if (!attribute || attribute->GetValueCount() == 0) continue;
    const ByteArray& value = attribute->GetValue(0)->GetValue();
    try {
      auto crl = std::make_unique<TElCertificateRevocationList>();
      if (crl->LoadFromBuffer(value.data(), int32_t(value.size())) == 0) return crl;
      crl = std::make_unique<TElCertificateRevocationList>();
      if (crl->LoadFromBufferPEM(value.data(), int32_t(value.size()), "") == 0) return crl;
      return nullptr;
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
    }
  }
  return nullptr;
}

// --- factories ------------------------------------------------------------------------

bool TElLDAPCertificateRetrieverFactory::SupportsLocation(TSBGeneralName NameType, const std::string& Location) {
  return IsLDAPLocation(NameType, Location);
}

std::unique_ptr<TElCustomCertificateRetriever> TElLDAPCertificateRetrieverFactory::GetRetrieverInstance(
    TElX509CertificateValidator*) {
  return std::make_unique<TElLDAPCertificateRetriever>();
}

bool TElLDAPCRLRetrieverFactory::Supports(TSBGeneralName NameType, const std::string& Location) {
  return IsLDAPLocation(NameType, Location);
}

std::unique_ptr<TElCustomCRLRetriever> TElLDAPCRLRetrieverFactory::GetRetrieverInstance(TElX509CertificateValidator*) {
  return std::make_unique<TElLDAPCRLRetriever>();
}

TElLDAPCertificateRetrieverFactory* GetLDAPCertificateRetrieverFactory() {
  static TElLDAPCertificateRetrieverFactory factory;
  return &factory;
}

TElLDAPCRLRetrieverFactory* GetLDAPCRLRetrieverFactory() {
  static TElLDAPCRLRetrieverFactory factory;
  return &factory;
}

void RegisterLDAPCertificateRetrieverFactory() {
  GetCertificateRetrieverManager()->RegisterRetrieverFactory(GetLDAPCertificateRetrieverFactory());
}

void RegisterLDAPCRLRetrieverFactory() { GetCRLManager()->RegisterCRLRetrieverFactory(GetLDAPCRLRetrieverFactory()); }

}  // namespace ovik
