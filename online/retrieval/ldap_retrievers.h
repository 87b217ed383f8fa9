#pragma once
// Certificates and CRLs from a directory: ldap:// locations, or directory
// names looked up under the servers of a list.
#include <memory>
#include <string>
#include <vector>

#include "online/retrieval/ldap_client.h"
#include "pki/validation/certificate_retrievers.h"
#include "pki/x509/crl_manager.h"

namespace ovik {

// Kind gnDirectoryName with any text, or a URI beginning with "ldap" in
// any letter case.
bool IsLDAPLocation(TSBGeneralName NameType, const std::string& Location);

class TElLDAPCertificateRetriever : public TElCustomCertificateRetriever {
public:
  bool Supports(TSBGeneralName NameType, const std::string& Location) override;
  // The first value of the found entry that loads as a certificate, from
  // the first candidate URL that gives one; null otherwise.
  std::unique_ptr<TElX509Certificate> GetCertificate(const TElX509Certificate* Certificate, TSBGeneralName NameType,
                                                     const std::string& Location) override;
  // One connect, search and disconnect; null when the client is not connected.
  std::unique_ptr<TElLDAPResponse> SearchURL(const std::string& URL);

  TElLDAPSClient& GetLDAPSClient() noexcept { return FClient; }
  // Base URLs a directory name is looked up under.
  std::vector<std::string>& GetServerList() noexcept { return FServerList; }

private:
  TElLDAPSClient FClient;
  std::vector<std::string> FServerList;
};

class TElLDAPCRLRetriever : public TElCustomCRLRetriever {
public:
  bool Supports(TSBGeneralName NameType, const std::string& Location) override;
  // The first value of the entry's CRL attribute (";binary" forms first,
  // then CustomAttributeName), DER or PEM.
  std::unique_ptr<TElAbstractCRL> GetCRL(const TElX509Certificate* Certificate, const TElX509Certificate* CACertificate,
                                         TSBGeneralName NameType, const std::string& Location) override;
  std::unique_ptr<TElLDAPResponse> SearchURL(const std::string& URL);

  TElLDAPSClient& GetLDAPSClient() noexcept { return FClient; }
  std::vector<std::string>& GetServerList() noexcept { return FServerList; }
  const std::string& GetCustomAttributeName() const noexcept { return FCustomAttributeName; }
  void SetCustomAttributeName(const std::string& Value) { FCustomAttributeName = Value; }

private:
  TElLDAPSClient FClient;
  std::vector<std::string> FServerList;
  std::string FCustomAttributeName;
};

class TElLDAPCertificateRetrieverFactory : public TElCustomCertificateRetrieverFactory {
public:
  bool SupportsLocation(TSBGeneralName NameType, const std::string& Location) override;
  std::unique_ptr<TElCustomCertificateRetriever> GetRetrieverInstance(TElX509CertificateValidator* Validator) override;
};

class TElLDAPCRLRetrieverFactory : public TElCustomCRLRetrieverFactory {
public:
  bool Supports(TSBGeneralName NameType, const std::string& Location) override;
  std::unique_ptr<TElCustomCRLRetriever> GetRetrieverInstance(TElX509CertificateValidator* Validator) override;
};

TElLDAPCertificateRetrieverFactory* GetLDAPCertificateRetrieverFactory();
TElLDAPCRLRetrieverFactory* GetLDAPCRLRetrieverFactory();
void RegisterLDAPCertificateRetrieverFactory();
void RegisterLDAPCRLRetrieverFactory();

}  // namespace ovik
