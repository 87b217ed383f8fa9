#pragma once
// Validation material a PDF carries: certificates, CRLs, OCSP responses and
// other revocation entries. It stores, compares and copies only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "names/rdn.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/crl.h"
#include "rtl/bytes.h"

namespace ovik {

class TElPDFPublicKeyRevocationInfo {
public:
  TElPDFPublicKeyRevocationInfo();
  ~TElPDFPublicKeyRevocationInfo();
  TElPDFPublicKeyRevocationInfo(const TElPDFPublicKeyRevocationInfo&) = delete;
  TElPDFPublicKeyRevocationInfo& operator=(const TElPDFPublicKeyRevocationInfo&) = delete;

  // A new empty CRL object of the configured class; its index.
  int32_t AddCRL();
  void RemoveCRL(int32_t index);  // EListError for a bad index
  void ClearCRLs();
  // The same issuer, scope, thisUpdate and nextUpdate as a held CRL.
  bool ContainsCRL(const TElAbstractCRL* crl) const;
  TElAbstractCRL* GetCRL(int32_t index) const;  // EListError for a bad index
  int32_t GetCRLCount() const noexcept { return int32_t(FCRLs.size()); }

  int32_t AddOCSPResponse();
  void SetOCSPResponse(int32_t index, ByteSpan data);  // EListError for a bad index
  const ByteArray& GetOCSPResponse(int32_t index) const;
  int32_t GetOCSPResponseCount() const noexcept { return int32_t(FOCSPResponses.size()); }
  bool ContainsOCSPResponse(ByteSpan data) const;
  void ClearOCSPResponses() { FOCSPResponses.clear(); }

  void Clear();
  bool IsEmpty();
  void Assign(TElPDFPublicKeyRevocationInfo& source, bool clearFirst);

  // Entries of the file that were skipped because they could not be read,
  // each as one line saying which and why.
  void AddUnreadableEntry(const std::string& text) { FUnreadableEntries.push_back(text); }
  const std::vector<std::string>& GetUnreadableEntries() const noexcept { return FUnreadableEntries; }

  TElMemoryCertStorage& GetCertificates() noexcept { return *FCertificates; }
  TElRelativeDistinguishedName& GetOtherRevocationInfo() noexcept { return FOtherRevocationInfo; }

private:
  std::unique_ptr<TElMemoryCertStorage> FCertificates;
  std::vector<std::unique_ptr<TElAbstractCRL>> FCRLs;
  std::vector<ByteArray> FOCSPResponses;
  TElRelativeDistinguishedName FOtherRevocationInfo;
  std::vector<std::string> FUnreadableEntries;
};

}  // namespace ovik
